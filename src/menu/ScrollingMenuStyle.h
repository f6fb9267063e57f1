#pragma once

#include <QProxyStyle>

// The application's style, except that a menu taller than the screen scrolls (with arrows at its
// ends) instead of running off the screen. Fusion and the other desktop styles answer "no" to
// SH_Menu_Scrollable, and a menu of a few hundred models is easily taller than a laptop screen.
class ScrollingMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    ScrollingMenuStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
