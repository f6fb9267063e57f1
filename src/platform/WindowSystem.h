#pragma once

// What the windowing platform the application runs on allows.
//
// On the wayland platform a client cannot place its windows: a parentless popup becomes an ordinary
// window that the compositor places (tiled, centred or in a corner), and window opacity is not
// supported. Elsewhere (X11) a window goes where it is moved.
namespace WindowSystem {

bool placesWindows();
bool supportsWindowOpacity();

}   // namespace WindowSystem
