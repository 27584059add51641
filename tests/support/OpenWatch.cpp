/*
 * Opens a non-blocking inotify instance that watches one path for opens and reads; seen() reports
 * whether any event is queued.
 */
#include "support/OpenWatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

namespace orvane::test {

OpenWatch::OpenWatch(const QString& path)
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) < 0) {
        close(m_fd);
        m_fd = -1;
    }
}

OpenWatch::~OpenWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool OpenWatch::seen() const
{
    alignas(inotify_event) char buffer[4096];
    // A non-blocking read returns at once, and any bytes read mean an event is queued.
    return m_fd < 0 || read(m_fd, buffer, sizeof buffer) > 0;
}

} // namespace orvane::test
