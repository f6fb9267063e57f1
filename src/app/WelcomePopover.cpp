#include "app/WelcomePopover.h"

#include "app/WelcomeView.h"
#include "platform/Colors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>

namespace {

constexpr int anchorGap = 4;
constexpr int screenMargin = 8;
constexpr int arrowInset = 16;

QRect screenAreaFor(const QRect& anchor)
{
    QScreen* screen = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}   // namespace

WelcomePlacement welcomePlacement(const QRect& anchor, const QRect& screenArea, const QSize& size)
{
    if (anchor.isEmpty()) {
        const QPoint topLeft(screenArea.right() + 1 - screenMargin - size.width(), screenArea.top() + screenMargin);
        return {QRect(topLeft, size), true, size.width() / 2};
    }

    const int minX = screenArea.left();
    const int maxX = qMax(minX, screenArea.right() + 1 - size.width());
    const int centre = anchor.x() + anchor.width() / 2;
    const int x = qBound(minX, centre - size.width() / 2, maxX);
    // The arrow follows the icon but stays clear of the popover's rounded edges.
    const int arrowX = qBound(arrowInset, centre - x, size.width() - arrowInset);
    const int below = anchor.bottom() + 1 + anchorGap;
    if (below + size.height() <= screenArea.bottom() + 1)
        return {QRect(QPoint(x, below), size), true, arrowX};
    const int above = qMax(screenArea.top(), anchor.top() - anchorGap - size.height());
    return {QRect(QPoint(x, above), size), false, arrowX};
}

WelcomePopover::WelcomePopover(const QRect& anchor, int fadeMilliseconds_)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      fadeMilliseconds(fadeMilliseconds_)
{
    setObjectName(QStringLiteral("welcomePopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    const QRect screenArea = screenAreaFor(anchor);
    // The arrow's direction depends on the side, and the size barely on the arrow: measure once.
    const QSize size = WelcomeView(true).size();
    const WelcomePlacement placement = welcomePlacement(anchor, screenArea, size);
    content = new WelcomeView(placement.pointsUp, placement.arrowCentreX, this);
    setFixedSize(content->size());
    move(placement.frame.topLeft());
}

void WelcomePopover::present()
{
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
