#include "interchange/csvsyntax.h"

#include "core/textcodec.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringDecoder>

#include <uchardet/uchardet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace interchange {
namespace {

// A device takes the output in chunks of this size.
constexpr qsizetype DeviceChunk = 128 * 1024;

constexpr char16_t Cr = u'\r';
constexpr char16_t Lf = u'\n';
constexpr char16_t Quote = u'"';

bool isBreak(char16_t c) {
    return c == Cr || c == Lf;
}

// Written as a space: what a spreadsheet or a terminal may act upon rather than show (C0 controls but
// tab and the line breaks, DEL, C1 controls), as an import would store it anyway.
bool isUnwrittenControl(char16_t c) {
    return (c < 0x20 && c != u'\t' && c != Cr && c != Lf) || (c >= 0x7F && c <= 0x9F);
}

// Past one line break (CR LF, LF or CR) at p.
const char16_t* skipBreak(const char16_t* p, const char16_t* end) {
    if (*p == Cr && p + 1 != end && p[1] == Lf)
        return p + 2;
    return p + 1;
}

class Parser {
public:
    Parser(QStringView text, char16_t delimiter, CsvText& out)
        : m_p(text.utf16()), m_end(text.utf16() + text.size()), m_delimiter(delimiter), m_out(out) {}

    // The fields of one record whose quotes are all closed.
    QStringList fields() {
        QStringList fields;
        readFields(fields);
        return fields;
    }

private:
    // The fields of one record up to its line break (not taken). False when a quote was never closed:
    // the problem is recorded and reading stands on the line after the one the quote opened on.
    bool readFields(QStringList& fields) {
        for (;;) {
            QString field;
            if (m_p != m_end && *m_p == Quote) {
                if (!readQuoted(field))
                    return false;
            }
            // Unquoted, or what follows a closing quote: everything up to the delimiter or the line's end.
            const char16_t* start = m_p;
            while (m_p != m_end && *m_p != m_delimiter && !isBreak(*m_p))
                ++m_p;
            if (field.isEmpty())
                field = QStringView(start, m_p).toString();
            else
                field.append(QStringView(start, m_p));
            fields.append(std::move(field));
            if (m_p == m_end || *m_p != m_delimiter)
                return true;
            ++m_p;
        }
    }

    // A quoted field from its opening quote up to past its closing quote.
    bool readQuoted(QString& field) {
        const char16_t* const opening = m_p;
        const int openingLine = m_line;
        const char16_t* start = ++m_p;
        while (m_p != m_end) {
            const char16_t c = *m_p;
            if (c == Quote) {
                if (m_p + 1 != m_end && m_p[1] == Quote) {
                    // The first of the two is kept; the second starts the next stretch.
                    field.append(QStringView(start, m_p + 1));
                    m_p += 2;
                    start = m_p;
                    continue;
                }
                field.append(QStringView(start, m_p));
                ++m_p;
                return true;
            }
            if (isBreak(c)) {
                m_p = skipBreak(m_p, m_end);
                ++m_line;
                continue;
            }
            ++m_p;
        }
        m_out.problems.push_back(
            {m_row, openingLine,
             QStringLiteral(
                 "row %1: the quote opened on line %2 is never closed (a quote inside a quoted field is written twice)")
                 .arg(m_row)
                 .arg(openingLine)});
        m_p = opening;
        while (m_p != m_end && !isBreak(*m_p))
            ++m_p;
        if (m_p != m_end)
            m_p = skipBreak(m_p, m_end);
        m_line = openingLine + 1;
        return false;
    }

    const char16_t* m_p;
    const char16_t* const m_end;
    const char16_t m_delimiter;
    CsvText& m_out;
    int m_row = 0;
    int m_line = 1;
};

} // namespace

bool isCsvDelimiter(QChar c) {
    return c == u',' || c == u';' || c == u'\t';
}

QChar guessCsvDelimiter(QStringView text) {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end && isBreak(*p))
        ++p;
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (c == Quote)
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (isBreak(c))
            break;
        else if (c == u',')
            ++commas;
        else if (c == u';')
            ++semicolons;
        else if (c == u'\t')
            ++tabs;
    }
    if (semicolons > commas && semicolons >= tabs)
        return u';';
    if (tabs > commas && tabs > semicolons)
        return u'\t';
    return u',';
}

