#include "Xdotool.h"

#include <QProcess>

namespace orvane::test {

namespace {

// A command with --sync waits for the window manager; the slowest of those ends well within this.
constexpr int deadlineMs = 10000;

} // namespace

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished(deadlineMs);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace orvane::test
