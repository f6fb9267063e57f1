#pragma once

// Internal to the download library.
//
// The texts a failed download shows, shared by its preparation and its transfers.

#include "hub/APIError.h"

struct TransferOutcome;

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

// Why the file list of a repository could not be had, in the hub's own terms (hubErrorText): a
// refusal says how to get access.
QString preparationFailureMessage(const QString& repoID, const APIError& error);

// Why a file's final answer (outcome of kind httpStatus) was not the file.
QString statusMessage(const QString& repoID, const TransferOutcome& outcome);
