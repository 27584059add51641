// Text from a server shown by widgets that guess rich text: it reads the same and is never rendered as markup.
#include "app/PlainText.h"
#include "support/OpenWatch.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

using namespace orvane;
using orvane::test::OpenWatch;

class TestPlainText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shownAsPlainText_data();
    void shownAsPlainText();

private:
    QTemporaryDir m_dir;
    QString m_canary;
};

void TestPlainText::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_canary = m_dir.filePath(QStringLiteral("canary.png"));
    QVERIFY(QImage(64, 64, QImage::Format_RGB32).save(m_canary));
}

void TestPlainText::shownAsPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unchanged");

    QTest::newRow("plain") << "Playing: Song - Artist" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("a lone <") << "1 < 2 and 3 > 2" << true;
    QTest::newRow("markup after a line break") << "Title\n<b>x</b>" << true;
    QTest::newRow("image") << "<img src=\"CANARY\"> Song" << false;
    QTest::newRow("image later in the line") << "Now: <img src='CANARY'>" << false;
    QTest::newRow("bold") << "<b>News</b>" << false;
    QTest::newRow("entity") << "&lt;b&gt; & more" << false;
    QTest::newRow("doctype") << "<!DOCTYPE html><html><body>x</body></html>" << false;
    QTest::newRow("xml prolog") << "<?xml version=\"1.0\"?><html>x</html>" << false;
    QTest::newRow("leading spaces") << "   <i>x</i>" << false;
    QTest::newRow("hangul") << QString::fromUtf8("<b>서울</b> 방송") << false;
}

// Text that shows as plain text anyway stays as it is; other text no longer looks like markup, reads the same
// once the invisible joiners are left out, and a label that guesses its format draws it exactly as a plain-text
// label draws the original, without opening the file an image names.
void TestPlainText::shownAsPlainText()
{
    QFETCH(QString, text);
    QFETCH(bool, unchanged);
    text.replace(QStringLiteral("CANARY"), m_canary);
    const QString shown = plainTextForDisplay(text);
    const OpenWatch canary(m_canary);

    QCOMPARE(shown == text, unchanged);
    QCOMPARE(Qt::mightBeRichText(text), !unchanged);
    QVERIFY(!Qt::mightBeRichText(shown));
    QCOMPARE(QString(shown).remove(QChar(0x2060)), text);

    QLabel guessing(shown);
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setText(text);
    guessing.adjustSize();
    plain.adjustSize();
    const QImage guessed = guessing.grab().toImage();
    QVERIFY(!canary.seen());
    QCOMPARE(guessing.size(), plain.size());
    QCOMPARE(guessed, plain.grab().toImage());
}

QTEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
