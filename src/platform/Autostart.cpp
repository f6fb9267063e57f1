/*
 * Switches starting at login on and off by writing or deleting one desktop entry. The file's
 * existence is the only state, and entryPath gives its place to both the query and the change.
 */
#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Autostart {

QString entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory specification has relative paths ignored, so they fall back like an
    // unset variable.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/larkspan.desktop");
}

bool isEnabled()
{
    return QFileInfo(entryPath()).isFile();
}

// A program path /opt/a$b%c becomes /opt/a\$b%%c in the loop and "/opt/a\\$b%%c" at the end; a
// backslash in the path ends up as four.
QString execValue(const QString& program)
{
    // Inside double quotes the format reserves ", `, $ and \, each escaped with a backslash; a
    // literal % is written %%, since the Exec key expands field codes.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    // The key's value is read with its own escapes first, so each backslash is doubled once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::optional<QString> setEnabled(bool enabled)
{
    const QString path = entryPath();
    // Switching off when there is no entry counts as success.
    if (!enabled) {
        QFile entry(path);
        if (entry.exists() && !entry.remove())
            return entry.errorString();
        return std::nullopt;
    }
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("Could not create the folder %1.").arg(QFileInfo(path).path());
    // The text goes to a temporary file that replaces the entry on commit, so a failed write
    // leaves the old entry intact.
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly))
        return entry.errorString();
    // A single arg() call fills the text, so percent signs in the inserted path are not taken for
    // placeholders.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Larkspan\n"
                                        "Comment=Your local language models, from the system tray\n"
                                        "Exec=%1\n"
                                        "Icon=larkspan\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(QCoreApplication::applicationFilePath()));
    entry.write(text.toUtf8());
    // A failed write also makes commit fail, so this one check covers both.
    if (!entry.commit())
        return entry.errorString();
    return std::nullopt;
}

}   // namespace Autostart
