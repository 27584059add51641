// Stations whose broadcaster hands out the stream address on request, served over TLS on loopback (test-ca.sh
// trusts a certificate authority of this run and points the broadcasters' host names at 127.0.0.1): the real
// player follows each shape of answer to sound, sends the Referer a broadcaster expects on every request of the
// stream, asks afresh when a token expires, and says in words why an answer or a certificate is refused.
#include "support/PlayerFixture.h"
#include "support/Rig.h"

#include "player/WMPLib_TLB.h"
#include "support/TestApp.h"

#include <QHostInfo>
#include <QProcess>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;

namespace {

constexpr int statusTimeoutMs = 30000;
constexpr int soundTimeoutMs = 20000;
// How long an address from /expiring lasts.
constexpr int tokenSeconds = 6;

const QStringList kBroadcasterHosts = {QStringLiteral("cfpwwwapi.kbs.co.kr"), QStringLiteral("sminiplay.imbc.com"),
                                       QStringLiteral("mediaapi.imbc.com"), QStringLiteral("apis.sbs.co.kr")};

// tests/rig/endpointserver.py with one of test-ca.sh's certificates; its request log read as it comes.
class EndpointServer {
public:
    ~EndpointServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool start(const QString& certificate)
    {
        const QString tls = qEnvironmentVariable("ORVANE_TEST_TLS_DIR");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        {qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/tests/rig/endpointserver.py"),
                         QStringLiteral("--cert"), tls + u'/' + certificate + QStringLiteral(".pem"),
                         QStringLiteral("--key"), tls + u'/' + certificate + QStringLiteral(".key"),
                         QStringLiteral("--expire"), QString::number(tokenSeconds)});
        QDeadlineTimer deadline(30000);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        m_port = m_process.canReadLine() ? m_process.readLine().trimmed().toInt() : 0;
        return m_port > 0;
    }

    // https://HOST:PORT/path on this server.
    QString url(const QString& host, const QString& path) const
    {
        return QStringLiteral("https://%1:%2%3").arg(host).arg(m_port).arg(path);
    }

    // The requests so far, as "GET /path referer=VALUE peer=PORT".
    QStringList requests()
    {
        while (m_process.canReadLine())
            m_log << QString::fromUtf8(m_process.readLine().trimmed());
        return m_log;
    }
    int count(const QString& pathStart)
    {
        int count = 0;
        for (const QString& line : requests())
            count += line.startsWith(QStringLiteral("GET ") + pathStart) ? 1 : 0;
        return count;
    }

private:
    QProcess m_process;
    int m_port = 0;
    QStringList m_log;
};

} // namespace

class TestEndpoints : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plays_data();
    void plays();
    void refuses_data();
    void refuses();
    void expiredTokenIsAskedAgain();

private:
    PlayerFixture m_player;
    EndpointServer m_server;
    EndpointServer m_expired;
    EndpointServer m_untrusted;
};

void TestEndpoints::initTestCase()
{
    if (!inRig())
        QSKIP("needs the rig (tests/rig/rig.sh)");
    if (qEnvironmentVariableIsEmpty("ORVANE_TEST_TLS_DIR"))
        QSKIP("needs the test certificate authority (tests/rig/test-ca.sh)");
    // Nothing may leave the machine: every broadcaster's name must be loopback here.
    for (const QString& host : kBroadcasterHosts) {
        const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
        QVERIFY2(!addresses.isEmpty(), qPrintable(host));
        for (const QHostAddress& address : addresses)
            QVERIFY2(address.isLoopback(), qPrintable(host + u' ' + address.toString()));
    }
    TWindowsMediaPlayer::setEngineFactory({});
    QVERIFY(m_server.start(QStringLiteral("server")));
    QVERIFY(m_expired.start(QStringLiteral("expired")));
    QVERIFY(m_untrusted.start(QStringLiteral("untrusted")));
}

void TestEndpoints::init()
{
    QVERIFY(m_player.makeAfterSilence());
}

void TestEndpoints::cleanup()
{
    m_player.reset();
}

// Each shape of answer, from a broadcaster's host (asked first, with its headers) or from any other (found to be
// an answer when libmpv can't read it), ends in sound; segments are fetched with the Referer where one is due.
// The playlist, read by the player and by libmpv, and the first segment come over one connection: a distant
// listener pays for its TCP and TLS handshakes once.
void TestEndpoints::plays_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("referer"); // on every playlist and segment request

    QTest::newRow("KBS JSON") << "cfpwwwapi.kbs.co.kr"
                              << "/kbs/channel_code/24"
                              << "https://onair.kbs.co.kr";
    QTest::newRow("MBC radio text") << "sminiplay.imbc.com"
                                    << "/mbc/aacplay.ashx?agent=webapp&channel=mfm"
                                    << "https://onair.imbc.com/";
    // Its server refuses the endpoint, the playlist and the segments without the Referer.
    QTest::newRow("MBC TV JSON") << "mediaapi.imbc.com"
                                 << "/mbctv/OnAirURLUtil?ch=0&type=PC"
                                 << "https://onair.imbc.com/";
    QTest::newRow("SBS text") << "apis.sbs.co.kr"
                              << "/sbs/livestream/powerpc/powerfm?protocol=hls&ssl=Y"
                              << "";
    QTest::newRow("other host, text") << "127.0.0.1"
                                      << "/mbc/aacplay.ashx?channel=sfm"
                                      << "";
    QTest::newRow("other host, JSON") << "127.0.0.1"
                                      << "/kbs/channel_code/25"
                                      << "";
    QTest::newRow("answer naming an answer") << "127.0.0.1"
                                             << "/twostep"
                                             << "";
}

