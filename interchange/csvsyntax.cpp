#include "interchange/csvsyntax.h"

#include "core/textcodec.h"

#include <QBuffer>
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

// How much of the start of a file decides its encoding.
constexpr qsizetype EncodingSample = 64 * 1024;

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

} // namespace

CsvReader::CsvReader(QIODevice& device, std::optional<QChar> delimiter, qsizetype maxRecord)
    : m_source(device, maxRecord) {
    start(delimiter);
}

CsvReader::CsvReader(QByteArrayView bytes, std::optional<QChar> delimiter, qsizetype maxRecord)
    : m_memory(openBuffer(bytes)), m_source(*m_memory, maxRecord) {
    start(delimiter);
}

CsvReader::~CsvReader() = default;

void CsvReader::start(std::optional<QChar> delimiter) {
    if (m_source.head(3) == "\xEF\xBB\xBF") {
        m_source.skip(3);
        m_encoding = CsvEncoding::Utf8WithBom;
    }
    // The first chunk decides: a file whose start is UTF-8 is taken for UTF-8 throughout. A mark
    // before bytes that are not UTF-8 was left by a program that re-saved the file in the system's
    // code page: the bytes are what counts.
    const QByteArrayView sample = m_source.head(EncodingSample);
    const bool whole = sample.size() < EncodingSample;
    if (!(whole ? sample : wholeLines(sample)).isValidUtf8())
        m_encoding = CsvEncoding::Windows1252;
    m_delimiter = delimiter ? delimiter->unicode() : guessCsvDelimiter(decode(sample)).unicode();
}

QString CsvReader::decode(QByteArrayView bytes) const {
    // A record that is not UTF-8 in a file that starts as UTF-8 is one a program wrote in its code
    // page (a row added to an export): that record is read as Windows-1252, the others as UTF-8.
    if (m_encoding == CsvEncoding::Windows1252 || !bytes.isValidUtf8())
        return textcodec::decodeWindows1252(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // The file's mark is gone already: one here is text, which fromUtf8() would drop.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

bool CsvReader::nextLine(QByteArrayView& line, QByteArrayView& lineBreak, bool& cut) {
    cut = false;
    if (m_replayAt < m_replay.size()) {
        const QByteArrayView rest = QByteArrayView(m_replay).sliced(m_replayAt);
        qsizetype at = 0;
        while (at < rest.size() && rest[at] != '\r' && rest[at] != '\n')
            ++at;
        const qsizetype breakSize =
            at == rest.size() ? 0 : (rest[at] == '\r' && at + 1 < rest.size() && rest[at + 1] == '\n' ? 2 : 1);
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
    const QString text = decode(m_bytes);
    CsvText unused;
    m_record.fields = Parser(text, m_delimiter, unused).fields();
    m_record.row = row;
    m_record.line = firstLine;
    return Step::Record;
}

CsvText readCsvRecords(QByteArrayView bytes, std::optional<QChar> delimiter, qsizetype maxRecord) {
    CsvText out;
    CsvReader reader(bytes, delimiter, maxRecord);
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

char* CsvWriter::encode(char* at, QStringView text, bool quoted) {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t c = *p++;
        if (isUnwrittenControl(c)) {
            *at++ = ' ';
        } else if (c < 0x80) {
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
