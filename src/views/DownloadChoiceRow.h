#pragma once

#include "download/DownloadDestination.h"
#include "platform/AttributedText.h"

#include <QWidget>

#include <optional>

class AttributedLabel;
class SymbolButton;

// One row of the download choice list: a check mark when it is the default, then "label — size", or
// "label in LM Studio — size" for the LM Studio destination (no size part while the size is unknown,
// or below one byte), followed by " · in cache" when the hub cache holds the choice already: such a
// row is shown, not offered (its list never highlights or picks it).
// It highlights under the pointer or when its list moves the keyboard highlight onto it; a click
// reports activated, the pointer entering it hovered. The list owns the highlight: the row never claims the menu's
// shared hover slot, so the menu panel under the list keeps its own. Main thread only.
class DownloadChoiceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    DownloadChoiceRow(const QString& label, std::optional<qint64> sizeBytes, DownloadDestination destination,
                      bool isDefault, bool inCache = false, QWidget* parent = nullptr);

    // The row's text, a pure function of its arguments, so the list can measure its width.
    static AttributedText rowText(const QString& label, std::optional<qint64> sizeBytes,
                                  DownloadDestination destination, bool highlighted, bool inCache = false);
    // The width the row needs to show its whole text.
    int naturalWidth() const;

    void setHighlighted(bool on);
    // Reports activated, as a click does (a screen reader's press).
    void activate() { Q_EMIT activated(); }
    bool isHighlighted() const { return highlighted; }
    DownloadDestination destination() const { return rowDestination; }
    bool isDefault() const { return defaultRow; }
    bool isInCache() const { return inCacheRow; }
    AttributedLabel* textField() const { return text; }
    SymbolButton* defaultMark() const { return mark; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void activated();
    // The pointer entered the row, so the list can move its highlight here.
    void hovered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshContent();

    QString label;
    std::optional<qint64> choiceSize;
    DownloadDestination rowDestination;
    bool defaultRow;
    bool inCacheRow;
    bool highlighted = false;
    SymbolButton* mark;
    AttributedLabel* text;
};
