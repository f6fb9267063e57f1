#pragma once

#include <QString>

#include <optional>

// Starting the application at login, through the desktop's XDG autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/larkspan.desktop (~/.config when the variable is unset or not absolute)
// starts this very executable. Whether it is on is read from that file every time, so a change made
// elsewhere (a settings tool, the user) shows at once.
namespace Autostart {

QString entryPath();
bool isEnabled();
// Writes or removes the entry; the file system's description of the failure, if it fails.
std::optional<QString> setEnabled(bool enabled);
// The Exec line's value for `program`, quoted as the desktop entry format asks.
QString execValue(const QString& program);

}   // namespace Autostart
