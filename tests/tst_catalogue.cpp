// The built-in catalogue, the splitting rule and how a list row is drawn.
#include "support/FaultEngine.h"
#include "support/TestApp.h"

#include "app/Startup.h"
#include "control/ChannelCatalogue.h"
#include "control/Unit2.h"
#include "player/WMPLib_TLB.h"
#include "player/resolve/StationHeaders.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <QTextLayout>

using namespace orvane;

// Each `_data` slot fills a table with QTest::addColumn and newRow, and QtTest runs the slot of
// the same name once per row, reading the row back with QFETCH or QTEST.
class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void builtInLists();
    void splitting_data();
    void splitting();
    void listFileKeepsLinesWhole();
    void namesHaveAllGlyphs();
    void rowDrawing_data();
    void rowDrawing();
};

void TestCatalogue::builtInLists()
{
    const ChannelCatalogue catalogue = ChannelCatalogue::builtIn();
    // One expected list: a pointer to the catalogue's own list, so the lines are read in place,
    // with its length and the names on its first and last lines.
    struct Expected {
        const QStringList* lines;
        int count;
        QString top;
        QString bottom;
    };
    // The three lengths add up to 60 + 49 + 7 = 116 lines, the figure the name count is checked
    // against below.
    const Expected lists[] = {
        {&catalogue.tv(), 60, QStringLiteral("서울 MBC"), QStringLiteral("UW TV방송")},
        {&catalogue.radio(), 49, QStringLiteral("MBC FM4U"), QStringLiteral("연변조선말 FM 라디오")},
        {&catalogue.internet(), 7, QStringLiteral("퍼니엠"), QStringLiteral("사랑의가로등 음악방송")},
    };
    QSet<QString> names;
    int withLocation = 0;
    for (const Expected& list : lists) {
        QCOMPARE(list.lines->size(), list.count);
        QCOMPARE(ChannelEntry(list.lines->front()).name(), list.top);
        QCOMPARE(ChannelEntry(list.lines->back()).name(), list.bottom);
        for (const QString& line : *list.lines) {
            const ChannelEntry entry(line);
            // Sizes are counted in QString units, UTF-16 code units, so a Hangul syllable counts
            // as one.
            QVERIFY2(entry.name().size() >= 3 && entry.name().size() <= 14, qPrintable(line));
            names.insert(entry.name());
            // A line with no location is still counted among the names but is not checked as a
            // stream; 61 of the 116 lines have one.
            if (entry.location().isEmpty())
                continue;
            ++withLocation;
            // What is not a stream by its name is a broadcaster's endpoint, which the player must know to ask.
            const QUrl url(entry.location());
            // Only the URL path is tested, so a suffix that appears in the query string does not
            // count as a stream.
            const bool stream =
                url.path().endsWith(QLatin1String(".m3u8")) || url.path().endsWith(QLatin1String(".mp3"));
            QVERIFY2(stream || isKnownEndpoint(entry.location()), qPrintable(line));
        }
    }
    // 116 distinct names for 116 lines means a name repeated within one list or across two makes
    // this fail.
    QCOMPARE(names.size(), 116);
    QCOMPARE(withLocation, 61);
}

