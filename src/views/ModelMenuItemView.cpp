#include "views/ModelMenuItemView.h"

#include "catalogue/ByteFormatter.h"
#include "platform/Animation.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/DelayedStep.h"
#include "platform/Fonts.h"
#include "views/AccessibleViews.h"
#include "views/CopiesNote.h"
#include "views/EnclosingPopup.h"
#include "views/MarqueeLabel.h"
#include "views/PulsingDotView.h"
#include "views/SymbolButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int leadingInset = 14;
constexpr int titleHeight = 18;
constexpr int titleToDot = 8;
constexpr int dotSide = 8;
constexpr int dotToType = 10;
constexpr int typeToSize = 14;
constexpr int noteToType = 8;
// The size column ends where it would stand with the trash button slid in, at rest too: the room the
// button takes is kept free, so no text moves under the pointer.
constexpr qreal sizeTrailing = -34;
constexpr qreal trashTrailingAtRest = 18;
constexpr qreal trashTrailingRevealed = -14;
constexpr int trashSide = 14;

// Durations in milliseconds.
constexpr int copyFeedbackDuration = 2000;
constexpr int crossfadeHalfDuration = 140;   // each of fade-out and fade-in
constexpr int revealTrashDuration = 180;
constexpr int hideTrashDuration = 120;

// Progress 0 gives `from` and 1 gives `to`; the value is not clamped, so progress outside that
// range would overshoot.
qreal interpolate(qreal from, qreal to, qreal progress)
{
    return from + (to - from) * progress;
}

}   // namespace

// Stores the values and creates no child widgets, so a row that is never shown stays cheap.
// Setters called before the children exist only update these values.
ModelMenuItemView::ModelMenuItemView(const ParsedModel& model, qint64 modelBytes, bool isLoaded, int width,
                                     int sizeColumn, QWidget* parent)
    : QWidget(parent), parsedModel(model), typeColumn{model.typeLabel(), false}, loaded(isLoaded), bytes(modelBytes),
      sizeColumnWidth(sizeColumn)
{
    setObjectName(QStringLiteral("modelRow"));
    setMouseTracking(false);
    resize(width, rowHeight);
    preferredWidth = width;
}

void ModelMenuItemView::makeChildren()
{
    if (title)
        return;
    title = new MarqueeLabel(titleMaxWidth, this);
    dot = new PulsingDotView(this);
    type = new AttributedLabel(this);
    sizeLabel = new AttributedLabel(this);
    copiesNote = new AttributedLabel(this);
    trash = new SymbolButton(this);

    title->setObjectName(QStringLiteral("titleLabel"));
    dot->setObjectName(QStringLiteral("dotView"));
    dot->setVisible(loaded);
    for (const auto& [label, name] : {std::pair{type, "typeField"}, std::pair{sizeLabel, "sizeField"}}) {
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setElideMode(AttributedText::ElideMode::clip);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    copiesNote->setObjectName(QStringLiteral("copiesNote"));
    copiesNote->setElideMode(AttributedText::ElideMode::clip);

    trash->setObjectName(QStringLiteral("trashButton"));
    trash->setSymbol(QStringLiteral("trash"));
    // Shown only over the highlight, so it takes the highlighted text colour (white on most themes).
    trash->setTint(Colors::selectedMenuItemText());
    // Ollama removes its models itself (their blobs are shared): nothing goes to the Trash there.
    const bool byOllama = parsedModel.source() == Source::ollama;
    trash->setToolTip(byOllama ? QStringLiteral("Remove from Ollama") : QStringLiteral("Move to Trash"));
    trash->setAccessibleName(
        byOllama ? QStringLiteral("Remove ") + spokenModelName(parsedModel) + QStringLiteral(" from Ollama")
                 : QStringLiteral("Move ") + spokenModelName(parsedModel) + QStringLiteral(" to Trash"));
    trash->setFocusRingColor(Colors::selectedMenuItemText());
    trash->setFocusPolicy(Qt::TabFocus);
    trash->setOpacity(revealProgress);
    connect(trash, &QAbstractButton::clicked, this, &ModelMenuItemView::trashRequested);
    // Made while the row shows (from its show event), they would stay hidden unless shown outright.
    for (QWidget* child : std::initializer_list<QWidget*>{title, type, sizeLabel, trash})
        child->show();
    copiesNote->setVisible(!copiesElsewhere.isEmpty());
    refreshAppearance();
}

MarqueeLabel* ModelMenuItemView::titleLabel()
{
    makeChildren();
    return title;
}

AttributedLabel* ModelMenuItemView::typeField()
{
    makeChildren();
    return type;
}

AttributedLabel* ModelMenuItemView::sizeField()
{
    makeChildren();
    return sizeLabel;
}

void ModelMenuItemView::showEvent(QShowEvent* event)
{
    makeChildren();
    QWidget::showEvent(event);
}

void ModelMenuItemView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // After the hide has been delivered to the children, and only if the row is still out of sight in
    // a window that still shows (scrolled far away or filtered out; a closed panel keeps what it
    // showed for its next opening) and nothing of it is moving or waiting (hover, copy feedback, an
    // animation).
    runAfter(0, this, [this] {
        if (!isVisible() && window()->isVisible() && !rowHovered && !showingCopyFeedback && !revealAnimation &&
            !fadeAnimation)
            releaseChildren();
    });
}