namespace {

// À to ÿ but × and ÷.
bool isAccentedLetter(unsigned char b) {
    return b >= 0xC0 && b != 0xD7 && b != 0xF7;
}

bool isAsciiLetter(unsigned char b) {
    const unsigned char lower = b | 0x20;
    return lower >= 'a' && lower <= 'z';
}

// Where the first n bytes stop looking like text in Windows-1252 for what they hold, or -1: see
// windows1252Doubt().
qsizetype byteDoubt(const unsigned char* p, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F)
                return i;
            continue;
        }
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
            return i;
        if (b > 0x9F || i + 1 == n || p[i + 1] < 0x80)
            continue;
        const unsigned char next = p[i + 1];
        // ’ ” › after a mark: "…”"; ‘ ’ “ „ ‹ before an accented letter (not × or ÷): "l’été".
        const bool closingQuote = next == 0x92 || next == 0x94 || next == 0x9B;
        const bool quoteBeforeLetter =
            (b == 0x84 || b == 0x8B || b == 0x91 || b == 0x92 || b == 0x93) && isAccentedLetter(next);
        if (!closingQuote && !quoteBeforeLetter)
            return i;
    }
    return -1;
}

// A letter of Windows-1252: ASCII, accented, or one of Š Œ Ž š œ ž Ÿ ƒ.
bool isLetter(unsigned char b) {
    return isAsciiLetter(b) || isAccentedLetter(b) || b == 0x83 || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A ||
           b == 0x9C || b == 0x9E || b == 0x9F;
}

// A sign from ¡ to ¿ that no Western word holds inside it: all but ª and º (ordinals), µ, the middle
// dot (Catalan "l·l"), the acute accent (typed for an apostrophe: "don´t"), the soft hyphen, and
// what stands against a word for want of a space (« » ¡ ¿ °: "«%s»para", "n°NOMBRE").
bool isSignNotInWords(unsigned char b) {
    switch (b) {
    case 0xA1: // ¡
    case 0xAA: // ª
    case 0xAB: // «
    case 0xAD: // soft hyphen
    case 0xB0: // °
    case 0xB4: // ´
    case 0xB5: // µ
    case 0xB7: // ·
    case 0xBA: // º
    case 0xBB: // »
    case 0xBF: // ¿
        return false;
    default:
        return b >= 0xA1 && b <= 0xBF;
    }
}

// Where the first n bytes hold a word in accented letters alone, or a sign between two letters, or
// -1: see windows1252Doubt().
qsizetype wordDoubt(const unsigned char* p, qsizetype n) {
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        int letters = 0;
        bool differ = false; // two different letters: not a placeholder ("ÅÅÅÅ-MM-DD")
        unsigned char first = 0;
        for (; i < n && p[i] >= 0x80; ++i) {
            if (isSignNotInWords(p[i]) && i > 0 && i + 1 < n && isLetter(p[i - 1]) && isLetter(p[i + 1]))
                return i;
            if (isAccentedLetter(p[i])) {
                if (letters++ == 0)
                    first = p[i];
                differ = differ || p[i] != first;
            }
        }
        if (letters >= 3 && differ && (start == 0 || !isAsciiLetter(p[start - 1])) && (i == n || !isAsciiLetter(p[i])))
            return start;
    }
    return -1;
}

} // namespace

qsizetype windows1252Doubt(QByteArrayView bytes, bool words) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    const qsizetype doubt = byteDoubt(p, n);
    if (!words)
        return doubt;
    // Only a word before the first doubtful byte comes first.
    const qsizetype word = wordDoubt(p, doubt < 0 ? n : doubt);
    return word >= 0 ? word : doubt;
}

