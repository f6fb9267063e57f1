#pragma once

#include <QProxyStyle>

// The application's style with two changes for the status menu:
// - a menu taller than the screen scrolls (with arrows at its ends) instead of running off the screen
//   or spreading into columns; Fusion and the other desktop styles do not scroll menus;
// - an item with the shortcutHintProperty shows that text right-aligned in its row. QMenu's own
//   shortcut column would widen every row hosting a view by the column's width, and the menu sizes
//   those rows to the pixel.
class MenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr const char* shortcutHintProperty = "shortcutHint";

    MenuStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
