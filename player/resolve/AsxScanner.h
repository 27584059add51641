#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>

// The byte-level reading of ASX text: a tolerant tag scanner and the few text rules the parser needs.
namespace orvane::asx {

// The first bytes of every ASF file: real media served under a playlist's name or type.
extern const QByteArray asfGuid;

bool isSpace(char c);
bool isNameChar(char c);
char lower(char c);
bool equalsNoCase(QByteArrayView a, QByteArrayView b);
bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix);
QByteArrayView skipSpaces(QByteArrayView text);
// UTF-8 without its BOM; UTF-16 with a BOM (Windows editors save "Unicode" that way) turned into UTF-8.
QByteArray toUtf8Text(const QByteArray& body);
// Only the five predefined entities and character references are decoded; anything else, a lone '&' of
// "a.asp?x=1&y=2" or an entity a DTD would define, stays as written.
QByteArray decodeEntities(QByteArrayView raw);

// Where the next occurrence of a byte lies at or after a position. Scanning only moves forward, so remembering
// the last answer per byte keeps every search of the scanner linear in the text, even when quotes never close.
class NextFinder {
public:
    explicit NextFinder(QByteArrayView text)
        : m_text(text)
    {
        m_from.fill(-1);
    }
    qsizetype next(char c, qsizetype from)
    {
        const auto i = static_cast<unsigned char>(c);
        if (m_from[i] >= 0 && m_from[i] <= from && (m_found[i] < 0 || m_found[i] >= from))
            return m_found[i];
        m_from[i] = from;
        m_found[i] = m_text.indexOf(c, from);
        return m_found[i];
    }

private:
    QByteArrayView m_text;
    std::array<qsizetype, 256> m_from{};
    std::array<qsizetype, 256> m_found{};
};

// A forgiving scanner for the tags of XML as real playlists write it: any case, unquoted or unclosed attribute
// values, missing end tags, stray '<' and '&'. Comments, CDATA, processing instructions and declarations (a DTD
// included) are skipped unread; text between tags is never decoded.
class TagScanner {
public:
    explicit TagScanner(const QByteArray& text)
        : m_text(text)
        , m_finder(text)
    {
    }

    bool nextTag()
    {
        const qsizetype n = m_text.size();
        while (m_pos < n) {
            const qsizetype lt = m_finder.next('<', m_pos);
            noteText(lt < 0 ? n : lt);
            if (lt < 0) {
                m_pos = n;
                return false;
            }
            m_pos = lt;
            const QByteArrayView rest = QByteArrayView(m_text).sliced(m_pos);
            if (rest.startsWith("<!--")) {
                skipPast("-->", 4);
            } else if (rest.startsWith("<![CDATA[")) {
                skipPast("]]>", 9);
            } else if (rest.startsWith("<!")) {
                skipDeclaration();
            } else if (rest.startsWith("<?")) {
                skipPast("?>", 2);
            } else if (readTag()) {
                return true;
            }
        }
        return false;
    }

    bool isEndTag() const { return m_endTag; }
    bool nameIs(QByteArrayView name) const { return equalsNoCase(m_name, name); }
    bool hasHref() const { return m_hasHref; }
    QByteArrayView href() const { return m_href; }
    // Whether anything but white space stood outside the tags read so far.
    bool sawText() const { return m_sawText; }

private:
    void noteText(qsizetype end)
    {
        for (qsizetype i = m_pos; !m_sawText && i < end; ++i)
            m_sawText = !isSpace(m_text[i]);
    }

    void skipPast(const char* terminator, qsizetype openerLength)
    {
        const qsizetype end = m_text.indexOf(terminator, m_pos + openerLength);
        m_pos = end < 0 ? m_text.size() : end + qstrlen(terminator);
    }

    // <!DOCTYPE ...>, its internal subset in brackets included: read past, never interpreted.
    void skipDeclaration()
    {
        int depth = 0;
        char quote = 0;
        qsizetype p = m_pos + 2;
        for (; p < m_text.size(); ++p) {
            const char c = m_text[p];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                depth = qMax(0, depth - 1);
            } else if (c == '>' && depth == 0) {
                ++p;
                break;
            }
        }
        m_pos = p;
    }

    // At a '<': reads a start or end tag, or steps over a '<' that starts none.
    bool readTag()
    {
        const qsizetype n = m_text.size();
        qsizetype p = m_pos + 1;
        const bool endTag = p < n && m_text[p] == '/';
        if (endTag)
            ++p;
        const qsizetype nameStart = p;
        while (p < n && isNameChar(m_text[p]))
            ++p;
        if (p == nameStart) {
            m_sawText = true;
            ++m_pos;
            return false;
        }
        m_name = QByteArrayView(m_text).sliced(nameStart, p - nameStart);
        m_endTag = endTag;
        m_hasHref = false;
        m_href = {};
        m_pos = p;
        readAttributes();
        return true;
    }

    // Up to and past the tag's '>', or up to a '<' that begins the next tag when this one never closes.
    void readAttributes()
    {
        const qsizetype n = m_text.size();
        while (m_pos < n) {
            const char c = m_text[m_pos];
            if (c == '>') {
                ++m_pos;
                return;
            }
            if (c == '<')
                return;
            if (!isNameChar(c)) {
                ++m_pos;
                continue;
            }
            const qsizetype nameStart = m_pos;
            while (m_pos < n && isNameChar(m_text[m_pos]))
                ++m_pos;
            const QByteArrayView name = QByteArrayView(m_text).sliced(nameStart, m_pos - nameStart);
            while (m_pos < n && isSpace(m_text[m_pos]))
                ++m_pos;
            QByteArrayView value;
            if (m_pos < n && m_text[m_pos] == '=') {
                ++m_pos;
                while (m_pos < n && isSpace(m_text[m_pos]))
                    ++m_pos;
                value = readValue();
            }
            if (!m_endTag && !m_hasHref && equalsNoCase(name, "href")) {
                m_hasHref = true;
                m_href = value;
            }
        }
    }

    QByteArrayView readValue()
    {
        const qsizetype n = m_text.size();
        const QByteArrayView text(m_text);
        if (m_pos >= n)
            return {};
        const char quote = m_text[m_pos];
        if (quote != '"' && quote != '\'') {
            const qsizetype start = m_pos;
            while (m_pos < n && !isSpace(m_text[m_pos]) && m_text[m_pos] != '>' && m_text[m_pos] != '<')
                ++m_pos;
            return text.sliced(start, m_pos - start);
        }
        const qsizetype start = m_pos + 1;
        const qsizetype close = m_finder.next(quote, start);
        const qsizetype eol = m_finder.next('\n', start);
        const qsizetype lineEnd = eol < 0 ? n : eol;
        if (close >= 0 && close < lineEnd) {
            m_pos = close + 1;
            return text.sliced(start, close - start);
        }
        // The quote does not close on its line: a forgotten quote far likelier than a value over several lines,
        // unless the line gives the tag no end either.
        const qsizetype gt = m_finder.next('>', start);
        if (gt >= 0 && gt < lineEnd) {
            m_pos = gt;
            return text.sliced(start, gt - start);
        }
        if (close >= 0) {
            m_pos = close + 1;
            return text.sliced(start, close - start);
        }
        m_pos = lineEnd;
        return text.sliced(start, lineEnd - start);
    }

    const QByteArray& m_text;
    NextFinder m_finder;
    qsizetype m_pos = 0;
    QByteArrayView m_name;
    bool m_endTag = false;
    bool m_hasHref = false;
    QByteArrayView m_href;
    bool m_sawText = false;
};

} // namespace orvane::asx
