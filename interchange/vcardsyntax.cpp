#include "interchange/vcardsyntax.h"

#include "core/textcodec.h"
#include "interchange/importfile.h"
#include "interchange/text.h"

#include <QBuffer>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace interchange::vcard {
namespace {

// A line may name any number of parameters, but no real card has more than a handful; beyond this
// they are read past and dropped, so that a hostile line cannot make the reader hold millions.
constexpr std::size_t MaxParameters = 1000;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// The lines of the input, one looked at ahead: the line looked at is copied out of the input's
// buffer, which reading on moves.
class PhysicalLines {
public:
    PhysicalLines(QIODevice& device, qsizetype maxLine) : m_source(device, maxLine) {
        // UTF-16 is read as UTF-8; a UTF-8 mark says nothing the reader needs.
        m_source.takeByteOrderMark();
    }

    // The next line without its line break, not taken; false at the end. `cut`: only its start is
    // there, it was longer than the source holds.
    bool peek(QByteArrayView& line, bool& cut) {
        if (!m_peeked) {
            m_peeked = true;
            QByteArrayView view, lineBreak;
            m_hasNext = m_source.next(view, lineBreak, m_cut);
            if (m_hasNext) {
                m_next.assign(view.data(), std::size_t(view.size()));
                m_nextBareCr = lineBreak == "\r";
            }
        }
        line = QByteArrayView(m_next.data(), qsizetype(m_next.size()));
        cut = m_cut;
        return m_hasNext;
    }

    // Takes the next line into `into` (whose old text goes).
    bool take(std::string& into, bool& cut) {
        QByteArrayView line;
        if (!peek(line, cut))
            return false;
        into.swap(m_next);
        drop();
        return true;
    }

    // Takes the next line, already looked at.
    void drop() {
        m_peeked = false;
        m_takenBareCr = m_nextBareCr;
    }

    // The line last taken ended with a CR alone, not CR LF or LF.
    bool takenEndsWithBareCr() const { return m_takenBareCr; }

    // The number of the line last taken, from 1.
    int number() const { return m_source.number() - (m_peeked && m_hasNext ? 1 : 0); }
    qsizetype maxLine() const { return m_source.maxLine(); }
    const QString& error() const { return m_source.error(); }

private:
    LineSource m_source;
    bool m_peeked = false;
    bool m_hasNext = false;
    bool m_cut = false;
    bool m_nextBareCr = false;
    bool m_takenBareCr = false;
    std::string m_next;
};

// A property's start: a name (letters, digits and '-', after a group and a dot), then parameters or
// none, then a colon. A line that does not start so after a CR alone is the rest of a value that
// held a CR.
bool startsProperty(QByteArrayView line) {
    auto isNameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    qsizetype i = 0;
    while (i < line.size() && isNameChar(line[i]))
        ++i;
    if (i > 0 && i < line.size() && line[i] == '.') {
        const qsizetype group = ++i;
        while (i < line.size() && isNameChar(line[i]))
            ++i;
        if (i == group)
            return false;
    }
    if (i == 0 || i == line.size() || (line[i] != ':' && line[i] != ';'))
        return false;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return true;
    }
    return false;
}

bool isCardEdge(QByteArrayView line) {
    line = trimBlanks(line);
    return sameWord(line, "END:VCARD") || sameWord(line, "BEGIN:VCARD");
}

// What a parameter without a name stands for in 2.1 (TEL;CELL;ENCODING=... or NOTE;QUOTED-PRINTABLE).
QByteArrayView bareParameterName(QByteArrayView word) {
    for (const char* encoding : {"QUOTED-PRINTABLE", "BASE64", "7BIT", "8BIT"}) {
        if (sameWord(word, encoding))
            return "ENCODING";
    }
    for (const char* location : {"INLINE", "URL", "CONTENT-ID", "CID"}) {
        if (sameWord(word, location))
            return "VALUE";
    }
    return "TYPE";
}

enum class Encoding { None, QuotedPrintable, Base64 };

