#include "views/ExploreRowView.h"

#include "download/DownloadDestination.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "views/AccessibleViews.h"
#include "views/AuthorAvatarView.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadProgressText.h"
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
// The title keeps at least this much of the row while a download's progress takes the columns' room.
constexpr int titleRoomWithProgress = 80;

}   // namespace

ExploreRowView::ExploreRowView(const ParsedModel& model, std::optional<qint64> sizeBytes, int width, int sizeColumn,
                               const DownloadState& initialState, QWidget* parent)
    : QWidget(parent), parsedModel(model), size(sizeBytes), sizeColumnWidth(sizeColumn),
      avatar(new AuthorAvatarView(model.publisher(), this)), title(new MarqueeLabel(titleMaxWidth, this)),
      type(new AttributedLabel(this)), sizeLabel(new AttributedLabel(this)), button(new DownloadStateButton(this))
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
    button->setFocusPolicy(Qt::TabFocus);
    button->applyState(initialState);
    resize(width, rowHeight);
    preferredWidth = width;

    connect(button, &DownloadStateButton::tapped, this, &ExploreRowView::handleDownloadTap);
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
    // While a download runs or waits, its progress stands in the size's place and takes the type's
    // room as well (the type returns when it ends).
    const QString progress = downloadProgressText(button->currentState());
    showsProgress = !progress.isEmpty();
    if (showsProgress) {
        sizeLabel->setAttributedText(AttributedText(
            TextRun{progress, Fonts::monospacedDigits(11),
                    hovered ? Colors::withAlpha(Colors::selectedMenuItemText(), 0.8) : Colors::secondaryLabel()}));
    } else {
        sizeLabel->setAttributedText(ModelMenuItemView::sizeText(size.value_or(0), hovered));
    }
    type->setVisible(!showsProgress);
    nameButton();
    button->rowIsHovered = hovered;
    button->updateTint();
    layoutChildren();
    update();
}

void ExploreRowView::applyState(const DownloadState& state)
{
    const DownloadState::Kind before = button->currentState().kind();
    button->applyState(state);
    refreshContent();
    // A reader hears when the download starts, pauses or ends, not at every chunk of progress.
    if (state.kind() != before)
        tellScreenReader(this, QAccessible::NameChanged);
}

QString ExploreRowView::spokenName() const
{
    QStringList parts{ModelMenuItemView::spokenModelName(parsedModel)};
    if (parsedModel.typeLabel() && !parsedModel.typeLabel()->isEmpty())
        parts.append(*parsedModel.typeLabel());
    if (size && *size >= 1)
        parts.append(ModelMenuItemView::sizeString(*size));
    const DownloadState& state = button->currentState();
    QString progress = downloadProgressText(state);
    progress.replace(QStringLiteral(" · "), QStringLiteral(", "));
    switch (state.kind()) {
    case DownloadState::Kind::notStarted:
        parts.append(QStringLiteral("not downloaded"));
        break;
    case DownloadState::Kind::queued:
        parts.append(QStringLiteral("preparing the download"));
        break;
    case DownloadState::Kind::downloading:
        parts.append(QStringLiteral("downloading ") + progress);
        break;
    case DownloadState::Kind::paused:
        parts.append(QStringLiteral("paused at ") + QString::number(static_cast<qint64>(state.progress() * 100)) +
                     QLatin1Char('%'));
        break;
    case DownloadState::Kind::failed:
        parts.append(QStringLiteral("download failed: ") + state.message());
        break;
    case DownloadState::Kind::completed:
        parts.append(QStringLiteral("downloaded"));
        break;
    }
    return parts.join(QStringLiteral(", "));
}

QString ExploreRowView::spokenAction() const
{
    switch (button->currentState().kind()) {
    case DownloadState::Kind::notStarted:
        return QStringLiteral("Download");
    case DownloadState::Kind::failed:
        return QStringLiteral("Retry");
    case DownloadState::Kind::completed:
        return QStringLiteral("Download another choice");
    case DownloadState::Kind::downloading:
        return QStringLiteral("Pause");
    case DownloadState::Kind::paused:
        return QStringLiteral("Resume");
    case DownloadState::Kind::queued:
        break;
    }
    return {};
}

void ExploreRowView::nameButton()
{
    const QString name = ModelMenuItemView::spokenModelName(parsedModel);
    const QString action = spokenAction();
    QString buttonName;
    if (action.isEmpty())
        buttonName = QStringLiteral("Preparing ") + name;
    else if (button->currentState().isCompleted())
        buttonName = action + QStringLiteral(" of ") + name;
    else
        buttonName = action + QLatin1Char(' ') + name;
    if (button->accessibleName() != buttonName)
        button->setAccessibleName(buttonName);
    button->setFocusRingColor(hovered ? Colors::selectedMenuItemText() : Colors::controlAccent());
}

void ExploreRowView::activate()
{
    // Return makes no click on the button, so the enabled test that Qt applies to clicks has to be
    // made here.
    if (button->isEnabled())
        handleDownloadTap(button->currentState());
}