void TestCatalogue::splitting_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("played");

    // Columns: the raw line, the parsed name and location, the text the list shows, and what is
    // handed to the player.
    QTest::newRow("name and location") << "KBS 1TV=mms://a/b"
                                       << "KBS 1TV"
                                       << "mms://a/b"
                                       << "KBS 1TV"
                                       << "mms://a/b";
    QTest::newRow("no separator") << "서울 MBC mms://a/b"
                                  << ""
                                  << ""
                                  << "서울 MBC mms://a/b"
                                  << "";
    // With an empty name the location is still parsed, but the list shows the whole line and
    // nothing is played: a location plays only when the line also has a name.
    QTest::newRow("leading separator") << "=mms://a/b"
                                       << ""
                                       << "mms://a/b"
                                       << "=mms://a/b"
                                       << "";
    QTest::newRow("separator last") << "국회방송="
                                    << "국회방송"
                                    << ""
                                    << "국회방송"
                                    << "";
    // The split is at the first '=' alone, so the '=' characters in the query stay in the
    // location.
    QTest::newRow("several separators") << "MBN=http://h/x.php?a=&b=1&c=&d=123456789"
                                        << "MBN"
                                        << "http://h/x.php?a=&b=1&c=&d=123456789"
                                        << "MBN"
                                        << "http://h/x.php?a=&b=1&c=&d=123456789";
    QTest::newRow("token ending in ==") << "MBC FM=mms://h/fm?AbC dE==x"
                                        << "MBC FM"
                                        << "mms://h/fm?AbC dE==x"
                                        << "MBC FM"
                                        << "mms://h/fm?AbC dE==x";
    // Neither side is trimmed; the spaces beside the separator stay in the name and the location.
    QTest::newRow("spaces beside separator") << "SBS FM = mms://h/a"
                                             << "SBS FM "
                                             << " mms://h/a"
                                             << "SBS FM "
                                             << " mms://h/a";
    // Only ASCII '=' separates; U+FF1D is an ordinary character, so this line counts as having no
    // separator.
    QTest::newRow("full-width equals") << "A＝mms://h/a"
                                       << ""
                                       << ""
                                       << "A＝mms://h/a"
                                       << "";
    QTest::newRow("full-width before separator") << "A＝B=mms://h/a"
                                                 << "A＝B"
                                                 << "mms://h/a"
                                                 << "A＝B"
                                                 << "mms://h/a";
    QTest::newRow("trailing space") << "SBS파워 FM라디오=mms://h/p?t.k+n "
                                    << "SBS파워 FM라디오"
                                    << "mms://h/p?t.k+n "
                                    << "SBS파워 FM라디오"
                                    << "mms://h/p?t.k+n ";
    QTest::newRow("inner space") << "SCC TV=mms://h/scc tv"
                                 << "SCC TV"
                                 << "mms://h/scc tv"
                                 << "SCC TV"
                                 << "mms://h/scc tv";
    // Character entities are kept as written, not decoded.
    QTest::newRow("character entity") << "사랑선교 라디오=http://1.2.3.4:80/p?1.2.3&amp;x=y.asf"
                                      << "사랑선교 라디오"
                                      << "http://1.2.3.4:80/p?1.2.3&amp;x=y.asf"
                                      << "사랑선교 라디오"
                                      << "http://1.2.3.4:80/p?1.2.3&amp;x=y.asf";
    QTest::newRow("upper-case scheme") << "CTS 기독교방송=MMS://h/cts"
                                       << "CTS 기독교방송"
                                       << "MMS://h/cts"
                                       << "CTS 기독교방송"
                                       << "MMS://h/cts";
    QTest::newRow("empty line") << ""
                                << ""
                                << ""
                                << ""
                                << "";
}

void TestCatalogue::splitting()
{
    QFETCH(QString, line);
    const ChannelEntry entry(line);
    // QTEST compares the value with the current row's column of that name.
    QTEST(entry.name(), "name");
    QTEST(entry.location(), "location");
    QTEST(entry.displayText(), "shown");
    QTEST(entry.playLocation(), "played");
}

void TestCatalogue::listFileKeepsLinesWhole()
{
    // The file ends in "\n\n": the final newline ends the empty fourth line and adds no fifth one,
    // and the trailing space on the first line is kept.
    const QByteArray file = QStringLiteral("가=mms://h/a \n=b\nc\n\n").toUtf8();
    QCOMPARE(ChannelCatalogue::parseLines(file), (QStringList{"가=mms://h/a ", "=b", "c", ""}));
}