// Encoding named in a line's parameters, read from its start up to headerEnd; only what decides
// how the line continues on the next one.
Encoding sniffEncoding(QByteArrayView header) {
    Encoding found = Encoding::None;
    qsizetype i = 0;
    while (i < header.size()) {
        const qsizetype semi = header.indexOf(';', i);
        const qsizetype end = semi < 0 ? header.size() : semi;
        QByteArrayView param = header.sliced(i, end - i);
        const qsizetype eq = param.indexOf('=');
        QByteArrayView value = trimBlanks(eq < 0 ? param : param.sliced(eq + 1));
        if (eq < 0 || sameWord(trimBlanks(param.first(eq)), "ENCODING")) {
            if (sameWord(value, "QUOTED-PRINTABLE"))
                found = Encoding::QuotedPrintable;
            else if (sameWord(value, "BASE64") || (eq >= 0 && sameWord(value, "B")))
                found = Encoding::Base64;
        }
        i = end + 1;
    }
    return found;
}

bool isUtf8Name(QByteArrayView name) {
    return sameWord(name, "UTF-8") || sameWord(name, "UTF8");
}

// Names under which files carry Windows-1252. Latin-1 and ASCII labels are read as Windows-1252 as
// browsers do: the writers that put them on cards wrote the code page, and Latin-1's C1 controls
// in 0x80-0x9F would only turn euro signs and curly quotes into characters nobody typed.
bool isCp1252Name(QByteArrayView name) {
    for (const char* n : {"WINDOWS-1252", "CP1252", "X-CP1252", "ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1",
                          "LATIN-1", "L1", "US-ASCII", "ASCII"}) {
        if (sameWord(name, n))
            return true;
    }
    return false;
}

enum class Got {
    Line,
    Blank,
    NoColon,
    TooLong, // longer than the reader holds, and no binary value: the input is read no further
    End,
};

// Logical lines: a property with its folds undone, its quoted-printable soft line breaks joined and
// (for 2.1) its unindented base64 lines gathered, then split into group, name, parameters and value.
class Lexer {
public:
    Lexer(QIODevice& device, qsizetype maxLine) : m_lines(device, maxLine) {}

    // 2.1 folds as RFC 822 does: the line break goes and the white space after it stays. 3.0 and
    // 4.0 take the first white space character away with the break.
    void setLegacyFolding(bool legacy) { m_legacyFolding = legacy; }

    int lineNumber() const { return m_lines.number(); }
    qsizetype maxLine() const { return m_lines.maxLine(); }
    const QString& error() const { return m_lines.error(); }

    Got next(ContentLine& out) {
        for (;;) {
            bool cut = false;
            if (!m_lines.take(m_buffer, cut))
                return Got::End;
            out.line = m_lines.number();
            m_scanned = 0;
            m_quoted = false;
            m_headerEnd = -1;
            // A value too long to hold is read past when it is binary (a photo, a sound), whose
            // bytes no entry takes; anything else that long ends the reading.
            bool dropping = cut && startDropping();
            if (cut && !dropping)
                return Got::TooLong;
            for (;;) {
                QByteArrayView next;
                if (!m_lines.peek(next, cut))
                    break;
                const QByteArrayView logical(m_buffer.data(), qsizetype(m_buffer.size()));
                qsizetype drop = 0;
                bool cr = false;
                if (!dropping && !logical.isEmpty() && logical.back() == '=' &&
                    encoding() == Encoding::QuotedPrintable && !isCardEdge(next)) {
                    // A soft line break: the '=' goes, the next line follows as it stands.
                    drop = 1;
                } else if (!next.isEmpty() && isBlank(next[0])) {
                    // A quoted-printable value carries its line breaks as soft breaks: a fold in one
                    // was made by a program that folds as 3.0 does (a server that re-folds a 2.1
                    // card at 75 octets, inside an "=XX" as readily as anywhere), so its blank goes.
                    if (!m_legacyFolding || encoding() == Encoding::QuotedPrintable)
                        next = next.sliced(1);
                } else if (!next.isEmpty() && isBase64Char(next[0]) && !next.contains(':') &&
                           encoding() == Encoding::Base64 && isBase64Text(next)) {
                    // 2.1 writers leave the lines of a base64 value unindented; they end at a blank line.
                } else if (m_lines.takenEndsWithBareCr() && !trimBlanks(next).isEmpty() && !startsProperty(next) &&
                           !isCardEdge(logical)) {
                    // A CR alone inside a value (4.0 writers that leave it unescaped): it and what
                    // follows are the value's, since no property starts there.
                    cr = true;
                } else {
                    break;
                }
                m_lines.drop();
                if (dropping)
                    continue;
                const qsizetype grown = qsizetype(m_buffer.size()) - drop + (cr ? 1 : 0) + next.size();
                if (cut || grown > m_lines.maxLine()) {
                    if (!startDropping())
                        return Got::TooLong;
                    dropping = true;
                    continue;
                }
                m_buffer.resize(m_buffer.size() - std::size_t(drop));
                if (cr)
                    m_buffer.push_back('\r');
                m_buffer.append(next.data(), std::size_t(next.size()));
            }
            if (dropping)
                continue;
            out.nul = std::memchr(m_buffer.data(), 0, m_buffer.size()) != nullptr;
            return parse(QByteArrayView(m_buffer.data(), qsizetype(m_buffer.size())), out);
        }
    }

private:
    // A logical line grown too long is read past to its end when its value is binary; false when it
    // is not.
    bool startDropping() { return encoding() == Encoding::Base64; }

