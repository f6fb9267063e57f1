#pragma once

#include <QWidget>

// A thin horizontal rule between groups of rows in the menu panel, inset from both sides, in the
// palette's text colour at a low alpha so it follows light and dark themes.
class SeparatorView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 9;

    explicit SeparatorView(int width, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int preferredWidth;
};
