#pragma once

#include "platform/HoverableMenuRow.h"

#include <QWidget>

#include <functional>

// The last row of the menu panel: "Quit Larkspan" with its key ("Ctrl+Q") at the right. It highlights
// like the model rows, under the pointer or the keyboard highlight; a click or Return reports through
// onActivate. The row only reports; its owner ends the application.
class QuitRowView : public QWidget, public HoverableMenuRow {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    QuitRowView(const QString& keyText, int width, QWidget* parent = nullptr);

    std::function<void()> onActivate;

    void showHover() override;
    void clearHover() override;
    QWidget* hoverWidget() override { return this; }
    void activate() override;

    bool isRowHovered() const { return hovered; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString key;
    int preferredWidth;
    bool hovered = false;
};