    static bool isBase64Text(QByteArrayView v) {
        return std::all_of(v.begin(), v.end(), [](char c) { return isBase64Char(c) || isBlank(c); });
    }

    // The encoding of the logical line read so far, from its parameters. The search for the colon
    // that ends them resumes where it stopped, so that a long line without one costs its length
    // once, however many pieces it arrives in.
    Encoding encoding() {
        if (m_headerEnd < 0) {
            const QByteArrayView logical(m_buffer.data(), qsizetype(m_buffer.size()));
            for (; m_scanned < logical.size(); ++m_scanned) {
                const char c = logical[m_scanned];
                if (c == '"')
                    m_quoted = !m_quoted;
                else if (c == ':' && !m_quoted)
                    break;
            }
            if (m_scanned == logical.size())
                return Encoding::None;
            m_headerEnd = m_scanned;
            m_encoding = sniffEncoding(logical.first(m_headerEnd));
        }
        return m_encoding;
    }

    // Upper-cases a name into the name buffer, which parse() reserved so that it never moves. Most
    // names are upper case already and stand as they are.
    QByteArrayView upperName(QByteArrayView name) {
        if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            return name;
        char* const start = m_names.get() + m_namesUsed;
        char* o = start;
        for (const char c : name)
            *o++ = c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
        m_namesUsed += name.size();
        return QByteArrayView(start, name.size());
    }

