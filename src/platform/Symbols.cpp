#include "platform/Symbols.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>

// Every symbol is drawn on a 24 × 24 grid scaled to the requested size, with round caps and joins,
// so strokes keep their proportion at any size. Parts that are "cut out" of a filled shape are
// erased with DestinationOut, so the background shows through whatever it is.

namespace {

constexpr qreal grid = 24.0;
constexpr qreal strokeWidth = 1.9;

struct Canvas {
    QPainter& painter;
    QColor tint;
    qreal scale;   // logical pixels per grid unit
    qreal value;   // variable value, 0…1

    // A pen of `width` grid units, never thinner than one logical pixel so small sizes stay legible.
    QPen pen(qreal width = strokeWidth, QColor color = {}) const
    {
        QPen result(color.isValid() ? color : tint, qMax(width, 1.0 / scale));
        result.setCapStyle(Qt::RoundCap);
        result.setJoinStyle(Qt::RoundJoin);
        return result;
    }
    void stroke(const QPainterPath& path, qreal width = strokeWidth) const { painter.strokePath(path, pen(width)); }
    void fill(const QPainterPath& path) const { painter.fillPath(path, tint); }
    // Erases what `path` covers (stroked at `width`, or filled when width is 0).
    void erase(const QPainterPath& path, qreal width = 0) const
    {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        if (width > 0)
            painter.strokePath(path, pen(width, Qt::black));
        else
            painter.fillPath(path, Qt::black);
        painter.restore();
    }
};

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    return path;
}

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// A downward arrow centred in the 24-unit circle symbols.
QPainterPath circleArrow()
{
    QPainterPath path = polyline({{12, 6.9}, {12, 16.6}});
    path.addPath(polyline({{8.1, 12.8}, {12, 16.7}, {15.9, 12.8}}));
    return path;
}

constexpr QPointF circleCentre{12, 12};
constexpr qreal circleRadius = 9.6;

void drawCube(const Canvas& c)
{
    // A wire cube seen from the front-left: the front face, the back face up and to the right, and
    // the edges joining them. The three edges hidden behind the front are drawn lighter.
    const QPointF f1{3.2, 8.4}, f2{15.6, 8.4}, f3{15.6, 20.8}, f4{3.2, 20.8};
    const QPointF b1{8.4, 3.2}, b2{20.8, 3.2}, b3{20.8, 15.6}, b4{8.4, 15.6};
    QPainterPath hidden = polyline({b1, b4, b3});
    hidden.addPath(polyline({b4, f4}));
    c.painter.strokePath(
        hidden, c.pen(1.45, QColor::fromRgbF(c.tint.redF(), c.tint.greenF(), c.tint.blueF(), c.tint.alphaF() * 0.5f)));
    QPainterPath visible = polyline({f1, f2, f3, f4, f1});
    visible.addPath(polyline({f1, b1, b2, b3, f3}));
    visible.addPath(polyline({f2, b2}));
    c.stroke(visible, 1.85);
}

void drawTrash(const Canvas& c)
{
    QPainterPath path = polyline({{3.8, 6.2}, {20.2, 6.2}});
    path.addPath(polyline({{9, 6.2}, {9, 3.6}, {15, 3.6}, {15, 6.2}}));
    QPainterPath body;
    body.moveTo(5.9, 6.2);
    body.lineTo(6.9, 19.2);
    body.quadTo(7.05, 20.9, 8.8, 20.9);
    body.lineTo(15.2, 20.9);
    body.quadTo(16.95, 20.9, 17.1, 19.2);
    body.lineTo(18.1, 6.2);
    path.addPath(body);
    path.addPath(polyline({{10.1, 10}, {10.3, 17.2}}));
    path.addPath(polyline({{13.9, 10}, {13.7, 17.2}}));
    c.stroke(path);
}

void drawFolder(const Canvas& c)
{
    QPainterPath path;
    path.moveTo(2.6, 17.9);
    path.lineTo(2.6, 6.2);
    path.quadTo(2.6, 4.6, 4.2, 4.6);
    path.lineTo(8.6, 4.6);
    path.quadTo(9.5, 4.6, 10.1, 5.3);
    path.lineTo(11.6, 7);
    path.lineTo(19.8, 7);
    path.quadTo(21.4, 7, 21.4, 8.6);
    path.lineTo(21.4, 17.9);
    path.quadTo(21.4, 19.5, 19.8, 19.5);
    path.lineTo(4.2, 19.5);
    path.quadTo(2.6, 19.5, 2.6, 17.9);
    path.closeSubpath();
    path.addPath(polyline({{2.6, 10}, {21.4, 10}}));
    c.stroke(path);
}

void drawClock(const Canvas& c)
{
    QPainterPath path = circle(circleCentre, circleRadius);
    path.addPath(polyline({{12, 6.4}, {12, 12}, {15.8, 14.4}}));
    c.stroke(path);
}

QPainterPath verticalArrow(qreal x, qreal from, qreal to, qreal headWidth)
{
    // An arrow from y = `from` pointing at y = `to`.
    const qreal direction = to < from ? 1 : -1;
    QPainterPath path = polyline({{x, from}, {x, to}});
    path.addPath(
        polyline({{x - headWidth, to + direction * headWidth}, {x, to}, {x + headWidth, to + direction * headWidth}}));
    return path;
}

void drawArrowUp(const Canvas& c)
{
    c.stroke(verticalArrow(12, 20.5, 3.8, 6.2));
}

void drawArrowDown(const Canvas& c)
{
    c.stroke(verticalArrow(12, 3.5, 20.2, 6.2));
}

