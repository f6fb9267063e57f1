/*
 * Paints a small round badge from either an image or a letter on a colour. The constructor fixes
 * the name and the letter; showAvatar can later change the tooltip and store an image, and
 * paintEvent picks what to draw by whether that image is null. The colour is worked out from the
 * name while painting, by summing its code points, reducing the sum to a palette index and looking
 * that up.
 */
#include "views/AuthorAvatarView.h"

#include "catalogue/TextRules.h"
#include "platform/Fonts.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

// Red, green and blue as fractions of 1. Both the order and the number of entries decide which
// colour a name gets, so changing either recolours publishers.
constexpr std::array<std::array<qreal, 3>, 8> fallbackPalette{{
    {0.40, 0.55, 0.85},
    {0.86, 0.50, 0.50},
    {0.55, 0.75, 0.50},
    {0.92, 0.65, 0.40},
    {0.65, 0.50, 0.85},
    {0.40, 0.75, 0.80},
    {0.85, 0.55, 0.70},
    {0.50, 0.65, 0.55},
}};

QString initialOf(const QString& publisher)
{
    const QStringList characters = graphemeClusters(publisher);
    // The question mark also keeps first() from being called on an empty list.
    if (characters.isEmpty())
        return QStringLiteral("?");
    return uppercased(characters.first());
}

}   // namespace

AuthorAvatarView::AuthorAvatarView(const QString& publisher, QWidget* parent)
    : QWidget(parent), publisherName(publisher), initial(initialOf(publisher))
{
    setObjectName(QStringLiteral("authorAvatar"));
    resize(side, side);
    setToolTip(publisherName);
}

qint64 AuthorAvatarView::scalarSum(const QString& name)
{
    quint64 sum = 0;   // unsigned, so overflow wraps instead of being undefined
    for (const char32_t codePoint : name.toUcs4())
        sum += codePoint;
    return static_cast<qint64>(sum);
}

int AuthorAvatarView::paletteIndex(const QString& name)
{
    const qint64 sum = scalarSum(name);
    // The magnitude taken in unsigned arithmetic, where even the most negative sum has one.
    const quint64 magnitude = sum < 0 ? 0 - static_cast<quint64>(sum) : static_cast<quint64>(sum);
    // The remainder is 0 to 7, so paletteColor can index without a check. For "Ab" the sum is 65 +
    // 98 = 163, and 163 % 8 = 3 picks the fourth colour.
    return static_cast<int>(magnitude % fallbackPalette.size());
}

QColor AuthorAvatarView::paletteColor(const QString& name)
{
    const auto& rgb = fallbackPalette[static_cast<std::size_t>(paletteIndex(name))];
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

void AuthorAvatarView::showAvatar(const std::optional<QImage>& newImage, const std::optional<QString>& fullName)
{
    const QString trimmed = fullName ? trimmedWhitespace(*fullName) : QString();
    setToolTip(trimmed.isEmpty() ? publisherName : trimmed);
    // Only the tooltip has changed by now; an image stored by an earlier call stays.
    if (!newImage || newImage->isNull())
        return;
    image = *newImage;
    update();
}

void AuthorAvatarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    const QRectF bounds(rect());
    QPainterPath circle;
    circle.addEllipse(bounds);
    painter.setClipPath(circle);

    if (!image.isNull()) {
        // Scaled proportionally to fit, centred; the background stays clear.
        QSizeF fitted = QSizeF(image.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
        // A 200 by 100 image in the 18-point square is fitted to 18 by 9 and starts at y = 9 - 4.5
        // = 4.5.
        const QRectF target(bounds.center().x() - fitted.width() / 2, bounds.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.drawImage(target, image);
        return;
    }
    painter.fillPath(circle, paletteColor(publisherName));
    painter.setPen(Qt::white);
    painter.setFont(Fonts::system(10, QFont::DemiBold));
    painter.drawText(bounds, Qt::AlignCenter, initial);
}
