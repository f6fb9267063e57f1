/*
 * Puts text on the clipboard, leaving the mouse selection as it is.
 */
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void copyPlainText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
