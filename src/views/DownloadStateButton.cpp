/*
 * Turns one stored download state into a symbol, a tooltip and a tint. applyState stores the state
 * and then derives all three from it; the constructor calls it too, so the button never shows
 * without a state. The tint also depends on rowIsHovered, which changes without a new state, so
 * updateTint can be called alone. event() remembers whether the tooltip is up and where, which
 * lets applyState replace its text in place.
 */
#include "views/DownloadStateButton.h"

#include "catalogue/ByteFormatter.h"
#include "platform/Colors.h"

#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>

namespace {

// Zero and negative counts are treated as unknown.
QString bytesOrDash(qint64 bytes)
{
    return bytes >= 1 ? byteFormatter(bytes) : QStringLiteral("—");
}

// progress × 100 cut toward zero.
QString percentText(double progress)
{
    return QString::number(static_cast<qint64>(progress * 100));
}

const QString separator = QStringLiteral("  ·  ");

}   // namespace

DownloadStateButton::DownloadStateButton(QWidget* parent) : SymbolButton(parent)
{
    setObjectName(QStringLiteral("downloadButton"));
    resize(18, 18);
    connect(this, &QAbstractButton::clicked, this, [this] {
        const DownloadState shown = state;   // a receiver may apply a new state while it is handled
        Q_EMIT tapped(shown);
    });
    applyState(DownloadState::notStarted());
}

void DownloadStateButton::applyState(const DownloadState& newState)
{
    state = newState;
    switch (state.kind()) {
    // Both share the plain arrow, and the orange of updateTint tells a failure apart.
    case DownloadState::Kind::notStarted:
    case DownloadState::Kind::failed:
        setSymbol(QStringLiteral("arrow.down.circle.fill"));
        break;
    case DownloadState::Kind::queued:
        setSymbol(QStringLiteral("arrow.down.circle.dotted"));
        break;
    // The clamp works at both ends: a progress of 0 is drawn as 0.001, and one above 1 as a full
    // ring.
    case DownloadState::Kind::downloading:
        // Never quite empty, so the ring shows that something has begun.
        setSymbol(QStringLiteral("arrow.down.circle"), std::clamp(state.progress(), 0.001, 1.0));
        break;
    case DownloadState::Kind::paused:
        setSymbol(QStringLiteral("arrow.down.circle.badge.pause"));
        break;
    case DownloadState::Kind::completed:
        setSymbol(QStringLiteral("checkmark.circle.fill"));
        break;
    }
    // Has to come before the check below, which compares the text on screen with toolTip().
    setToolTip(tooltipText(state));
    // Qt leaves a shown tooltip as it was: put the new text up where the old one is.
    if (showsToolTip && QToolTip::isVisible() && QToolTip::text() != toolTip())
        QToolTip::showText(toolTipPlace, toolTip(), this);
    updateTint();
}

bool DownloadStateButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        // Noted before the base class handles the event and shows the tooltip. The place is kept
        // in global coordinates, as QToolTip::showText expects them.
        showsToolTip = true;
        toolTipPlace = static_cast<QHelpEvent*>(event)->globalPos();
        break;
    // Hide counts as well, since a button can disappear without the pointer leaving it. QToolTip
    // is shared by the whole application, so a flag left set would let applyState put this
    // button's text over another widget's tooltip.
    case QEvent::Leave:
    case QEvent::Hide:
        showsToolTip = false;
        break;
    default:
        break;
    }
    // Every event goes on to the base class; the switch above only observes.
    return SymbolButton::event(event);
}

// Failed and completed keep their colour under the pointer; the hover changes the tint of the
// other states only.
void DownloadStateButton::updateTint()
{
    if (state.isFailed())
        setTint(Colors::systemOrange());
    else if (state.isCompleted())
        setTint(Colors::systemGreen());
    else
        setTint(rowIsHovered ? Colors::selectedMenuItemText() : Colors::secondaryLabel());
}

// Works from its argument alone, so the text for a state can be had without a button. The last
// line of the text, where there is one, names what a click does, and has to agree with what the
// receiver of tapped does for that state.
QString DownloadStateButton::tooltipText(const DownloadState& state)
{
    switch (state.kind()) {
    case DownloadState::Kind::notStarted:
        return QStringLiteral("Download from HuggingFace");
    case DownloadState::Kind::queued:
        return QStringLiteral("Preparing…");
    case DownloadState::Kind::downloading: {
        const QString amounts = bytesOrDash(state.bytesDownloaded()) + QStringLiteral(" / ") +
                                bytesOrDash(state.totalBytes()) + separator + percentText(state.progress()) +
                                QStringLiteral("%");
        // While the connection is lost the note ("retrying in N s") says more than a speed of zero.
        if (!state.message().isEmpty())
            return state.message() + separator + amounts + QStringLiteral("\nClick to pause");
        return amounts + separator + formatSpeed(state.bytesPerSecond()) + QStringLiteral("\nClick to pause");
    }
    case DownloadState::Kind::paused: {
        // The reason is optional: a message "x" gives "Paused: x", an empty one plain "Paused".
        const QString why = state.message().isEmpty() ? QString() : QStringLiteral(": ") + state.message();
        return QStringLiteral("Paused") + why + separator + bytesOrDash(state.bytesDownloaded()) +
               QStringLiteral(" / ") + bytesOrDash(state.totalBytes()) + separator + percentText(state.progress()) +
               QStringLiteral("%\nClick to resume");
    }
    case DownloadState::Kind::failed:
        return QStringLiteral("Failed: ") + state.message() + QStringLiteral("\nClick to retry");
    case DownloadState::Kind::completed:
        return QStringLiteral("Downloaded\nClick to download another quantisation");
    }
    // Reached only by a kind that has no case above.
    return {};
}

// The unit is chosen before rounding: 2 540 000 gives "2.5 MB/s", while 999 999 is still under the
// first limit and gives "1000 KB/s".
QString DownloadStateButton::formatSpeed(double bytesPerSecond)
{
    // QString::number formats in the C locale, so the separator is "." everywhere.
    if (bytesPerSecond >= 1'000'000)
        return QString::number(bytesPerSecond / 1'000'000, 'f', 1) + QStringLiteral(" MB/s");
    if (bytesPerSecond >= 1000)
        return QString::number(bytesPerSecond / 1000, 'f', 0) + QStringLiteral(" KB/s");
    // Cut toward zero, so 0.9 reads "0 B/s".
    return QString::number(static_cast<qint64>(bytesPerSecond)) + QStringLiteral(" B/s");
}
