#include "platform/AttributedText.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>

#include <utility>

namespace {

// The metrics of a font, made once: the menu measures thousands of texts in a handful of fonts.
const QFontMetricsF& metricsOf(const QFont& font)
{
    thread_local QHash<QFont, QFontMetricsF> known;
    auto found = known.constFind(font);
    if (found == known.constEnd()) {
        if (known.size() > 64)
            known.clear();
        found = known.insert(font, QFontMetricsF(font));
    }
    return *found;
}

qreal runWidth(const TextRun& run)
{
    return metricsOf(AttributedText::layoutFont(run)).horizontalAdvance(run.text);
}

}   // namespace

AttributedText::AttributedText(TextRun run)
{
    append(std::move(run));
}

void AttributedText::append(TextRun run)
{
    textRuns.push_back(std::move(run));
}

void AttributedText::append(const QString& text, const QFont& font, const QColor& color, qreal kerning)
{
    append(TextRun{text, font, color, kerning, false});
}

bool AttributedText::isEmpty() const
{
    // Runs with empty text still count in height(), so a text that is empty here can have a
    // height.
    for (const auto& run : textRuns) {
        if (!run.text.isEmpty())
            return false;
    }
    return true;
}

QString AttributedText::plainText() const
{
    QString text;
    for (const auto& run : textRuns)
        text += run.text;
    return text;
}

QFont AttributedText::layoutFont(const TextRun& run)
{
    if (run.plain)
        return QGuiApplication::font();
    QFont font = run.font;
    // Set on a copy, so the run keeps its own font; runWidth and draw both get the spacing this
    // way.
    font.setLetterSpacing(QFont::AbsoluteSpacing, run.kerning);
    return font;
}

QColor AttributedText::drawColor(const TextRun& run)
{
    return run.plain ? QGuiApplication::palette().color(QPalette::Text) : run.color;
}

qreal AttributedText::width() const
{
    qreal total = 0;
    for (const auto& run : textRuns)
        total += runWidth(run);
    return total;
}

qreal AttributedText::height() const
{
    qreal ascent = 0;
    qreal descent = 0;
    for (const auto& run : textRuns) {
        const QFontMetricsF& metrics = metricsOf(layoutFont(run));
        ascent = qMax(ascent, metrics.ascent());
        descent = qMax(descent, metrics.descent());
    }
    return ascent + descent;
}

qreal AttributedText::baselineIn(const QRectF& rect, Qt::Alignment alignment) const
{
    qreal ascent = 0;
    qreal descent = 0;
    for (const auto& run : textRuns) {
        const QFontMetricsF& metrics = metricsOf(layoutFont(run));
        ascent = qMax(ascent, metrics.ascent());
        descent = qMax(descent, metrics.descent());
    }
    qreal top = rect.top() + (rect.height() - (ascent + descent)) / 2;
    if (alignment & Qt::AlignTop)
        top = rect.top();
    else if (alignment & Qt::AlignBottom)
        top = rect.bottom() - (ascent + descent);
    // On a whole pixel, as the stems are, so lines of different fonts can share one baseline exactly.
    return rect.top() + std::round(top + ascent - rect.top());
}

void AttributedText::draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, ElideMode elideMode) const
{
    if (textRuns.empty())
        return;

    qreal ascent = 0;
    qreal descent = 0;
    std::vector<qreal> widths;
    widths.reserve(textRuns.size());
    qreal total = 0;
    for (const auto& run : textRuns) {
        const QFontMetricsF& metrics = metricsOf(layoutFont(run));
        ascent = qMax(ascent, metrics.ascent());
        descent = qMax(descent, metrics.descent());
        widths.push_back(metrics.horizontalAdvance(run.text));
        total += widths.back();
    }

    const bool overflows = total > rect.width();
    qreal x = rect.left();
    if (!overflows) {
        if (alignment & Qt::AlignRight)
            x = rect.right() - total;
        else if (alignment & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - total) / 2;
    }
    const qreal baseline = baselineIn(rect, alignment);

    painter.save();
    if (overflows && elideMode == ElideMode::clip)
        painter.setClipRect(rect, Qt::IntersectClip);

    for (std::size_t i = 0; i < textRuns.size(); ++i) {
        const TextRun& run = textRuns[i];
        const QFont font = layoutFont(run);
        QString text = run.text;
        bool last = false;
        if (overflows && elideMode == ElideMode::truncateTail && x + widths[i] > rect.right() + 0.001) {
            // This run crosses the edge: end the line here with an ellipsis in this run's style.
            text = QFontMetricsF(font).elidedText(run.text, Qt::ElideRight, rect.right() - x);
            last = true;
        }
        painter.setFont(font);
        painter.setPen(drawColor(run));
        painter.drawText(QPointF(x, baseline), text);
        if (last)
            break;
        x += widths[i];
        if (overflows && elideMode == ElideMode::clip && x > rect.right())
            break;
    }
    painter.restore();
}
