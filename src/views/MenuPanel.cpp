#include "views/MenuPanel.h"

#include "platform/Colors.h"
#include "platform/HoverableMenuRow.h"
#include "platform/WindowSystem.h"
#include "views/AccessibleViews.h"
#include "views/CommandRowView.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/SeparatorView.h"
#include "views/TabSwitcherView.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

namespace {

// The panel's padding above the frame and below the command rows, and its one-pixel outline.
constexpr int verticalPadding = 5;
constexpr int border = 1;
// The content keeps at least this much room, however little the screen offers.
constexpr int minimumContentHeight = 60;
// What a window shown by a compositor loses to its title bar and frame, at most.
constexpr int windowDecorationAllowance = 48;

QKeySequence quitKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

}   // namespace

MenuPanel::Presentation MenuPanel::platformPresentation()
{
    return WindowSystem::placesWindows() ? Presentation::popup : Presentation::window;
}

MenuPanel::MenuPanel(Presentation presentation)
    : QWidget(nullptr, presentation == Presentation::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window),
      topSeparator(new SeparatorView(0, this)), scroller(new QScrollArea(this)), contentHost(new QWidget),
      bottomSeparator(new SeparatorView(0, this)),
      startAtLogin(new CommandRowView(QStringLiteral("Start at login"), QString(), this)),
      quit(new CommandRowView(QStringLiteral("Quit Larkspan"), quitKey().toString(QKeySequence::NativeText), this)),
      shownAs(presentation)
{
    setObjectName(QStringLiteral("menuPanel"));
    setWindowTitle(QStringLiteral("Larkspan"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    scroller->setObjectName(QStringLiteral("contentScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidgetResizable(false);
    // The search field keeps the keyboard whatever is clicked: the content scrolls by the keys the
    // panel handles, never by taking the focus itself.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->viewport()->installEventFilter(this);
    contentHost->setObjectName(QStringLiteral("contentHost"));
    scroller->setWidget(contentHost);
    contentHost->setAutoFillBackground(false);

    // Keys that reach the scroll area from a focused button in the rows are the panel's, not its own.
    scroller->installEventFilter(this);
    startAtLogin->setObjectName(QStringLiteral("startAtLoginRow"));
    startAtLogin->setCheckable(true);
    quit->setObjectName(QStringLiteral("quitRow"));
    connect(quit, &CommandRowView::activated, this, &MenuPanel::quitRequested);
    auto* quitShortcut = new QShortcut(quitKey(), this);
    quitShortcut->setObjectName(QStringLiteral("quitShortcut"));
    connect(quitShortcut, &QShortcut::activated, quit, &CommandRowView::activate);
    connect(scroller->verticalScrollBar(), &QScrollBar::valueChanged, this, &MenuPanel::showViewport);
}

MenuPanel::~MenuPanel() = default;

void MenuPanel::showViewport()
{
    if (RowStack* stack = content())
        stack->setViewport(QRect(0, scroller->verticalScrollBar()->value(), rowWidth, scroller->height()));
}

void MenuPanel::setFrameViews(TabSwitcherView* tabSwitcher, SearchFieldView* searchView, int width)
{
    delete tabs.data();
    delete search.data();
    tabs = tabSwitcher;
    search = searchView;
    rowWidth = width;
    for (QWidget* view : {static_cast<QWidget*>(tabSwitcher), static_cast<QWidget*>(searchView)}) {
        view->setParent(this);
        view->show();
    }
    searchView->searchField()->installEventFilter(this);
}

QList<QWidget*> MenuPanel::tabStops() const
{
    // The search field is where typing goes: Tab leaves it for the top of the panel and comes back
    // to it after the last button. The rows themselves are reached by Down and Up.
    QList<QWidget*> stops;
    if (tabs)
        stops.append(tabs);
    if (RowStack* stack = content()) {
        QWidget* highlighted = highlightedRow();
        for (QWidget* row : stack->rows()) {
            // A header's buttons are always there; a row's only while it is highlighted (its trash
            // button is hidden otherwise).
            if (row->isHidden() || (dynamic_cast<HoverableMenuRow*>(row) && row != highlighted))
                continue;
            QList<QWidget*> controls;
            for (QWidget* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if ((child->focusPolicy() & Qt::TabFocus) && !child->isHidden() && child->isEnabled())
                    controls.append(child);
            }
            std::stable_sort(controls.begin(), controls.end(),
                             [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
            stops.append(controls);
        }
    }
    if (search)
        stops.append(search->searchField());
    return stops;
}

bool MenuPanel::focusNextPrevChild(bool next)
{
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty())
        return false;
    const qsizetype current = stops.indexOf(focusWidget());
    const qsizetype count = stops.size();
    const qsizetype target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    QWidget* stop = stops.at(target);
    stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (scroller->isAncestorOf(stop))
        scroller->ensureWidgetVisible(stop, 0, 0);
    return true;
}

TabSwitcherView* MenuPanel::tabSwitcher() const
{
    return tabs;
}

SearchFieldView* MenuPanel::searchField() const
{
    return search;
}

RowStack* MenuPanel::content() const
{
    return shownStack;
}

void MenuPanel::setContent(RowStack* stack)
{
    if (shownStack != stack)
        delete shownStack.data();
    shownStack = stack;
    if (!stack)
        return;
    // The stack stays a child of the host while it is taken back, so showing it again moves nothing.
    if (stack->parentWidget() != contentHost)
        stack->setParent(contentHost);
    stack->move(0, 0);
    stack->show();
    scroller->verticalScrollBar()->setValue(0);
    showViewport();
}

RowStack* MenuPanel::takeContent()
{
    RowStack* stack = shownStack;
    shownStack = nullptr;
    if (stack)
        stack->hide();
    return stack;
}

void MenuPanel::popup(const QRect& iconGeometry, const QPoint& cursor)
{
    Q_EMIT aboutToShow();
    QScreen* screen = QGuiApplication::screenAt(iconGeometry.isEmpty() ? cursor : iconGeometry.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect available = screen ? screen->availableGeometry() : QRect();
    // A window: the compositor places it and adds its title bar, which the height must leave room for.
    if (shownAs == Presentation::window && available.isValid())
        available.adjust(0, 0, 0, -windowDecorationAllowance);
    placement.emplace(shownAs == Presentation::window ? QRect() : iconGeometry, available,
                      shownAs == Presentation::window ? available.center() : cursor);
    scroller->verticalScrollBar()->setValue(0);
    refit();
    show();
    focusSearchField();
}

void MenuPanel::focusSearchField()
{
    if (!search)
        return;
    search->searchField()->setFocus(Qt::PopupFocusReason);
    // WORKAROUND: some X11 set-ups hand the popup its keyboard focus only after it is mapped; focusing
    // the field again once it is shown makes the first keystroke land there in every case.
    QTimer::singleShot(20, this, [this] {
        if (isVisible() && search && !search->searchField()->hasFocus() && !(tabs && tabs->hasFocus()))
            search->searchField()->setFocus(Qt::PopupFocusReason);
    });
}

void MenuPanel::refit()
{
    RowStack* stack = content();
    if (stack)
        stack->layoutRows();
    const int top = verticalPadding + (tabs ? tabs->sizeHint().height() : 0) +
                    (search ? search->sizeHint().height() : 0) + SeparatorView::viewHeight;
    const int bottom = SeparatorView::viewHeight + 2 * CommandRowView::rowHeight + verticalPadding;
    const int wantedContent = stack ? stack->contentHeight() : 0;
    contentHost->resize(rowWidth, wantedContent);
    const QRect room = placement ? placement->room() : QRect(0, 0, 1 << 20, 1 << 20);
    const int contentHeight = std::min(wantedContent, std::max(minimumContentHeight, room.height() - top - bottom));
    // The scroll bar's room is kept even while nothing scrolls, so that filtering rows away (or a
    // refresh adding some) never moves the panel's edges under the pointer.
    const int scrollBarWidth = scroller->verticalScrollBar()->sizeHint().width();
    const int width = rowWidth + scrollBarWidth;

    int y = verticalPadding;
    for (QWidget* view : {static_cast<QWidget*>(tabs.data()), static_cast<QWidget*>(search.data())}) {
        if (!view)
            continue;
        view->setGeometry(border, y, rowWidth, view->sizeHint().height());
        y += view->height();
    }
    topSeparator->setGeometry(border, y, width, SeparatorView::viewHeight);
    y += SeparatorView::viewHeight;
    scroller->setGeometry(border, y, width, contentHeight);
    y += contentHeight;
    bottomSeparator->setGeometry(border, y, width, SeparatorView::viewHeight);
    y += SeparatorView::viewHeight;
    for (CommandRowView* row : {startAtLogin, quit}) {
        row->setGeometry(border, y, width, CommandRowView::rowHeight);
        y += CommandRowView::rowHeight;
    }
    y += verticalPadding;

    const QSize wanted(width + 2 * border, y);
    if (shownAs == Presentation::window)
        setFixedSize(wanted);
    else
        setGeometry(placement ? placement->place(wanted) : QRect(pos(), wanted));
    showViewport();
}

QList<QWidget*> MenuPanel::highlightableRows() const
{
    QList<QWidget*> rows;
    if (RowStack* stack = content()) {
        for (QWidget* row : stack->rows()) {
            if (!row->isHidden() && dynamic_cast<HoverableMenuRow*>(row))
                rows.append(row);
        }
    }
    rows.append(startAtLogin);
    rows.append(quit);
    return rows;
}

QWidget* MenuPanel::highlightedRow() const
{
    HoverableMenuRow* row = currentHoveredRow();
    QWidget* widget = row ? row->hoverWidget() : nullptr;
    return widget && isAncestorOf(widget) ? widget : nullptr;
}

void MenuPanel::moveHighlight(int step)
{
    const QList<QWidget*> rows = highlightableRows();
    const qsizetype current = rows.indexOf(highlightedRow());
    qsizetype next = 0;
    if (current < 0)
        next = step > 0 ? 0 : rows.size() - 1;
    else
        next = std::clamp<qsizetype>(current + step, 0, rows.size() - 1);
    QWidget* target = rows.at(next);
    if (target != quit && target != startAtLogin)
        scroller->ensureWidgetVisible(target, 0, 0);
    // A button of the row the highlight leaves hides with it: the keyboard goes back to the search field.
    if (QWidget* focused = focusWidget();
        focused && search && highlightedRow() && highlightedRow() != target && highlightedRow()->isAncestorOf(focused))
        search->searchField()->setFocus(Qt::OtherFocusReason);
    dynamic_cast<HoverableMenuRow*>(target)->showHover();
    tellScreenReader(target, QAccessible::Focus);
}

bool MenuPanel::handleKey(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Down:
        moveHighlight(1);
        return true;
    case Qt::Key_Up:
        moveHighlight(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (QWidget* row = highlightedRow())
            dynamic_cast<HoverableMenuRow*>(row)->activate();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!control || !tabs)
            return false;
        tabs->selectOtherTab();
        return true;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
        scroller->verticalScrollBar()->triggerAction(
            event->key() == Qt::Key_PageDown ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return false;
    }
}

bool MenuPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && search && watched == search->searchField())
        return handleKey(static_cast<QKeyEvent*>(event));
    // What a focused button in the rows leaves (arrows, Page Up and Down, Escape) would scroll the
    // scroll area by its own rules: the panel's rules hold instead.
    if (event->type() == QEvent::KeyPress && watched == scroller)
        return handleKey(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::Wheel && watched == scroller->viewport()) {
        // The rows move under a pointer that stays put, and no enter event tells them: once the
        // scroll is done, the row now under the pointer takes the highlight.
        QTimer::singleShot(0, this, &MenuPanel::highlightRowUnderPointer);
    }
    return QWidget::eventFilter(watched, event);
}

void MenuPanel::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event))
        return;
    // Typing while a button (or nothing) has the focus still searches.
    if (search && !event->text().isEmpty() && event->text().at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        search->searchField()->setFocus(Qt::OtherFocusReason);
        QCoreApplication::sendEvent(search->searchField(), event);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuPanel::highlightRowUnderPointer()
{
    RowStack* stack = content();
    if (!stack || !isVisible())
        return;
    const QPoint global = QCursor::pos();
    if (!scroller->viewport()->rect().contains(scroller->viewport()->mapFromGlobal(global)))
        return;
    const QPoint local = stack->mapFromGlobal(global);
    for (QWidget* row : stack->rows()) {
        if (row->isHidden() || !QRect(row->mapTo(stack, QPoint(0, 0)), row->size()).contains(local))
            continue;
        if (auto* hoverable = dynamic_cast<HoverableMenuRow*>(row)) {
            hoverable->showHover();
            return;
        }
        break;
    }
    // Nothing to highlight under the pointer (a header, a total): no row stays highlighted.
    dropHighlight();
}

void MenuPanel::dropHighlight()
{
    if (QWidget* highlighted = highlightedRow())
        endHover(dynamic_cast<HoverableMenuRow*>(highlighted));
}

void MenuPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Colors::panelBackground());
    painter.setPen(Colors::withAlpha(Colors::label(), 0.25));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MenuPanel::closeEvent(QCloseEvent* event)
{
    // Closing only hides the panel. An accepted close would also destroy the native window, and the
    // next opening would create it again, walking every row widget twice: the cost of an opening
    // would then grow with the model count.
    event->ignore();
    hide();
}

void MenuPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The highlight ends with the opening; the next opening starts without one.
    dropHighlight();
    Q_EMIT aboutToHide();
}
