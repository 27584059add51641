// The program as a user starts it: the Close command's exit code and a start-up that fails.
#include "app/Branding.h"
#include "support/Rig.h"
#include "support/TestApp.h"
#include "support/TrayDesktop.h"
#include "support/Xdotool.h"

#include <QProcess>
#include <QtTest>

using namespace orvane::test;

namespace {

QString binary(const QString& relative)
{
    return qEnvironmentVariable("ORVANE_BINARY_DIR") + u'/' + relative;
}

constexpr int windowTimeoutMs = 20000;

// The X id of the program's window with exactly this name, once it is on the screen; empty if it does not come.
QString waitForWindow(const QProcess& program, const QString& name)
{
    WId window = 0;
    const bool shown = QTest::qWaitFor(
        [&] {
            window = windowNamed(program.processId(), name);
            return window && isViewable(window);
        },
        windowTimeoutMs);
    return shown ? QString::number(window) : QString();
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(inRig(), "runs inside tests/rig/rig.sh"); }
    void closeCommandEndsWithZero();
    void startupFailureShowsApplicationError();
};

void TestProgram::closeCommandEndsWithZero()
{
    QProcess program;
    program.start(binary("orvane"), {});
    QVERIFY(program.waitForStarted());
    const QString window = waitForWindow(program, QString::fromUtf8(orvane::branding::windowTitle));
    QVERIFY(!window.isEmpty());
    // The popup menu over the video surface, then its last item, "Close".
    QVERIFY(xdotool({"mousemove", "--window", window, "120", "100", "click", "3"}));
    QVERIFY(QTest::qWaitFor([&] { return openPopupMenu(program.processId()) != 0; }, windowTimeoutMs));
    QVERIFY(xdotool({"key", "Up", "Return"}));
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestProgram::startupFailureShowsApplicationError()
{
    QProcess program;
    program.start(binary("tests/failing_orvane"), {});
    QVERIFY(program.waitForStarted());
    const QString box = waitForWindow(program, QStringLiteral("Application Error"));
    QVERIFY2(!box.isEmpty(), "no \"Application Error\" box");
    QVERIFY(xdotool({"windowactivate", "--sync", box}));
    QVERIFY(xdotool({"key", "Return"}));
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
}

ORVANE_TEST_MAIN(TestProgram)
#include "tst_program.moc"