void ModelMenuItemView::releaseChildren()
{
    if (!title)
        return;
    for (QWidget* child : std::initializer_list<QWidget*>{title, dot, type, sizeLabel, copiesNote, trash})
        delete child;
    title = nullptr;
    dot = nullptr;
    type = nullptr;
    sizeLabel = nullptr;
    copiesNote = nullptr;
    trash = nullptr;
}

// Zero and negative counts show a dash instead of a size.
QString ModelMenuItemView::sizeString(qint64 count)
{
    return count < 1 ? QStringLiteral("—") : byteFormatter(count);
}

QString ModelMenuItemView::spokenModelName(const ParsedModel& model)
{
    return model.displayName().isEmpty() ? model.familyTag() : model.displayName();
}

QString ModelMenuItemView::spokenName() const
{
    QStringList parts{spokenModelName(parsedModel)};
    if (typeColumn.text && !typeColumn.text->isEmpty())
        parts.append(*typeColumn.text);
    if (bytes >= 1)
        parts.append(sizeString(bytes));
    if (loaded)
        parts.append(QStringLiteral("loaded"));
    return parts.join(QStringLiteral(", "));
}

QString ModelMenuItemView::spokenDescription() const
{
    if (showingCopyFeedback)
        return copyFeedbackText(false).plainText();
    return copiesNoteText(copiesElsewhere, false).plainText();
}

bool ModelMenuItemView::canOpenFolder() const
{
    return parsedModel.source() != Source::ollama && !parsedModel.fullPath().isEmpty();
}

void ModelMenuItemView::openFolder()
{
    if (!canOpenFolder())
        return;
    // The owner may rebuild the panel's rows, this one among them, while it handles the request.
    const QPointer<ModelMenuItemView> self(this);
    Q_EMIT openFolderRequested();
    if (self)
        closeEnclosingPopup(this);
}

void ModelMenuItemView::requestTrash()
{
    Q_EMIT trashRequested();
}

AttributedText ModelMenuItemView::titleText(const ParsedModel& model, bool highlighted)
{
    const QColor selected = Colors::selectedMenuItemText();
    AttributedText text;
    text.append(QLatin1Char('[') + model.familyTag() + QLatin1Char(']'), Fonts::monospaced(11, QFont::Medium),
                highlighted ? Colors::withAlpha(selected, 0.75) : Colors::secondaryLabel());
    TextRun gap;
    gap.text = QStringLiteral("  ");
    gap.plain = true;
    text.append(gap);
    text.append(model.displayName(), Fonts::system(13, QFont::Medium), highlighted ? selected : Colors::label());
    return text;
}

AttributedText ModelMenuItemView::typeText(const ParsedModel& model, bool highlighted)
{
    return typeText(TypeColumn{model.typeLabel(), false}, highlighted);
}

AttributedText ModelMenuItemView::typeText(const TypeColumn& column, bool highlighted)
{
    if (!column.text)
        return {};
    const QColor rest = column.isStatus ? Colors::secondaryLabel() : Colors::tertiaryLabel();
    return AttributedText(TextRun{*column.text, Fonts::monospaced(10),
                                  highlighted ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.7) : rest});
}

AttributedText ModelMenuItemView::sizeText(qint64 count, bool highlighted)
{
    return AttributedText(
        TextRun{sizeString(count), Fonts::monospacedDigits(11),
                highlighted ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.8) : Colors::tertiaryLabel()});
}

AttributedText ModelMenuItemView::copyFeedbackText(bool highlighted)
{
    return AttributedText(TextRun{QStringLiteral("Copied to clipboard!"), Fonts::system(13, QFont::Medium),
                                  highlighted ? Colors::selectedMenuItemText() : Colors::systemGreen()});
}

// The width a row needs for its note, including the gap to the type label, or 0 without copies. A
// note measuring 40.2 points needs 41 + 8 = 49.
int ModelMenuItemView::copiesNoteRoom(const QList<CopyElsewhere>& copies)
{
    return copies.isEmpty() ? 0 : static_cast<int>(std::ceil(copiesNoteText(copies, false).width())) + noteToType;
}

