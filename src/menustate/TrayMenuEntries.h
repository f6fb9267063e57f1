#pragma once

#include "catalogue/ParsedModel.h"
#include "download/DownloadState.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class LocalState;

// One line of the menu a tray host draws (where the panel cannot be placed beside the icon), without
// any widget: what it says and what it stands for.
struct TrayMenuEntry {
    enum class Kind : quint8 {
        section,   // a store's name and model count; not clickable
        model,   // a model, with its own submenu (copy key, open folder, remove)
        noModels,   // a store without models
        download,   // a running, waiting or paused download; opens it in the panel
        total,   // the size of every model together
    };
    Kind kind = Kind::section;
    QString text;
    Source source = Source::lmStudio;
    // Kind::model: the model, its size and loaded flag, the key a click copies.
    std::optional<ParsedModel> model;
    qint64 bytes = 0;
    bool loaded = false;
    QString key;
    // Kind::download: the repository id.
    QString repoID;

    friend bool operator==(const TrayMenuEntry&, const TrayMenuEntry&) = default;
};

// The menu's lines for what the Local tab shows (`state`: its sections in order, each section's models
// in its sort mode, "No models" for an empty one, then the total) and the downloads that have not
// ended (`downloads`, by repository id), after the models. A model's line reads "Corvid 3B Instruct —
// GGUF Q4_K_M, 2.1 GB", with "● " before it and ", loaded" after it when its server has it loaded; a
// download's "Downloading Plover 1B — 42 % of 2.6 GB" ("Paused: …", "Waiting to download …"). Pure.
QList<TrayMenuEntry> trayMenuEntries(const LocalState& state, const QMap<QString, DownloadState>& downloads);

// The parts of those lines, also for tests.
QString trayModelText(const ParsedModel& model, const std::optional<QString>& type, qint64 bytes, bool loaded);
QString trayDownloadText(const QString& repoID, const DownloadState& state);
