#pragma once

#include "download/DownloadState.h"
#include "views/SymbolButton.h"

#include <QPoint>
#include <QString>

// The round button at the right end of an explore row. It shows one DownloadState: a symbol (the ring
// of "arrow.down.circle" fills with the progress), a tooltip with sizes, percent, speed and what a click
// does, and a tint that follows the state and the row's hover. A tooltip that is up follows each new
// state. A click reports the state it showed through tapped; the button never changes its state by
// itself. A completed download's button stays enabled: a tap on it offers the repository's other
// choices.
class DownloadStateButton : public SymbolButton {
    Q_OBJECT
public:
    explicit DownloadStateButton(QWidget* parent = nullptr);

    void applyState(const DownloadState& state);
    const DownloadState& currentState() const { return state; }

    // Set by the row while the pointer is over it; call updateTint afterwards.
    bool rowIsHovered = false;
    void updateTint();

    static QString tooltipText(const DownloadState& state);
    // "2.5 MB/s", "1 KB/s", "999 B/s": decimal units, "." as the separator in every locale.
    static QString formatSpeed(double bytesPerSecond);

Q_SIGNALS:
    void tapped(const DownloadState& state);

protected:
    bool event(QEvent* event) override;

private:
    DownloadState state;
    bool showsToolTip = false;   // this button's tooltip is up
    QPoint toolTipPlace;   // where it was asked for
};