namespace {

// The fewest bytes beyond ASCII that uchardet is asked about. Tried on single lines of Russian
// text in Windows-1251, with the checks below: with 8 to 15 such bytes one in twenty was taken for
// another code page (Mac's, Greek), with 16 to 31 one in sixty, with 32 to 63 one in two hundred.
constexpr qsizetype MinDetectedBytes = 16;

// A script whose words never hold ASCII letters: one of those a single-byte code page other than a
// Latin one writes (Cyrillic, Greek, Hebrew, Arabic, Thai...). Japanese, Chinese and Korean words
// do hold them ("Tシャツ", "CD店"), and Latin ones are of course made of them.
bool isScriptApartFromAscii(QChar::Script script) {
    switch (script) {
    case QChar::Script_Unknown:
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Latin:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return false;
    default:
        return true;
    }
}

// A sign no word holds against its letters: mathematical, currency, modifier and other symbols but
// those that follow a word or a number by design (© ® ™ ° №).
bool isSymbolApartFromWords(QChar c) {
    switch (c.category()) {
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return c != u'\u00A9' && c != u'\u00AE' && c != u'\u2122' && c != u'\u00B0' && c != u'\u2116';
    default:
        return false;
    }
}

// Text a contact export can hold, as a guess of its encoding decodes it. What no such text holds
// contradicts the guess:
// - control characters but tab, CR and LF, replacement characters, box drawing and block elements
//   (what a DOS code page's guess makes of letters), characters of private use;
// - a letter of a script apart from ASCII (isScriptApartFromAscii()) directly beside an ASCII
//   letter: the word's other letters say it is no such letter ("Udl๘bsdato");
// - beside such a letter, a symbol that is no part of a word (isSymbolApartFromWords()), or before
//   it a closing quote or bracket: what a guess of a related code page makes of the capitals and
//   signs of the right one ("»ван" and "дл€" for "Иван" and "для" in Windows-1251 read as
//   MAC-CYRILLIC).
// Only what lies beyond ASCII tells: ASCII is the same in every guess.
bool plausibleText(QStringView text) {
    auto isAsciiLetter = [](QChar c) { return (c.unicode() | 0x20) >= u'a' && (c.unicode() | 0x20) <= u'z'; };
    auto isApartLetter = [](QChar c) { return c.isLetter() && isScriptApartFromAscii(c.script()); };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if (isUnwrittenControl(u))
                return false;
            continue;
        }
        if (isUnwrittenControl(u) || u == 0xFFFD || (u >= 0x2500 && u <= 0x259F) ||
            c.category() == QChar::Other_PrivateUse)
            return false;
        const QChar before = i > 0 ? text[i - 1] : QChar(u' ');
        const QChar after = i + 1 < n ? text[i + 1] : QChar(u' ');
        if (isScriptApartFromAscii(c.script()) && (isAsciiLetter(before) || isAsciiLetter(after)))
            return false;
        if (isSymbolApartFromWords(c) && (isApartLetter(before) || isApartLetter(after)))
            return false;
        const QChar::Category category = c.category();
        if ((category == QChar::Punctuation_Close || category == QChar::Punctuation_FinalQuote) && isApartLetter(after))
            return false;
    }
    return true;
}

} // namespace

QByteArray detectedCsvEncoding(QByteArrayView bytes, QByteArray* refused) {
    if (refused)
        refused->clear();
    // ASCII reads the same in every guess: too few bytes beyond it tell nothing for sure.
    if (std::count_if(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }) <
        MinDetectedBytes)
        return {};
    const std::unique_ptr<uchardet, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), std::size_t(bytes.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char* charset = uchardet_get_charset(detector.get());
    const QByteArray name = QByteArray(charset ? charset : "").toUpper();
    // Nothing named, or what the bytes were found not to be.
    if (name.isEmpty() || name == "ASCII" || name.startsWith("UTF-") || name.startsWith("X-ISO-10646-UCS-4"))
        return {};
    // Western: the text is Windows-1252's as our own rule reads it, unless it holds bytes that no
    // Western text holds.
    if (name == "WINDOWS-1252" || name == "ISO-8859-1" || name == "ISO-8859-15")
        return windows1252Doubt(bytes, false) < 0 ? QByteArray("WINDOWS-1252") : QByteArray();
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return {};
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || !plausibleText(text)) {
        if (refused)
            *refused = name;
        return {};
    }
    return name;
}

namespace {

// How much of the start of a file decides its encoding.
constexpr qsizetype EncodingSample = 64 * 1024;
// How much of it tells UTF-16 without a mark.
constexpr qsizetype Utf16Sample = 1024;
// How many lines the header may come after.
constexpr int HeaderSearchLines = 50;

// The sample without the end of a line it cuts, or without a character cut in half when the sample
// holds no line break at all.
QByteArrayView wholeLines(QByteArrayView sample) {
    for (qsizetype i = sample.size(); i > 0; --i) {
        if (sample[i - 1] == '\n' || sample[i - 1] == '\r')
            return sample.first(i);
    }
    qsizetype end = sample.size();
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(sample[end - 1]) & 0xC0) == 0x80; ++back)
        --end;
    if (end > 0 && static_cast<unsigned char>(sample[end - 1]) >= 0xC0)
        --end;
    return sample.first(end);
}

// UTF-16 without a byte order mark, told by its NUL bytes: see the reading's comment.
std::optional<QStringDecoder::Encoding> utf16WithoutMark(QByteArrayView start) {
    const qsizetype pairs = std::min(start.size(), Utf16Sample) / 2;
    qsizetype little = 0, big = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        const bool firstNul = start[2 * i] == 0, secondNul = start[2 * i + 1] == 0;
        little += secondNul && !firstNul;
        big += firstNul && !secondNul;
    }
    if (2 * little > pairs)
        return QStringDecoder::Utf16LE;
    if (2 * big > pairs)
        return QStringDecoder::Utf16BE;
    return std::nullopt;
}

