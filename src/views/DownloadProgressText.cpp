/*
 * Builds a status line by collecting parts in display order and joining those that are not empty.
 * Paused and downloading states add parts; other states leave the list empty and so give an empty
 * string, which a caller can test to learn whether there is progress to show.
 */
#include "views/DownloadProgressText.h"

#include "catalogue/ByteFormatter.h"
#include "views/DownloadStateButton.h"

#include <QStringList>

#include <cmath>

namespace {

const QString separator = QStringLiteral(" · ");

// The percentage when the total is known, else the bytes so far (or nothing before the first).
QString amountText(const DownloadState& state)
{
    // Cut, not rounded: 0.999 reads 99%, so 100% waits until progress reaches 1.
    if (state.totalBytes() > 0)
        return QString::number(static_cast<qint64>(state.progress() * 100)) + QLatin1Char('%');
    return state.bytesDownloaded() >= 1 ? byteFormatter(state.bytesDownloaded()) : QString();
}

}   // namespace

QString timeLeftText(double seconds)
{
    // At least 1, so 0.2 s reads "1 s left"; 59.2 s becomes 60 and moves on to "1 min left".
    const qint64 whole = std::max<qint64>(1, static_cast<qint64>(std::ceil(seconds)));
    if (whole < 60)
        return QString::number(whole) + QStringLiteral(" s left");
    // Adding 59 rounds up: 61 s gives 120 / 60 = 2 minutes, and 3601 s gives 61, shown as "1 h 1
    // min left".
    const qint64 minutes = (whole + 59) / 60;
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min left");
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QString::number(hours) + QStringLiteral(" h left");
    return QString::number(hours) + QStringLiteral(" h ") + QString::number(rest) + QStringLiteral(" min left");
}

QString downloadProgressText(const DownloadState& state)
{
    QStringList parts;
    if (state.isPaused()) {
        parts.append(QStringLiteral("Paused"));
        parts.append(amountText(state));
    } else if (state.isDownloading()) {
        parts.append(amountText(state));
        if (!state.message().isEmpty()) {
            parts.append(state.message());
        } else {
            parts.append(DownloadStateButton::formatSpeed(state.bytesPerSecond()));
            const qint64 remaining = state.totalBytes() - state.bytesDownloaded();
            // Without a total the remainder means nothing, and a speed of 0 would divide by zero.
            if (state.totalBytes() > 0 && remaining > 0 && state.bytesPerSecond() > 0)
                parts.append(timeLeftText(double(remaining) / state.bytesPerSecond()));
        }
    }
    // The amount is empty before the first byte of an unknown total; dropping it gives "Paused"
    // with no separator after it.
    parts.removeAll(QString());
    return parts.join(separator);
}
