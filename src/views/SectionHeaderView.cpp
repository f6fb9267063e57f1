#include "views/SectionHeaderView.h"

#include "catalogue/TextRules.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "views/AccessibleViews.h"
#include "views/EnclosingPopup.h"
#include "views/SymbolButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int sideInset = 14;
constexpr int folderSide = 16;
constexpr int dateWidth = 18;
constexpr int dateHeight = 16;
constexpr int sizeSide = 14;
constexpr int folderToDate = 10;
constexpr int dateToSize = 8;

// The triangle fits in the inset before the title, which starts at x 14: open it spans x 4 to 10,
// folded x 5 to 9.5.
constexpr int triangleSide = 6;
constexpr int triangleLeft = 4;

// Only a shown count below the total gets the "of" form: 5 of 12 reads "5 of 12", while 12 of 12
// reads just "12".
AttributedText headerTitle(const QString& title, qint64 count, qint64 shown)
{
    AttributedText text;
    text.append(uppercased(title), Fonts::system(10, QFont::DemiBold), Colors::secondaryLabel(), 0.7);
    const QString counted = shown < count ? QStringLiteral("%1 of %2").arg(shown).arg(count) : QString::number(count);
    text.append(QStringLiteral("   ·   ") + counted, Fonts::system(10), Colors::tertiaryLabel());
    return text;
}

}   // namespace

SectionHeaderView::SectionHeaderView(const QString& title, qint64 count, const QString& rootPath, int width,
                                     SortIconButton::SortState sizeSortState, DateSortButton::SortState dateSortState,
                                     bool showsSortButtons, QWidget* parent)
    : QWidget(parent), storeTitle(title), root(rootPath), modelCount(count), shownModels(count),
      titleLabel(new AttributedLabel(this)), fold(new SymbolButton(this)), folder(new SymbolButton(this)),
      sizeSort(new SortIconButton(this)), dateSort(new DateSortButton(this))
{
    setObjectName(QStringLiteral("sectionHeader"));
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Drawn by the header (triangle) and the title label; the button itself only takes the focus and
    // shows its ring.
    fold->setObjectName(QStringLiteral("foldButton"));
    fold->setFocusPolicy(Qt::TabFocus);
    showTitle();

    folder->setObjectName(QStringLiteral("folderButton"));
    folder->setSymbol(QStringLiteral("folder"));
    folder->setTint(Colors::secondaryLabel());
    folder->setToolTip(QStringLiteral("Open folder in file manager"));
    folder->setAccessibleName(QStringLiteral("Open ") + storeTitle + QStringLiteral(" folder"));
    folder->setFocusPolicy(Qt::TabFocus);

    sizeSort->setSortState(sizeSortState);
    sizeSort->updateAppearance();
    sizeSort->setVisible(showsSortButtons);
    dateSort->setSortState(dateSortState);
    dateSort->updateAppearance();
    dateSort->setVisible(showsSortButtons);

    resize(width, rowHeight);
    preferredWidth = width;

    connect(fold, &QAbstractButton::clicked, this, &SectionHeaderView::titleClicked);
    connect(folder, &QAbstractButton::clicked, this, &SectionHeaderView::openFolderClicked);
    connect(sizeSort, &QAbstractButton::clicked, this, &SectionHeaderView::sizeSortClicked);
    connect(dateSort, &DateSortButton::clicked, this, &SectionHeaderView::dateSortClicked);
    layoutChildren();
}

void SectionHeaderView::showTitle()
{
    titleLabel->setAttributedText(headerTitle(storeTitle, modelCount, shownModels));
    titleLabel->setToolTip(folded ? QStringLiteral("Show models") : QStringLiteral("Hide models"));
    setToolTip(titleLabel->toolTip());
    fold->setToolTip(titleLabel->toolTip());
    fold->setAccessibleName((folded ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + storeTitle +
                            QStringLiteral(" models"));
    const QString models = modelCount == 1 ? QStringLiteral(" model") : QStringLiteral(" models");
    setAccessibleName(shownModels < modelCount
                          ? QStringLiteral("%1, %2 of %3").arg(storeTitle).arg(shownModels).arg(modelCount) + models
                          : QStringLiteral("%1, %2").arg(storeTitle).arg(modelCount) + models);
    layoutChildren();
}

void SectionHeaderView::setShownCount(qint64 shown)
{
    if (shown == shownModels)
        return;
    shownModels = shown;
    showTitle();
}

void SectionHeaderView::setCollapsed(bool collapsed)
{
    if (collapsed == folded)
        return;
    folded = collapsed;
    showTitle();
    update();
    QAccessible::State changed;
    changed.expanded = changed.collapsed = true;
    tellScreenReaderState(this, changed);
    tellScreenReaderState(fold, changed);
}

QRect SectionHeaderView::titleArea() const
{
    // QRect::right() is the last column inside the label, hence the + 1: a title 100 wide at x 14
    // has right() 113, and the area is 114 wide.
    return QRect(0, 0, titleLabel->geometry().right() + 1, height());
}

void SectionHeaderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::secondaryLabel());
    const qreal middle = height() / 2.0;
    const qreal half = triangleSide / 2.0;
    QPolygonF triangle;
    // In a row 26 high the middle is 13: folded, the corners are (5, 10), (9.5, 13) and (5, 16);
    // open, they are (4, 10.75), (10, 10.75) and (7, 15.25).
    if (folded)
        triangle << QPointF(triangleLeft + 1, middle - half) << QPointF(triangleLeft + 1 + half * 1.5, middle)
                 << QPointF(triangleLeft + 1, middle + half);
    else
        triangle << QPointF(triangleLeft, middle - half * 0.75)
                 << QPointF(triangleLeft + triangleSide, middle - half * 0.75)
                 << QPointF(triangleLeft + half, middle + half * 0.75);
    painter.drawPolygon(triangle);
}

void SectionHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Taken, so the release comes back here rather than to the panel, which would close.
    event->accept();
}

void SectionHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && titleArea().contains(event->position().toPoint()))
        Q_EMIT titleClicked();
}

void SectionHeaderView::openFolderClicked()
{
    // The owner may rebuild the panel's rows, this header among them, while it handles the request.
    const QPointer<SectionHeaderView> self(this);
    Q_EMIT openFolderRequested();
    // A null pointer here means that the handler deleted this header, so there is no widget left
    // from which to look for the popup.
    if (self)
        closeEnclosingPopup(this);
}

QSize SectionHeaderView::sizeHint() const
{
    return QSize(preferredWidth, rowHeight);
}

void SectionHeaderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void SectionHeaderView::layoutChildren()
{
    const int h = height();
    const int folderLeft = width() - sideInset - folderSide;
    folder->setGeometry(folderLeft, (h - folderSide) / 2, folderSide, folderSide);
    const int dateLeft = folderLeft - folderToDate - dateWidth;
    dateSort->setGeometry(dateLeft, (h - dateHeight) / 2, dateWidth, dateHeight);
    const int sizeLeft = dateLeft - dateToSize - sizeSide;
    sizeSort->setGeometry(sizeLeft, (h - sizeSide) / 2, sizeSide, sizeSide);
    // The title is as wide as its text; it is not squeezed by the buttons, which sit on top if ever needed.
    titleLabel->setGeometry(sideInset, 0, titleLabel->sizeHint().width(), h);
    // A little wider than the title, so the focus ring clears the count.
    fold->setGeometry(titleArea().adjusted(0, 2, 4, -2));
}
