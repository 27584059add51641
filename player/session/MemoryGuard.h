#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace orvane {

// Watches how far the program's resident memory grows while a stream is open. A stream can make the demuxers
// hold without bound what its server sends (a live playlist that grows on every reload, say), and no option of
// theirs caps that: the one bound left is the program's own size.
class MemoryGuard : public QObject {
    Q_OBJECT
public:
    // Resident bytes of the program now; below 0 when that cannot be read.
    using Reader = std::function<qint64()>;

    // What a stream may add to the program, beyond what it held when the stream was opened. A playing station
    // needs a few tens of MiB (libmpv's caches are capped at a few MiB), so this is far beyond any of them.
    static constexpr qint64 defaultGrowthLimit = qint64(512) << 20;
    static constexpr int checkIntervalMs = 500;

    explicit MemoryGuard(qint64 growthLimit = defaultGrowthLimit, Reader reader = residentBytes,
                         QObject* parent = nullptr);

    // Starts watching, with the memory held now as the base; a second call keeps the first base.
    void arm();
    void disarm();
    bool isArmed() const { return m_timer.isActive(); }
    qint64 growthLimit() const { return m_growthLimit; }

    static qint64 residentBytes();

signals:
    // Once per arming: the program grew past the limit. grown is how far, in bytes.
    void exceeded(qint64 grown);

private:
    void check();

    qint64 m_growthLimit;
    Reader m_reader;
    qint64 m_base = -1;
    QTimer m_timer;
};

} // namespace orvane
