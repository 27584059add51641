#pragma once

// Reading what the X server holds, on the tests' own connection: window properties and atoms.

#include <QByteArray>
#include <QList>

typedef struct _XDisplay Display;

namespace orvane::test::x11 {

// The connection, opened once and kept: these are few and cheap round trips. Null without an X server.
Display* display();
unsigned long atom(const char* name);
unsigned long rootWindow();

// Windows come and go while a test looks: while one of these lives, X errors (about vanished windows) are ignored.
class IgnoreErrors {
public:
    IgnoreErrors();
    ~IgnoreErrors();
    IgnoreErrors(const IgnoreErrors&) = delete;
    IgnoreErrors& operator=(const IgnoreErrors&) = delete;

private:
    int (*m_previous)(Display*, void*);
};

// A window property's bytes (32-bit items come as longs, as Xlib hands them over), its format (0 when the
// property is absent) and item count. Empty on error, e.g. for a window that no longer exists.
QByteArray property(unsigned long window, unsigned long name, unsigned long type, int* format = nullptr,
                    unsigned long* items = nullptr);
// A property of 32-bit items; empty when absent or of another format.
QList<unsigned long> cardinals(unsigned long window, const char* name, unsigned long type);

} // namespace orvane::test::x11
