#pragma once

class QWidget;

// Closes the popup window (the menu panel) that shows `widget`, if any; a widget shown in an ordinary
// window, or in none, closes nothing.
void closeEnclosingPopup(QWidget* widget);
