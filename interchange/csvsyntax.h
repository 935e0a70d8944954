#pragma once

#include "core/result.h"
#include "interchange/contact.h"
#include "interchange/importfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QBuffer;
class QIODevice;

// CSV syntax: bytes to records of fields and back, knowing nothing of what the columns mean.
//
// Reading follows RFC 4180 with the leniencies real files need:
// - a record ends at CR LF, LF or CR, or at the end of the file;
// - a quoted field keeps the delimiter, doubled quotes (as one) and its line breaks exactly as written;
// - a quote inside an unquoted field, and text after a closing quote, are kept literally;
// - an empty line is no record (but still a row, see CsvRecord::row).
// A quote that is never closed would swallow the rest of the file into one field; instead its record
// is refused with a Problem naming the row and the line the quote opened on, and reading resumes on
// the next line. Everything after an unclosed quote holds quotes only in pairs, so nothing there can
// open another unclosed one: the text is read at most twice.
//
// The input is read in chunks, record by record, and no record is held longer than maxRecord bytes:
// a longer one (a line, or a quoted field that goes on and on) is a Problem that ends the reading.
// The encoding is decided by the byte order mark and the first 64 KiB (up to their last line
// break): UTF-8 when they are, else Windows-1252 for the whole file. A later record that is not
// UTF-8 in a UTF-8 file is read as Windows-1252 on its own.
namespace interchange {

enum class CsvEncoding {
    Utf8WithBom, // the mark is dropped
    Utf8,
    Windows1252, // any bytes that are not UTF-8, with or without a mark
};

struct CsvRecord {
    QStringList fields;
    // The row a spreadsheet shows the record on: the first line is row 1 and an empty line is a row
    // too, so a message's row number is the one the user finds in the spreadsheet.
    int row = 0;
    // The line of the file the record starts on (1-based; CR LF, LF and CR each end a line).
    int line = 0;
};

struct CsvText {
    std::vector<CsvRecord> records;
    std::vector<Problem> problems; // number: the row
    QChar delimiter = u',';
    CsvEncoding encoding = CsvEncoding::Utf8;
};

// The delimiters a file may use and a header line can reveal.
bool isCsvDelimiter(QChar c);

// The delimiter of the first non-empty line, counted outside quotes: the most frequent of ',' ';' and
// tab, ',' when they tie or none occurs.
QChar guessCsvDelimiter(QStringView text);

// Reads a CSV file record by record; with no delimiter given, the one of the header line (in the first
// 64 KiB) is guessed (a given one must be one of isCsvDelimiter()).
class CsvReader {
public:
    enum class Step {
        Record,  // record()
        Problem, // problem(): a record refused, or (when the reading ends there) one too long
        End,     // nothing more; readError() tells whether the device failed
    };

    explicit CsvReader(QIODevice& device, std::optional<QChar> delimiter = {}, qsizetype maxRecord = MaxLineBytes);
    explicit CsvReader(QByteArrayView bytes, std::optional<QChar> delimiter = {},
                       qsizetype maxRecord = MaxLineBytes);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    Step next();
    // Valid until the next step; may be moved from.
    CsvRecord& record() { return m_record; }
    const Problem& problem() const { return m_problem; }

    QChar delimiter() const { return QChar(m_delimiter); }
    CsvEncoding encoding() const { return m_encoding; }
    const QString& readError() const { return m_source.error(); }

private:
    void start(std::optional<QChar> delimiter);
    QString decode(QByteArrayView bytes) const;
    bool nextLine(QByteArrayView& line, QByteArrayView& lineBreak, bool& cut);

    std::unique_ptr<QBuffer> m_memory; // the device over bytes given whole
    LineSource m_source;
    CsvEncoding m_encoding = CsvEncoding::Utf8;
    char16_t m_delimiter = u',';
    QByteArray m_bytes;  // the record being read
    QByteArray m_replay; // lines to read again after a quote that was never closed
    qsizetype m_replayAt = 0;
    CsvRecord m_record;
    Problem m_problem;
    int m_row = 0;
    int m_line = 0;
    bool m_stopped = false;
};

// Every record of a CSV file in memory, as CsvReader reads them.
CsvText readCsvRecords(QByteArrayView bytes, std::optional<QChar> delimiter = {},
                       qsizetype maxRecord = MaxLineBytes);

// Writes records as UTF-8 with a byte order mark and CR LF after every record, into one buffer: all
// of it in memory, or into a device in chunks, so that a large export never stands in memory whole.
// Control characters other than tab, CR and LF (C0, DEL, C1) are written as spaces, never raw: an
// import stores them so, and a spreadsheet or a terminal showing the file may act upon them. A field
// is quoted only when it must be: it holds the delimiter, a quote, CR or LF, starts or ends with a
// space or tab (which spreadsheets trim) or such a control, or is a record's only field and empty
// (which would otherwise be an empty line, and no record).
class CsvWriter {
public:
    // Into memory, for take(); delimiter: one of isCsvDelimiter(); expectedBytes sizes the buffer.
    explicit CsvWriter(QChar delimiter, qsizetype expectedBytes = 0);
    // Into the device, for finish().
    CsvWriter(QChar delimiter, QIODevice& device);
    // Into memory after what out holds already, without a byte order mark, for take(): records
    // appended a few at a time to one buffer.
    CsvWriter(QChar delimiter, QByteArray&& out);

    void field(QStringView text);
    void endRecord();
    void record(const QStringList& fields);

    // The bytes written; the writer is empty afterwards.
    QByteArray take();
    // Writes what is left to the device; the device's reason when any write failed.
    Result<> finish();

    // The most bytes a field can take: three per UTF-16 unit, two quotes and a delimiter.
    static qsizetype maxBytes(QStringView text) { return 3 * text.size() + 3; }

private:
    void reserve(qsizetype bytes);
    void flush();
    bool needsQuotes(QStringView text) const;
    char* encode(char* at, QStringView text, bool quoted);

    QByteArray m_out;
    qsizetype m_size = 0;
    QIODevice* m_device = nullptr;
    QString m_error;
    char16_t m_delimiter;
    int m_fieldsInRecord = 0;
    bool m_lastFieldEmpty = false;
};

} // namespace interchange
