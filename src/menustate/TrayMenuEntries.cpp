#include "menustate/TrayMenuEntries.h"

#include "catalogue/ByteFormatter.h"
#include "catalogue/ModelKey.h"
#include "catalogue/TypeColumn.h"
#include "menustate/LocalState.h"
#include "menustate/SearchMatching.h"

#include <algorithm>
#include <cmath>

namespace {

QString nameOf(const ParsedModel& model)
{
    return model.displayName().isEmpty() ? model.repo() : model.displayName();
}

QString repoName(const QString& repoID)
{
    const ParsedModel model(ownerOf(repoID), repoPartOf(repoID), QString(), Source::huggingFace, {});
    return nameOf(model);
}

QString percentOf(const DownloadState& state)
{
    const int percent = int(std::floor(std::clamp(state.progress(), 0.0, 1.0) * 100));
    QString text = QString::number(percent) + QStringLiteral(" %");
    if (state.totalBytes() > 0)
        text += QStringLiteral(" of ") + byteFormatter(state.totalBytes());
    return text;
}

}   // namespace

QString trayModelText(const ParsedModel& model, const std::optional<QString>& type, qint64 bytes, bool loaded)
{
    QString text = loaded ? QStringLiteral("● ") : QString();
    text += nameOf(model) + QStringLiteral(" — ");
    if (type && !type->isEmpty())
        text += *type + QStringLiteral(", ");
    text += bytes >= 1 ? byteFormatter(bytes) : QStringLiteral("—");
    if (loaded)
        text += QStringLiteral(", loaded");
    return text;
}

QString trayDownloadText(const QString& repoID, const DownloadState& state)
{
    const QString name = repoName(repoID);
    if (state.isDownloading())
        return QStringLiteral("Downloading ") + name + QStringLiteral(" — ") + percentOf(state);
    if (state.isPaused())
        return QStringLiteral("Paused: ") + name + QStringLiteral(" — ") + percentOf(state);
    if (state.isQueued())
        return QStringLiteral("Waiting to download ") + name;
    return {};
}

QList<TrayMenuEntry> trayMenuEntries(const LocalState& state, const QMap<QString, DownloadState>& downloads)
{
    QList<TrayMenuEntry> lines;
    for (const Source source : state.sections()) {
        const QList<ModelEntry>& entries = state.entries(source);
        TrayMenuEntry header;
        header.kind = TrayMenuEntry::Kind::section;
        header.source = source;
        header.text = storeName(source) + QStringLiteral(" (") + QString::number(entries.size()) + QLatin1Char(')');
        lines.append(header);
        if (entries.isEmpty()) {
            TrayMenuEntry none;
            none.kind = TrayMenuEntry::Kind::noModels;
            none.source = source;
            none.text = QStringLiteral("No models");
            lines.append(none);
            continue;
        }
        for (const qsizetype index : state.displayOrder(source)) {
            const ModelEntry& entry = entries.at(index);
            TrayMenuEntry line;
            line.kind = TrayMenuEntry::Kind::model;
            line.source = source;
            line.model = entry.model;
            line.bytes = entry.bytes;
            line.loaded = entry.loaded;
            line.key = loadedModelKey(entry.model);
            line.text = trayModelText(entry.model, typeColumnOf(entry).text, entry.bytes, entry.loaded);
            lines.append(line);
        }
    }
    for (auto it = downloads.constBegin(); it != downloads.constEnd(); ++it) {
        const QString text = trayDownloadText(it.key(), it.value());
        if (text.isEmpty())
            continue;
        TrayMenuEntry line;
        line.kind = TrayMenuEntry::Kind::download;
        line.source = Source::huggingFace;
        line.repoID = it.key();
        line.text = text;
        lines.append(line);
    }
    TrayMenuEntry total;
    total.kind = TrayMenuEntry::Kind::total;
    total.bytes = state.totalBytes();
    total.text = QStringLiteral("Total: ") + (total.bytes >= 1 ? byteFormatter(total.bytes) : QStringLiteral("—"));
    lines.append(total);
    return lines;
}