void TestEndpoints::plays()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, referer);

    const int before = m_server.requests().size();
    m_player->setURL(m_server.url(host, path));
    QVERIFY2(m_player.awaitText("Playing", statusTimeoutMs), qPrintable(m_player.status()));
    QVERIFY(waitForSound(soundTimeoutMs));

    const QStringList requests = m_server.requests().mid(before);
    qInfo() << requests;
    const QStringList stream = requests.filter(QStringLiteral("GET /hls/"));
    const qsizetype firstSegment = stream.indexOf(QRegularExpression(QStringLiteral("GET /hls/[^ ]*/seg-.*")));
    QVERIFY(firstSegment > 0);
    for (const QString& line : stream)
        QVERIFY2(line.contains(QStringLiteral(" referer=") + referer + u' '), qPrintable(line));
    const auto peer = [](const QString& line) { return line.section(QStringLiteral(" peer="), 1); };
    for (const QString& line : stream.first(firstSegment + 1))
        QCOMPARE(peer(line), peer(stream.first()));
}

// Each way an answer or a certificate fails ends in words on the status line, with silence.
void TestEndpoints::refuses_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected"); // the status, or its beginning when it ends in "*"
    QTest::addColumn<bool>("reached");     // the server saw a request

    const QString kbs = QStringLiteral("cfpwwwapi.kbs.co.kr");
    const QString other = QStringLiteral("127.0.0.1");
    QTest::newRow("refused with a message")
        << m_server.url(kbs, "/refuse")
        << "Cannot play: The station's server refused (HTTP error 403 Forbidden): Not available in your region" << true;
    // libmpv's words, or ours with the message when its log line comes late and the answer is looked at.
    QTest::newRow("refused, other host") << m_server.url(other, "/refuse")
                                         << "Cannot play: The station's server refused (HTTP error 403 Forbidden)*"
                                         << true;
    QTest::newRow("no stream named") << m_server.url(kbs, "/nostream")
                                     << "Cannot play: The station's server answered but named no stream" << true;
    QTest::newRow("no stream named, other host")
        << m_server.url(other, "/nostream") << "Cannot play: The station's server answered but named no stream" << true;
    QTest::newRow("names /etc/passwd")
        << m_server.url(other, "/passwd")
        << "Cannot play: The station's server named a location that is not on the network" << true;
    QTest::newRow("names itself") << m_server.url(other, "/self?x=1")
                                  << "Cannot play: The station's server answered with its own address" << true;
    QTest::newRow("expired certificate") << m_expired.url(kbs, "/kbs/channel_code/24")
                                         << "Cannot play: The station's certificate is not valid: *" << false;
    QTest::newRow("untrusted certificate") << m_untrusted.url(kbs, "/kbs/channel_code/24")
                                           << "Cannot play: The station's certificate is not valid: *" << false;
    QTest::newRow("expired certificate, other host")
        << m_expired.url(other, "/mbc/aacplay.ashx") << "Cannot play: The station's certificate is not valid: *"
        << false;
    QTest::newRow("untrusted certificate, other host")
        << m_untrusted.url(other, "/mbc/aacplay.ashx") << "Cannot play: The station's certificate is not valid: *"
        << false;
}

void TestEndpoints::refuses()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QFETCH(bool, reached);

    const int before = m_server.requests().size() + m_expired.requests().size() + m_untrusted.requests().size();
    m_player->setURL(location);
    QVERIFY2(m_player.awaitText(expected, statusTimeoutMs), qPrintable(m_player.status()));
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(m_player.status()));
    QVERIFY(waitForSilence(2000));
    const int after = m_server.requests().size() + m_expired.requests().size() + m_untrusted.requests().size();
    // A certificate that is not valid ends the connection before any request is sent over it.
    QCOMPARE(after > before, reached);
}

// The address's token expires while it plays (its playlist and segments answer 403): the reconnect asks the
// endpoint again, not the dead address, and plays on.
void TestEndpoints::expiredTokenIsAskedAgain()
{
    m_player->setURL(m_server.url(QStringLiteral("127.0.0.1"), QStringLiteral("/expiring")));
    QVERIFY2(m_player.awaitText("Playing", statusTimeoutMs), qPrintable(m_player.status()));
    const int asked = m_server.count(QStringLiteral("/expiring"));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Reconnecting), tokenSeconds * 1000 + statusTimeoutMs));
    QVERIFY2(m_player.awaitText("Playing", statusTimeoutMs), qPrintable(m_player.status()));
    QCOMPARE(m_server.count(QStringLiteral("/expiring")), asked + 1);
    QVERIFY(waitForSound(soundTimeoutMs));
}

ORVANE_TEST_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
