/*
 * Draws one line of a download list from values fixed at construction plus one that changes, the
 * highlight. setHighlighted is where that flag changes, and it goes through refreshContent, which
 * rebuilds the text and retints the mark so both match the background paintEvent fills. Pointer
 * events become signals and leave the row as it is, so the owner has to answer hovered by calling
 * setHighlighted. The mark and the text let mouse events through, which makes the whole row one
 * target.
 */
#include "views/DownloadChoiceRow.h"

#include "catalogue/ByteFormatter.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "views/SymbolButton.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// A row is its text width plus 42 (8 + 14 + 6 on the left, 14 on the right). naturalWidth and
// resizeEvent both add up these values and must agree, or the text gets less room than it
// measured.
constexpr int leadingInset = 8;
constexpr int markSide = 14;
constexpr int markToText = 6;
constexpr int trailingInset = 14;

}   // namespace

DownloadChoiceRow::DownloadChoiceRow(const QString& choiceLabel, std::optional<qint64> sizeBytes,
                                     DownloadDestination destination, bool isDefault, bool inCache, QWidget* parent)
    : QWidget(parent), label(choiceLabel), choiceSize(sizeBytes), rowDestination(destination), defaultRow(isDefault),
      inCacheRow(inCache), mark(new SymbolButton(this)), text(new AttributedLabel(this))
{
    setObjectName(QStringLiteral("downloadChoiceRow"));
    mark->setObjectName(QStringLiteral("defaultMark"));
    mark->setSymbol(QStringLiteral("checkmark.circle.fill"));
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->setFocusPolicy(Qt::NoFocus);
    // A hidden mark keeps its space in naturalWidth and resizeEvent, so the labels of all rows
    // line up.
    mark->setVisible(defaultRow);
    text->setObjectName(QStringLiteral("choiceText"));
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    refreshContent();
    // Read back from the label, so refreshContent has to run first.
    setAccessibleName(text->attributedText().plainText());
    resize(naturalWidth(), rowHeight);
}

AttributedText DownloadChoiceRow::rowText(const QString& label, std::optional<qint64> sizeBytes,
                                          DownloadDestination destination, bool highlighted, bool inCache)
{
    const QColor primary = highlighted ? Colors::selectedMenuItemText() : Colors::label();
    const QColor secondary =
        highlighted ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.8) : Colors::secondaryLabel();
    AttributedText rowText(TextRun{label, Fonts::system(13), primary});
    if (destination == DownloadDestination::lmStudio)
        rowText.append(QStringLiteral(" in LM Studio"), Fonts::system(13), primary);
    if (sizeBytes && *sizeBytes >= 1)
        rowText.append(QStringLiteral(" — ") + byteFormatter(*sizeBytes), Fonts::monospacedDigits(12), secondary);
    if (inCache)
        rowText.append(QStringLiteral(" · in cache"), Fonts::system(13), secondary);
    return rowText;
}

int DownloadChoiceRow::naturalWidth() const
{
    // Rounded up, as a cut would leave the last glyph short of room: a text 100.2 wide counts as
    // 101 and the row as 143.
    return leadingInset + markSide + markToText + int(std::ceil(text->attributedText().width())) + trailingInset;
}

void DownloadChoiceRow::setHighlighted(bool on)
{
    if (on == highlighted)
        return;
    highlighted = on;
    refreshContent();
}

void DownloadChoiceRow::refreshContent()
{
    text->setAttributedText(rowText(label, choiceSize, rowDestination, highlighted, inCacheRow));
    mark->setTint(highlighted ? Colors::selectedMenuItemText() : Colors::controlAccent());
    update();
}

QSize DownloadChoiceRow::sizeHint() const
{
    return QSize(naturalWidth(), rowHeight);
}

void DownloadChoiceRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    mark->setGeometry(leadingInset, (height() - markSide) / 2, markSide, markSide);
    const int textLeft = leadingInset + markSide + markToText;
    // In a row narrower than 42 the text width would turn negative; qMax stops it at 0.
    text->setGeometry(textLeft, 0, qMax(0, width() - textLeft - trailingInset), height());
}

void DownloadChoiceRow::paintEvent(QPaintEvent*)
{
    if (!highlighted)
        return;   // the list's background shows through
    QPainter painter(this);
    painter.fillRect(rect(), Colors::selectedContentBackground());
}

void DownloadChoiceRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    Q_EMIT hovered();
}

void DownloadChoiceRow::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes the row receive the matching release, even one outside it, and
    // keeps the press from going on to the parent.
    event->accept();
}

void DownloadChoiceRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the row is no click: a release at y = 30 lies outside the 24 high row
    // and goes to QWidget.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT activated();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
