#pragma once

#include "platform/AttributedText.h"

#include <QWidget>

class AttributedLabel;

// A row of the menu panel that shows one line of styled text and does nothing else: an info line
// ("No models", "Loading…") or the Explore title. The text starts at the rows' leading inset and is
// cut with an ellipsis at the row's width. It takes no pointer events, so a click on it leaves the
// panel open.
class TextRowView : public QWidget {
    Q_OBJECT
public:
    TextRowView(const AttributedText& text, int width, QWidget* parent = nullptr);

    AttributedLabel* textField() const { return label; }

    QSize sizeHint() const override;

private:
    AttributedLabel* label;
    QSize preferredSize;
};
