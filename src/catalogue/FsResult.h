/*
 * Carries either a result or a failure message, so callers test ok() before taking value(); the
 * void form needs only an optional message.
 */
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// The outcome of a file-system operation: a value, or the text a person reads about the failure.
template <typename T> class FsResult {
public:
    FsResult(T value) : state(std::move(value)) {}
    static FsResult failure(QString message) { return FsResult(Failure{std::move(message)}); }

    bool ok() const { return std::holds_alternative<T>(state); }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access on a failure.
    const T& value() const { return std::get<T>(state); }
    QString error() const { return ok() ? QString() : std::get<Failure>(state).message; }

private:
    // Wrapping the message keeps the two alternatives distinct even when T is QString.
    struct Failure {
        QString message;
    };
    explicit FsResult(Failure failure) : state(std::move(failure)) {}
    std::variant<T, Failure> state;
};

template <> class FsResult<void> {
public:
    FsResult() = default;
    static FsResult failure(QString message)
    {
        FsResult result;
        result.message = std::move(message);
        return result;
    }

    // Presence decides, not content: a failure with an empty message is still a failure.
    bool ok() const { return !message.has_value(); }
    explicit operator bool() const { return ok(); }
    QString error() const { return message.value_or(QString()); }

private:
    std::optional<QString> message;
};
