// Downloads one hub repository with the download engine and exits: 0 when it completed, 1 when it
// failed (the message goes to stderr), 2 on wrong use. The hub is HF_ENDPOINT; the cache lives under
// HOME and the download state files under XDG_STATE_HOME, both set by the caller. A download that an
// earlier run left unfinished (killed, or quit) is continued instead of started again. SIGTERM quits
// as the application quits (every download paused and saved), with status 3.

#include "download/Download.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>

#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: bench_download_driver PUBLISHER/NAME\n";
        return 2;
    }
    const QString repoID = arguments[1];
    // As the application does: quitting pauses, and unfinished downloads of earlier runs come back paused.
    DownloadManager manager;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &manager, &DownloadManager::pauseAll);
    // SIGTERM reaches the event loop through a pipe, and quits it the way the application quits.
    if (::pipe(signalPipe) != 0)
        return 2;
    QSocketNotifier terminated(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminated, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(3); });
    std::signal(SIGTERM, onTerminate);
    QObject::connect(&manager, &DownloadManager::stateChanged, &manager,
                     [repoID](const QString& changed, const DownloadState& state) {
                         if (changed != repoID)
                             return;
                         if (state.isCompleted()) {
                             QCoreApplication::exit(0);
                         } else if (state.isFailed()) {
                             QTextStream(stderr) << "failed: " << state.message() << '\n';
                             QCoreApplication::exit(1);
                         }
                     });
    // Started once the event loop runs: a repository that is already complete reports completed at
    // once, and an exit requested before exec() would be lost.
    QTimer::singleShot(0, &manager, [&manager, repoID] {
        manager.restoreUnfinished();
        if (manager.state(repoID))
            manager.resumeDownload(repoID);
        else
            manager.startDownload(repoID, 0);
    });
    return app.exec();
}
