#include "app/ModelListing.h"

#include "catalogue/ModelKey.h"
#include "catalogue/StoreRoots.h"
#include "catalogue/TypeColumn.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// The store's name in the listing. The switch has no default on purpose: a new Source stops the build
// here until it has a name, and then belongs in listedSources too.
QLatin1String listedStoreID(Source source)
{
    switch (source) {
    case Source::lmStudio:
        return QLatin1String("lmstudio");
    case Source::huggingFace:
        return QLatin1String("huggingface");
    case Source::ollama:
        return QLatin1String("ollama");
    }
    Q_UNREACHABLE();
}

// This order is the order of the stores in the table, in the JSON and among the faults.
constexpr std::array listedSources{Source::lmStudio, Source::huggingFace, Source::ollama};

// Why a store's existing folder cannot be listed, or nothing when it can (or does not exist).
std::optional<QString> unreadableReason(const QString& root)
{
    // A store that was never installed is normal and gives no fault; a dangling symbolic link
    // counts as missing as well.
    if (!QFileInfo::exists(root))
        return std::nullopt;
    // Really opening the folder lets the system decide, so a plain file in its place is reported
    // just as a refused permission is.
    DIR* folder = ::opendir(QFile::encodeName(root).constData());
    if (!folder)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::closedir(folder);
    return std::nullopt;
}

// Control characters (C0, DEL, C1) as \n, \t or \xHH, and a backslash doubled, so that one model is
// always one line of plain text.
QString escapedForTerminal(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Doubling the backslash keeps the escapes unambiguous: a name holding a backslash and an
        // "n" prints as \\n, a real line break as \n. An escape character (0x1b) comes out as
        // \x1b, so a model's name cannot send terminal sequences.
        if (u == u'\\')
            escaped.append(QStringLiteral("\\\\"));
        else if (u == u'\n')
            escaped.append(QStringLiteral("\\n"));
        else if (u == u'\t')
            escaped.append(QStringLiteral("\\t"));
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            escaped.append(QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0')));
        else
            escaped.append(c);
    }
    return escaped;
}

// Joins tag and name as "[tag] name"; with an empty name the tag stands alone, without a trailing
// space.
QString shownName(const ModelEntry& entry)
{
    const QString tag = QLatin1Char('[') + entry.model.familyTag() + QLatin1Char(']');
    return entry.model.displayName().isEmpty() ? tag : tag + QLatin1Char(' ') + entry.model.displayName();
}

}   // namespace

ModelListing ModelListing::scan()
{
    CatalogueScan scanned = scanCatalogue();
    QStringList faults;
    for (const Source source : listedSources) {
        // The folder the scan looked in: LM Studio's is resolved afresh at every scan.
        const QString& root = scanned.snapshot.root(source);
        // The path is escaped because the fault is printed as one line too.
        if (const std::optional<QString> reason = unreadableReason(root))
            faults.append(QStringLiteral("cannot read the %1 store at %2: %3")
                              .arg(storeName(source), escapedForTerminal(root), *reason));
    }
    // The snapshot is moved only now, after the loop, because root refers into it.
    return ModelListing(std::move(scanned.snapshot), std::move(faults));
}

ModelListing::ModelListing(CatalogueSnapshot snapshot, QStringList faults)
    : snapshotValue(std::move(snapshot)), faultsValue(std::move(faults))
{
}

QByteArray ModelListing::table() const
{
    QList<QStringList> rows{{QStringLiteral("STORE"), QStringLiteral("KEY"), QStringLiteral("NAME"),
                             QStringLiteral("FORMAT"), QStringLiteral("BYTES"), QStringLiteral("LOADED"),
                             QStringLiteral("PATH")}};
    for (const Source source : listedSources) {
        const QString store = listedStoreID(source);
        for (const ModelEntry& entry : snapshotValue.entries(source)) {
            rows.append({store, escapedForTerminal(loadedModelKey(entry.model)), escapedForTerminal(shownName(entry)),
                         escapedForTerminal(formatLabelOf(entry).value_or(QStringLiteral("-"))),
                         QString::number(entry.bytes), entry.loaded ? QStringLiteral("yes") : QStringLiteral("no"),
                         escapedForTerminal(entry.model.fullPath())});
        }
    }
    const qsizetype columns = rows.first().size();
    QList<qsizetype> widths(columns, 0);
    for (const QStringList& row : rows) {
        for (qsizetype column = 0; column < columns; ++column)
            widths[column] = std::max(widths[column], row[column].size());
    }
    constexpr qsizetype bytesColumn = 4;
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype column = 0; column < columns; ++column) {
            if (column + 1 == columns) {
                line.append(row[column]);
            } else if (column == bytesColumn) {
                line.append(row[column].rightJustified(widths[column]) + QStringLiteral("  "));
            } else {
                line.append(row[column].leftJustified(widths[column] + 2));
            }
        }
        text.append(line + QLatin1Char('\n'));
    }
    return text.toUtf8();
}

QByteArray ModelListing::json() const
{
    QJsonArray models;
    for (const Source source : listedSources) {
        const QString store = listedStoreID(source);
        for (const ModelEntry& entry : snapshotValue.entries(source)) {
            const std::optional<QString> format = formatLabelOf(entry);
            models.append(QJsonObject{
                {QStringLiteral("store"), store},
                {QStringLiteral("key"), loadedModelKey(entry.model)},
                {QStringLiteral("family"), entry.model.familyTag()},
                {QStringLiteral("name"), entry.model.displayName()},
                {QStringLiteral("format"), format ? QJsonValue(*format) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("bytes"), QJsonValue(entry.bytes)},
                {QStringLiteral("loaded"), entry.loaded},
                {QStringLiteral("path"), entry.model.fullPath()},
            });
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("models"), models}}).toJson(QJsonDocument::Indented);
}
