#include "menu/RowWidths.h"

#include "views/ModelMenuItemView.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Column and row geometry of the menu, in logical pixels.
constexpr qreal minimumSizeColumn = 40;
constexpr qreal sizeColumnPadding = 6;
constexpr qreal emptyNameColumn = 240;
constexpr qreal maximumNameWidth = 280;
constexpr qreal nameColumnExtras = 14 + 8 + 8 + 10;   // leading inset, dot and the gaps around it
constexpr qreal columnGap = 14;
constexpr qreal trailingInset = 14;
// The room a row keeps free after its size column for the trash button that slides in under the
// pointer, so nothing moves then and a name that fits at rest is not cut.
constexpr qreal trashReveal = 20;
constexpr qreal minimumRowWidth = 340;
constexpr qreal maximumRowWidth = 580;

qreal ceilWidth(const AttributedText& text)
{
    return std::ceil(text.width());
}

// The widest of many texts, found without shaping every one (some 5 µs a text, the most of measuring
// thousands of rows): each text is first estimated from the advances of its characters, kept per
// font, and only the texts whose estimate comes near the widest estimate are measured exactly. What
// shaping adds to a line of plain characters (kerning) moves it by a few per cent, far less than the
// margin; a text with characters that shaping may join or stack (outside the basic plane, marks) is
// always measured.
// The texts are those `build` makes of entries; it is asked again for the few measured exactly.
class WidestText {
public:
    explicit WidestText(std::function<AttributedText(const ModelEntry&)> builder) : build(std::move(builder)) {}

    void add(const ModelEntry& entry)
    {
        texts.push_back(Candidate{&entry, estimate(build(entry))});
        widestEstimate = std::max(widestEstimate, texts.back().estimate);
    }

    // Shapes up to `budget` of the texts whose estimate comes near the widest (taking what it used from
    // `budget`); true once all are. Call after the last add(); the entries must still exist.
    bool shapeMore(qsizetype& budget)
    {
        const qreal threshold = widestEstimate * (1 - relativeMargin) - absoluteMargin;
        for (; next < texts.size() && budget > 0; ++next) {
            const Candidate& candidate = texts[next];
            if (candidate.estimate >= threshold) {
                found = std::max(found, ceilWidth(build(*candidate.entry)));
                --budget;
            }
        }
        return next == texts.size();
    }

    // The exact width (rounded up) of the widest text added, once shapeMore() is done; 0 without texts.
    qreal widest() const { return found; }

private:
    static constexpr qreal relativeMargin = 0.15;
    static constexpr qreal absoluteMargin = 4;
    static constexpr qreal alwaysMeasure = std::numeric_limits<qreal>::max();

    struct Candidate {
        const ModelEntry* entry;
        qreal estimate;
    };
    struct FontAdvances {
        QFontMetricsF metrics;
        QHash<char16_t, qreal> advances;
    };

    qreal estimate(const AttributedText& text)
    {
        qreal total = 0;
        for (std::size_t index = 0; index < text.runs().size(); ++index) {
            const TextRun& run = text.runs()[index];
            FontAdvances* known = fontOf(index, run);
            for (const QChar character : run.text) {
                if (character.isSurrogate() || character.category() <= QChar::Mark_Enclosing)
                    return alwaysMeasure;
                auto advance = known->advances.constFind(character.unicode());
                if (advance == known->advances.constEnd())
                    advance = known->advances.insert(character.unicode(), known->metrics.horizontalAdvance(character));
                total += *advance;
            }
        }
        return total;
    }

    // The advances of the font the run at `index` is laid out in. The texts of one builder use the same
    // fonts run by run, so the font of the run before at this index is tried first.
    FontAdvances* fontOf(std::size_t index, const TextRun& run)
    {
        // Without letter spacing a run is laid out in its own font (the application's for a plain run).
        const QFont font = run.plain          ? QGuiApplication::font()
                           : run.kerning == 0 ? run.font
                                              : AttributedText::layoutFont(run);
        if (index < lastFonts.size() && lastFonts[index].second && lastFonts[index].first == font)
            return lastFonts[index].second;
        auto known = fonts.find(font);
        if (known == fonts.end())
            known = fonts.insert(font, FontAdvances{QFontMetricsF(AttributedText::layoutFont(run)), {}});
        if (lastFonts.size() <= index)
            lastFonts.resize(index + 1);
        lastFonts[index] = {font, &*known};
        return &*known;
    }

