#include "views/ExploreRowView.h"

#include "catalogue/HubCacheLayout.h"
#include "download/Download.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/NotificationCenter.h"
#include "views/AuthorAvatarView.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadStateButton.h"
#include "views/MarqueeLabel.h"
#include "views/ModelMenuItemView.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {

constexpr int leadingInset = 14;
constexpr int trailingInset = 14;
constexpr int avatarToTitle = 8;
constexpr int titleHeight = 18;
constexpr int buttonSide = 16;
constexpr int columnGap = 10;

}   // namespace

ExploreRowView::ExploreRowView(const ParsedModel& model, std::optional<qint64> sizeBytes, int width, int sizeColumn,
                               DownloadActions downloadActions, QWidget* parent)
    : QWidget(parent), parsedModel(model), size(sizeBytes), sizeColumnWidth(sizeColumn),
      downloads(std::move(downloadActions)), avatar(new AuthorAvatarView(model.publisher(), this)),
      title(new MarqueeLabel(titleMaxWidth, this)), type(new AttributedLabel(this)),
      sizeLabel(new AttributedLabel(this)), button(new DownloadStateButton(this))
{
    setObjectName(QStringLiteral("exploreRow"));
    avatar->setObjectName(QStringLiteral("avatarView"));
    title->setObjectName(QStringLiteral("titleLabel"));
    for (const auto& [label, name] : {std::pair{type, "typeField"}, std::pair{sizeLabel, "sizeField"}}) {
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setElideMode(AttributedText::ElideMode::clip);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    button->setObjectName(QStringLiteral("downloadButton"));
    resize(width, rowHeight);
    preferredWidth = width;

    button->onTap = [row = QPointer<ExploreRowView>(this)](const DownloadState& state) {
        if (row)
            row->handleDownloadTap(state);
    };

    const QString id = repoID();
    const std::optional<DownloadState> registered =
        downloads.registeredState ? downloads.registeredState(id) : std::nullopt;
    if (registered)
        button->applyState(*registered);
    else
        button->applyState(isRepoDownloaded(id) ? DownloadState::completed() : DownloadState::notStarted());

    // The row is the observation's context: a destroyed row is never called.
    NotificationCenter::defaultCenter().addObserver(
        downloadStateChangedNotification, this, [this](const Notification& notification) {
            const QVariant repo = notification.userInfo.value(downloadRepoIDKey);
            if (repo.metaType() != QMetaType::fromType<QString>() || repo.toString() != repoID())
                return;
            const QVariant state = notification.userInfo.value(downloadStateKey);
            if (state.metaType() != QMetaType::fromType<DownloadState>())
                return;
            button->applyState(state.value<DownloadState>());
        });

    refreshContent();
}

QString ExploreRowView::repoID() const
{
    return parsedModel.publisher() + QLatin1Char('/') + parsedModel.repo();
}

void ExploreRowView::refreshContent()
{
    title->setAttributedText(ModelMenuItemView::titleText(parsedModel, hovered));
    type->setAttributedText(ModelMenuItemView::typeText(parsedModel, hovered));
    sizeLabel->setAttributedText(ModelMenuItemView::sizeText(size.value_or(0), hovered));
    button->rowIsHovered = hovered;
    button->updateTint();
    layoutChildren();
    update();
}

void ExploreRowView::activate()
{
    if (button->isEnabled())
        handleDownloadTap(button->currentState());
}

void ExploreRowView::handleDownloadTap(const DownloadState& state)
{
    switch (state.kind()) {
    case DownloadState::Kind::notStarted:
    case DownloadState::Kind::failed:
        startOrChoose();
        break;
    case DownloadState::Kind::downloading:
        if (downloads.pauseDownload)
            downloads.pauseDownload(repoID());
        break;
    case DownloadState::Kind::paused:
        if (downloads.resumeDownload)
            downloads.resumeDownload(repoID());
        break;
    case DownloadState::Kind::queued:
    case DownloadState::Kind::completed:
        break;
    }
}

DownloadChoiceList* ExploreRowView::choiceList() const
{
    return openList.data();
}

void ExploreRowView::startOrChoose()
{
    if (!downloads.fetchChoices || !downloads.startSelection) {
        if (downloads.startDownload)
            downloads.startDownload(repoID(), size.value_or(0));
        return;
    }
    if (choices) {
        offerChoices();
        return;
    }
    if (fetchingChoices)
        return;
    fetchingChoices = true;
    // The row is the context: a row gone meanwhile is never called.
    downloads.fetchChoices(repoID(), this, [this](const std::optional<DownloadChoices>& found) {
        fetchingChoices = false;
        if (!found || found->choices().isEmpty()) {
            if (downloads.startDownload)
                downloads.startDownload(repoID(), size.value_or(0));
            return;
        }
        choices = found;
        if (const std::optional<qint64> bytes = choices->choices().at(choices->defaultIndex()).size) {
            size = bytes;
            refreshContent();
        }
        offerChoices();
    });
}

void ExploreRowView::offerChoices()
{
    if (choices->choices().size() == 1) {
        startChoice(0, DownloadDestination::hubCache);
        return;
    }
    if (openList)
        return;
    auto* list = new DownloadChoiceList(choices->choices(), choices->defaultIndex(), this);
    list->onPick = [row = QPointer<ExploreRowView>(this)](int choiceIndex, DownloadDestination destination) {
        if (row)
            row->startChoice(choiceIndex, destination);
    };
    openList = list;
    list->popup(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
}

void ExploreRowView::startChoice(int choiceIndex, DownloadDestination destination)
{
    if (!choices || choiceIndex < 0 || choiceIndex >= choices->choices().size())
        return;
    const DownloadChoice& choice = choices->choices().at(choiceIndex);
    const bool toLMStudio = destination == DownloadDestination::lmStudio;
    const std::optional<qint64> bytes = toLMStudio ? choice.weightSize : choice.size;
    if (bytes) {
        size = bytes;
        refreshContent();
    }
    const DownloadSelection selection{toLMStudio ? choice.weightFiles : choice.files, destination};
    downloads.startSelection(repoID(), bytes.value_or(0), selection);
}

QSize ExploreRowView::sizeHint() const
{
    return QSize(preferredWidth, rowHeight);
}

void ExploreRowView::paintEvent(QPaintEvent*)
{
    if (!hovered)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Colors::selectedContentBackground());
}

void ExploreRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    showHover();
}

