#pragma once

#include "catalogue/ParsedModel.h"
#include "download/DownloadState.h"
#include "platform/HoverableMenuRow.h"
#include "views/DownloadActions.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AttributedLabel;
class AuthorAvatarView;
class DownloadChoiceList;
class DownloadStateButton;
class MarqueeLabel;

// The menu row of one hub search result: the publisher's avatar, the title, the type label, the
// repository size and a download button. The button starts with the repository's registered download
// state (or completed when the cache holds the repository, else not started) and then follows the
// download-state notifications for this repository. A click on it starts, pauses or resumes the
// download through the actions its owner handed in. Highlights itself under the pointer. Main thread
// only.
class ExploreRowView : public QWidget, public HoverableMenuRow {
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;
    static constexpr qreal titleMaxWidth = 280;

    ExploreRowView(const ParsedModel& model, std::optional<qint64> sizeBytes, int width, int sizeColumnWidth,
                   DownloadActions downloads, QWidget* parent = nullptr);

    // publisher + "/" + repo: the key of downloads and notifications.
    QString repoID() const;

    // The size arrives later from the hub; call refreshContent afterwards. Once a choice's size is
    // shown, the repository's size no longer replaces it.
    void setSizeBytes(std::optional<qint64> bytes)
    {
        if (!choices)
            size = bytes;
    }
    std::optional<qint64> sizeBytes() const { return size; }
    // Re-renders the texts, the button's hover tint and the highlight.
    void refreshContent();

    void showHover() override;
    void clearHover() override;
    QWidget* hoverWidget() override { return this; }
    // Return on the highlighted row does what a click on its download button would.
    void activate() override;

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
    void startOrChoose();
    void offerChoices();
    void startChoice(int choiceIndex, DownloadDestination destination);
    void layoutChildren();

    ParsedModel parsedModel;
    std::optional<qint64> size;
    int sizeColumnWidth;
    DownloadActions downloads;
    std::optional<DownloadChoices> choices;   // once the hub listed the repository's files
    bool fetchingChoices = false;
    QPointer<DownloadChoiceList> openList;
    bool hovered = false;
    AuthorAvatarView* avatar;
    MarqueeLabel* title;
    AttributedLabel* type;
    AttributedLabel* sizeLabel;
    DownloadStateButton* button;
};
