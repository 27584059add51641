// The application shell's rules that need no desktop: the error box and edge snapping.
#include "app/Branding.h"
#include "app/Handlers.h"
#include "app/OrvaneApplication.h"
#include "platform/X11Desktop.h"
#include "player/WMPLib_TLB.h"
#include "support/BoxWatcher.h"
#include "support/TestApp.h"

#include <QMessageBox>
#include <QSlider>
#include <QtTest>

using namespace orvane;

class TestAppShell : public QObject {
    Q_OBJECT
private slots:
    void boxText_data();
    void boxText();
    void handlerFailureShowsOneBox();
    void nestedHandlerFailure_data();
    void nestedHandlerFailure();
    void snapping_data();
    void snapping();
};

void TestAppShell::boxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Connection refused"
                           << "Connection refused.";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ends in period") << "Done."
                                    << "Done.";
    QTest::newRow("ends below period") << "Done,"
                                       << "Done,";
    QTest::newRow("ends in space") << "Trailing "
                                   << "Trailing ";
    QTest::newRow("ends in slash") << "a/"
                                   << "a/.";
    QTest::newRow("hangul") << QString::fromUtf8("재생 실패") << QString::fromUtf8("재생 실패.");
}

void TestAppShell::boxText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(OrvaneApplication::boxText(text), shown);
}

// A failing handler shows the box captioned with the application title; a second failure while the box
// is open is dropped instead of stacking another box, and the loop goes on afterwards.
void TestAppShell::handlerFailureShowsOneBox()
{
    int boxes = 0;
    bool critical = false;
    bool plain = false;
    test::BoxWatcher watcher([&](QMessageBox* box) {
        critical = box->icon() == QMessageBox::Critical && box->standardButtons() == QMessageBox::Ok;
        // Its words may come from a station's server: shown as they are, never as markup.
        plain = box->textFormat() == Qt::PlainText;
        // A second failure while this box is open must not open another one.
        Handlers::runHandler([] { throw PlayerError(QStringLiteral("Second"), hr::fail); });
        boxes = test::BoxWatcher::openBoxes();
        return true;
    });
    Handlers::runHandler([] { throw PlayerError(QStringLiteral("Cannot play"), hr::fail); });
    QCOMPARE(watcher.texts, QStringList{branding::applicationTitle + QStringLiteral(": Cannot play.")});
    QVERIFY(critical);
    QVERIFY(plain);
    QCOMPARE(boxes, 1);
}

void TestAppShell::nestedHandlerFailure_data()
{
    QTest::addColumn<bool>("nested");
    QTest::addColumn<QList<int>>("failingValues");
    QTest::addColumn<bool>("outerFinished");
    QTest::addColumn<QStringList>("boxes");

    const auto box = [](int value) {
        return QString::fromUtf8(branding::applicationTitle) + QStringLiteral(": Inner %1.").arg(value);
    };
    QTest::newRow("nested, inner fails") << true << QList<int>{1} << false << QStringList{box(1)};
    QTest::newRow("nested, first failure wins") << true << QList<int>{1, 2} << false << QStringList{box(1)};
    QTest::newRow("nested, inner succeeds") << true << QList<int>{} << true << QStringList{};
    QTest::newRow("not nested: the inner box at once") << false << QList<int>{2} << true << QStringList{box(2)};
}

// A handler moves a slider whose change handler fails. Called through callNested, the failure comes back out of
// the signal and ends the outer handler too, with one box; called plainly, the inner handler shows its own box
// and the outer one goes on.
void TestAppShell::nestedHandlerFailure()
{
    QFETCH(bool, nested);
    QFETCH(QList<int>, failingValues);
    QSlider slider;
    connect(&slider, &QSlider::valueChanged, this, [&](int value) {
        Handlers::runHandler([&] {
            if (failingValues.contains(value))
                throw PlayerError(QStringLiteral("Inner %1").arg(value), hr::fail);
        });
    });
    test::BoxWatcher watcher;
    bool outerFinished = false;
    Handlers::runHandler([&] {
        const auto move = [&] {
            slider.setValue(1);
            slider.setValue(2);
        };
        if (nested)
            Handlers::callNested(move);
        else
            move();
        outerFinished = true;
    });
    QTEST(outerFinished, "outerFinished");
    QTEST(watcher.texts, "boxes");
}

void TestAppShell::snapping_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QPoint>("expected");
    // Work area 0,0 1024x742; the frame is 259x229.
    QTest::newRow("19 from left snaps") << QRect(19, 300, 259, 229) << QPoint(0, 300);
    QTest::newRow("20 from left stays") << QRect(20, 300, 259, 229) << QPoint(20, 300);
    QTest::newRow("beyond left snaps") << QRect(-10, 300, 259, 229) << QPoint(0, 300);
    QTest::newRow("19 from top snaps") << QRect(300, 19, 259, 229) << QPoint(300, 0);
    QTest::newRow("19 from right snaps") << QRect(1024 - 259 - 19, 300, 259, 229) << QPoint(1024 - 259, 300);
    QTest::newRow("20 from right stays") << QRect(1024 - 259 - 20, 300, 259, 229) << QPoint(1024 - 259 - 20, 300);
    QTest::newRow("19 from bottom snaps") << QRect(300, 742 - 229 - 19, 259, 229) << QPoint(300, 742 - 229);
    QTest::newRow("corner") << QRect(5, 742 - 229 - 5, 259, 229) << QPoint(0, 742 - 229);
    QTest::newRow("middle stays") << QRect(400, 300, 259, 229) << QPoint(400, 300);
    // When both sides of a dimension qualify, right and bottom win.
    QTest::newRow("right wins over left") << QRect(10, 300, 1020, 229) << QPoint(4, 300);
    QTest::newRow("bottom wins over top") << QRect(300, 10, 259, 740) << QPoint(300, 2);
}

void TestAppShell::snapping()
{
    QFETCH(QRect, frame);
    QFETCH(QPoint, expected);
    QCOMPARE(snappedPosition(frame, QRect(0, 0, 1024, 742), 20), expected);
}

ORVANE_TEST_MAIN(TestAppShell)

#include "tst_appshell.moc"
