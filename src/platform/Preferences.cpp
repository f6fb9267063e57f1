/*
 * Reads and writes boolean settings through a QSettings opened afresh for each call.
 */
#include "platform/Preferences.h"

#include <QSettings>

namespace {

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("larkspan"),
                     QStringLiteral("larkspan"));
}

}   // namespace

bool preferenceBool(const QString& key)
{
    return settings().value(key, false).toBool();
}

void setPreferenceBool(const QString& key, bool value)
{
    QSettings store = settings();
    store.setValue(key, value);
    // Writes the change out now instead of leaving it to the destructor.
    store.sync();
}
