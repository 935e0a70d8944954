#pragma once

#include "core/result.h"
#include "interchange/contact.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>
#include <vector>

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

// The text of a CSV file: UTF-8 when it starts with the byte order mark (dropped) or when its bytes
// are valid UTF-8, else Windows-1252, which decodes any bytes.
QString decodeCsv(QByteArrayView bytes, CsvEncoding* encoding = nullptr);

// The delimiter of the first non-empty line, counted outside quotes: the most frequent of ',' ';' and
// tab, ',' when they tie or none occurs.
QChar guessCsvDelimiter(QStringView text);

// The records of a CSV file; with no delimiter given, the header line's is guessed (a given one must
// be one of isCsvDelimiter()). A file of INT_MAX bytes or more is refused (rows and lines are counted
// in int).
CsvText readCsvRecords(QByteArrayView bytes, std::optional<QChar> delimiter = {});

// Writes records as UTF-8 with a byte order mark and CR LF after every record, into one buffer: all
// of it in memory, or into a device in chunks, so that a large export never stands in memory whole.
// A field is quoted only when it must be: it holds the
// delimiter, a quote, CR or LF, starts or ends with a space or tab (which spreadsheets trim), or is a
// record's only field and empty (which would otherwise be an empty line, and no record).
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
