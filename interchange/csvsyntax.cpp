#include "interchange/csvsyntax.h"

#include "core/cp1252.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <cstring>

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

    void run() {
        while (m_p != m_end) {
            ++m_row;
            if (isBreak(*m_p)) {
                m_p = skipBreak(m_p, m_end);
                ++m_line;
                continue;
            }
            CsvRecord record;
            record.row = m_row;
            record.line = m_line;
            if (!readFields(record.fields))
                continue;
            if (m_p != m_end) {
                m_p = skipBreak(m_p, m_end);
                ++m_line;
            }
            m_out.records.push_back(std::move(record));
        }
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

QString decodeCsv(QByteArrayView bytes, CsvEncoding* encoding) {
    CsvEncoding found = CsvEncoding::Utf8;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
        found = CsvEncoding::Utf8WithBom;
    }
    // ConvertInitialBom: the mark, if any, is gone already; a second one is text.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        // A mark before bytes that are not UTF-8 was left by a program that re-saved the file in the
        // system's code page: the bytes are what counts.
        found = CsvEncoding::Windows1252;
        text = cp1252::decode(bytes);
    }
    if (encoding)
        *encoding = found;
    return text;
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

CsvText readCsvRecords(QByteArrayView bytes, std::optional<QChar> delimiter) {
    CsvText out;
    if (bytes.size() >= INT_MAX) {
        out.problems.push_back({0, 0, QStringLiteral("the file is larger than 2 GiB")});
        return out;
    }
    const QString text = decodeCsv(bytes, &out.encoding);
    out.delimiter = delimiter ? *delimiter : guessCsvDelimiter(text);
    Parser(text, out.delimiter.unicode(), out).run();
    return out;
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
    if (first == u' ' || first == u'\t' || last == u' ' || last == u'\t')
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

char* CsvWriter::encode(char* at, QStringView text, bool quoted) {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            *at++ = char(c);
            if (c == Quote && quoted)
                *at++ = '"';
        } else if (c < 0x800) {
            *at++ = char(0xC0 | c >> 6);
            *at++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            *at++ = char(0xF0 | u >> 18);
            *at++ = char(0x80 | (u >> 12 & 0x3F));
            *at++ = char(0x80 | (u >> 6 & 0x3F));
            *at++ = char(0x80 | (u & 0x3F));
        } else {
            // A lone surrogate has no UTF-8 form: the replacement character stands in for it.
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            *at++ = char(0xE0 | u >> 12);
            *at++ = char(0x80 | (u >> 6 & 0x3F));
            *at++ = char(0x80 | (u & 0x3F));
        }
    }
    return at;
}

} // namespace interchange