// The line of the bytes (from 1) that the offset stands on, breaks counted as LineSource does.
int lineAt(QByteArrayView bytes, qsizetype offset) {
    int line = 1;
    for (qsizetype i = 0; i < offset;) {
        const qsizetype lineBreak = lineBreakSize(bytes.sliced(i));
        line += lineBreak > 0;
        i += std::max<qsizetype>(lineBreak, 1);
    }
    return line;
}

// The first line (from 1) of the bytes that is not text a contact export holds in the encoding
// (plausibleText()), each decoded on its own; 0 when none is.
int lineNotIn(QByteArrayView bytes, const QByteArray& encoding) {
    int number = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size();) {
        const qsizetype lineBreak = i < bytes.size() ? lineBreakSize(bytes.sliced(i)) : 1;
        if (lineBreak == 0) {
            ++i;
            continue;
        }
        QStringDecoder decoder(encoding.constData());
        const QString text = decoder.decode(bytes.sliced(start, i - start));
        if (decoder.hasError() || !plausibleText(text))
            return number;
        ++number;
        i += lineBreak;
        start = i;
    }
    return 0;
}

// "81 40": the bytes from the offset on, for a message.
QString hexBytes(QByteArrayView bytes, qsizetype offset) {
    return QString::fromLatin1(
        bytes.sliced(offset, std::min<qsizetype>(4, bytes.size() - offset)).toByteArray().toHex(' ').toUpper());
}

// What the bytes at a doubt of windows1252Doubt() are, for a message after "that are": "text in
// neither UTF-8, UTF-16 nor Windows-1252" (utf16: UTF-16 was ruled out too), or for a word that reads
// as Windows-1252 but as no Western one, "text in neither UTF-8 nor UTF-16, and in Windows-1252 no
// Western word (“Èâàí”)".
QString doubtText(QByteArrayView bytes, qsizetype doubt, bool utf16) {
    if (windows1252Doubt(bytes, false) == doubt)
        return utf16 ? QStringLiteral("text in neither UTF-8, UTF-16 nor Windows-1252")
                     : QStringLiteral("text in neither UTF-8 nor Windows-1252");
    // The word it stands in, a few bytes either side at most.
    auto inWord = [&bytes](qsizetype i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        return b >= 0x80 || isAsciiLetter(b);
    };
    qsizetype start = doubt, end = doubt;
    while (start > 0 && doubt - start < 12 && inWord(start - 1))
        --start;
    while (end < bytes.size() && end - doubt < 12 && inWord(end))
        ++end;
    return QStringLiteral("%1, and in Windows-1252 no Western word (\u201C%2\u201D)")
        .arg(utf16 ? QStringLiteral("text in neither UTF-8 nor UTF-16") : QStringLiteral("no UTF-8 text"),
             textcodec::decodeWindows1252(bytes.sliced(start, end - start)));
}

// A spreadsheet's formula: see CsvWriter. Controls count as the spaces they are written as.
bool startsLikeFormula(QStringView text) {
    if (text.isEmpty())
        return false;
    const char16_t first = text.front().unicode();
    if (first == u'=' || first == u'@')
        return true;
    if (first != u'+' && first != u'-')
        return false;
    auto isSpace = [](char16_t c) { return c == u' ' || isUnwrittenControl(c); };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    if (text.size() == 1)
        return false;
    if (!isDigit(text[1].unicode()) && !isSpace(text[1].unicode()))
        return true;
    constexpr std::u16string_view numberMarks = u"+-()./,:#*";
    return std::any_of(text.begin() + 1, text.end(), [&](QChar c) {
        const char16_t u = c.unicode();
        return !isDigit(u) && !isSpace(u) && numberMarks.find(u) == std::u16string_view::npos;
    });
}

// Written with one more apostrophe: past the apostrophes it starts with, it starts like a formula.
bool needsApostrophe(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u'\'')
        ++i;
    return startsLikeFormula(text.sliced(i));
}

} // namespace

CsvReader::CsvReader(QIODevice& device, const CsvOptions& options) : m_source(device, options.maxRecord) {
    start(options);
}

CsvReader::CsvReader(QByteArrayView bytes, const CsvOptions& options)
    : m_memory(openBuffer(bytes)), m_source(*m_memory, options.maxRecord) {
    start(options);
}

CsvReader::~CsvReader() = default;