QSize ModelMenuItemView::sizeHint() const
{
    // The width given at construction, whatever width the row has been resized to since.
    return QSize(preferredWidth, rowHeight);
}

void ModelMenuItemView::showValues(qint64 newBytes, bool isLoaded)
{
    if (newBytes == bytes && isLoaded == loaded)
        return;
    bytes = newBytes;
    loaded = isLoaded;
    if (dot)
        dot->setVisible(loaded);
    refreshAppearance();
    tellScreenReader(this, QAccessible::NameChanged);
}

void ModelMenuItemView::showTypeColumn(const TypeColumn& column)
{
    if (column == typeColumn)
        return;
    typeColumn = column;
    refreshAppearance();
    tellScreenReader(this, QAccessible::NameChanged);
}

void ModelMenuItemView::showCopiesElsewhere(const QList<CopyElsewhere>& copies)
{
    if (copies == copiesElsewhere)
        return;
    copiesElsewhere = copies;
    // Visibility changes before the refresh, because layoutChildren reserves room for the note
    // only if it is visible.
    if (copiesNote)
        copiesNote->setVisible(!copiesElsewhere.isEmpty());
    refreshAppearance();
}

void ModelMenuItemView::refreshAppearance()
{
    if (!title)
        return;   // drawn from the current values once the row is first shown
    if (showingCopyFeedback) {
        title->setAttributedText(copyFeedbackText(rowHovered));
        type->setAttributedText({});
    } else {
        title->setAttributedText(titleText(parsedModel, rowHovered));
        type->setAttributedText(typeText(typeColumn, rowHovered));
    }
    sizeLabel->setAttributedText(sizeText(bytes, rowHovered));
    copiesNote->setAttributedText(copiesNoteText(copiesElsewhere, rowHovered));
    copiesNote->setToolTip(copiesNoteToolTip(copiesElsewhere));
    // Placed after all the texts are set, since the widths come from the labels' new size hints.
    layoutChildren();
    update();
}

void ModelMenuItemView::paintEvent(QPaintEvent*)
{
    if (!rowHovered)
        return;   // the menu's own background shows through
    QPainter painter(this);
    painter.fillRect(rect(), Colors::selectedContentBackground());
}

void ModelMenuItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    showHover();
}

// The look shared by pointer and keyboard highlighting. The order matters: refreshing sets the
// title, which would stop a scroll, and lays the row out, which gives the title the width its
// overflow is measured against. The marquee therefore starts after it.
void ModelMenuItemView::showHover()
{
    makeChildren();
    rowHovered = true;
    refreshAppearance();
    revealTrash();
    title->startMarqueeIfNeeded();
    claimHover(this);
}

void ModelMenuItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // May arrive twice, and after another row took the hover: every step is idempotent.
    dropHoverLook();
    // Another row may already hold the hover when a late leave event arrives; the check keeps this
    // row from releasing a hover that is no longer its own.
    if (currentHoveredRow() == this)
        releaseHover(this);
}

// Drops the look without calling releaseHover, so whoever calls this remains in charge of which
// row holds the hover.
void ModelMenuItemView::clearHover()
{
    if (!rowHovered)
        return;
    dropHoverLook();
}

void ModelMenuItemView::dropHoverLook()
{
    // The trash button hides with the highlight: it must not keep the keyboard (a Space would then
    // trash a row that no longer shows it).
    if (trash && trash->hasFocus())
        trash->clearFocus();
    rowHovered = false;
    refreshAppearance();
    if (trashRevealed) {
        trashRevealed = false;
        hideTrash();
    }
    if (title && title->isMarqueeing())
        title->stopMarquee();
}

void ModelMenuItemView::revealTrash()
{
    if (trashRevealed)
        return;
    trashRevealed = true;
    animateReveal(1, revealTrashDuration, true);
}

void ModelMenuItemView::hideTrash()
{
    animateReveal(0, hideTrashDuration, false);
}

// Starts from the current progress rather than from an end, so a pointer that leaves halfway
// through the reveal sends the button back from where it is, without a jump.
void ModelMenuItemView::animateReveal(qreal target, int milliseconds, bool easeOut)
{
    if (revealAnimation)
        revealAnimation->stop();   // deletes itself; the new animation starts where it left off
    revealAnimation =
        animateValue(this, revealProgress, target, milliseconds, easeOut ? Easing::easeOut : Easing::easeIn,
                     [this](qreal value) { setRevealProgress(value); });
}

// Runs for every animation value, so each one moves the size, the type, the note and the title's
// limit along with the button.
void ModelMenuItemView::setRevealProgress(qreal progress)
{
    revealProgress = progress;
    if (trash)
        trash->setOpacity(progress);
    layoutChildren();
}

void ModelMenuItemView::mousePressEvent(QMouseEvent* event)
{
    // Taken, so the release comes back to the row rather than to the menu, which would close.
    event->accept();
}

