#pragma once

#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>

class QSocketNotifier;

// Tells when a pointer button is pressed anywhere on the X11 display, in any application's window,
// without grabbing the pointer or the keyboard: the press still goes where the user aimed it. It asks
// the X server, on a connection of its own, for the XInput 2 raw button presses of the whole screen,
// which are reported to any client that asks, whoever holds a grab. The wheel is not a click.
//
// Watches only under Qt's xcb platform; elsewhere (Wayland, offscreen) and when the server lacks
// XInput 2 it watches nothing. Under XWayland the server reports only presses in X windows. Stops when
// destroyed. Main thread.
class GlobalClickWatcher : public QObject {
    Q_OBJECT

public:
    explicit GlobalClickWatcher(QObject* parent = nullptr);
    ~GlobalClickWatcher() override;

    bool isWatching() const { return connection != nullptr; }

    // Whether an event from the X server is a raw press of a button that clicks, given the major
    // opcode the server gave the XInput extension.
    static bool isClick(const xcb_generic_event_t* event, std::uint8_t xinputOpcode);

Q_SIGNALS:
    // Emitted on the main thread for each press.
    void clicked();

private:
    bool watch();
    void readEvents();

    xcb_connection_t* connection = nullptr;
    std::uint8_t xinputOpcode = 0;
    QSocketNotifier* notifier = nullptr;
};
