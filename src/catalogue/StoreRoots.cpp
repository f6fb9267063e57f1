#include "catalogue/StoreRoots.h"

#include "catalogue/SmallFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace {

// LM Studio's pointer and settings files are a line and a few kilobytes; anything larger is not theirs.
constexpr qint64 largestSettingsFile = 1024 * 1024;

// A leading "~" is the home folder; the rest is cleaned.
QString expandedPath(const QString& value)
{
    if (value == QLatin1String("~"))
        return QDir::homePath();
    if (value.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + value.mid(1));
    return QDir::cleanPath(value);
}

// The value of a path variable with "~" expanded, or empty when it is unset or empty.
QString pathVariable(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : expandedPath(value);
}

// The whole file as text, or none when it cannot be read, is not a regular file, is larger than the
// limit or is not UTF-8. Read without blocking: the root is resolved on the main thread too.
std::optional<QString> smallTextFile(const QString& path)
{
    const std::optional<QByteArray> bytes = readSmallFile(QFile::encodeName(path), largestSettingsFile);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The real folder a setting names, the only kind of folder a setting may send a scan (and the Trash
// buttons of its rows) into: an absolute path of an existing folder, with every link and every "." and
// ".." resolved by the file system, that is not the file system's root. None for anything else: a
// relative path, a Qt resource path (":…", which Qt calls absolute), "/..", a link to "/". Resolved
// on the path's own bytes, never through Qt's file engines.
std::optional<QString> usableFolder(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    char* resolved = realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QByteArray real(resolved);
    std::free(resolved);
    struct stat info {};
    if (real == "/" || !real.startsWith('/') || stat(real.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return QFile::decodeName(real);
}

}   // namespace

QString lmStudioHome()
{
    const QString fallback = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.lmstudio"));
    const std::optional<QString> pointer = smallTextFile(QDir::homePath() + QStringLiteral("/.lmstudio-home-pointer"));
    if (!pointer)
        return fallback;
    const QString line = pointer->section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.isEmpty())
        return fallback;
    return usableFolder(line).value_or(fallback);
}

QString lmStudioRoot()
{
    const QString home = lmStudioHome();
    QString models = home + QStringLiteral("/models");
    if (const std::optional<QString> settings = smallTextFile(home + QStringLiteral("/settings.json"))) {
        const QJsonDocument document = QJsonDocument::fromJson(settings->toUtf8());
        const QJsonValue chosen = document.object().value(QLatin1String("downloadsFolder"));
        if (chosen.isString() && !chosen.toString().isEmpty()) {
            if (const std::optional<QString> folder = usableFolder(expandedPath(chosen.toString())))
                models = *folder;
        }
    }
    if (!QFileInfo(models).isDir()) {
        const QString legacy = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache/lm-studio/models"));
        if (QFileInfo(legacy).isDir())
            return legacy;
    }
    return models;
}

QString hubCacheRoot()
{
    static const QString root = hubCacheRootFromEnvironment();
    return root;
}

QString ollamaRoot()
{
    if (QString root = pathVariable("OLLAMA_MODELS"); !root.isEmpty())
        return root;
    const QString own = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.ollama/models"));
    if (QFileInfo(own).isDir())
        return own;
    return QStringLiteral("/usr/share/ollama/.ollama/models");
}

QString hubCacheRootFromEnvironment()
{
    for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE"}) {
        if (QString root = pathVariable(name); !root.isEmpty())
            return root;
    }
    return huggingFaceHome() + QStringLiteral("/hub");
}

QString huggingFaceHome()
{
    if (QString home = pathVariable("HF_HOME"); !home.isEmpty())
        return home;
    if (const QString cache = pathVariable("XDG_CACHE_HOME"); !cache.isEmpty())
        return cache + QStringLiteral("/huggingface");
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache/huggingface"));
}