void ModelMenuItemView::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the row and released outside does not activate it, and neither does
    // another button; those releases go to the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        activate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The way in for both clicks and the keyboard. The children must exist first, because the
// crossfade uses the title without a check. The row itself only shows the message; the action
// belongs to whoever listens to `tapped`.
void ModelMenuItemView::activate()
{
    makeChildren();
    showCopyFeedback();
    Q_EMIT tapped();
}

void ModelMenuItemView::showCopyFeedback()
{
    const quint64 token = ++copyFeedbackToken;
    showingCopyFeedback = true;
    crossfadeTitle();
    tellScreenReader(this, QAccessible::DescriptionChanged);
    runAfter(copyFeedbackDuration, this, [this, token] { endCopyFeedback(token); });
}

void ModelMenuItemView::endCopyFeedback(quint64 token)
{
    if (token != copyFeedbackToken)
        return;   // a later click restarted the feedback
    showingCopyFeedback = false;
    crossfadeTitle();
    tellScreenReader(this, QAccessible::DescriptionChanged);
}

void ModelMenuItemView::crossfadeTitle()
{
    // The text is chosen when the title is invisible, from the state at that moment, so a hover change
    // during the fade cannot bring back a text in the wrong colours.
    if (fadeAnimation)
        fadeAnimation->stop();
    // Fades out from the present opacity, so a click during an earlier fade does not make the
    // title flash.
    fadeAnimation = animateValue(
        this, title->textOpacity(), 0, crossfadeHalfDuration, Easing::easeInEaseOut,
        [this](qreal value) { title->setTextOpacity(value); },
        [this] {
            title->setAttributedText(showingCopyFeedback ? copyFeedbackText(rowHovered)
                                                         : titleText(parsedModel, rowHovered));
            // The new text usually has another width, so the title and the dot after it are placed
            // again before the fade-in begins.
            layoutChildren();
            fadeAnimation = animateValue(this, 0, 1, crossfadeHalfDuration, Easing::easeInEaseOut,
                                         [this](qreal value) { title->setTextOpacity(value); });
        });
}

bool ModelMenuItemView::event(QEvent* event)
{
    // The row has no layout object. A child whose size hint changes, such as the title when its
    // area width changes, causes this event, and the row answers by placing its children itself.
    if (event->type() == QEvent::LayoutRequest)
        layoutChildren();
    return QWidget::event(event);
}

void ModelMenuItemView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ModelMenuItemView::layoutChildren()
{
    if (!title)
        return;
    const int w = width();
    const int h = height();
    // The type, the note and the size sit on the title's baseline, whatever their fonts: each label is
    // moved by the difference between its own baseline and the title's (both on whole pixels).
    const int titleTop = (h - titleHeight) / 2;
    const qreal baseline = titleTop + title->attributedText().baselineIn(QRectF(0, 0, 1, titleHeight));
    // Each label is as tall as its line.
    const auto place = [baseline](AttributedLabel* label, int left, int labelWidth) {
        const int lineHeight = label->sizeHint().height();
        const qreal own = label->attributedText().baselineIn(QRectF(0, 0, 1, lineHeight));
        label->setGeometry(left, qRound(baseline - own), labelWidth, lineHeight);
    };
    const int sizeLeft = w + int(sizeTrailing) - sizeColumnWidth;
    place(sizeLabel, sizeLeft, sizeColumnWidth);

    const int typeWidth = type->sizeHint().width();
    const int typeLeft = sizeLeft - typeToSize - typeWidth;
    place(type, typeLeft, typeWidth);

    // The note of copies kept elsewhere stands before the type label.
    int noteLeft = typeLeft;
    if (copiesNote->isVisibleTo(this)) {
        const int noteWidth = copiesNote->sizeHint().width();
        noteLeft = typeLeft - noteToType - noteWidth;
        place(copiesNote, noteLeft, noteWidth);
    }

    // The title is as wide as its text, at most titleMaxWidth, and gives way first: the type column
    // keeps 10 points from the dot's slot, which always follows the title, shown or not.
    const int titleRoom = noteLeft - dotToType - dotSide - titleToDot - leadingInset;
    const int titleWidth = qBound(0, qMin(title->sizeHint().width(), int(titleMaxWidth)), qMax(0, titleRoom));
    title->setGeometry(leadingInset, titleTop, titleWidth, titleHeight);
    dot->setGeometry(leadingInset + titleWidth + titleToDot, (h - dotSide) / 2, dotSide, dotSide);

    const qreal trashRight = w + interpolate(trashTrailingAtRest, trashTrailingRevealed, revealProgress);
    trash->setGeometry(qRound(trashRight) - trashSide, (h - trashSide) / 2, trashSide, trashSide);
}