void CsvReader::start(const CsvOptions& options) {
    auto refuse = [this](int line, QString reason) {
        m_encoding = CsvEncoding::Unknown;
        m_encodingInDoubt = true;
        m_refused = true;
        m_problem = {0, line, std::move(reason)};
    };
    if (!options.encoding.isEmpty()) {
        auto decoder = std::make_unique<QStringDecoder>(options.encoding.constData());
        if (!decoder->isValid()) {
            refuse(0, QStringLiteral("no encoding is called \u201C%1\u201D (such as UTF-8, UTF-16, windows-1252, "
                                     "ISO-8859-2 or Shift_JIS)")
                          .arg(QString::fromUtf8(options.encoding)));
            return;
        }
        m_encodingName = QString::fromLatin1(decoder->name());
        // Our own reading of the code page, as the data file's: its five undefined bytes stand for
        // themselves, where a decoder would make them replacement characters.
        if (m_encodingName == u"windows-1252") {
            m_encoding = CsvEncoding::Windows1252;
        } else {
            m_source.decodeAs(std::move(decoder));
            m_encoding = CsvEncoding::Named;
        }
    } else {
        switch (m_source.takeByteOrderMark()) {
        case LineSource::Mark::Utf8:
            m_encoding = CsvEncoding::Utf8WithBom;
            break;
        case LineSource::Mark::Utf16LE:
            m_encoding = CsvEncoding::Utf16LE;
            break;
        case LineSource::Mark::Utf16BE:
            m_encoding = CsvEncoding::Utf16BE;
            break;
        case LineSource::Mark::None:
            if (const auto utf16 = utf16WithoutMark(m_source.head(Utf16Sample))) {
                m_source.decodeAs(std::make_unique<QStringDecoder>(*utf16));
                m_encoding = *utf16 == QStringDecoder::Utf16LE ? CsvEncoding::Utf16LE : CsvEncoding::Utf16BE;
            }
            break;
        }
        if (m_encoding == CsvEncoding::Utf8 || m_encoding == CsvEncoding::Utf8WithBom) {
            // The first chunk decides: a file whose start is UTF-8 is taken for UTF-8 throughout. A
            // mark before bytes that are not UTF-8 was left by a program that re-saved the file in
            // the system's code page: the bytes are what counts.
            const QByteArrayView sample = m_source.head(EncodingSample);
            const QByteArrayView lines = sample.size() < EncodingSample ? sample : wholeLines(sample);
            if (!lines.isValidUtf8()) {
                const qsizetype doubt = windows1252Doubt(lines);
                // Not plainly Western: uchardet tells, when it is sure.
                QByteArray refusedGuess;
                const QByteArray detected = doubt < 0 ? QByteArray() : detectedCsvEncoding(lines, &refusedGuess);
                if (doubt >= 0 && detected.isEmpty()) {
                    const int line = lineAt(lines, doubt);
                    // What uchardet took it for, where that fails.
                    QString guess;
                    if (!refusedGuess.isEmpty()) {
                        const int notIn = lineNotIn(lines, refusedGuess);
                        guess = notIn > 0 ? QStringLiteral(", and line %1 is not %2 text either, though the file "
                                                           "resembles it")
                                                .arg(notIn)
                                                .arg(QString::fromLatin1(refusedGuess))
                                          : QStringLiteral(", and the file resembles %1 but is not text in it")
                                                .arg(QString::fromLatin1(refusedGuess));
                    }
                    refuse(line, QStringLiteral("line %1 holds bytes (%2) that are %3%4, so the file is not read: "
                                                "name its encoding")
                                     .arg(line)
                                     .arg(hexBytes(lines, doubt), doubtText(lines, doubt, true), guess));
                    return;
                }
                if (doubt < 0 || detected == "WINDOWS-1252") {
                    m_encoding = CsvEncoding::Windows1252;
                    // uchardet found its words in accented letters alone Western.
                    m_doubtWords = doubt < 0;
                } else {
                    m_source.decodeAs(std::make_unique<QStringDecoder>(detected.constData()));
                    m_encoding = CsvEncoding::Detected;
                    m_encodingName = QString::fromLatin1(detected);
                }
            }
        }
    }
    const QByteArrayView sample = m_source.head(EncodingSample);
    findHeader(sample.size() < EncodingSample ? sample : wholeLines(sample), options);
}

