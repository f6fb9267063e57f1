#include "app/LarkspanApp.h"

#include "download/Download.h"
#include "views/AccessibleViews.h"

#include <QTimer>

#include <cstdio>

namespace {

// Runs before the QApplication exists: names decide where the preference lives.
int& prepared(int& argc)
{
    QCoreApplication::setOrganizationName(QStringLiteral("larkspan"));
    QCoreApplication::setApplicationName(QStringLiteral("larkspan"));
    return argc;
}

}   // namespace

LarkspanApp::LarkspanApp(int& argc, char** argv)
    : application(prepared(argc), argv), instance(SingleInstance::defaultFolder(), DownloadManager::stateFolder()),
      isFirstInstance(instance.claim())
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Larkspan"));
    QGuiApplication::setDesktopFileName(QStringLiteral("larkspan"));
    QGuiApplication::setWindowIcon(statusItemIcon());
    application.setQuitOnLastWindowClosed(false);
    // Before any window exists, so that every accessible interface is the views' own.
    installViewAccessibility();
}

int LarkspanApp::exec()
{
    if (!instance.refusal().isEmpty()) {
        // The one place a start that cannot run safely says why: there is no panel yet.
        std::fprintf(stderr, "%s\n", qPrintable(instance.refusal()));
        return 1;
    }
    if (!isFirstInstance) {
        instance.askFirstToOpenPanel([] { QCoreApplication::exit(0); });
        return QApplication::exec();
    }
    QObject::connect(&instance, &SingleInstance::openPanelRequested, &appDelegate, &AppDelegate::showMenu);
    QTimer::singleShot(0, &appDelegate, &AppDelegate::start);
    return QApplication::exec();
}