    Got parse(QByteArrayView s, ContentLine& out) {
        out.group = {};
        out.name = {};
        out.params.clear();
        out.rawValue = {};
        out.value = {};
        out.binary = false;
        // The names of a line are never longer than the line: room once, and the views stay put.
        if (m_namesCapacity < s.size()) {
            m_namesCapacity = std::max(s.size(), 2 * m_namesCapacity);
            m_names = std::make_unique<char[]>(std::size_t(m_namesCapacity));
        }
        m_namesUsed = 0;

        const qsizetype n = s.size();
        qsizetype i = 0;
        while (i < n && isBlank(s[i]))
            ++i;
        if (i == n)
            return Got::Blank;
        qsizetype start = i;
        while (i < n && s[i] != '.' && s[i] != ';' && s[i] != ':')
            ++i;
        if (i < n && s[i] == '.') {
            out.group = trimBlanks(s.sliced(start, i - start));
            start = ++i;
            while (i < n && s[i] != ';' && s[i] != ':')
                ++i;
        }
        if (i == n) {
            out.rawValue = s;
            return Got::NoColon;
        }
        out.name = upperName(trimBlanks(s.sliced(start, i - start)));

        // Once a search for a closing quote has failed, no quote follows, so none is searched again.
        qsizetype noQuoteFrom = n;
        auto push = [&out](QByteArrayView name, QByteArrayView value) {
            if (out.params.size() < MaxParameters)
                out.params.push_back({name, value});
        };
        while (i < n && s[i] == ';') {
            const qsizetype nameStart = ++i;
            while (i < n && s[i] != '=' && s[i] != ';' && s[i] != ':')
                ++i;
            const QByteArrayView paramName = trimBlanks(s.sliced(nameStart, i - nameStart));
            if (i < n && s[i] == '=') {
                const QByteArrayView upper = upperName(paramName);
                ++i;
                for (;;) {
                    while (i < n && isBlank(s[i]))
                        ++i;
                    qsizetype close = -1;
                    if (i < n && s[i] == '"' && i + 1 < noQuoteFrom) {
                        close = s.indexOf('"', i + 1);
                        if (close < 0)
                            noQuoteFrom = i + 1;
                    }
                    if (close >= 0) {
                        // Quotes let a value hold , ; and : (4.0 TYPE="cell,voice", LABEL="a;b").
                        push(upper, s.sliced(i + 1, close - i - 1));
                        i = close + 1;
                        while (i < n && s[i] != ',' && s[i] != ';' && s[i] != ':')
                            ++i;
                    } else {
                        // An unclosed quote is taken as a character, like any other.
                        const qsizetype valueStart = i;
                        while (i < n && s[i] != ',' && s[i] != ';' && s[i] != ':')
                            ++i;
                        push(upper, trimBlanks(s.sliced(valueStart, i - valueStart)));
                    }
                    if (i < n && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    break;
                }
            } else if (!paramName.isEmpty()) {
                push(bareParameterName(paramName), paramName);
            }
        }
        if (i == n) {
            out.name = {};
            out.params.clear();
            out.rawValue = s;
            return Got::NoColon;
        }
        out.rawValue = s.sliced(i + 1);

        QByteArrayView bytes = out.rawValue;
        if (!out.params.empty()) {
            const QByteArrayView encodingName = out.param("ENCODING");
            if (sameWord(encodingName, "B") || sameWord(encodingName, "BASE64")) {
                out.binary = true;
                return Got::Line;
            }
            if (sameWord(encodingName, "QUOTED-PRINTABLE"))
                bytes = decodeQuotedPrintable(bytes);
        }
        out.value = decodeText(bytes, out.params.empty() ? QByteArrayView() : out.param("CHARSET"));
        return Got::Line;
    }

    QByteArrayView decodeQuotedPrintable(QByteArrayView in) {
        m_qp.clear();
        m_qp.reserve(std::size_t(in.size()));
        const qsizetype n = in.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char c = in[i];
            if (c != '=') {
                m_qp.push_back(c);
                continue;
            }
            if (i + 2 < n && hexDigit(in[i + 1]) >= 0 && hexDigit(in[i + 2]) >= 0) {
                m_qp.push_back(char(hexDigit(in[i + 1]) * 16 + hexDigit(in[i + 2])));
                i += 2;
            } else if (i + 1 < n) {
                // Not an escape: phones write a lone '=' now and then; it stands for itself.
                m_qp.push_back(c);
            }
            // A '=' that ends the value is a soft line break whose next line never came.
        }
        return QByteArrayView(m_qp.data(), qsizetype(m_qp.size()));
    }

    // Text in the card's charset. Without one, or under a name nothing can decode, UTF-8 when the
    // bytes are UTF-8 and Windows-1252 when they are not: older writers used the system code page
    // without saying so.
    QStringView decodeText(QByteArrayView bytes, QByteArrayView charset) {
        if (!charset.isEmpty() && !isUtf8Name(charset)) {
            if (isCp1252Name(charset)) {
                m_other = textcodec::decodeWindows1252(bytes);
                return m_other;
            }
            QStringDecoder decoder(QByteArray(charset.data(), charset.size()).constData());
            if (decoder.isValid()) {
                m_other = decoder.decode(bytes);
                return m_other;
            }
        }
        // Into one buffer that every line reuses: UTF-8 never takes fewer bytes than UTF-16 units.
        const qsizetype n = bytes.size();
        if (qsizetype(m_text.size()) < n)
            m_text.resize(std::size_t(n));
        char16_t* const out = m_text.data();
        // Most values are ASCII, each byte its unit; the decoder is set to work only beyond it.
        qsizetype ascii = 0;
        while (ascii < n && static_cast<unsigned char>(bytes[ascii]) < 0x80) {
            out[ascii] = char16_t(bytes[ascii]);
            ++ascii;
        }
        if (ascii == n)
            return QStringView(out, n);
        if (!bytes.isValidUtf8()) {
            m_other = textcodec::decodeWindows1252(bytes);
            return m_other;
        }
        QChar* const rest = reinterpret_cast<QChar*>(out + ascii);
        return QStringView(out, ascii + (m_utf8.appendToBuffer(rest, bytes.sliced(ascii)) - rest));
    }

