#pragma once

#include "catalogue/ParsedModel.h"

#include <QString>
#include <QStringList>

// The Local tab's search filter over plain data, through the catalogue's text rules.

// The query trimmed, lower-cased and split at white space; empty pieces dropped, so a query of only
// white space has no tokens.
QStringList searchTokens(const QString& query);

// The six texts a token is looked for in, in the order they are tried: publisher, repository and
// display name lower-cased, the family tag as stored, the type label lower-cased (empty when there
// is none), and "publisher/repo" lower-cased; for a model of Ollama's store also its key lower-cased.
QStringList searchTexts(const ParsedModel& model);

// Every token is contained (case-sensitively) in at least one of texts; no tokens match everything.
bool matchesTokens(const QStringList& tokens, const QStringList& texts);

// A hub repository id's owner (the text before the first "/", empty without one) and its repository
// part (the text after it, the whole id without one).
QString ownerOf(const QString& repoID);
QString repoPartOf(const QString& repoID);
