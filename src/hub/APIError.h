#pragma once

#include <QString>

// The one error of the hub client. description() is the text shown to the user; detail keeps the
// underlying reason (the JSON reader's or the transport's message) for tests and diagnosis.
struct APIError {
    enum class Kind {
        http,   // the hub answered with a status outside 200–299 (statusCode)
        decoding,   // the body was not the expected JSON
        network,   // no connection, DNS failure, timeout, TLS failure, aborted transfer
        badResponse,   // not an HTTP answer, or no valid URL could be formed
    };

    Kind kind = Kind::badResponse;
    int statusCode = 0;   // only for Kind::http
    QString detail;
    // The detail says what the user has to fix (an untrusted certificate, a refusing proxy), so the
    // description shows it.
    bool detailShown = false;

    static APIError http(int code) { return {Kind::http, code, {}, false}; }
    static APIError decoding(QString readerError) { return {Kind::decoding, 0, std::move(readerError), false}; }
    static APIError network(QString transportError) { return {Kind::network, 0, std::move(transportError), false}; }
    // A network error whose reason the user reads: "Couldn't reach HuggingFace. <reason>"
    static APIError refusedRoute(QString reason) { return {Kind::network, 0, std::move(reason), true}; }
    static APIError badResponse() { return {Kind::badResponse, 0, {}, false}; }

    QString description() const;
};
