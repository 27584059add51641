#pragma once

namespace orvane {

// On a Wayland session Qt would pick its Wayland platform, where a window cannot ask to stay on top and libmpv
// cannot draw into a window of ours. Unless the user chose a platform (QT_QPA_PLATFORM or -platform), this asks
// for X11 through the session's XWayland, falling back to Wayland where there is none. Once Qt is on X11, the
// process (libmpv, and programs it starts) no longer sees WAYLAND_DISPLAY. Call it before the QApplication is
// made.
void preferX11OnWayland(int argc, char** argv);

} // namespace orvane
