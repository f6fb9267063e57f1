#pragma once

#include "catalogue/ParsedModel.h"

#include <QList>

// The models the two stores hold right now, each list in the catalogue order (ModelSort.h). Both read
// only folder listings (never file contents), run on the caller's thread and never fail: a missing or
// unreadable store is empty, an unreadable publisher folder is skipped. Each model's nativePath is its
// folder exactly as listed; names are decoded only for its fields and fullPath.

// Every folder <lmStudioRoot>/<publisher>/<model> whose two names do not start with "."; links to
// folders count as folders; files and deeper levels are ignored.
QList<ParsedModel> scanLMStudioModels();

// Every folder <hubCacheRoot>/models--<publisher>--<repo…> (a repo containing "--" comes back whole);
// names with fewer than three "--" parts and every other entry are ignored. refs/main is not consulted.
QList<ParsedModel> scanHubCacheModels();

// A model folder as the scanners find it, before its names are parsed: what a scan that also
// measures each folder starts from.
struct ModelFolder {
    QString publisher;
    QString repo;
    QByteArray nativePath;   // the folder exactly as listed
    Source source;

    // The parsed model; folderFormat as for ParsedModel.
    ParsedModel parsed(const std::function<std::optional<QString>()>& folderFormat = {}) const;
};

// The folders scanLMStudioModels and scanHubCacheModels parse, in listing order. The LM Studio form
// also lists, in publisherFolders when given, the publisher folders it looked into.
QList<ModelFolder> listLMStudioModelFolders(QList<QByteArray>* publisherFolders = nullptr);
// The same below root, LM Studio's models folder as the caller resolved it.
QList<ModelFolder> listLMStudioModelFolders(const QString& root, QList<QByteArray>* publisherFolders);
QList<ModelFolder> listHubCacheModelFolders();