void ExploreRowView::showHover()
{
    hovered = true;
    refreshContent();
    title->startMarqueeIfNeeded();
    claimHover(this);
}

void ExploreRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // May arrive twice: every step is idempotent.
    hovered = false;
    refreshContent();
    if (title->isMarqueeing())
        title->stopMarquee();
    if (currentHoveredRow() == this)
        releaseHover(this);
}

void ExploreRowView::clearHover()
{
    if (!hovered)
        return;
    hovered = false;
    refreshContent();
    if (title->isMarqueeing())
        title->stopMarquee();
}

bool ExploreRowView::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        layoutChildren();
    return QWidget::event(event);
}

void ExploreRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ExploreRowView::layoutChildren()
{
    const int w = width();
    const int h = height();
    avatar->setGeometry(leadingInset, (h - AuthorAvatarView::side) / 2, AuthorAvatarView::side, AuthorAvatarView::side);
    const int buttonLeft = w - trailingInset - buttonSide;
    button->setGeometry(buttonLeft, (h - buttonSide) / 2, buttonSide, buttonSide);
    const int sizeLeft = buttonLeft - columnGap - sizeColumnWidth;
    sizeLabel->setGeometry(sizeLeft, 0, sizeColumnWidth, h);
    const int typeWidth = type->sizeHint().width();
    const int typeLeft = sizeLeft - columnGap - typeWidth;
    type->setGeometry(typeLeft, 0, typeWidth, h);
    const int titleLeft = leadingInset + AuthorAvatarView::side + avatarToTitle;
    const int titleRoom = typeLeft - columnGap - titleLeft;
    const int titleWidth = qBound(0, qMin(title->sizeHint().width(), int(titleMaxWidth)), qMax(0, titleRoom));
    title->setGeometry(titleLeft, (h - titleHeight) / 2, titleWidth, titleHeight);
}
