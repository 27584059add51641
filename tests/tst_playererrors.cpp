// The player's result and error rules, its saved state and its start-up failures, with a fault-injecting
// engine in place of libmpv.
#include "support/FaultEngine.h"

#include "player/WMPLib_TLB.h"
#include "support/TestApp.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QtTest>

using namespace orvane;
using Op = FaultEngine::Op;

// Registers Op with Qt's meta-type system so it can serve as a QTest data column and be read back
// with QFETCH in the data-driven tests below.
Q_DECLARE_METATYPE(orvane::FaultEngine::Op)

class TestPlayerErrors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void errorWording_data();
    void errorWording();
    void operationResults_data();
    void operationResults();
    void missingPlayerInterface_data();
    void missingPlayerInterface();
    void settingsFetchedAfresh();
    void savedState();
    void malformedState_data();
    void malformedState();
    void activationFailures_data();
    void activationFailures();
    void contextMenuAtPointer();

private:
    static QByteArray stateBytes();
};

void TestPlayerErrors::initTestCase()
{
    // Installs the fault engine once for the whole class; the tests then reach the engine of the
    // player they just built through FaultEngine::current().
    FaultEngine::install();
}

void TestPlayerErrors::cleanupTestCase()
{
    // Resets the engine factory to an empty one so the fault engine set up in initTestCase does
    // not outlive this test class.
    TWindowsMediaPlayer::setEngineFactory({});
}

// Reads the state resource compiled into the test; an empty array comes back if it can't be
// opened, which savedState catches with its 164-byte size check.
QByteArray TestPlayerErrors::stateBytes()
{
    QFile file(QStringLiteral(":/wmp_state.bin"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The rows show the wording rules. Trailing periods, whitespace and control characters are
// stripped while inner periods stay. A non-blank own description wins over the system text. An
// empty or blank one falls back to the system's words for the code. Unknown codes become "OLE
// error" plus eight upper-case hex digits, zero-padded, so 0x2A gives 0000002A.
void TestPlayerErrors::errorWording_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<HResult>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("own, trailing junk") << "Server not found. \r\n.." << hr::fail << "Server not found";
    QTest::newRow("own, control chars") << QString("Timed out\t\x01") << hr::fail << "Timed out";
    QTest::newRow("own, inner periods kept")
        << "Version 2.0 of a.b failed..." << hr::fail << "Version 2.0 of a.b failed";
    QTest::newRow("own beats system") << "Bad stream" << hr::invalidArg << "Bad stream";
    QTest::newRow("empty own: system") << "" << hr::fail << "Unspecified error";
    QTest::newRow("blank own: system, trimmed") << " .\r\n" << hr::invalidArg << "The parameter is incorrect";
    QTest::newRow("no interface") << "" << hr::noInterface << "Interface not supported";
    QTest::newRow("S_FALSE") << "" << hr::falseResult << "Incorrect function";
    QTest::newRow("unknown code") << "" << HResult(0x8ABCDEF0) << "OLE error 8ABCDEF0";
    QTest::newRow("unknown small code") << "" << HResult(0x2A) << "OLE error 0000002A";
}

void TestPlayerErrors::errorWording()
{
    QFETCH(QString, description);
    QFETCH(HResult, code);
    QFETCH(QString, text);
    QCOMPARE(errorText(description, code), text);
}

// Makes the single player call that drives op; Play uses a location with mixed case and a trailing
// space so operationResults can check it arrives unchanged. Any other op records a test failure.
static void runOperation(TWindowsMediaPlayer& player, Op op)
{
    switch (op) {
    case Op::Play:
        player.setURL(QStringLiteral("MMS://Example.org/live a "));
        break;
    case Op::ReadStatus:
        player.status();
        break;
    case Op::ReadVolume:
        player.settings()->volume();
        break;
    case Op::SetVolume:
        player.settings()->setVolume(30);
        break;
    case Op::Stop:
        player.close();
        break;
    default:
        QFAIL("not an operation of the player");
    }
}

// Two rows per operation, one with the engine succeeding and one with it failing, named for
// example "volume get ok" and "volume get failing".
void TestPlayerErrors::operationResults_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("fails");
    const struct {
        const char* name;
        Op op;
    } ops[] = {
        {"URL", Op::Play},   {"status", Op::ReadStatus}, {"volume get", Op::ReadVolume}, {"volume put", Op::SetVolume},
        {"close", Op::Stop},
    };
    for (const auto& op : ops) {
        QTest::addRow("%s ok", op.name) << op.op << false;
        QTest::addRow("%s failing", op.name) << op.op << true;
    }
}

// A failing engine call ends the operation with the engine's own words, trimmed, as an unspecified failure;
// the location reaches the engine exactly as given.
void TestPlayerErrors::operationResults()
{
    QFETCH(Op, op);
    QFETCH(bool, fails);
    TWindowsMediaPlayer player;
    FaultEngine* engine = FaultEngine::current();
    // The injected message ends in a period and CRLF so the comparison below also checks that the
    // engine's words are trimmed.
    if (fails)
        engine->fail(op, QStringLiteral("Engine says no.\r\n"));

    try {
        runOperation(player, op);
        QVERIFY2(!fails, "the operation should have failed");
    } catch (const PlayerError& error) {
        QVERIFY2(fails, qPrintable(error.text()));
        QCOMPARE(error.text(), QStringLiteral("Engine says no"));
        QCOMPARE(error.code(), hr::fail);
    }
    // Holds for both rows: the engine is called exactly once, so a failure is neither retried nor
    // raised before the call is made.
    QCOMPARE(engine->calls(op), 1);
    if (op == Op::Play)
        QCOMPARE(engine->lastUrl, QStringLiteral("MMS://Example.org/live a "));
}

void TestPlayerErrors::missingPlayerInterface_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("volume get") << Op::ReadVolume;
    QTest::newRow("volume put") << Op::SetVolume;
    QTest::newRow("close") << Op::Stop;
}

