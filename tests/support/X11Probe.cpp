/*
 * Reads X server state for tests over one shared Xlib connection, and every function here gives an
 * empty or zero result when that connection is null. property() fetches a property's raw bytes
 * while an IgnoreErrors guard is alive, so a window that vanishes during the read yields an empty
 * result instead of reaching the previous error handler. cardinals() then turns a format-32 result
 * into a list of longs.
 */
#include "X11Probe.h"

#include <X11/Xlib.h>

namespace orvane::test::x11 {

namespace {

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

using ErrorHandler = int (*)(Display*, void*);

} // namespace

Display* display()
{
    // The static local is initialised on the first call only; if no server answers then, it stays
    // null for the rest of the run.
    static Display* connection = XOpenDisplay(nullptr);
    return connection;
}

unsigned long atom(const char* name)
{
    return display() ? XInternAtom(display(), name, False) : 0;
}

unsigned long rootWindow()
{
    return display() ? DefaultRootWindow(display()) : 0;
}

IgnoreErrors::IgnoreErrors()
    : m_previous(reinterpret_cast<ErrorHandler>(XSetErrorHandler(ignoreError)))
{
}

IgnoreErrors::~IgnoreErrors()
{
    // XSync makes the server answer every request sent so far, so their errors reach the ignoring
    // handler before the previous one is put back.
    if (display())
        XSync(display(), False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous));
}

QByteArray property(unsigned long window, unsigned long name, unsigned long type, int* format, unsigned long* items)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    QByteArray bytes;
    if (display() && window) {
        const IgnoreErrors guard;
        if (XGetWindowProperty(display(), window, name, 0, 4096, False, type, &actualType, &actualFormat, &count,
                               &remaining, &data) == Success &&
            data) {
            // Format-32 items arrive as C longs, so on a 64-bit build three items take 24 bytes,
            // not 12.
            const int unit = actualFormat == 32 ? int(sizeof(long)) : actualFormat / 8;
            bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count) * unit);
        }
    }
    if (data)
        XFree(data);
    if (format)
        *format = actualFormat;
    if (items)
        *items = count;
    return bytes;
}

QList<unsigned long> cardinals(unsigned long window, const char* name, unsigned long type)
{
    int format = 0;
    unsigned long count = 0;
    const QByteArray bytes = property(window, atom(name), type, &format, &count);
    if (format != 32)
        return {};
    const auto* items = reinterpret_cast<const unsigned long*>(bytes.constData());
    return QList<unsigned long>(items, items + count);
}

} // namespace orvane::test::x11