    PhysicalLines m_lines;
    bool m_legacyFolding = false;

    std::string m_buffer; // the logical line, its folds undone
    qsizetype m_scanned = 0;
    bool m_quoted = false;
    qsizetype m_headerEnd = -1;
    Encoding m_encoding = Encoding::None;

    std::unique_ptr<char[]> m_names;
    qsizetype m_namesCapacity = 0;
    qsizetype m_namesUsed = 0;
    std::string m_qp;
    std::u16string m_text;
    QString m_other;
    // As QString::fromUtf8() decodes: each value on its own, a byte order mark kept as a character.
    QStringDecoder m_utf8{QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
};

bool isBegin(const ContentLine& l) {
    return l.name == "BEGIN" && sameWord(trimBlanks(l.rawValue), "VCARD");
}

bool isEnd(const ContentLine& l) {
    return l.name == "END" && sameWord(trimBlanks(l.rawValue), "VCARD");
}

// BEGIN:VCARD once its NUL bytes are taken out: the name (empty when the line has no colon) and the
// value, or the whole line.
bool isBeginWithNul(QByteArrayView value, QByteArrayView name) {
    QByteArray text = name.isEmpty() ? value.toByteArray() : name.toByteArray() + ':' + value.toByteArray();
    text.replace('\0', QByteArrayView());
    return sameWord(trimBlanks(QByteArrayView(text)), "BEGIN:VCARD");
}

// The start of a line for a message, with anything unprintable shown as '?'.
QString excerpt(QByteArrayView line) {
    constexpr qsizetype Shown = 40;
    QString text = QString::fromUtf8(line.first(std::min(line.size(), Shown)));
    for (QChar& c : text) {
        if (!c.isPrint())
            c = u'?';
    }
    return line.size() > Shown ? text + QStringLiteral("...") : text;
}

} // namespace

bool ContentLine::hasParam(QByteArrayView paramName) const {
    return std::any_of(params.begin(), params.end(), [&](const Parameter& p) { return p.name == paramName; });
}

bool ContentLine::hasParam(QByteArrayView paramName, QByteArrayView paramValue) const {
    return std::any_of(params.begin(), params.end(),
                       [&](const Parameter& p) { return p.name == paramName && sameWord(p.value, paramValue); });
}

QByteArrayView ContentLine::param(QByteArrayView paramName) const {
    for (const Parameter& p : params) {
        if (p.name == paramName)
            return p.value;
    }
    return {};
}

struct CardReader::State {
    State(QIODevice& device, qsizetype maxLine) : lexer(device, maxLine) {}

    enum class Where { Outside, Inside, Skipping };

    std::unique_ptr<QBuffer> memory; // the device over bytes given whole
    Lexer lexer;
    ContentLine line;
    Where where = Where::Outside;
    int cardNumber = 0;
    int cardLine = 0;
    int problemLine = 0;
    QString problem;
    int pendingBegin = 0;   // line of a BEGIN:VCARD already read that starts the next card
    bool agentOpen = false; // the last line was a 2.1 AGENT whose card follows
    int agentDepth = 0;     // inside an agent's embedded card
    bool stopped = false;   // a line too long to hold ended the reading
    bool versioned = false; // the card's VERSION line was read