// An engine without the full player interface: volume and stop never reach it, and the words are the system's.
void TestPlayerErrors::missingPlayerInterface()
{
    QFETCH(Op, op);
    TWindowsMediaPlayer player;
    FaultEngine* engine = FaultEngine::current();
    // Withdrawn before any operation, so the player itself has to notice the interface is missing.
    engine->playerInterface = false;
    try {
        runOperation(player, op);
        QFAIL("the operation should have failed");
    } catch (const PlayerError& error) {
        QCOMPARE(error.text(), QStringLiteral("Interface not supported"));
        QCOMPARE(error.code(), hr::noInterface);
    }
    // Summing all three counters catches a call that slipped through to any of them, not only the
    // one under test.
    QCOMPARE(engine->calls(Op::ReadVolume) + engine->calls(Op::SetVolume) + engine->calls(Op::Stop), 0);
}

// Two settings() calls give distinct objects that still act on the same engine: a volume written
// through the first reads back through the second, and the engine records exactly one write of 30.
void TestPlayerErrors::settingsFetchedAfresh()
{
    TWindowsMediaPlayer player;
    FaultEngine* engine = FaultEngine::current();
    const auto first = player.settings();
    const auto second = player.settings();
    QVERIFY(first.get() != second.get());
    first->setVolume(30);
    QCOMPARE(second->volume(), 30);
    QCOMPARE(engine->volumesWritten, QList<int>{30});
}

void TestPlayerErrors::savedState()
{
    const QByteArray bytes = stateBytes();
    // The resource must be exactly 164 bytes and parse into 23 values in this order; each value is
    // compared only in the field that matches its type.
    QCOMPARE(bytes.size(), 164);
    const PersistedState state = PersistedState::parse(bytes);

    using Type = PersistedState::Value::Type;
    const QString none = QStringLiteral("none");
    const struct {
        Type type;
        QVariant value;
    } expected[] = {
        {Type::Text, QString()}, {Type::Double, 1.0},     {Type::Int, 0},          {Type::Double, 0.0},
        {Type::Text, QString()}, {Type::Int, 1},          {Type::Bool, true},      {Type::Int, 0},
        {Type::Bool, true},      {Type::Text, QString()}, {Type::Int, 100},        {Type::Bool, false},
        {Type::Text, none},      {Type::Bool, true},      {Type::Bool, false},     {Type::Bool, false},
        {Type::Bool, true},      {Type::Bool, false},     {Type::Text, QString()}, {Type::Text, QString()},
        {Type::Text, QString()}, {Type::Text, QString()}, {Type::Bool, false},
    };
    QCOMPARE(state.values.size(), 23);
    for (int i = 0; i < 23; ++i) {
        const PersistedState::Value& value = state.values.at(i);
        QCOMPARE(value.type, expected[i].type);
        switch (value.type) {
        case Type::Int:
            QCOMPARE(value.intValue, expected[i].value.toInt());
            break;
        case Type::Double:
            QCOMPARE(value.doubleValue, expected[i].value.toDouble());
            break;
        case Type::Bool:
            QCOMPARE(value.boolValue, expected[i].value.toBool());
            break;
        case Type::Text:
            QCOMPARE(value.textValue, expected[i].value.toString());
            break;
        }
    }
    // The named accessors must agree with entries of the table above; the extents are checked
    // apart from the 23 values.
    QCOMPARE(state.uiMode(), none);
    QCOMPARE(state.volume(), 100);
    QCOMPARE(state.mute(), false);
    QCOMPARE(state.autoStart(), true);
    QCOMPARE(state.extentX, 6588);
    QCOMPARE(state.extentY, 5239);

    // The player hands the compiled-in state to its engine when created.
    TWindowsMediaPlayer player;
    // Constructing a player is enough for its engine to receive the saved volume and UI mode.
    QCOMPARE(FaultEngine::current()->appliedVolume, 100);
    QCOMPARE(FaultEngine::current()->appliedUiMode, none);
}

