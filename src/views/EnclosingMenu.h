#pragma once

class QMenu;
class QWidget;

// The menu that hosts `widget` (through a QWidgetAction), found up its parent chain; null when none.
QMenu* enclosingMenu(QWidget* widget);