void drawArrowUpArrowDown(const Canvas& c)
{
    QPainterPath path = verticalArrow(7.6, 20.4, 3.8, 4.3);
    path.addPath(verticalArrow(16.4, 3.6, 20.2, 4.3));
    c.stroke(path);
}

void drawChevronUp(const Canvas& c)
{
    c.stroke(polyline({{4.8, 16.2}, {12, 8.4}, {19.2, 16.2}}), 2.3);
}

void drawChevronDown(const Canvas& c)
{
    c.stroke(polyline({{4.8, 8.1}, {12, 15.9}, {19.2, 8.1}}), 2.3);
}

void drawArrowDownCircle(const Canvas& c)
{
    // The variable value is progress: the full ring is faint and the done part, swept clockwise from
    // 12 o'clock, is drawn in the full tint.
    const qreal value = qBound(0.0, c.value, 1.0);
    if (value < 1.0) {
        QColor faint = c.tint;
        faint.setAlphaF(c.tint.alphaF() * 0.32f);
        c.painter.strokePath(circle(circleCentre, circleRadius), c.pen(strokeWidth, faint));
    }
    if (value > 0.0) {
        const QRectF box(circleCentre.x() - circleRadius, circleCentre.y() - circleRadius, 2 * circleRadius,
                         2 * circleRadius);
        QPainterPath arc;
        if (value >= 1.0) {
            arc = circle(circleCentre, circleRadius);
        } else {
            arc.arcMoveTo(box, 90);
            arc.arcTo(box, 90, -360 * value);
        }
        c.stroke(arc, value >= 1.0 ? strokeWidth : strokeWidth + 0.5);
    }
    c.stroke(circleArrow());
}

void drawArrowDownCircleFill(const Canvas& c)
{
    c.fill(circle(circleCentre, circleRadius + strokeWidth / 2));
    c.erase(circleArrow(), strokeWidth + 0.2);
}

void drawArrowDownCircleDotted(const Canvas& c)
{
    // Twelve short dashes around the ring, the first at 12 o'clock.
    const QRectF box(circleCentre.x() - circleRadius, circleCentre.y() - circleRadius, 2 * circleRadius,
                     2 * circleRadius);
    QPainterPath dashes;
    for (int i = 0; i < 12; ++i) {
        const qreal start = 90 - i * 30 + 6;
        dashes.arcMoveTo(box, start);
        dashes.arcTo(box, start, -12);
    }
    c.stroke(dashes);
    c.stroke(circleArrow());
}

void drawArrowDownCircleBadgePause(const Canvas& c)
{
    drawArrowDownCircle(Canvas{c.painter, c.tint, c.scale, 1.0});
    // The badge sits over the lower right of the circle, with a gap cut around it.
    c.erase(circle({18.6, 18.6}, 6.4));
    QPainterPath bars;
    bars.addRoundedRect(QRectF(15.3, 14.2, 2.6, 8.8), 0.9, 0.9);
    bars.addRoundedRect(QRectF(19.5, 14.2, 2.6, 8.8), 0.9, 0.9);
    c.fill(bars);
}

void drawCheckmarkCircleFill(const Canvas& c)
{
    c.fill(circle(circleCentre, circleRadius + strokeWidth / 2));
    c.erase(polyline({{7.4, 12.4}, {10.7, 15.7}, {16.7, 8.6}}), strokeWidth + 0.3);
}

using DrawFunction = void (*)(const Canvas&);

const std::map<QString, DrawFunction>& symbolTable()
{
    static const std::map<QString, DrawFunction> table{
        {QStringLiteral("cube.transparent"), drawCube},
        {QStringLiteral("trash"), drawTrash},
        {QStringLiteral("folder"), drawFolder},
        {QStringLiteral("clock"), drawClock},
        {QStringLiteral("arrow.up"), drawArrowUp},
        {QStringLiteral("arrow.down"), drawArrowDown},
        {QStringLiteral("arrow.up.arrow.down"), drawArrowUpArrowDown},
        {QStringLiteral("chevron.up"), drawChevronUp},
        {QStringLiteral("chevron.down"), drawChevronDown},
        {QStringLiteral("arrow.down.circle"), drawArrowDownCircle},
        {QStringLiteral("arrow.down.circle.fill"), drawArrowDownCircleFill},
        {QStringLiteral("arrow.down.circle.dotted"), drawArrowDownCircleDotted},
        {QStringLiteral("arrow.down.circle.badge.pause"), drawArrowDownCircleBadgePause},
        {QStringLiteral("checkmark.circle.fill"), drawCheckmarkCircleFill},
    };
    return table;
}

}   // namespace

QPixmap symbolPixmap(const QString& name, qreal logicalSize, const QColor& tint, qreal devicePixelRatio,
                     qreal variableValue)
{
    const auto& table = symbolTable();
    const auto found = table.find(name);
    if (found == table.end() || !(logicalSize > 0) || !(devicePixelRatio > 0))
        return {};
    const int deviceSize = static_cast<int>(std::ceil(logicalSize * devicePixelRatio - 1e-9));
    if (deviceSize <= 0)
        return {};
    QImage image(deviceSize, deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal scale = logicalSize / grid;
        painter.scale(scale, scale);
        found->second(Canvas{painter, tint, scale, std::isnan(variableValue) ? 1.0 : variableValue});
    }
    return QPixmap::fromImage(image);
}

QIcon symbolIcon(const QString& name, qreal logicalSize, const QColor& tint)
{
    if (!hasSymbol(name))
        return {};
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, logicalSize, tint, 1.0));
    icon.addPixmap(symbolPixmap(name, logicalSize, tint, 2.0));
    return icon;
}

bool hasSymbol(const QString& name)
{
    return symbolTable().count(name) > 0;
}
