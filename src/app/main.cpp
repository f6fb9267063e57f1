#include "app/CommandLine.h"
#include "app/LarkspanApp.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine(arguments);
    if (commandLine.action() != CommandLine::Action::runTray) {
        // A terminal answer: no display, no tray, no single-instance lock.
        QCoreApplication application(argc, argv);
        QFile out;
        QFile err;
        out.open(stdout, QIODevice::WriteOnly);
        err.open(stderr, QIODevice::WriteOnly);
        const int status = commandLine.run(out, err);
        // A full disk or a closed pipe must not pass for a complete listing.
        if (!out.flush()) {
            err.write(QStringLiteral("larkspan: cannot write the output: %1\n").arg(out.errorString()).toUtf8());
            return 1;
        }
        return status;
    }
    LarkspanApp app(argc, argv);
    return app.exec();
}
