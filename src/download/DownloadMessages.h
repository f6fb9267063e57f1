#pragma once

// Internal to the download library.
//
// The texts a failed download shows, shared by its preparation and its transfers.

#include "hub/APIError.h"

#include <QString>

inline const QString badResponseMessage = QStringLiteral("Bad response.");
inline const QString authenticationMessage = QStringLiteral("Model requires HuggingFace authentication.");
inline const QString notFoundMessage = QStringLiteral("Model file not found.");
inline const QString missingShaMessage = QStringLiteral("Missing commit sha.");
inline const QString lmStudioNameMessage =
    QStringLiteral("LM Studio's folder takes repositories named “publisher/model” with distinct file names only.");

QString unsafeNameMessage(const QString& what, const QString& name);

// A file of another size or content sits under a wanted file's name in LM Studio's folder: it is
// never replaced.
QString differentFileMessage(const QString& path);

// While the network is away: the note of a download that tries again in seconds.
QString connectionLostRetryingMessage(qint64 seconds);
// Why a download paused itself after the network stayed away for the whole retry window.
inline const QString connectionLostMessage = QStringLiteral("Connection lost.");

// A refusal of a repository: without a token the user has to accept the licence and give a token, and
// is told where Larkspan looks for one; with one, the usual reason is a gated model whose licence that
// account has not accepted yet, and the message says where the token sent came from. The token itself
// is never shown.
QString refusalMessage(const QString& repoID);

// Why the file list of a repository could not be had: a refusal says how to get access.
QString preparationFailureMessage(const QString& repoID, const APIError& error);

// Why a file's final answer was not the file.
QString statusMessage(const QString& repoID, int status);
