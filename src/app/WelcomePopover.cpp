#include "app/WelcomePopover.h"

#include "app/GlobalClickWatcher.h"
#include "app/WelcomeView.h"
#include "platform/Colors.h"
#include "platform/WindowSystem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>

namespace {

constexpr int anchorGap = 4;
constexpr int screenMargin = 8;
constexpr int arrowInset = 16;

enum class Edge { top, bottom, left, right };

// The edge whose panel is nearest the cursor, among those where the available area stops short of
// the screen; the top when no panel takes room (no window manager, or a panel that reserves none).
Edge panelEdge(const QRect& screen, const QRect& available, const QPoint& cursor)
{
    struct Side {
        Edge edge;
        int inset;
        int distance;
    };
    const Side sides[] = {
        {Edge::top, available.top() - screen.top(), cursor.y() - screen.top()},
        {Edge::bottom, screen.bottom() - available.bottom(), screen.bottom() - cursor.y()},
        {Edge::right, screen.right() - available.right(), screen.right() - cursor.x()},
        {Edge::left, available.left() - screen.left(), cursor.x() - screen.left()},
    };
    const Side* nearest = nullptr;
    for (const Side& side : sides) {
        if (side.inset > 0 && (!nearest || side.distance < nearest->distance))
            nearest = &side;
    }
    return nearest ? nearest->edge : Edge::top;
}

WelcomePlacement placeAtPanelCorner(const QRect& screen, const QRect& available, const QPoint& cursor,
                                    const QSize& size)
{
    const Edge edge = panelEdge(screen, available, cursor);
    // The nearer corner along the edge; a cursor dead in the middle goes right (and down), where
    // trays usually sit.
    const bool leftHalf = cursor.x() - available.left() < available.right() - cursor.x();
    const bool topHalf = cursor.y() - available.top() < available.bottom() - cursor.y();
    const int leftX = available.left() + screenMargin;
    const int rightX = qMax(available.left(), available.right() + 1 - screenMargin - size.width());
    const int topY = available.top() + screenMargin;
    const int bottomY = qMax(available.top(), available.bottom() + 1 - screenMargin - size.height());

    QPoint topLeft;
    bool pointsUp = true;
    switch (edge) {
    case Edge::top:
    case Edge::bottom:
        topLeft = QPoint(leftHalf ? leftX : rightX, edge == Edge::top ? topY : bottomY);
        pointsUp = edge == Edge::top;
        break;
    case Edge::left:
    case Edge::right:
        // The arrow only points up or down: towards the end of the side panel it sits at.
        topLeft = QPoint(edge == Edge::left ? leftX : rightX, topHalf ? topY : bottomY);
        pointsUp = topHalf;
        break;
    }
    const int arrowX = qBound(arrowInset, cursor.x() - topLeft.x(), size.width() - arrowInset);
    return {QRect(topLeft, size), pointsUp, arrowX};
}

}   // namespace

WelcomePlacement welcomePlacement(const QRect& anchor, const QRect& screenGeometry, const QRect& availableArea,
                                  const QPoint& cursor, const QSize& size)
{
    if (anchor.isEmpty())
        return placeAtPanelCorner(screenGeometry, availableArea, cursor, size);

    const int minX = availableArea.left();
    const int maxX = qMax(minX, availableArea.right() + 1 - size.width());
    const int centre = anchor.x() + anchor.width() / 2;
    const int x = qBound(minX, centre - size.width() / 2, maxX);
    // The arrow follows the icon but stays clear of the popover's rounded edges.
    const int arrowX = qBound(arrowInset, centre - x, size.width() - arrowInset);
    const int below = anchor.bottom() + 1 + anchorGap;
    if (below + size.height() <= availableArea.bottom() + 1)
        return {QRect(QPoint(x, below), size), true, arrowX};
    const int above = qMax(availableArea.top(), anchor.top() - anchorGap - size.height());
    return {QRect(QPoint(x, above), size), false, arrowX};
}

WelcomePopover::WelcomePopover(const QRect& anchor, int fadeMilliseconds_)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      // Where the platform has no window opacity, a fade would only warn at every step.
      fadeMilliseconds(WindowSystem::supportsWindowOpacity() ? fadeMilliseconds_ : 0)
{
    setObjectName(QStringLiteral("welcomePopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The icon's screen; without the icon's geometry, the cursor's.
    const QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor.isEmpty() ? cursor : anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect screenGeometry = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect availableArea = screen ? screen->availableGeometry() : screenGeometry;
    // The arrow's direction depends on the side, and the size barely on the arrow: measure once.
    const QSize size = WelcomeView(true).size();
    const WelcomePlacement placement = welcomePlacement(anchor, screenGeometry, availableArea, cursor, size);
    content = new WelcomeView(placement.pointsUp, placement.arrowCentreX, this);
    setFixedSize(content->size());
    move(placement.frame.topLeft());
}

void WelcomePopover::present()
{
    // A click anywhere closes it, in another application's window too, and still goes where it was
    // aimed: the popover watches the clicks instead of grabbing the pointer. (Where nobody reports
    // them, under Wayland, its timer closes it.)
    auto* clicks = new GlobalClickWatcher(this);
    connect(clicks, &GlobalClickWatcher::clicked, this, &WelcomePopover::dismiss);
    if (fadeMilliseconds > 0) {
        setWindowOpacity(0.0);
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(fadeMilliseconds);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setWindowOpacity(value.toReal()); });
        fade = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    show();
}

void WelcomePopover::dismiss()
{
    if (dismissing)
        return;
    dismissing = true;
    if (fade)
        fade->stop();
    if (fadeMilliseconds <= 0 || !isVisible()) {
        close();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(windowOpacity());
    animation->setEndValue(0.0);
    animation->setDuration(fadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::InCubic);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setWindowOpacity(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, &QWidget::close);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void WelcomePopover::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    dismiss();
}

void WelcomePopover::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(Colors::tertiaryLabel());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