    void beginCard(int at) {
        ++cardNumber;
        cardLine = at;
        where = Where::Inside;
        agentOpen = false;
        agentDepth = 0;
        versioned = false;
        lexer.setLegacyFolding(false);
    }

    Event refuse(int at, QString reason, Where then) {
        problemLine = at;
        problem = std::move(reason);
        where = then;
        return Event::Malformed;
    }
};

CardReader::CardReader(QIODevice& device, qsizetype maxLine) : d(std::make_unique<State>(device, maxLine)) {}

CardReader::CardReader(QByteArrayView bytes, qsizetype maxLine) {
    std::unique_ptr<QBuffer> memory = openBuffer(bytes);
    d = std::make_unique<State>(*memory, maxLine);
    d->memory = std::move(memory);
}

CardReader::~CardReader() = default;

CardReader::Event CardReader::next() {
    using Where = State::Where;
    if (d->pendingBegin) {
        d->beginCard(d->pendingBegin);
        d->pendingBegin = 0;
        return Event::BeginCard;
    }
    if (d->stopped)
        return Event::End;
    for (;;) {
        const Got got = d->lexer.next(d->line);
        const ContentLine& l = d->line;
        if (got == Got::TooLong) {
            // Held no further: a line this long is no contact's, and what follows it is not read.
            d->stopped = true;
            const int at = l.line;
            const QString reason =
                QStringLiteral("line %1 is longer than %2 with its folds undone, more than any contact can hold; the "
                               "file is read no further (is it a vCard file?)")
                    .arg(at)
                    .arg(sizeText(d->lexer.maxLine()));
            if (d->where != Where::Inside)
                d->cardNumber = 0;
            return d->refuse(at, reason, Where::Outside);
        }
        if (got == Got::End) {
            if (d->where == Where::Inside)
                return d->refuse(d->cardLine, QStringLiteral("no END:VCARD before the end of the file"),
                                 Where::Outside);
            return Event::End;
        }
        if (got == Got::Blank)
            continue;
        if (d->where != Where::Inside) {
            if (got == Got::Line && isBegin(l)) {
                d->beginCard(l.line);
                return Event::BeginCard;
            }
            if (l.nul && isBeginWithNul(l.rawValue, got == Got::Line ? l.name : QByteArrayView())) {
                // A card all the same, which no reader would take: said, not passed over.
                d->beginCard(l.line);
                return d->refuse(l.line, QStringLiteral("its BEGIN:VCARD line holds a NUL byte"), Where::Skipping);
            }
            if (d->where == Where::Skipping && got == Got::Line && isEnd(l))
                d->where = Where::Outside;
            continue;
        }
        if (d->agentDepth > 0) {
            if (got == Got::Line && isBegin(l))
                ++d->agentDepth;
            else if (got == Got::Line && isEnd(l))
                --d->agentDepth;
            continue;
        }
        if (l.nul) {
            return d->refuse(l.line,
                             QStringLiteral("line %1 holds a NUL byte, which no text of a card has (is the file "
                                            "UTF-16 without a byte order mark?)")
                                 .arg(l.line),
                             Where::Skipping);
        }
        if (got == Got::NoColon) {
            return d->refuse(l.line, QStringLiteral("a line without a colon: \"%1\"").arg(excerpt(l.rawValue)),
                             Where::Skipping);
        }
        if (isBegin(l)) {
            if (d->agentOpen) {
                d->agentOpen = false;
                d->agentDepth = 1;
                continue;
            }
            d->pendingBegin = l.line;
            return d->refuse(d->cardLine,
                             QStringLiteral("no END:VCARD before the next BEGIN:VCARD on line %1").arg(l.line),
                             Where::Outside);
        }
        if (isEnd(l)) {
            d->where = Where::Outside;
            return Event::EndCard;
        }
        d->agentOpen = l.name == "AGENT" && trimBlanks(l.rawValue).isEmpty();
        // A second VERSION says nothing more: the lines before it were read as the first said.
        if (l.name == "VERSION" && !std::exchange(d->versioned, true))
            d->lexer.setLegacyFolding(trimBlanks(l.rawValue) == "2.1");
        return Event::Line;
    }
}

