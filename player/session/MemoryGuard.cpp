/*
 * Polls a reader every half second once armed and compares each reading with the base taken at
 * arming; the first reading past the limit stops polling and emits exceeded.
 */
#include "player/session/MemoryGuard.h"

#include <QFile>

#include <unistd.h>

#include <utility>

namespace orvane {

MemoryGuard::MemoryGuard(qint64 growthLimit, Reader reader, QObject* parent)
    : QObject(parent)
    , m_growthLimit(growthLimit)
    , m_reader(std::move(reader))
{
    m_timer.setInterval(checkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &MemoryGuard::check);
}

void MemoryGuard::arm()
{
    if (isArmed())
        return;
    m_base = m_reader();
    if (m_base >= 0)
        m_timer.start();
}

void MemoryGuard::disarm()
{
    m_timer.stop();
}

void MemoryGuard::check()
{
    const qint64 now = m_reader();
    // Base 100 MiB, limit 512 MiB: a reading of 700 MiB has grown 600 and fires; unreadable
    // readings are skipped.
    if (now < 0 || now - m_base <= m_growthLimit)
        return;
    m_timer.stop();
    emit exceeded(now - m_base);
}

// The second field of statm: resident pages.
qint64 MemoryGuard::residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.read(256).split(' ');
    bool ok = false;
    // Fewer than two fields leave ok false, so the result is -1.
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    return ok ? pages * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace orvane
