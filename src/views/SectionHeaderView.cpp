#include "views/SectionHeaderView.h"

#include "catalogue/TextRules.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "views/EnclosingPopup.h"
#include "views/SymbolButton.h"

#include <QPointer>

namespace {

constexpr int sideInset = 14;
constexpr int folderSide = 16;
constexpr int dateWidth = 18;
constexpr int dateHeight = 16;
constexpr int sizeSide = 14;
constexpr int folderToDate = 10;
constexpr int dateToSize = 8;

AttributedText headerTitle(const QString& title, qint64 count)
{
    AttributedText text;
    text.append(uppercased(title), Fonts::system(10, QFont::DemiBold), Colors::secondaryLabel(), 0.7);
    text.append(QStringLiteral("   ·   ") + QString::number(count), Fonts::system(10), Colors::tertiaryLabel());
    return text;
}

}   // namespace

SectionHeaderView::SectionHeaderView(const QString& title, qint64 count, const QString& rootPath, int width,
                                     SortIconButton::SortState sizeSortState, DateSortButton::SortState dateSortState,
                                     bool showsSortButtons, QWidget* parent)
    : QWidget(parent), root(rootPath), modelCount(count), titleLabel(new AttributedLabel(this)),
      folder(new SymbolButton(this)), sizeSort(new SortIconButton(this)), dateSort(new DateSortButton(this))
{
    setObjectName(QStringLiteral("sectionHeader"));
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    titleLabel->setAttributedText(headerTitle(title, count));

    folder->setObjectName(QStringLiteral("folderButton"));
    folder->setSymbol(QStringLiteral("folder"));
    folder->setTint(Colors::secondaryLabel());
    folder->setToolTip(QStringLiteral("Open folder in file manager"));
    folder->setAccessibleName(QStringLiteral("Open folder"));

    sizeSort->setSortState(sizeSortState);
    sizeSort->updateAppearance();
    sizeSort->setVisible(showsSortButtons);
    dateSort->setSortState(dateSortState);
    dateSort->updateAppearance();
    dateSort->setVisible(showsSortButtons);

    resize(width, rowHeight);
    preferredWidth = width;

    connect(folder, &QAbstractButton::clicked, this, &SectionHeaderView::openFolderClicked);
    connect(sizeSort, &QAbstractButton::clicked, this, &SectionHeaderView::sizeSortClicked);
    connect(dateSort, &DateSortButton::clicked, this, &SectionHeaderView::dateSortClicked);
    layoutChildren();
}

void SectionHeaderView::openFolderClicked()
{
    // The owner may rebuild the panel's rows, this header among them, while it handles the request.
    const QPointer<SectionHeaderView> self(this);
    Q_EMIT openFolderRequested();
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
}