// Every name lays out in the lists' font, Hangul included, with no missing glyph.
void TestCatalogue::namesHaveAllGlyphs()
{
    Tcontrol_form form;
    const ChannelCatalogue catalogue = ChannelCatalogue::builtIn();
    for (const QListWidget* list : {form.tvList, form.radioList, form.internetList}) {
        const QFont font = list->font();
        QCOMPARE(font.family(), QStringLiteral("Tahoma"));
        const QFontMetrics metrics(font);
        for (int row = 0; row < list->count(); ++row) {
            const QString name = list->item(row)->text();
            // This checks the list's own font, Tahoma, so each character, Hangul included, must be
            // in that font itself.
            for (char32_t ch : name.toUcs4())
                QVERIFY2(metrics.inFontUcs4(ch), qPrintable(name));
            QTextLayout layout(name, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            // After layout, glyph index 0 in a run is a font's missing-glyph glyph; the message
            // names the run's font, which may be a fallback chosen during layout.
            for (const QGlyphRun& run : layout.glyphRuns())
                QVERIFY2(!run.glyphIndexes().contains(0), qPrintable(name + " in " + run.rawFont().familyName()));
        }
    }
}

void TestCatalogue::rowDrawing_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("shown");

    QTest::newRow("name only") << "KBS 1TV=mms://a/b" << false << "KBS 1TV";
    QTest::newRow("Hangul name") << "서울 MBC=http://h/x" << false << "서울 MBC";
    QTest::newRow("selected") << "KBS 2TV=mms://a/c" << true << "KBS 2TV";
    // Without a separator the row shows the whole line, location and all.
    QTest::newRow("no separator") << "국회방송 mms://h/a" << false << "국회방송 mms://h/a";
    QTest::newRow("leading separator") << "=mms://h/a" << false << "=mms://h/a";
    // The text is wider than the 16-pixel-high row is long; both images are cut at the row's right
    // edge.
    QTest::newRow("wider than the row") << "아주 긴 이름 아주 긴 이름 아주 긴 이름=x" << false
                                        << "아주 긴 이름 아주 긴 이름 아주 긴 이름";
}

// A row is the fill colour with the shown text at 2 right and 1 down, cut at the row's edge; compared pixel for
// pixel with that text painted by hand.
void TestCatalogue::rowDrawing()
{
    QFETCH(QString, line);
    QFETCH(bool, selected);
    QFETCH(QString, shown);

    // Showing the panel reads the player's volume.
    FaultEngine::install();
    const AppWindows windows;
    Tcontrol_form& form = *windows.control();
    QListWidget* list = form.tvList;
    // "Above=x" takes row 0, so the line under test is row 1 and not the first row of the list;
    // the radio and internet lists are empty.
    form.loadCatalogue(ChannelCatalogue({QStringLiteral("Above=x"), line}, {}, {}));
    if (selected)
        list->setCurrentRow(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The hand-painted image has no focus mark, so a focus indication on the row would make the
    // comparison fail.
    list->clearFocus();

    const QRect row = list->visualItemRect(list->item(1));
    // The expected image assumes a row 16 pixels high that spans the viewport from x 0.
    QCOMPARE(row.height(), 16);
    QCOMPARE(row.left(), 0);
    QCOMPARE(row.width(), list->viewport()->width());
    // Converted to RGB32 so that the format matches the expected image for QCOMPARE.
    const QImage actual = list->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);

    const QPalette& palette = list->palette();
    QImage expected(actual.size(), QImage::Format_RGB32);
    // With the same device pixel ratio, the painter below works in the same logical pixels as the
    // grab.
    expected.setDevicePixelRatio(actual.devicePixelRatio());
    expected.fill(palette.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base));
    {
        QPainter painter(&expected);
        painter.setFont(list->font());
        painter.setPen(palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
        // The baseline is one pixel below the ascent, so the text's top lies 1 down: with an
        // ascent of 13 the baseline is at y 14.
        painter.drawText(2, 1 + painter.fontMetrics().ascent(), shown);
    }
    // Reset before the comparison, because a failing QCOMPARE returns from the slot and would skip
    // a reset placed after it.
    TWindowsMediaPlayer::setEngineFactory({});
    QCOMPARE(actual, expected);
}

ORVANE_TEST_MAIN(TestCatalogue)

#include "tst_catalogue.moc"
