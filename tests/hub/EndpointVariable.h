/*
 * Runs a piece of test code under a chosen HF_ENDPOINT. The environment belongs to the whole
 * process, so nested objects must be destroyed in reverse order of creation.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Sets or clears HF_ENDPOINT for one scope and puts the previous state back afterwards.
class EndpointVariable {
public:
    // The old state is saved in the initializer, before apply overwrites it.
    explicit EndpointVariable(const std::optional<QByteArray>& value)
        : previous(qEnvironmentVariableIsSet("HF_ENDPOINT") ? std::optional(qgetenv("HF_ENDPOINT")) : std::nullopt)
    {
        apply(value);
    }
    ~EndpointVariable() { apply(previous); }
    EndpointVariable(const EndpointVariable&) = delete;
    EndpointVariable& operator=(const EndpointVariable&) = delete;

private:
    static void apply(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv("HF_ENDPOINT", *value);
        else
            qunsetenv("HF_ENDPOINT");
    }
    std::optional<QByteArray> previous;
};
