#include "platform/WindowSystem.h"

#include <QGuiApplication>

namespace {

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}   // namespace

namespace WindowSystem {

bool placesWindows()
{
    return !isWayland();
}

bool supportsWindowOpacity()
{
    return !isWayland();
}

}   // namespace WindowSystem
