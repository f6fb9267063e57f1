#include "views/TotalRowView.h"

#include "catalogue/ByteFormatter.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"

namespace {

constexpr int sideInset = 14;

}   // namespace

TotalRowView::TotalRowView(qint64 totalBytes, int width, QWidget* parent)
    : QWidget(parent), right(new AttributedLabel(this)), caption(new AttributedLabel(this))
{
    setObjectName(QStringLiteral("totalRow"));
    right->setObjectName(QStringLiteral("totalRightField"));
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setObjectName(QStringLiteral("totalCaption"));
    caption->setAttributedText(AttributedText(
        TextRun{QStringLiteral("Total"), Fonts::system(11, QFont::DemiBold), Colors::secondaryLabel(), 0.3}));
    resize(width, rowHeight);
    preferredWidth = width;
    // Comes after the resize, because the layout it triggers reads the row's width and height.
    updateTotal(totalBytes);
}

void TotalRowView::updateTotal(qint64 totalBytes, qint64 keptTwiceBytes)
{
    const QString text = totalBytes <= 0 ? QStringLiteral("—") : byteFormatter(totalBytes);
    AttributedText shown(TextRun{text, Fonts::monospacedDigits(11, QFont::DemiBold), Colors::secondaryLabel()});
    if (totalBytes > 0 && keptTwiceBytes > 0) {
        shown.append(QStringLiteral(" of which ") + byteFormatter(keptTwiceBytes) + QStringLiteral(" kept twice"),
                     Fonts::monospacedDigits(11), Colors::tertiaryLabel());
    }
    right->setAttributedText(shown);
    // Read as one line: "Total, 9.6 GB of which 1.2 GB kept twice".
    setAccessibleName(QStringLiteral("Total, ") + shown.plainText());
    layoutChildren();
}

QSize TotalRowView::sizeHint() const
{
    return QSize(preferredWidth, rowHeight);
}

void TotalRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void TotalRowView::layoutChildren()
{
    const int captionWidth = caption->sizeHint().width();
    caption->setGeometry(sideInset, 0, captionWidth, height());
    const int rightWidth = right->sizeHint().width();
    // The label is exactly as wide as its text, so its left edge moves to hold the right inset: a
    // text 60 wide in a row of 300 starts at 226.
    right->setGeometry(width() - sideInset - rightWidth, 0, rightWidth, height());
}
