#pragma once

#include "platform/AttributedText.h"

#include <QWidget>

// A label that shows an AttributedText on one line. Its size hint is the measured text (width rounded
// up × height rounded up), the same measurement the menu uses to size its columns.
class AttributedLabel : public QWidget {
    Q_OBJECT
public:
    explicit AttributedLabel(QWidget* parent = nullptr);

    void setAttributedText(const AttributedText& text);
    const AttributedText& attributedText() const { return text; }

    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return textAlignment; }

    void setElideMode(AttributedText::ElideMode mode);
    AttributedText::ElideMode elideMode() const { return textElideMode; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AttributedText text;
    Qt::Alignment textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    AttributedText::ElideMode textElideMode = AttributedText::ElideMode::truncateTail;
};
