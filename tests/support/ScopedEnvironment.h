#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

#include <optional>

// Sets or clears environment variables for one scope and puts their previous state back afterwards.
// A value of std::nullopt clears the variable.
class ScopedEnvironment {
public:
    using Value = std::optional<QByteArray>;

    ScopedEnvironment(std::initializer_list<QPair<const char*, Value>> values)
    {
        for (const auto& [name, value] : values) {
            saved.append({name, qEnvironmentVariableIsSet(name) ? Value(qgetenv(name)) : std::nullopt});
            apply(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = saved.crbegin(); it != saved.crend(); ++it)
            apply(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void apply(const char* name, const Value& value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    QList<QPair<const char*, Value>> saved;
};
