#pragma once

#include "platform/AttributedText.h"

class QAction;
class QObject;
class QWidget;

// Menu items of the kinds the menu is made of. Every item is owned by `owner` (the menu) until it is
// released; an item hosting a view owns that view.

// An item whose whole row is `view`.
QAction* makeViewItem(QWidget* view, QObject* owner);
// A disabled item showing one line of styled text at the menu's text inset; wider text is cut with an
// ellipsis at maxWidth (when > 0).
QAction* makeTextItem(const AttributedText& text, int maxWidth, QObject* owner);
QAction* makeSeparatorItem(QObject* owner);