void CsvReader::findHeader(QByteArrayView sample, const CsvOptions& options) {
    auto delimiterOf = [&options](QStringView line) {
        return options.delimiter ? options.delimiter->unicode() : guessCsvDelimiter(line).unicode();
    };
    if (!options.knownColumns) {
        m_delimiter = delimiterOf(decode(sample));
        return;
    }
    std::unique_ptr<QBuffer> buffer = openBuffer(sample);
    LineSource lines(*buffer);
    QByteArrayView line, lineBreak;
    bool cut = false;
    int header = 0, firstLine = 0;
    char16_t headerDelimiter = u',', firstDelimiter = u',';
    bool quoted = false; // the line starts inside a quoted field
    while (lines.number() < HeaderSearchLines && lines.next(line, lineBreak, cut)) {
        const bool inside = quoted;
        quoted = quoted != (line.count('"') % 2 == 1);
        if (inside || line.isEmpty())
            continue;
        const QString text = decode(line);
        const char16_t delimiter = delimiterOf(text);
        CsvText unused;
        const int known = options.knownColumns(Parser(text, delimiter, unused).fields());
        if (firstLine == 0) {
            firstLine = lines.number();
            firstDelimiter = delimiter;
        }
        if (known >= 2) {
            header = lines.number();
            headerDelimiter = delimiter;
            break;
        }
    }
    if (header == 0 || header == firstLine) {
        m_delimiter = firstLine == 0 ? delimiterOf(decode(sample)) : firstDelimiter;
        return;
    }
    m_delimiter = headerDelimiter;
    // The lines before it are taken from the source here, within the sample, so that the first
    // record read is the header.
    for (int i = 1; i < header; ++i)
        m_source.next(line, lineBreak, cut);
    m_row = m_line = m_linesBeforeHeader = header - 1;
}

QString CsvReader::decode(QByteArrayView bytes) const {
    return decode(bytes, m_encoding == CsvEncoding::Windows1252 || !bytes.isValidUtf8());
}

