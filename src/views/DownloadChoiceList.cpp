#include "views/DownloadChoiceList.h"

#include "platform/Colors.h"
#include "views/AccessibleViews.h"
#include "views/DownloadChoiceRow.h"
#include "views/PanelPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

DownloadChoiceList::DownloadChoiceList(const QList<DownloadChoice>& choices, int defaultIndex,
                                       const QSet<int>& cachedChoices, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), scroller(new QScrollArea(this)), content(new QWidget)
{
    setObjectName(QStringLiteral("downloadChoiceList"));
    // Closing deletes the list, so it must be created with new and serves for one showing.
    setAttribute(Qt::WA_DeleteOnClose);
    scroller->setObjectName(QStringLiteral("choiceScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Keeps the keyboard focus off the scroll area, so that the arrow keys reach keyPressEvent
    // instead of scrolling.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    for (int index = 0; index < choices.size(); ++index) {
        const DownloadChoice& choice = choices.at(index);
        addRow(choice, index, DownloadDestination::hubCache, index == defaultIndex, cachedChoices.contains(index));
        // A gguf choice gets a second row right after its cache row, so a gguf choice followed by
        // a plain one gives rowChoices 0, 0, 1. The second row is never marked as cached, so the
        // choice stays on offer there even when the cache holds it.
        if (choice.kind == DownloadChoice::Kind::gguf)
            addRow(choice, index, DownloadDestination::lmStudio, false, false);
    }
    for (DownloadChoiceRow* row : std::as_const(rowViews))
        contentWidth = qMax(contentWidth, row->naturalWidth());
    for (int row = 0; row < rowViews.size(); ++row)
        rowViews.at(row)->setGeometry(0, row * DownloadChoiceRow::rowHeight, contentWidth,
                                      DownloadChoiceRow::rowHeight);
    // Sized by hand because the scroll area, not being set resizable, leaves its widget's size
    // alone. setWidget then takes ownership of content.
    content->resize(contentWidth, int(rowViews.size()) * DownloadChoiceRow::rowHeight);
    scroller->setWidget(content);

    // The default, else (the cache holds it) the first choice the cache does not hold, else any row offered.
    int first = int(rowChoices.indexOf(defaultIndex));
    // indexOf found the default's cache row, as that one is added first. With a cached gguf
    // default and an uncached second choice, the rows are cache, LM Studio, cache: first starts at
    // 0, row 1 is passed over for its destination, and row 2 is taken.
    for (int row = 0; row < rowViews.size() && (first < 0 || rowViews.at(first)->isInCache()); ++row) {
        if (rowViews.at(row)->destination() == DownloadDestination::hubCache && !rowViews.at(row)->isInCache())
            first = row;
    }
    // When nothing is on offer, offeredRow returns -1 and highlightRow ignores it, so no row is
    // highlighted.
    highlightRow(first >= 0 && !rowViews.at(first)->isInCache() ? first : offeredRow(0, 1));
    resize(sizeHint());
    scroller->setGeometry(padding, padding, width() - 2 * padding, height() - 2 * padding);
}

void DownloadChoiceList::addRow(const DownloadChoice& choice, int choiceIndex, DownloadDestination destination,
                                bool isDefault, bool inCache)
{
    const std::optional<qint64> size = destination == DownloadDestination::lmStudio ? choice.weightSize : choice.size;
    auto* row = new DownloadChoiceRow(choice.label, size, destination, isDefault, inCache, content);
    // Taken before the append, so it is the index this row is about to get. The handlers keep it
    // by value, which holds only as long as rows are not removed or reordered.
    const int position = int(rowViews.size());
    connect(row, &DownloadChoiceRow::activated, this, [this, position] { pickRow(position); });
    connect(row, &DownloadChoiceRow::hovered, this, [this, position] { highlightRow(position); });
    rowViews.append(row);
    rowChoices.append(choiceIndex);
}

QSize DownloadChoiceList::sizeHint() const
{
    return QSize(contentWidth + 2 * padding, int(rowViews.size()) * DownloadChoiceRow::rowHeight + 2 * padding);
}

void DownloadChoiceList::popup(const QRect& anchor)
{
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
    const PanelPlacement placement(anchor, available, anchor.isEmpty() ? QCursor::pos() : anchor.bottomLeft());
    const QSize wanted = sizeHint();
    // Room for the scroll bar when the rows do not all fit.
    const QRect fitted = placement.place(wanted);
    const int barWidth = fitted.height() < wanted.height() ? scroller->verticalScrollBar()->sizeHint().width() : 0;
    setGeometry(placement.place(QSize(wanted.width() + barWidth, wanted.height())));
    scroller->setGeometry(padding, padding, width() - 2 * padding, height() - 2 * padding);
    show();
    if (highlighted >= 0) {
        scroller->ensureWidgetVisible(rowViews.at(highlighted), 0, 0);
        tellScreenReader(rowViews.at(highlighted), QAccessible::Focus);
    }
}

int DownloadChoiceList::offeredRow(int from, int step) const
{
    // The bounds are tested before each access, so a start just outside the list, such as -1 or
    // the row count, simply finds nothing.
    for (int row = from; row >= 0 && row < rowViews.size(); row += step) {
        if (!rowViews.at(row)->isInCache())
            return row;
    }
    return -1;
}

void DownloadChoiceList::highlightRow(int row)
{
    if (row < 0 || row >= rowViews.size() || row == highlighted || rowViews.at(row)->isInCache())
        return;
    if (highlighted >= 0)
        rowViews.at(highlighted)->setHighlighted(false);
    highlighted = row;
    rowViews.at(row)->setHighlighted(true);
}

void DownloadChoiceList::pickRow(int row)
{
    if (hasPicked || row < 0 || row >= rowViews.size() || rowViews.at(row)->isInCache())
        return;
    // Set before closing and emitting, so a second activation, such as from a double click, cannot
    // report another pick.
    hasPicked = true;
    const int choiceIndex = rowChoices.at(row);
    const DownloadDestination destination = rowViews.at(row)->destination();
    // Closed first: a receiver may open something else, or delete the list's owner. The list itself is
    // only deleted later (deleteLater on close), so it is still there to emit.
    close();
    Q_EMIT picked(choiceIndex, destination);
}

void DownloadChoiceList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const int before = highlighted;
        highlightRow(event->key() == Qt::Key_Down ? offeredRow(highlighted + 1, 1) : offeredRow(highlighted - 1, -1));
        if (highlighted != before)
            tellScreenReader(rowViews.at(highlighted), QAccessible::Focus);
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        pickRow(highlighted);
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    if (highlighted >= 0)
        scroller->ensureWidgetVisible(rowViews.at(highlighted), 0, 0);
    event->accept();
}

void DownloadChoiceList::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(Colors::withAlpha(Colors::label(), 0.25));
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height, so
    // without the shrinking the right and bottom edges would be cut off.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