const ContentLine& CardReader::line() const {
    return d->line;
}

int CardReader::cardNumber() const {
    return d->cardNumber;
}

int CardReader::cardLine() const {
    return d->cardLine;
}

int CardReader::problemLine() const {
    return d->problemLine;
}

const QString& CardReader::problem() const {
    return d->problem;
}

const QString& CardReader::readError() const {
    return d->lexer.error();
}

namespace {

// Where the next backslash is, from i on, or n.
qsizetype findBackslash(const char16_t* p, qsizetype i, qsizetype n) {
    while (i < n && p[i] != u'\\')
        ++i;
    return i;
}

} // namespace

QString unescapeText(QStringView value, QStringView newline) {
    const char16_t* p = value.utf16();
    const qsizetype n = value.size();
    const qsizetype first = findBackslash(p, 0, n);
    if (first == n)
        return value.toString();
    // An escape takes two characters and gives at most newline's length.
    QString out(n + (newline.size() > 2 ? (n / 2) * (newline.size() - 2) : 0), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    char16_t* const start = o;
    std::copy(p, p + first, o);
    o += first;
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = p[i];
        if (c != u'\\') {
            const qsizetype next = findBackslash(p, i, n);
            o = std::copy(p + i, p + next, o);
            i = next - 1;
            continue;
        }
        if (i + 1 == n) {
            *o++ = c;
            continue;
        }
        const char16_t e = p[i + 1];
        if (e == u'n' || e == u'N') {
            o = std::copy(newline.utf16(), newline.utf16() + newline.size(), o);
            ++i;
        } else if (e == u'\\' || e == u',' || e == u';' || e == u':') {
            *o++ = e;
            ++i;
        } else {
            *o++ = c;
        }
    }
    out.truncate(o - start);
    return out;
}

namespace {

// Calls take(part) for each part, at most maxParts times.
template <typename Take> void forEachComponent(QStringView value, qsizetype maxParts, Take take) {
    const char16_t* p = value.utf16();
    const qsizetype n = value.size();
    qsizetype start = 0;
    qsizetype taken = 0;
    for (qsizetype i = 0; i <= n && taken < maxParts; ++i) {
        if (i + 1 < n && p[i] == u'\\') {
            ++i;
            continue;
        }
        if (i == n || p[i] == u';') {
            take(value.sliced(start, i - start));
            ++taken;
            start = i + 1;
        }
    }
}

} // namespace

QStringList splitComponents(QStringView value, qsizetype maxParts) {
    QStringList parts;
    forEachComponent(value, maxParts, [&parts](QStringView part) { parts.append(unescapeText(part)); });
    return parts;
}

void splitComponents(QStringView value, std::initializer_list<QString*> parts) {
    auto next = parts.begin();
    forEachComponent(value, qsizetype(parts.size()), [&next](QStringView part) { **next++ = unescapeText(part); });
    for (; next != parts.end(); ++next)
        (*next)->clear();
}

} // namespace interchange::vcard

namespace interchange::vcard {
namespace {

// The longest line a card may have, in octets, without its line break.
constexpr qsizetype FoldAt = 75;

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void LineWriter::plainLine(QByteArrayView line) {
    m_out.append(line);
    m_out.append("\r\n", 2);
}

void LineWriter::start(QByteArrayView name) {
    m_line.assign(name.data(), std::size_t(name.size()));
}

void LineWriter::parameter(QByteArrayView name, QByteArrayView value) {
    m_line += ';';
    m_line.append(name.data(), std::size_t(name.size()));
    m_line += '=';
    m_line.append(value.data(), std::size_t(value.size()));
}

void LineWriter::parameter(QByteArrayView name, const QStringList& values, bool upperCase) {
    if (values.isEmpty())
        return;
    m_line += ';';
    m_line.append(name.data(), std::size_t(name.size()));
    m_line += '=';
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            m_line += ',';
        for (const QChar c : values[i]) {
            const char a = char(c.unicode());
            m_line += upperCase && a >= 'a' && a <= 'z' ? char(a - ('a' - 'A')) : a;
        }
    }
}

void LineWriter::rawValue(QByteArrayView value) {
    m_line += ':';
    m_line.append(value.data(), std::size_t(value.size()));
}

void LineWriter::value(QStringView text) {
    m_line += ':';
    escaped(text);
}

void LineWriter::components(std::initializer_list<QStringView> parts, bool lists) {
    m_line += ':';
    bool first = true;
    for (const QStringView part : parts) {
        if (!first)
            m_line += ';';
        first = false;
        qsizetype from = 0;
        for (qsizetype i = 0; lists && i < part.size(); ++i) {
            if (part[i] == u',') {
                escaped(part.sliced(from, i - from));
                m_line += ',';
                from = i + 1;
            }
        }
        escaped(part.sliced(from));
    }
}

void LineWriter::list(const QList<QStringView>& items) {
    m_line += ':';
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            m_line += ',';
        escaped(items[i]);
    }
}

