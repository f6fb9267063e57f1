#pragma once

#include "catalogue/ParsedModel.h"
#include "download/DownloadChoices.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "platform/HoverableMenuRow.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class AttributedLabel;
class AuthorAvatarView;
class DownloadChoiceList;
class DownloadStateButton;
class MarqueeLabel;

// The menu row of one hub search result: the publisher's avatar, the title, the type label, the
// repository size and a download button. The button shows the download state the owner applies
// (initialState, then applyState). A tap on it, or Return on the highlighted row, reports what the user
// asks for: downloadRequested while nothing runs (not started or failed) and once completed (to add
// another choice of the repository), pauseRequested while downloading, resumeRequested while paused;
// nothing while queued. The row never changes the state itself: the owner acts and applies the state
// that follows.
//
// To download part of the repository the owner hands the row the repository's choices (offerChoices)
// and which of them the hub cache holds already: with one choice, not held, the row reports it at once
// through selectionRequested; otherwise it opens the list of choices under the button, the held ones
// marked "in cache", and reports the pick. The owner shows the publisher's avatar through
// avatarView(). While the download runs or waits paused, the size column shows its progress instead
// ("9% · 355 KB/s · 2 min left", widening over the type column). Highlights itself under the pointer.
//
// A screen reader reads the row as spokenName() ("Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB, not
// downloaded") with one action, what its button does now (spokenAction()); the button is named after
// the model ("Download Corvid 3B Instruct", "Pause Corvid 3B Instruct"), and Tab reaches it while the
// row is highlighted. Main thread only.
class ExploreRowView : public QWidget, public HoverableMenuRow {
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;
    static constexpr qreal titleMaxWidth = 280;

    ExploreRowView(const ParsedModel& model, std::optional<qint64> sizeBytes, int width, int sizeColumnWidth,
                   const DownloadState& initialState, QWidget* parent = nullptr);

    // publisher + "/" + repo: the key of downloads.
    QString repoID() const;

    // The button follows `state`.
    void applyState(const DownloadState& state);

    // Offers the repository's choices, remembering them. The first offer shows the default choice's
    // size in the size column (when the hub gave one); from then on setSizeBytes no longer replaces the
    // size shown. One choice the cache does not hold is reported through selectionRequested at once,
    // into the hub cache; otherwise the list of choices opens under the button, with cachedChoices
    // (indices into the choices) marked "in cache". An offer while the row's list is open, or an empty
    // one, does nothing.
    void offerChoices(const DownloadChoices& choices, const QSet<int>& cachedChoices = {});
    // Whether choices were offered.
    bool hasChoices() const { return choices.has_value(); }

    // The size arrives later from the hub; call refreshContent afterwards. Once choices were offered, the
    // repository's size no longer replaces a choice's size.
    void setSizeBytes(std::optional<qint64> bytes)
    {
        if (!choices && !sizeIsOnDisk)
            size = bytes;
    }
    std::optional<qint64> sizeBytes() const { return size; }
    // A repository the hub cache holds shows what it takes there, as the Local tab does, whatever the
    // hub or a choice said; call refreshContent afterwards. Later sizes from the hub no longer replace it.
    void setSizeOnDisk(qint64 bytes)
    {
        size = bytes;
        sizeIsOnDisk = true;
    }
    // Re-renders the texts, the button's hover tint and the highlight.
    void refreshContent();

    void showHover() override;
    void clearHover() override;
    QWidget* hoverWidget() override { return this; }
    // Return on the highlighted row does what a tap on its enabled download button would.
    void activate() override;

    // The model's name, its type label, its size as shown (none while unknown) and the download's
    // state ("not downloaded", "downloading 9%, 355 KB/s, 2 min left", "paused at 9%", "download
    // failed: …", "downloaded"), joined by ", ".
    QString spokenName() const;
    // What a tap on the button asks for now: "Download", "Pause", "Resume", "Retry", "Download another
    // choice"; empty while the download is being prepared (a tap does nothing then).
    QString spokenAction() const;

    const ParsedModel& model() const { return parsedModel; }
    bool isHovered() const { return hovered; }
    AuthorAvatarView* avatarView() const { return avatar; }
    MarqueeLabel* titleLabel() const { return title; }
    AttributedLabel* typeField() const { return type; }
    AttributedLabel* sizeField() const { return sizeLabel; }
    DownloadStateButton* downloadButton() const { return button; }
    // The open list of choices, or null.
    DownloadChoiceList* choiceList() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // A tap while not started or failed: the owner fetches the choices (and calls offerChoices), or
    // starts the whole repository.
    void downloadRequested();
    void pauseRequested();
    void resumeRequested();
    // A choice was picked (or was the only one): its files and destination, and their total size
    // (0 when unknown).
    void selectionRequested(const DownloadSelection& selection, qint64 knownTotalBytes);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    void handleDownloadTap(const DownloadState& state);
    void pickChoice(int choiceIndex, DownloadDestination destination);
    void layoutChildren();
    void nameButton();

    ParsedModel parsedModel;
    std::optional<qint64> size;
    bool sizeIsOnDisk = false;
    int sizeColumnWidth;
    std::optional<DownloadChoices> choices;   // once the owner offered the repository's choices
    QPointer<DownloadChoiceList> openList;
    bool hovered = false;
    bool showsProgress = false;   // the size field shows the download's progress
    AuthorAvatarView* avatar;
    MarqueeLabel* title;
    AttributedLabel* type;
    AttributedLabel* sizeLabel;
    DownloadStateButton* button;
};
