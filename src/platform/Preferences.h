#pragma once

#include <QString>

// The user's stored preferences (QSettings, organisation and application "larkspan", in the
// desktop's configuration folder). A key never written reads as false.
bool preferenceBool(const QString& key);
void setPreferenceBool(const QString& key, bool value);
