#pragma once

#include <QByteArray>
#include <QString>

// The one error of the hub client. description() is the text shown to the user; detail keeps the
// underlying reason (the JSON reader's or the transport's message) for tests and diagnosis.
struct APIError {
    enum class Kind {
        http,   // the hub answered with a status outside 200–299 (statusCode)
        decoding,   // the body was not the expected JSON
        network,   // no connection, DNS failure, timeout, TLS failure, aborted transfer
        badResponse,   // not an HTTP answer, or no valid URL could be formed
        offline,   // HF_HUB_OFFLINE is set: no request was sent
    };

    Kind kind = Kind::badResponse;
    int statusCode = 0;   // only for Kind::http
    QString detail;
    // The detail says what the user has to fix (an untrusted certificate, a refusing proxy), so the
    // description shows it.
    bool detailShown = false;
    // Kind::http: the hub's own account of the refusal (X-Error-Code, X-Error-Message; empty when it
    // sent none) and whether the request carried the user's token.
    QByteArray hubErrorCode;
    QByteArray hubErrorMessage;
    bool tokenSent = false;

    static APIError http(int code) { return {Kind::http, code, {}, false, {}, {}, false}; }
    static APIError refusal(int code, QByteArray errorCode, QByteArray errorMessage, bool tokenSent)
    {
        return {Kind::http, code, {}, false, std::move(errorCode), std::move(errorMessage), tokenSent};
    }
    static APIError decoding(QString readerError)
    {
        return {Kind::decoding, 0, std::move(readerError), false, {}, {}, false};
    }
    static APIError network(QString transportError)
    {
        return {Kind::network, 0, std::move(transportError), false, {}, {}, false};
    }
    // A network error whose reason the user reads: "Couldn't reach HuggingFace. <reason>"
    static APIError refusedRoute(QString reason) { return {Kind::network, 0, std::move(reason), true, {}, {}, false}; }
    static APIError badResponse() { return {Kind::badResponse, 0, {}, false, {}, {}, false}; }
    static APIError offline() { return {Kind::offline, 0, {}, false, {}, {}, false}; }

    // The text a user reads; for a refusal of repoID, the text that names it (hubErrorText).
    QString description() const;
    QString descriptionFor(const QString& repoID) const;
};
