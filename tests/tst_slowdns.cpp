// A station whose host name resolves slowly or never, against the real player behind a name server of our own
// (tests/rig/test-dns.sh): the next station starts at once all the same, and nothing waits on the old lookup.
#include "support/PlayerFixture.h"
#include "support/Rig.h"
#include "support/StreamRig.h"

#include "player/WMPLib_TLB.h"
#include "support/TestApp.h"

#include <QUuid>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;

namespace {
constexpr int soundTimeoutMs = 20000;
// Generous for a shared machine: an old lookup still holding the next station takes 8 to 10 s.
constexpr int nextStationBoundMs = 6000;
// Past the end of any lookup of the name server's: 8 s for a slow name, two tries of 5 s for one never answered.
constexpr int lookupEndMs = 11000;

// The rig's stream server under another host name.
QString onHost(const QString& host, const QString& path)
{
    QUrl url(httpUrl(path));
    url.setHost(host);
    return url.toString();
}

} // namespace

class TestSlowDns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nextStationPlaysAtOnce_data();
    void nextStationPlaysAtOnce();
    void quickChangesAmongSlowNames();
    void closeWhileNameHangs();
    void cleanupTestCase();

private:
    // How long the player takes from now to play the local station, by a name that resolves at once.
    qint64 msToPlayLocalStation();
    // Once the old lookups have ended, the stations that were left are not opened after all, and the one chosen
    // plays on.
    void playsOnPastOldLookups(const QString& marker);

    PlayerFixture m_player;
};

void TestSlowDns::initTestCase()
{
    if (!inRig())
        QSKIP("needs the rig (tests/rig/rig.sh)");
    if (qEnvironmentVariableIsEmpty("ORVANE_TEST_DNS"))
        QSKIP("needs a name server of its own (tests/rig/test-dns.sh, as root)");
    TWindowsMediaPlayer::setEngineFactory({});
}

void TestSlowDns::init()
{
    QVERIFY(m_player.makeAfterSilence());
}

void TestSlowDns::cleanup()
{
    m_player.reset();
}

qint64 TestSlowDns::msToPlayLocalStation()
{
    QElapsedTimer clock;
    clock.start();
    m_player->setURL(onHost(QStringLiteral("local.test"), QStringLiteral("/radio/live")));
    if (!m_player.await(inState(PlaybackStatus::State::Playing), lookupEndMs + soundTimeoutMs))
        return -1;
    return clock.elapsed();
}

void TestSlowDns::playsOnPastOldLookups(const QString& marker)
{
    GuiWatch watch;
    QTest::qWait(lookupEndMs);
    QVERIFY2(m_player.awaitText("Playing*", 0), qPrintable(m_player.status()));
    QCOMPARE(requestsFor(marker, RequestMatch::Anywhere), 0);
    QVERIFY(watch.answered());
}

void TestSlowDns::nextStationPlaysAtOnce_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");

    QTest::newRow("name never resolves") << "radio.dead.test"
                                         << "/radio/live";
    QTest::newRow("name resolves in 8 s") << "radio.slow.test"
                                          << "/radio/live";
    // Our own fetch of a playlist, rather than libmpv's.
    QTest::newRow("playlist on a name that never resolves") << "list.dead.test"
                                                            << "/asx/lower.asx";
}

void TestSlowDns::nextStationPlaysAtOnce()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    const QString marker = QUuid::createUuid().toString(QUuid::Id128);

    {
        GuiWatch watch;
        m_player->setURL(onHost(host, path + QStringLiteral("?stuck=") + marker));
        // Well into the lookup.
        QTest::qWait(1000);
        const QString opening = m_player.status();
        QVERIFY2(opening == QLatin1String("Connecting...") || opening == QLatin1String("Opening playlist..."),
                 qPrintable(opening));
        const qint64 ms = msToPlayLocalStation();
        qInfo("%s: the next station played after %lld ms", QTest::currentDataTag(), ms);
        QVERIFY2(ms >= 0, qPrintable(m_player.status()));
        QVERIFY2(ms < nextStationBoundMs, qPrintable(QString::number(ms)));
        QVERIFY(watch.answered());
    }
    QVERIFY(waitForSound(soundTimeoutMs));
    playsOnPastOldLookups(marker);
}

// Forty changes among names that resolve slowly or never, then a station whose name resolves at once.
void TestSlowDns::quickChangesAmongSlowNames()
{
    const QString marker = QUuid::createUuid().toString(QUuid::Id128);
    {
        GuiWatch watch;
        for (int change = 0; change < 40; ++change) {
            const QString host = QStringLiteral("s%1.%2.test").arg(change).arg(change % 2 ? "slow" : "dead");
            m_player->setURL(onHost(host, QStringLiteral("/radio/live?quick=%1").arg(marker)));
            QTest::qWait(100);
        }
        const qint64 ms = msToPlayLocalStation();
        qInfo("after 40 quick changes, the next station played after %lld ms", ms);
        QVERIFY2(ms >= 0, qPrintable(m_player.status()));
        QVERIFY2(ms < nextStationBoundMs, qPrintable(QString::number(ms)));
        QVERIFY(watch.answered());
    }
    QVERIFY(waitForSound(soundTimeoutMs));
    playsOnPastOldLookups(marker);
}

// The player goes while its station's name hangs: it does not wait for the lookup.
void TestSlowDns::closeWhileNameHangs()
{
    m_player->setURL(onHost(QStringLiteral("gone.dead.test"), QStringLiteral("/radio/live")));
    QTest::qWait(1000);
    QElapsedTimer clock;
    clock.start();
    m_player.reset();
    qInfo("the player went after %lld ms", clock.elapsed());
    QVERIFY(clock.elapsed() < nextStationBoundMs);
}

// The core left in its lookup ends once the lookup does. A process that ends before that exits as ever, but the
// memory the core still holds would count as leaked in the sanitizer build.
void TestSlowDns::cleanupTestCase()
{
    QTest::qWait(lookupEndMs);
}

ORVANE_TEST_MAIN(TestSlowDns)
#include "tst_slowdns.moc"
