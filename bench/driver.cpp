// The program's windows and player as the program builds them, driven over stdin for the benchmark.
//
// Commands (one a line) and replies:
//   load URL           -> "put NS" (CLOCK_MONOTONIC, taken just before the URL is put), then "error TEXT" if the
//                         player refuses it
//   stop               -> "ok"
//   tray               -> hides the main window in the tray, as closing it does; "ok"
//   switch N URL1 URL2 -> N loads, alternately URL1 and URL2, each once the last one plays; then
//                         "switched N FAILED RSS10_KB RSSN_KB" (RSS after the first 10 and after all N)
//   quit
// "ready PID" is printed once the main window is exposed, then "engine NS RSS_KB" once the player reports its
// engine ready (CLOCK_MONOTONIC, and the RSS then), or "engine none" if it does not within 30 s.
#include "app/OrvaneApplication.h"
#include "app/Startup.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "player/WMPLib_TLB.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace orvane;

namespace {

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void reply(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool hasEnded(PlaybackStatus::State state)
{
    using S = PlaybackStatus::State;
    return state == S::Stopped || state == S::Finished || state == S::NothingToPlay || state == S::Failed ||
           state == S::Lost;
}

// Calls back once, when the window is first exposed (mapped and visible on the screen).
class FirstExposure : public QObject {
public:
    FirstExposure(QWindow* window, std::function<void()> exposed)
        : m_exposed(std::move(exposed))
    {
        if (window->isExposed())
            m_exposed();
        else
            window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt marks the window exposed before it delivers the event.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            m_exposed();
        }
        return false;
    }

private:
    std::function<void()> m_exposed;
};

// Loads the next location once the last one plays (or has ended, or has not played within the deadline).
class Switcher : public QObject {
public:
    Switcher(int count, QStringList urls)
        : m_count(count)
        , m_urls(std::move(urls))
    {
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(10000);
        connect(&m_deadline, &QTimer::timeout, this, [this] { done(false); });
        connect(main_form->WMP, &TWindowsMediaPlayer::statusChanged, this, [this](const PlaybackStatus& status) {
            if (status.state == PlaybackStatus::State::Playing)
                done(true);
            else if (hasEnded(status.state))
                done(false);
        });
    }

    void start() { next(); }

private:
    void next()
    {
        m_waiting = true;
        m_deadline.start();
        try {
            main_form->WMP->setURL(m_urls.at(m_done % m_urls.size()));
        } catch (const PlayerError&) {
            // Not played, unless the player's status already said so.
            QTimer::singleShot(0, this, [this] { done(false); });
        }
    }

    void done(bool played)
    {
        if (!m_waiting)
            return; // already counted: a later status of the same load
        m_waiting = false;
        m_deadline.stop();
        if (!played)
            ++m_failed;
        if (++m_done == 10)
            m_rssAfter10 = rssKb();
        if (m_done < m_count) {
            // Not from inside the player's signal: the put would re-enter the session that is emitting.
            QTimer::singleShot(0, this, [this] { next(); });
            return;
        }
        reply(QByteArray("switched ") + QByteArray::number(m_done) + ' ' + QByteArray::number(m_failed) + ' ' +
              QByteArray::number(m_rssAfter10) + ' ' + QByteArray::number(rssKb()));
        deleteLater();
    }

    int m_count;
    QStringList m_urls;
    int m_done = 0;
    int m_failed = 0;
    qint64 m_rssAfter10 = -1;
    bool m_waiting = false;
    QTimer m_deadline;
};

void command(const QByteArray& line)
{
    try {
        if (line.startsWith("load ")) {
            const QString url = QString::fromUtf8(line.mid(5));
            reply("put " + QByteArray::number(monotonicNs()));
            main_form->WMP->setURL(url);
        } else if (line == "stop") {
            main_form->WMP->close();
            reply("ok");
        } else if (line == "tray") {
            main_form->tIcon->HideMainWindow();
            reply(main_form->isVisible() ? "error still shown" : "ok");
        } else if (line.startsWith("switch ")) {
            const QList<QByteArray> words = line.split(' ');
            QStringList urls;
            for (qsizetype i = 2; i < words.size(); ++i)
                urls << QString::fromUtf8(words.at(i));
            if (urls.isEmpty())
                reply("error no locations");
            else
                (new Switcher(words.value(1).toInt(), urls))->start();
        } else if (line == "quit") {
            QCoreApplication::quit();
        } else {
            reply("error unknown command");
        }
    } catch (const PlayerError& error) {
        reply("error " + error.text().toUtf8());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<OrvaneApplication> app = createApplication(argc, argv);
    // Without the program's error box: a driver that cannot start says so by never printing "ready".
    const auto windows = std::make_unique<AppWindows>();

    // "engine" follows "ready" even when the engine were up before the window is exposed.
    bool shown = false;
    QByteArray engine;
    QTimer engineDeadline;
    engineDeadline.setSingleShot(true);
    QObject::connect(&engineDeadline, &QTimer::timeout, [&] {
        engine = "engine none";
        if (shown)
            reply(engine);
    });
    QObject::connect(main_form->WMP, &TWindowsMediaPlayer::engineReady, &engineDeadline, [&] {
        if (!engine.isEmpty())
            return;
        engineDeadline.stop();
        engine = "engine " + QByteArray::number(monotonicNs()) + ' ' + QByteArray::number(rssKb());
        if (shown)
            reply(engine);
    });
    engineDeadline.start(30000);

    main_form->show();
    const FirstExposure exposure(main_form->windowHandle(), [&] {
        shown = true;
        reply("ready " + QByteArray::number(qint64(getpid())));
        if (!engine.isEmpty())
            reply(engine);
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            command(line);
        }
    });

    return app->exec();
}
