#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// The date sort control of a section header: a clock with a small chevron badge in its top-right
// corner showing the direction. An inactive clock brightens while hovered; an active one keeps the
// accent colour. A click, reported by clicked(), counts only when the button is released inside it; with
// the keyboard focus (given by Tab) Space, Return and Enter click it and a focus ring shows. The
// button never changes its own state: the owner writes sortState and then calls updateAppearance,
// which also names the direction for a screen reader ("Sort by date, newest first").
class DateSortButton : public QWidget {
    Q_OBJECT
public:
    enum class SortState { inactive, asc, desc };

    explicit DateSortButton(QWidget* parent = nullptr);

    SortState sortState() const { return state; }
    void setSortState(SortState newState) { state = newState; }
    void updateAppearance();
    // Reports clicked, as a click on the button does (a screen reader's press, the keyboard).
    void click() { Q_EMIT clicked(); }

    bool isHovered() const { return hovered; }
    const QColor& clockTint() const { return clockColor; }
    // "chevron.up" or "chevron.down"; kept while hidden.
    const QString& chevronSymbol() const { return chevron; }
    bool isChevronVisible() const { return chevronShown; }

    QSize sizeHint() const override { return QSize(18, 16); }

Q_SIGNALS:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    SortState state = SortState::inactive;
    bool hovered = false;
    QColor clockColor;
    QColor chevronColor;
    QString chevron;
    bool chevronShown = false;
};
