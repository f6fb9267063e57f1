#pragma once

#include <QString>

// Replaces the clipboard's contents with `text` as plain text only. On the wayland platform through
// wl-copy when it is installed (the compositor takes the clipboard from it even while the app has had
// no input), else through Qt.
void copyPlainText(const QString& text);
