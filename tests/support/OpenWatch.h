#pragma once

#include <QString>

namespace orvane::test {

// Tells whether anything in the system opened or read a file after the watch began (inotify).
class OpenWatch {
public:
    explicit OpenWatch(const QString& path);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // True also when the watch could not be set up, so that a test cannot pass by not looking.
    bool seen() const;

private:
    int m_fd;
};

} // namespace orvane::test
