#include "views/TabSwitcherView.h"

#include "platform/Colors.h"
#include "platform/Fonts.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

namespace {

constexpr int sideInset = 14;
constexpr int controlHeight = 24;

QToolButton* makeSegment(const QString& name, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(label);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFont(Fonts::system(12, QFont::Medium));
    return button;
}

}   // namespace

TabSwitcherView::TabSwitcherView(Tab selectedTab, int width, QWidget* parent)
    : QWidget(parent), segments(new QButtonGroup(this)),
      localSegment(makeSegment(QStringLiteral("tabLocal"), QStringLiteral("Local"), this)),
      exploreSegment(makeSegment(QStringLiteral("tabExplore"), QStringLiteral("Explore"), this))
{
    setObjectName(QStringLiteral("tabSwitcher"));
    segments->setExclusive(true);
    // The ids tie buttons to tabs: selectedTab and the idClicked handler both read 0 as local and
    // 1 as explore, so they must change together.
    segments->addButton(localSegment, 0);
    segments->addButton(exploreSegment, 1);
    (selectedTab == Tab::explore ? exploreSegment : localSegment)->setChecked(true);

    // One capsule split in two: a shared outline, the selected half filled with the accent colour.
    const int radius = controlHeight / 2;
    // The first arg call fills %1 to %5 with colours and the second fills %6 with the radius, 24 /
    // 2 = 12. The borders where the halves meet are left out, so no line is drawn between them.
    setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; background: transparent; color: %2;"
                                 " padding: 0px; }"
                                 "QToolButton:hover:!checked { background: %3; }"
                                 "QToolButton:checked { background: %4; color: %5; border-color: %4; }"
                                 "QToolButton#tabLocal { border-top-left-radius: %6px;"
                                 " border-bottom-left-radius: %6px; border-right: none; }"
                                 "QToolButton#tabExplore { border-top-right-radius: %6px;"
                                 " border-bottom-right-radius: %6px; border-left: none; }")
                      .arg(Colors::styleSheetValue(Colors::tertiaryLabel()), Colors::styleSheetValue(Colors::label()),
                           Colors::styleSheetValue(Colors::withAlpha(Colors::label(), 0.08)),
                           Colors::styleSheetValue(Colors::controlAccent()),
                           Colors::styleSheetValue(Colors::selectedMenuItemText()))
                      .arg(radius));

    setFocusPolicy(Qt::TabFocus);
    resize(width, viewHeight);
    preferredWidth = width;
    // idClicked follows clicks and not setChecked, so the initial selection is not reported.
    connect(segments, &QButtonGroup::idClicked, this,
            [this](int id) { Q_EMIT tabSelected(id == 0 ? Tab::local : Tab::explore); });
}

QToolButton* TabSwitcherView::segment(Tab tab) const
{
    return tab == Tab::explore ? exploreSegment : localSegment;
}

Tab TabSwitcherView::selectedTab() const
{
    return segments->checkedId() == 1 ? Tab::explore : Tab::local;
}

void TabSwitcherView::selectOtherTab()
{
    // A click, unlike setChecked, makes the group emit idClicked, so tabSelected is reported as
    // well.
    segment(selectedTab() == Tab::local ? Tab::explore : Tab::local)->click();
}

void TabSwitcherView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        selectOtherTab();
        event->accept();
        return;
    }
    const bool toLeft = event->key() == Qt::Key_Left;
    if (!toLeft && event->key() != Qt::Key_Right) {
        QWidget::keyPressEvent(event);
        return;
    }
    QToolButton* target = segment(toLeft ? Tab::local : Tab::explore);
    if (!target->isChecked())
        target->click();
    event->accept();
}

void TabSwitcherView::paintEvent(QPaintEvent*)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Colors::controlAccent(), 2));
    // The ring runs 2 outside the segments: in a row 36 high they span y 6 to 30 and the ring 4 to
    // 32, which leaves room for the pen.
    const QRectF ring = QRectF(localSegment->geometry().united(exploreSegment->geometry())).adjusted(-2, -2, 2, 2);
    painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
}

QSize TabSwitcherView::sizeHint() const
{
    return QSize(preferredWidth, viewHeight);
}

void TabSwitcherView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The segments share the control's width equally.
    const int controlWidth = qMax(0, width() - 2 * sideInset);
    const int top = (height() - controlHeight) / 2;
    // An odd pixel goes to the right segment: at width 301 the control is 273 wide, split into 136
    // and 137.
    const int half = controlWidth / 2;
    localSegment->setGeometry(sideInset, top, half, controlHeight);
    exploreSegment->setGeometry(sideInset + half, top, controlWidth - half, controlHeight);
}
