#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One search result of the hub. Decoded by decodeModelSummary (HubJson.h); never encoded.
struct HFModelSummary {
    QString id;   // repository id: publisher and repository name joined by "/"
    std::optional<qint64> downloads;
    std::optional<qint64> likes;
    std::optional<QString> libraryName;   // "library_name"
    std::optional<QString> pipelineTag;   // "pipeline_tag"
    std::optional<QStringList> tags;   // hints for the model name parser
    std::optional<qint64> usedStorage;   // the repository's bytes on the hub, when the search expanded it

    friend bool operator==(const HFModelSummary&, const HFModelSummary&) = default;
};
