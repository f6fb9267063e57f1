#pragma once

#include <QString>

// Replaces the clipboard's contents with `text` as plain text only.
void copyPlainText(const QString& text);
