#pragma once

#include <QWidget>

class AttributedLabel;

// The row under the local sections: the caption "Total" on the left and a summed size on the right;
// a screen reader reads both as its name.
class TotalRowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 26;

    TotalRowView(qint64 totalBytes, int width, QWidget* parent = nullptr);

    // Replaces the size text: "—" for 0 or less, else the byte formatter's text, followed by " of which
    // 12.4 GB kept twice" when keptTwiceBytes is positive.
    void updateTotal(qint64 totalBytes, qint64 keptTwiceBytes = 0);

    AttributedLabel* rightField() const { return right; }
    AttributedLabel* captionField() const { return caption; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    void layoutChildren();

    AttributedLabel* right;
    AttributedLabel* caption;
};
