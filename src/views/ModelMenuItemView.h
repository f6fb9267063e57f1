#pragma once

#include "catalogue/ModelEntry.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/TypeColumn.h"
#include "platform/AttributedText.h"
#include "platform/HoverableMenuRow.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AttributedLabel;
class MarqueeLabel;
class PulsingDotView;
class QVariantAnimation;
class SymbolButton;

// The menu row of one local model: "[family]  Name", a pulsing dot when LM Studio has it loaded, the
// type label and the size in a column shared by all rows. Under the pointer the row highlights itself,
// scrolls a title that does not fit and slides in a trash button. A click (or Return) shows "Copied to
// clipboard!" for 2 s after the last click and reports tapped: the owner copies the model's key. A click
// on the trash button reports trashRequested: the owner closes the menu, asks for confirmation and
// moves the model away. The model is fixed at construction; its size and loaded flag follow the scans (showValues).
//
// A screen reader reads the row as spokenName() ("Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, loaded") and
// finds its actions: copy the key (what a click does), open the model's folder (openFolderRequested,
// then the enclosing menu closes; not for Ollama's models, which have no folder of their own) and move
// it to the Trash (what the trash button does; "Remove" for Ollama's, which Ollama removes itself).
// While the row is highlighted Tab reaches its trash button, named after the model ("Move Corvid 3B
// Instruct to Trash", "Remove Ibis from Ollama"). Main thread only.
class ModelMenuItemView : public QWidget, public HoverableMenuRow {
    Q_OBJECT
public:
    static constexpr int rowHeight = 26;
    static constexpr qreal titleMaxWidth = 280;

    ModelMenuItemView(const ParsedModel& model, qint64 bytes, bool loaded, int width, int sizeColumnWidth,
                      QWidget* parent = nullptr);

    // The row's texts, pure functions of their arguments; the menu measures its columns with them.
    static AttributedText titleText(const ParsedModel& model, bool highlighted);
    static AttributedText typeText(const ParsedModel& model, bool highlighted);
    // A state ("downloading") in the secondary colour, a format label in the tertiary one.
    static AttributedText typeText(const TypeColumn& column, bool highlighted);
    static AttributedText sizeText(qint64 bytes, bool highlighted);
    static AttributedText copyFeedbackText(bool highlighted);
    // The room the "also in …" note takes before the type label, its gap included; 0 without copies.
    static int copiesNoteRoom(const QList<CopyElsewhere>& copies);
    // "—" for counts below 1, else the byte formatter's text.
    static QString sizeString(qint64 bytes);
    // The model as a person names it: its display name, or its family tag when the name is empty.
    static QString spokenModelName(const ParsedModel& model);

    // What the row says to a screen reader: the model's name, the type column as shown, the size as
    // shown (none below one byte) and "loaded" while it is loaded, joined by ", ".
    QString spokenName() const;
    // What the row adds to its name: "Copied to clipboard!" while that feedback shows (a reader is told
    // when it starts and ends), else the "also in …" note, or nothing.
    QString spokenDescription() const;
    // Whether the row has a folder to open (not an Ollama model, whose files are shared blobs).
    bool canOpenFolder() const;
    // What the row's accessible actions do: open its folder (then close the enclosing menu), and ask
    // for the move to the Trash, as its trash button does.
    void openFolder();
    void requestTrash();

    void showHover() override;
    void clearHover() override;
    QWidget* hoverWidget() override { return this; }
    // Return on the highlighted row does what a click does.
    void activate() override;

    // The model's size and loaded flag as a later scan found them; the hover, the revealed trash
    // button and any copy feedback stay as they are.
    void showValues(qint64 bytes, bool loaded);
    qint64 sizeBytes() const { return bytes; }
    // What the type column shows instead of the model's type label (typeColumnOf the model's entry),
    // as the scans find it.
    void showTypeColumn(const TypeColumn& column);
    // The copies of the model's weights that other stores keep, shown as a small "also in …" note
    // before the type label, with their locations as its tooltip; none hides it.
    void showCopiesElsewhere(const QList<CopyElsewhere>& copies);

    const ParsedModel& model() const { return parsedModel; }
    bool isRowHovered() const { return rowHovered; }
    bool isTrashRevealed() const { return trashRevealed; }
    bool isShowingCopyFeedback() const { return showingCopyFeedback; }
    MarqueeLabel* titleLabel();
    // Null until the row was first shown or asked for its children.
    SymbolButton* trashButton() const { return trash; }
    AttributedLabel* typeField();
    AttributedLabel* sizeField();

    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped();
    void trashRequested();
    void openFolderRequested();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The labels, the dot and the trash button, made when the row is first shown or asked for them: a
    // panel of thousands of models then holds one widget per row that was never in sight. A row that
    // goes out of sight at rest (scrolled far away, filtered out) drops them again, so scrolling
    // through the whole list leaves no more widgets behind than were in sight.
    void makeChildren();
    void releaseChildren();
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    void refreshAppearance();
    void dropHoverLook();
    void revealTrash();
    void hideTrash();
    void animateReveal(qreal target, int milliseconds, bool easeOut);
    void setRevealProgress(qreal progress);
    void showCopyFeedback();
    void endCopyFeedback(quint64 token);
    void crossfadeTitle();
    void layoutChildren();

    ParsedModel parsedModel;
    TypeColumn typeColumn;
    bool loaded;
    qint64 bytes;
    int sizeColumnWidth;
    MarqueeLabel* title = nullptr;
    PulsingDotView* dot = nullptr;
    AttributedLabel* type = nullptr;
    AttributedLabel* sizeLabel = nullptr;
    AttributedLabel* copiesNote = nullptr;
    QList<CopyElsewhere> copiesElsewhere;
    SymbolButton* trash = nullptr;

    bool rowHovered = false;
    bool showingCopyFeedback = false;
    quint64 copyFeedbackToken = 0;
    bool trashRevealed = false;
    // 0 at rest (trash outside the row, transparent), 1 revealed (trash 14 from the edge, in the room
    // the size column leaves it, opaque); the animations move this one number.
    qreal revealProgress = 0;
    QPointer<QVariantAnimation> revealAnimation;
    QPointer<QVariantAnimation> fadeAnimation;
};
