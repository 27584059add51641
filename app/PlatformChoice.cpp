#include "app/PlatformChoice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGlobal>

#include <cstring>

namespace orvane {

namespace {

// Runs as the application is made, once Qt has chosen its platform. On X11, nothing in the process may take the
// session for Wayland any more: libmpv would otherwise pick its Wayland output and draw the video in a surface of
// its own rather than in our window.
void leaveWaylandToQt()
{
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        qunsetenv("WAYLAND_DISPLAY");
}

} // namespace

void preferX11OnWayland(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
    }
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
    qAddPreRoutine(leaveWaylandToQt);
}

} // namespace orvane