QString CsvReader::decode(QByteArrayView bytes, bool windows1252) {
    // A record that is not UTF-8 in a file that starts as UTF-8 is one a program wrote in its code
    // page (a row added to an export): that record is read as Windows-1252, the others as UTF-8.
    // What another encoding held comes as UTF-8 from the source.
    if (windows1252)
        return textcodec::decodeWindows1252(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // The file's mark is gone already: one here is text, which fromUtf8() would drop.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

void CsvReader::stripApostrophes(QStringList& fields) const {
    for (QString& f : fields) {
        if (f.startsWith(u'\'') && needsApostrophe(f))
            f.remove(0, 1);
    }
}

bool CsvReader::nextLine(QByteArrayView& line, QByteArrayView& lineBreak, bool& cut) {
    cut = false;
    if (m_replayAt < m_replay.size()) {
        const QByteArrayView rest = QByteArrayView(m_replay).sliced(m_replayAt);
        qsizetype at = 0;
        while (at < rest.size() && rest[at] != '\r' && rest[at] != '\n')
            ++at;
        const qsizetype breakSize = lineBreakSize(rest.sliced(at));
        line = rest.first(at);
        lineBreak = rest.sliced(at, breakSize);
        m_replayAt += at + breakSize;
    } else if (!m_source.next(line, lineBreak, cut)) {
        return false;
    }
    if (m_line < INT_MAX)
        ++m_line;
    return true;
}

CsvReader::Step CsvReader::next() {
    if (m_stopped)
        return Step::End;
    if (m_refused) {
        m_stopped = true;
        return Step::Problem;
    }
    if (m_replayAt >= m_replay.size() && !m_replay.isEmpty()) {
        m_replay.clear();
        m_replayAt = 0;
    }
    const char delimiter = char(m_delimiter);
    QByteArrayView line, lineBreak;
    bool cut = false;
    for (;;) {
        if (!nextLine(line, lineBreak, cut)) {
            if (!m_source.error().isEmpty())
                m_stopped = true;
            return Step::End;
        }
        if (m_row < INT_MAX)
            ++m_row;
        // An empty line is a row of the spreadsheet, but no record.
        if (!line.isEmpty() || cut)
            break;
        if (lineBreak.isEmpty())
            return Step::End;
    }
    const int row = m_row;
    const int firstLine = m_line;
    const qsizetype maxRecord = m_source.maxLine();
    auto tooLong = [&](QString reason) {
        m_stopped = true;
        m_problem = {row, firstLine, std::move(reason)};
        return Step::Problem;
    };
    m_bytes.resize(0);
    // Where quotes open and close, byte by byte: '"', the delimiter and the line breaks are the
    // same bytes in UTF-8 and Windows-1252, so the record is found before it is decoded.
    bool fieldStart = true;
    bool quoted = false;
    int quoteLine = 0;
    qsizetype afterQuoteLine = 0; // where the line after the one the quote opened on starts in m_bytes
    for (;;) {
        if (cut || m_bytes.size() + line.size() > maxRecord) {
            if (quoted)
                return tooLong(QStringLiteral("row %1: the quote opened on line %2 is not closed within %3, more "
                                              "than any contact can hold; the file is read no further (a quote inside "
                                              "a quoted field is written twice)")
                                   .arg(row)
                                   .arg(quoteLine)
                                   .arg(sizeText(maxRecord)));
            return tooLong(QStringLiteral("row %1 is longer than %2, more than any contact can hold; the file is "
                                          "read no further (is it a CSV file?)")
                               .arg(row)
                               .arg(sizeText(maxRecord)));
        }
        const char* const p = line.data();
        const qsizetype n = line.size();
        for (qsizetype i = 0; i < n;) {
            if (quoted) {
                const void* q = std::memchr(p + i, '"', std::size_t(n - i));
                if (!q) {
                    i = n;
                    break;
                }
                const qsizetype at = static_cast<const char*>(q) - p;
                if (at + 1 < n && p[at + 1] == '"') {
                    i = at + 2;
                    continue;
                }
                quoted = false;
                fieldStart = false;
                i = at + 1;
            } else if (fieldStart && p[i] == '"') {
                quoted = true;
                quoteLine = m_line;
                afterQuoteLine = m_bytes.size() + n + lineBreak.size();
                ++i;
            } else {
                const void* d = std::memchr(p + i, delimiter, std::size_t(n - i));
                if (!d) {
                    fieldStart = false;
                    i = n;
                } else {
                    fieldStart = true;
                    i = static_cast<const char*>(d) - p + 1;
                }
            }
        }
        if (!quoted) {
            m_bytes.append(line);
            break;
        }
        m_bytes.append(line);
        m_bytes.append(lineBreak);
        // A quoted field goes on over the line break.
        if (lineBreak.isEmpty() || !nextLine(line, lineBreak, cut)) {
            if (!m_source.error().isEmpty()) {
                m_stopped = true;
                return Step::End;
            }
            // Never closed: it would swallow the rest of the file into one field. The record is
            // refused and the lines after the one the quote opened on are read again as records of
            // their own; they hold quotes only in pairs, so nothing there opens another one.
            m_problem = {row, quoteLine,
                         QStringLiteral("row %1: the quote opened on line %2 is never closed (a quote inside a "
                                        "quoted field is written twice)")
                             .arg(row)
                             .arg(quoteLine)};
            QByteArray rest = m_bytes.mid(afterQuoteLine);
            if (m_replayAt < m_replay.size())
                rest.append(QByteArrayView(m_replay).sliced(m_replayAt));
            m_replay = std::move(rest);
            m_replayAt = 0;
            m_line = quoteLine;
            return Step::Problem;
        }
    }
    // A record read as Windows-1252 without being told (the file's code page, or a row another
    // program added to a UTF-8 file) must look like it; a decoder's replacements are no text either.
    const bool cp1252 = m_encoding == CsvEncoding::Windows1252 || !QByteArrayView(m_bytes).isValidUtf8();
    const qsizetype doubt = cp1252 && m_encodingName.isEmpty() ? windows1252Doubt(m_bytes, m_doubtWords) : -1;
    if (doubt >= 0) {
        m_encodingInDoubt = true;
        m_problem = {row, firstLine + lineAt(m_bytes, doubt) - 1,
                     QStringLiteral("row %1 holds bytes (%2) that are %3: name the file's encoding")
                         .arg(row)
                         .arg(hexBytes(m_bytes, doubt), doubtText(m_bytes, doubt, false))};
        return Step::Problem;
    }
    const QString text = decode(m_bytes, cp1252);
    if (m_source.decodingFailed() && (text.contains(QChar(0xFFFD)) || text.contains(QChar(0x1A)))) {
        m_encodingInDoubt = true;
        m_problem = {row, firstLine,
                     QStringLiteral("row %1 holds bytes that are not %2 text: is the file in another encoding?")
                         .arg(row)
                         .arg(m_encodingName.isEmpty() ? QStringLiteral("UTF-16") : m_encodingName)};
        return Step::Problem;
    }
    CsvText unused;
    m_record.fields = Parser(text, m_delimiter, unused).fields();
    stripApostrophes(m_record.fields);
    m_record.row = row;
    m_record.line = firstLine;
    return Step::Record;
}

CsvText readCsvRecords(QByteArrayView bytes, const CsvOptions& options) {
    CsvText out;
    CsvReader reader(bytes, options);
    out.delimiter = reader.delimiter();
    out.encoding = reader.encoding();
    for (;;) {
        switch (reader.next()) {
        case CsvReader::Step::Record:
            out.records.push_back(reader.record());
            break;
        case CsvReader::Step::Problem:
            out.problems.push_back(reader.problem());
            break;
        case CsvReader::Step::End:
            return out;
        }
    }
}

CsvText readCsvRecords(QByteArrayView bytes, QChar delimiter) {
    CsvOptions options;
    options.delimiter = delimiter;
    return readCsvRecords(bytes, options);
}

CsvWriter::CsvWriter(QChar delimiter, qsizetype expectedBytes) : m_delimiter(delimiter.unicode()) {
    Q_ASSERT(isCsvDelimiter(delimiter));
    reserve(3 + expectedBytes);
    std::memcpy(m_out.data(), "\xEF\xBB\xBF", 3);
    m_size = 3;
}

CsvWriter::CsvWriter(QChar delimiter, QIODevice& device) : CsvWriter(delimiter, DeviceChunk) {
    m_device = &device;
}

CsvWriter::CsvWriter(QChar delimiter, QByteArray&& out)
    : m_out(std::move(out)), m_size(m_out.size()), m_delimiter(delimiter.unicode()) {
    Q_ASSERT(isCsvDelimiter(delimiter));
}

void CsvWriter::reserve(qsizetype bytes) {
    if (m_out.size() - m_size >= bytes)
        return;
    if (m_device) {
        flush();
        if (m_out.size() >= bytes)
            return;
    }
    // Grows by half at least, so that writing n bytes field by field copies O(n) bytes in all.
    m_out.resize(std::max(m_size + bytes, m_out.size() + m_out.size() / 2));
}

void CsvWriter::flush() {
    if (m_size > 0 && m_error.isEmpty() && m_device->write(m_out.constData(), m_size) != m_size)
        m_error = m_device->errorString();
    m_size = 0;
}

void CsvWriter::field(QStringView text) {
    reserve(maxBytes(text));
    char* at = m_out.data() + m_size;
    if (m_fieldsInRecord++ > 0)
        *at++ = char(m_delimiter);
    m_lastFieldEmpty = text.isEmpty();
    const bool quoted = needsQuotes(text);
    if (quoted)
        *at++ = '"';
    if (needsApostrophe(text))
        *at++ = '\'';
    at = encode(at, text, quoted);
    if (quoted)
        *at++ = '"';
    m_size = at - m_out.data();
}

void CsvWriter::endRecord() {
    reserve(4);
    char* at = m_out.data() + m_size;
    if (m_fieldsInRecord == 1 && m_lastFieldEmpty) {
        *at++ = '"';
        *at++ = '"';
    }
    *at++ = '\r';
    *at++ = '\n';
    m_size = at - m_out.data();
    m_fieldsInRecord = 0;
}

void CsvWriter::record(const QStringList& fields) {
    for (const QString& f : fields)
        field(f);
    endRecord();
}

QByteArray CsvWriter::take() {
    Q_ASSERT(!m_device);
    m_out.truncate(m_size);
    m_size = 0;
    return std::move(m_out);
}

Result<> CsvWriter::finish() {
    Q_ASSERT(m_device);
    flush();
    if (!m_error.isEmpty())
        return fail(m_error);
    return {};
}

bool CsvWriter::needsQuotes(QStringView text) const {
    if (text.isEmpty())
        return false;
    const char16_t first = text.front().unicode();
    const char16_t last = text.back().unicode();
    // A control written as a space at either end is a space a spreadsheet would trim.
    if (first == u' ' || first == u'\t' || last == u' ' || last == u'\t' || isUnwrittenControl(first) ||
        isUnwrittenControl(last))
        return true;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (c == m_delimiter || c == Quote || c == Cr || c == Lf)
            return true;
    }
    return false;
}

// ASCII is its own UTF-8; what lies beyond it and the C1 controls goes to the UTF-8 encoder a stretch
// at a time.
char* CsvWriter::encode(char* at, QStringView text, bool quoted) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        // Printable ASCII but the quote: most of any value, copied in a run.
        while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != Quote)
            *at++ = char(p[i++]);
        if (i == n)
            break;
        const char16_t c = p[i];
        if (c >= 0xA0) {
            qsizetype end = i + 1;
            while (end < n && p[end] >= 0xA0)
                ++end;
            at = m_utf8.appendToBuffer(at, text.sliced(i, end - i));
            i = end;
            continue;
        }
        ++i;
        if (isUnwrittenControl(c)) {
            *at++ = ' ';
        } else {
            *at++ = char(c);
            if (c == Quote && quoted)
                *at++ = '"';
        }
    }
    return at;
}

} // namespace interchange