    std::function<AttributedText(const ModelEntry&)> build;
    std::vector<Candidate> texts;
    qreal widestEstimate = 0;
    std::size_t next = 0;   // the next text shapeMore() looks at
    qreal found = 0;
    QHash<QFont, FontAdvances> fonts;
    std::vector<std::pair<QFont, FontAdvances*>> lastFonts;
};

}   // namespace

struct RowWidthsMeasure::Progress {
    QList<const QList<ModelEntry>*> sections;
    qsizetype nextSection = 0;   // where the next entry to estimate is
    qsizetype nextEntry = 0;
    qreal nameMax = 0;
    bool hasModels = false;
    WidestText titles{[](const ModelEntry& entry) { return ModelMenuItemView::titleText(entry.model, false); }};
    WidestText types{[](const ModelEntry& entry) { return ModelMenuItemView::typeText(typeColumnOf(entry), false); }};
    WidestText sizes{[](const ModelEntry& entry) { return ModelMenuItemView::sizeText(entry.bytes, false); }};
    std::optional<RowWidths> widths;

    bool estimateMore(qsizetype& budget)
    {
        for (; nextSection < sections.size(); ++nextSection, nextEntry = 0) {
            const QList<ModelEntry>& list = *sections.at(nextSection);
            hasModels = hasModels || !list.isEmpty();
            for (; nextEntry < list.size(); ++nextEntry) {
                if (budget <= 0)
                    return false;
                --budget;
                add(list.at(nextEntry));
            }
        }
        return true;
    }

    void add(const ModelEntry& entry)
    {
        // A row's note of copies kept elsewhere stands between its title and the type column.
        if (entry.copiesElsewhere.isEmpty())
            titles.add(entry);
        else
            nameMax = std::max(nameMax,
                               std::min(ceilWidth(ModelMenuItemView::titleText(entry.model, false)), maximumNameWidth) +
                                   ModelMenuItemView::copiesNoteRoom(entry.copiesElsewhere));
        types.add(entry);
        sizes.add(entry);
    }

    RowWidths finish() const
    {
        const qreal name = std::max(nameMax, std::min(titles.widest(), maximumNameWidth));
        const qreal typeMax = types.widest();
        const qreal sizeMax = sizes.widest();
        RowWidths result;
        result.sizeColumn =
            hasModels ? std::ceil(std::max(sizeMax + sizeColumnPadding, minimumSizeColumn)) : minimumSizeColumn;
        const qreal nameColumn = hasModels ? name + nameColumnExtras : emptyNameColumn;
        const qreal rawWidth =
            nameColumn + typeMax + columnGap + result.sizeColumn + trailingInset + (hasModels ? trashReveal : 0);
        result.row = rawWidth >= maximumRowWidth ? maximumRowWidth : std::ceil(std::max(rawWidth, minimumRowWidth));
        return result;
    }
};

RowWidthsMeasure::RowWidthsMeasure(const QList<const QList<ModelEntry>*>& sections)
    : progress(std::make_unique<Progress>())
{
    progress->sections = sections;
}

RowWidthsMeasure::~RowWidthsMeasure() = default;

bool RowWidthsMeasure::measureMore(qsizetype& budget)
{
    Progress& p = *progress;
    if (p.widths)
        return true;
    if (!p.estimateMore(budget) || !p.titles.shapeMore(budget) || !p.types.shapeMore(budget) ||
        !p.sizes.shapeMore(budget))
        return false;
    p.widths = p.finish();
    return true;
}

RowWidths RowWidthsMeasure::widths() const
{
    return progress->widths.value_or(RowWidths{});
}

RowWidths RowWidths::measure(const QList<const QList<ModelEntry>*>& sections)
{
    RowWidthsMeasure measuring(sections);
    qsizetype unlimited = std::numeric_limits<qsizetype>::max();
    measuring.measureMore(unlimited);
    return measuring.widths();
}