// The text in UTF-8 with its escapes, written into room made for the most it can take: three bytes
// a UTF-16 unit (an escape takes two, a surrogate pair four for two units). ASCII is its own UTF-8;
// what lies beyond it goes to the UTF-8 encoder a stretch at a time.
void LineWriter::escaped(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    const std::size_t before = m_line.size();
    m_line.resize(before + 3 * std::size_t(n));
    char* const start = m_line.data();
    char* o = start + before;
    // Printable ASCII that stands for itself: most of any value is, and it is copied in a run
    // without the questions the rest needs.
    static constexpr std::array<bool, 128> plain = [] {
        std::array<bool, 128> t{};
        for (int c = 0x20; c < 0x7F; ++c)
            t[std::size_t(c)] = c != '\\' && c != ',' && c != ';';
        return t;
    }();
    for (qsizetype i = 0; i < n;) {
        while (i < n && p[i] < 0x80 && plain[p[i]])
            *o++ = char(p[i++]);
        if (i == n)
            break;
        if (p[i] >= 0x80) {
            qsizetype end = i + 1;
            while (end < n && p[end] >= 0x80)
                ++end;
            o = m_utf8.appendToBuffer(o, text.sliced(i, end - i));
            i = end;
            continue;
        }
        const char16_t c = p[i++];
        switch (c) {
        case u'\\':
        case u',':
        case u';':
            *o++ = '\\';
            *o++ = char(c);
            break;
        case u'\r':
            // CR LF pairs are written as their LF; a one-line value or a note as the details show
            // it has no lone CR.
            if (i < n && p[i] == u'\n') {
                *o++ = '\\';
                *o++ = 'n';
                ++i;
            }
            break;
        case u'\n':
            *o++ = '\\';
            *o++ = 'n';
            break;
        default:
            *o++ = char(c); // one-line values have no other control characters
        }
    }
    m_line.resize(std::size_t(o - start));
}

void LineWriter::end() {
    const char* s = m_line.data();
    const qsizetype n = qsizetype(m_line.size());
    // Where each folded piece ends: at most 75 octets a line, never inside a UTF-8 character, and
    // each continuation starts with a space.
    m_cuts.clear();
    qsizetype at = 0;
    qsizetype room = FoldAt;
    while (n - at > room) {
        qsizetype cut = at + room;
        while (cut > at && isContinuationByte(s[cut]))
            --cut;
        if (cut == at)
            cut = at + room; // not UTF-8 at all; escaped() never writes such a line
        m_cuts.push_back(cut);
        at = cut;
        room = FoldAt - 1; // the continuation's space takes one
    }
    // The line and its folds go out in one piece.
    const qsizetype before = m_out.size();
    m_out.resize(before + n + 3 * qsizetype(m_cuts.size()) + 2);
    char* o = m_out.data() + before;
    at = 0;
    for (const qsizetype cut : m_cuts) {
        std::memcpy(o, s + at, std::size_t(cut - at));
        o += cut - at;
        std::memcpy(o, "\r\n ", 3);
        o += 3;
        at = cut;
    }
    std::memcpy(o, s + at, std::size_t(n - at));
    std::memcpy(o + (n - at), "\r\n", 2);
}

} // namespace interchange::vcard
