#include "app/GlobalClickWatcher.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace {

// Buttons 4 to 7 are the wheel's steps (up, down, left, right): scrolling another window is no click.
constexpr std::uint32_t firstWheelButton = 4;
constexpr std::uint32_t lastWheelButton = 7;

template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

}   // namespace

GlobalClickWatcher::GlobalClickWatcher(QObject* parent) : QObject(parent)
{
    if (!watch() && connection) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
}

GlobalClickWatcher::~GlobalClickWatcher()
{
    // Closing the connection ends the server's reports to it.
    if (connection)
        xcb_disconnect(connection);
}

bool GlobalClickWatcher::isClick(const xcb_generic_event_t* event, std::uint8_t xinputOpcode)
{
    if (!event || (event->response_type & 0x7f) != XCB_GE_GENERIC)
        return false;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != xinputOpcode || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
    return press->detail != 0 && (press->detail < firstWheelButton || press->detail > lastWheelButton);
}

bool GlobalClickWatcher::watch()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // The application's own display: the one DISPLAY names, as Qt's own connection uses it.
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return false;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    // Raw events came with XInput 2.0; from 2.1 the server reports them during other clients' grabs too
    // (an open menu of another application).
    const XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr),
        &std::free);
    if (!version || version->major_version < 2)
        return false;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return false;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    xcb_input_xi_select_events(connection, screens.data->root, 1, &selection.head);
    xcb_flush(connection);
    xinputOpcode = extension->major_opcode;

    notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &GlobalClickWatcher::readEvents);
    return true;
}

void GlobalClickWatcher::readEvents()
{
    bool pressed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        pressed = pressed || isClick(event, xinputOpcode);
        std::free(event);
    }
    if (xcb_connection_has_error(connection)) {
        // The display went away: nothing more will come.
        notifier->setEnabled(false);
    }
    // One report for a batch: a press and its neighbours read together are one gesture.
    if (pressed)
        Q_EMIT clicked();
}
