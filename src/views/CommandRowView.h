#pragma once

#include "platform/HoverableMenuRow.h"

#include <QWidget>

// A command row pinned at the bottom of the menu panel ("Start at login", "Quit Larkspan"): its title
// on the left and, on the right, its key ("Ctrl+Q") or, for a checkable row that is on, a check mark.
// It highlights like the model rows, under the pointer or the keyboard highlight; a click or Return
// reports activated. The row only reports; its owner acts and sets the check.
class CommandRowView : public QWidget, public HoverableMenuRow {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    CommandRowView(const QString& title, const QString& keyText, QWidget* parent = nullptr);

    // A checkable row ("Start at login") tells a screen reader whether it is on.
    void setCheckable(bool on) { checkable = on; }
    bool isCheckable() const { return checkable; }
    void setChecked(bool on);
    bool isChecked() const { return checked; }
    const QString& title() const { return titleText; }
    const QString& keyText() const { return key; }

    void showHover() override;
    void clearHover() override;
    QWidget* hoverWidget() override { return this; }
    void activate() override;

    bool isRowHovered() const { return hovered; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString titleText;
    QString key;
    bool checkable = false;
    bool checked = false;
    bool hovered = false;
};
