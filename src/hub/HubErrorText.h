#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What one refusing answer of the hub said: its status, the hub's own error code and message
// (X-Error-Code, X-Error-Message; empty when absent) and whether the request carried the user's token.
struct HubErrorAnswer {
    int status = 0;
    QByteArray errorCode;
    QByteArray errorMessage;
    bool tokenSent = false;
};

// Why the hub refused, read the way its own clients read it: the error code first, then the message,
// then the status. A 401 is not "wrong token" by itself: the hub answers it to anonymous requests for
// missing and private repositories alike; only the message "Invalid credentials in Authorization
// header" says the token was refused.
enum class HubRefusal {
    tokenRefused,   // the token sent (or, earlier this session, refused) is expired, revoked or bogus
    repoNotFound,   // RepoNotFound: no such repository, or one the token's account cannot see
    notFoundOrPrivate,   // a 401 without a code to an anonymous request: missing, or private
    gatedNeedsToken,   // GatedRepo without a token: accept the licence and send a token
    gatedNotGranted,   // GatedRepo with a token: its account has no access yet
    disabled,   // "Access to this resource is disabled."
    entryNotFound,   // EntryNotFound: no such file at that revision
    revisionNotFound,   // RevisionNotFound: no such branch, tag or commit
    forbidden,   // another 403: for a file, read as a gated repository's refusal; for the API, the status
    otherStatus,   // anything else: the status speaks
};

// What the text of a refusal may name.
struct HubErrorContext {
    enum class Request {
        api,   // a call of the web API (search, detail, file list)
        file,   // the transfer of one file
    };
    Request request = Request::api;
    std::optional<QString> repoID;   // the repository asked for, when there is one
};

// The message the hub sends with a refused token.
inline constexpr char invalidCredentialsMessage[] = "Invalid credentials in Authorization header";

HubRefusal classifyHubAnswer(const HubErrorAnswer& answer);

// True when the answer refuses the token that was sent: the request is worth sending again without it.
bool refusesToken(const HubErrorAnswer& answer);

// The one place that turns a refusing answer of the hub into the words a user reads. A refused token
// is named by where it was read (HF_TOKEN, HUGGING_FACE_HUB_TOKEN or the token file's path), never by
// its value. Once the session's token has been refused, a refusal of the anonymous request that
// followed is told as the refused token: logging in again is what gives access. Statuses without a
// code keep the plain texts: "HuggingFace returned HTTP <code>." for the API, "Model file not found."
// (404) and "HTTP <code>" for a file.
QString hubErrorText(const HubErrorAnswer& answer, const HubErrorContext& context);
