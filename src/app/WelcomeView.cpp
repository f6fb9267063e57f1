/*
 * Lays out the welcome's arrow, title and body by hand in the constructor, each row's top derived
 * from the height of the row above. The width stays at viewWidth, but the height can grow past
 * viewHeight, so a caller has to read size() after construction instead of relying on the
 * constants.
 */
#include "app/WelcomeView.h"

#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "platform/Symbols.h"

#include <QLabel>
#include <QPalette>

namespace {

constexpr int arrowTop = 12;
constexpr int arrowSide = 18;
constexpr qreal arrowSymbolSize = 16;
constexpr int titleGap = 6;
constexpr int bodyGap = 4;
constexpr int horizontalInset = 14;
constexpr int minimumBottomInset = 4;

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Fixed to plain text, so Qt never guesses at rich text and markup characters would show as
    // typed.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}   // namespace

WelcomeView::WelcomeView(bool pointsUp, int arrowCentreX, QWidget* parent) : QWidget(parent)
{
    setFixedSize(viewWidth, viewHeight);

    arrow = new QLabel(this);
    arrow->setObjectName(QStringLiteral("welcomeArrow"));
    arrow->setAlignment(Qt::AlignCenter);
    const QString symbol = pointsUp ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down");
    // A missing symbol leaves the arrow empty; the texts still show.
    const QPixmap image = symbolPixmap(symbol, arrowSymbolSize, Colors::controlAccent(), devicePixelRatioF());
    if (!image.isNull())
        arrow->setPixmap(image);

    title =
        makeLabel(QStringLiteral("Larkspan lives here!"), Fonts::system(13, QFont::DemiBold), Colors::label(), this);
    title->setObjectName(QStringLiteral("welcomeTitle"));

    body = makeLabel(QStringLiteral("Click the cube in your panel's tray to browse and manage your models."),
                     Fonts::system(11), Colors::secondaryLabel(), this);
    body->setObjectName(QStringLiteral("welcomeBody"));
    // Set before heightForWidth() is asked below, which would otherwise measure a single unwrapped
    // line.
    body->setWordWrap(true);

    const int textWidth = viewWidth - 2 * horizontalInset;
    // A negative centre selects the middle of the view. A centre of 100 puts the arrow's box at x
    // = 91, half its 18 pixels to the left.
    const int arrowCentre = arrowCentreX < 0 ? viewWidth / 2 : arrowCentreX;
    arrow->setGeometry(arrowCentre - arrowSide / 2, arrowTop, arrowSide, arrowSide);
    const int titleTop = arrowTop + arrowSide + titleGap;
    const int titleHeight = title->sizeHint().height();
    title->setGeometry(horizontalInset, titleTop, textWidth, titleHeight);
    const int bodyTop = titleTop + titleHeight + bodyGap;
    // The body wraps to the text width and is never clipped: when the desktop's fonts are taller than
    // the fixed height allows, the bottom margin gives way first, then the view grows.
    const int bodyHeight = body->heightForWidth(textWidth);
    body->setGeometry(horizontalInset, bodyTop, textWidth, bodyHeight);
    // With a title 16 high, the body starts at 36 + 16 + 4 = 56; a body 28 high then needs 56 + 28
    // + 4 = 88.
    const int needed = bodyTop + bodyHeight + minimumBottomInset;
    if (needed > viewHeight)
        setFixedHeight(needed);
}
