#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

// One run of styled text. `kerning` is extra space (logical pixels) after every character, applied as
// absolute letter spacing. A `plain` run carries no attributes of its own: it is laid out in the
// application's default font, without kerning, and drawn in the palette's text colour; its `font`,
// `color` and `kerning` are ignored.
struct TextRun {
    QString text;
    QFont font;
    QColor color;
    qreal kerning = 0;
    bool plain = false;
};

// Text made of styled runs on one line. Measuring and drawing share one code path (each run is laid
// out with QFontMetricsF of its font, letter spacing included, and runs are placed side by side), so
// the width a menu measures is exactly the width a row draws.
class AttributedText {
public:
    enum class ElideMode {
        truncateTail,   // cut at the end and show "…" when the text is wider than the rectangle
        clip,   // draw what fits, clipped at the rectangle's edge
    };

    AttributedText() = default;
    explicit AttributedText(TextRun run);

    void append(TextRun run);
    // Convenience for a single run.
    void append(const QString& text, const QFont& font, const QColor& color, qreal kerning = 0);

    bool isEmpty() const;
    QString plainText() const;
    const std::vector<TextRun>& runs() const { return textRuns; }

    // Natural width: the sum of every run's advance, letter spacing included.
    qreal width() const;
    // Line height: the largest ascent plus the largest descent over all runs (0 when empty).
    qreal height() const;

    // Draws the runs on one line inside `rect`. Horizontal alignment places the whole line (left by
    // default); vertical alignment centres the line unless AlignTop/AlignBottom is given. Text wider
    // than the rectangle is elided or clipped at the right edge per `elideMode`.
    void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
              ElideMode elideMode = ElideMode::truncateTail) const;

    // The y of the baseline that draw() uses in `rect` with `alignment`: a whole number of pixels below
    // the rectangle's top.
    qreal baselineIn(const QRectF& rect, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) const;

    // The font a run is laid out in: its font with the run's kerning as absolute letter spacing
    // (the default font for a plain run).
    static QFont layoutFont(const TextRun& run);
    // The colour a run is drawn in (the palette's text colour for a plain run).
    static QColor drawColor(const TextRun& run);

private:
    std::vector<TextRun> textRuns;
};