void TestPlayerErrors::malformedState_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = stateBytes();
    // Copies good before replacing, because QByteArray::replace works in place and every row needs
    // the unpatched state; it overwrites with.size() bytes starting at `at`, so the length stays
    // the same.
    auto patched = [&good](int at, const QByteArray& with) { return QByteArray(good).replace(at, with.size(), with); };
    QTest::newRow("empty") << QByteArray();
    // Both one byte too few and one extra trailing zero must be rejected, so the data has to end
    // exactly where the last value ends.
    QTest::newRow("truncated") << good.chopped(1);
    QTest::newRow("extra byte") << good + '\0';
    QTest::newRow("bad header") << patched(1, QByteArray(1, '\x02'));
    QTest::newRow("bad type") << patched(4, QByteArray(1, '\x09'));
    QTest::newRow("odd text count") << patched(6, QByteArray(1, '\x03'));
    QTest::newRow("text count below terminator") << patched(6, QByteArray(1, '\x00'));
    // A huge four-byte count must be checked against the bytes that remain rather than read past
    // the end.
    QTest::newRow("text count past end") << patched(6, QByteArray("\xff\xff\xff\x7f", 4));
    QTest::newRow("text without terminator") << patched(0x62, QByteArray("x", 1));
    QTest::newRow("bool neither 0 nor -1") << patched(0x52, QByteArray(1, '\x01'));
}

void TestPlayerErrors::malformedState()
{
    QFETCH(QByteArray, bytes);
    try {
        PersistedState::parse(bytes);
        QFAIL("a malformed state was accepted");
    } catch (const PlayerError& error) {
        // Whichever check rejects the bytes, the error carries the same activation-failure text.
        QCOMPARE(error.text(), QStringLiteral("OLE control activation failed"));
    }
}

void TestPlayerErrors::activationFailures_data()
{
    QTest::addColumn<int>("failing"); // -1: the engine can't be made at all
    QTest::addColumn<QString>("text");
    QTest::newRow("no engine") << -1 << "OLE control activation failed";
    QTest::newRow("state refused") << int(Op::ApplyState) << "OLE control activation failed";
    QTest::newRow("no surface") << int(Op::CreateSurface) << "Could not obtain OLE control window handle";
}

void TestPlayerErrors::activationFailures()
{
    QFETCH(int, failing);
    QFETCH(QString, text);
    // The factory captures failing by value, so the player built below gets an engine that is
    // missing, or fails at the step the row names.
    TWindowsMediaPlayer::setEngineFactory([failing]() -> std::unique_ptr<PlayerEngine> {
        if (failing < 0)
            return nullptr;
        auto engine = std::make_unique<FaultEngine>();
        engine->fail(Op(failing), QStringLiteral("ignored"));
        return engine;
    });
    // Reinstates the normal fault engine when the test leaves, even through a failed QCOMPARE, so
    // the broken factory can't reach later tests.
    auto restore = qScopeGuard([] { FaultEngine::install(); });
    TWindowsMediaPlayer player;
    // A failed activation does not throw from the constructor; the player keeps the error text and
    // reports it here.
    QCOMPARE(player.activationError(), text);
    // What is left of it fails every operation with the same words.
    try {
        player.setURL(QStringLiteral("http://example.org/"));
        QFAIL("an unmade player took a location");
    } catch (const PlayerError& error) {
        QCOMPARE(error.text(), text);
    }
}

// A right-click on the video surface opens the popup menu where the pointer is.
void TestPlayerErrors::contextMenuAtPointer()
{
    QWidget window;
    // Parented to window, which owns and deletes it at the end of the test.
    auto* player = new TWindowsMediaPlayer(&window);
    window.resize(249, 198);
    player->resize(window.size());
    QMenu menu;
    menu.addAction(QStringLiteral("Close"));
    player->setPopupMenu(&menu);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Takes the player's first widget child as the video surface; it must cover the player
    // exactly.
    QWidget* surface = player->findChild<QWidget*>();
    QVERIFY(surface);
    QCOMPARE(surface->geometry(), player->rect());
    const QPoint local(40, 30);
    const QPoint global = surface->mapToGlobal(local);
    // The event carries both the surface-local point and its global equivalent, and the menu must
    // open at the global one.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, global);
    QApplication::sendEvent(surface, &event);
    // Polls, since the menu may become visible only after the event loop runs.
    QTRY_VERIFY(menu.isVisible());
    QCOMPARE(menu.pos(), global);
    menu.close();
}

ORVANE_TEST_MAIN(TestPlayerErrors)
#include "tst_playererrors.moc"