void ExploreRowView::handleDownloadTap(const DownloadState& state)
{
    switch (state.kind()) {
    case DownloadState::Kind::notStarted:
    case DownloadState::Kind::failed:
    case DownloadState::Kind::completed:
        Q_EMIT downloadRequested();
        break;
    case DownloadState::Kind::downloading:
        Q_EMIT pauseRequested();
        break;
    case DownloadState::Kind::paused:
        Q_EMIT resumeRequested();
        break;
    case DownloadState::Kind::queued:
        break;
    }
}

// The QPointer turns null by itself once the list has deleted itself, so a closed list is never
// returned and no longer blocks a new offer.
DownloadChoiceList* ExploreRowView::choiceList() const
{
    return openList.data();
}

void ExploreRowView::offerChoices(const DownloadChoices& offered, const QSet<int>& cachedChoices)
{
    // An open list stays the one the user picks from, with the choices it shows.
    if (offered.choices().isEmpty() || openList)
        return;
    const bool firstOffer = !choices;
    choices = offered;
    if (firstOffer && !sizeIsOnDisk) {
        if (const std::optional<qint64> bytes = choices->choices().at(choices->defaultIndex()).size) {
            size = bytes;
            refreshContent();
        }
    }
    if (choices->choices().size() == 1 && cachedChoices.isEmpty()) {
        pickChoice(0, DownloadDestination::hubCache);
        return;
    }
    auto* list = new DownloadChoiceList(choices->choices(), choices->defaultIndex(), cachedChoices, this);
    connect(list, &DownloadChoiceList::picked, this, &ExploreRowView::pickChoice);
    openList = list;
    list->popup(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
}

void ExploreRowView::pickChoice(int choiceIndex, DownloadDestination destination)
{
    if (!choices || choiceIndex < 0 || choiceIndex >= choices->choices().size())
        return;
    const DownloadChoice& choice = choices->choices().at(choiceIndex);
    const bool toLMStudio = destination == DownloadDestination::lmStudio;
    const std::optional<qint64> bytes = toLMStudio ? choice.weightSize : choice.size;
    if (bytes) {
        // What this download fetches, until the cache holds it.
        size = bytes;
        sizeIsOnDisk = false;
        refreshContent();
    }
    const DownloadSelection selection{toLMStudio ? choice.weightFiles : choice.files, destination};
    Q_EMIT selectionRequested(selection, bytes.value_or(0));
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
    // Comes after refreshContent, which has given the title its text and width.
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
    // Another row may have claimed the hover before this event arrives; releasing it without the
    // check would take it from that row.
    if (currentHoveredRow() == this)
        releaseHover(this);
}

// Drops the look only: unlike leaveEvent it leaves the shared hover claim alone.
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
    // Qt posts this to the parent when a child's size hint changes. The row has no QLayout to
    // react to it, so it places its children again by hand.
    if (event->type() == QEvent::LayoutRequest)
        layoutChildren();
    return QWidget::event(event);
}

void ExploreRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Places the columns from the right edge inward and gives the title what is left. In a row 400
// wide with a size column of 60 and a type 50 wide, the button starts at 370, the size spans 300
// to 360, the type 240 to 290, and the title ends at 230 at the latest.
void ExploreRowView::layoutChildren()
{
    const int w = width();
    const int h = height();
    avatar->setGeometry(leadingInset, (h - AuthorAvatarView::side) / 2, AuthorAvatarView::side, AuthorAvatarView::side);
    const int buttonLeft = w - trailingInset - buttonSide;
    button->setGeometry(buttonLeft, (h - buttonSide) / 2, buttonSide, buttonSide);
    const int titleLeft = leadingInset + AuthorAvatarView::side + avatarToTitle;
    const int sizeRight = buttonLeft - columnGap;
    int sizeWidth = sizeColumnWidth;
    if (showsProgress) {
        // The most the progress may take while the title keeps its share. With sizeRight 360 and
        // titleLeft 46 that is 360 - 46 - 80 - 10 = 224: a text 150 wide gets 150, one 300 wide is
        // clipped at 224. The outer qMax never lets the column fall below its normal width, even
        // in a narrow row.
        const int room = sizeRight - titleLeft - titleRoomWithProgress - columnGap;
        sizeWidth = qMax(sizeColumnWidth, qMin(sizeLabel->sizeHint().width(), room));
    }
    const int sizeLeft = sizeRight - sizeWidth;
    sizeLabel->setGeometry(sizeLeft, 0, sizeWidth, h);
    // The hidden type takes no width and no gap, so the title's room is measured straight from the
    // size column.
    const int typeWidth = showsProgress ? 0 : type->sizeHint().width();
    const int typeLeft = showsProgress ? sizeLeft : sizeLeft - columnGap - typeWidth;
    type->setGeometry(typeLeft, 0, typeWidth, h);
    const int titleRoom = typeLeft - columnGap - titleLeft;
    // qBound needs an upper limit no lower than its lower one; the inner qMax ensures that when
    // titleRoom is negative, and the title then gets width 0.
    const int titleWidth = qBound(0, qMin(title->sizeHint().width(), int(titleMaxWidth)), qMax(0, titleRoom));
    title->setGeometry(titleLeft, (h - titleHeight) / 2, titleWidth, titleHeight);
}
