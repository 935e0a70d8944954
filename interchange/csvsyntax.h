#pragma once

#include "core/result.h"
#include "interchange/contact.h"
#include "interchange/importfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringEncoder>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBuffer;
class QIODevice;

// CSV syntax: bytes to records of fields and back, knowing nothing of what the columns mean.
//
// Reading follows RFC 4180 with the leniencies real files need:
// - a record ends at CR LF, LF or CR (or CR CR LF, see LineSource), or at the end of the file;
// - a quoted field keeps the delimiter, doubled quotes (as one) and its line breaks exactly as written;
// - a quote inside an unquoted field, and text after a closing quote, are kept literally;
// - an empty line is no record (but still a row, see CsvRecord::row);
// - a field that starts with an apostrophe before what the writer prefixes one to (see CsvWriter)
//   loses that one apostrophe.
// A quote that is never closed would swallow the rest of the file into one field; instead its record
// is refused with a Problem naming the row and the line the quote opened on, and reading resumes on
// the next line. Everything after an unclosed quote holds quotes only in pairs, so nothing there can
// open another unclosed one: the text is read at most twice.
//
// The input is read in chunks, record by record, and no record is held longer than maxRecord bytes:
// a longer one (a line, or a quoted field that goes on and on) is a Problem that ends the reading.
//
// The encoding, unless the caller names one, is found from the start of the file:
// - a byte order mark: UTF-8, UTF-16 LE or UTF-16 BE;
// - without one, UTF-16 when more than half of the byte pairs of the first KiB hold a NUL as their
//   second byte and not their first (LE), or the other way round (BE): text in an 8-bit encoding
//   holds no NUL bytes at all;
// - else UTF-8 when the first 64 KiB (up to their last line break) are UTF-8, a mark or none;
// - else Windows-1252 when those bytes look like Western text written in it (windows1252Doubt());
// - else the encoding uchardet finds in those bytes (detectedCsvEncoding()), when it is sure of it;
// - else none: the file is refused with a Problem of no row (number 0), as its encoding must be named.
// A later record that is not UTF-8 in a UTF-8 file is read as Windows-1252 on its own, and one that
// does not look like Windows-1252 either is refused, as is a record of a file in a named, detected
// or UTF-16 encoding that holds bytes which are not text in it.
namespace interchange {

enum class CsvEncoding {
    Utf8WithBom, // the mark is dropped
    Utf8,
    Windows1252, // bytes that are not UTF-8 but look like Windows-1252, with or without a mark
    Utf16LE,     // with or without a mark
    Utf16BE,
    Named,    // the one CsvOptions::encoding names
    Detected, // the one uchardet found (CsvReader::encodingName(): "SHIFT_JIS", "WINDOWS-1251")
    Unknown,  // none of these: the file is refused
};

struct CsvOptions {
    // One of isCsvDelimiter(); none: guessed from the header line.
    std::optional<QChar> delimiter;
    // A name QStringDecoder knows ("Shift_JIS", "ISO-8859-2", "windows-1252"); empty: found from the
    // bytes. An unknown name refuses the file.
    QByteArray encoding;
    qsizetype maxRecord = MaxLineBytes;
    // How many of a record's fields name columns the caller knows. Given, the header need not be the
    // first line: exports that start with a note or a title (a professional network's "Notes:", a
    // quoted sentence and a blank line) have it further down. The header is the first of the first
    // 50 lines (within 64 KiB, not inside a quoted field) that names at least two known columns, or
    // when none does the first line; the lines before it are passed over (linesBeforeHeader()).
    std::function<int(const QStringList& fields)> knownColumns;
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

// Where bytes that are not UTF-8 stop looking like Western text in Windows-1252, or -1 when they
// never do:
// - a control byte other than tab, CR and LF (0x00 to 0x1F, 0x7F), which no text holds;
// - one of the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D);
// - a byte from 0x80 to 0x9F (quotes, dashes, the euro sign, a few letters) followed directly by
//   another from 0x80 up, which in Western text comes only as an apostrophe or opening quote before
//   an accented letter (l’été, „Über“) or a closing quote after such a mark (…”). In Shift_JIS and
//   the other double-byte encodings these bytes start most characters;
// - with `words`: a run of bytes from 0x80 up holding three or more accented letters (0xC0 to 0xFF
//   but × and ÷), not all the same one, with no ASCII letter directly before or after it: a word
//   written in accented letters alone. Western words have plain letters beside their accented ones
//   (été, Sæþór, Müller), and a placeholder repeats one (ÅÅÅÅ-MM-DD), while words in the code
//   pages of Cyrillic, Greek, Hebrew or Arabic (Иван in Windows-1251 is "Èâàí"), and the two-byte
//   characters of EUC-KR or GBK, are such runs;
// - with `words`: a sign from 0xA1 to 0xBF between two letters, which no Western word holds (¢ £ ¤
//   ¥ ¦ § ¨ © ¬ ® ¯ ± ² ³ ¶ ¸ ¹ ¼ ½ ¾; not ª º µ, the middle dot of "l·l", the acute accent typed
//   for an apostrophe, the soft hyphen, nor « » ¡ ¿ ° that stand against a word for want of a
//   space): the letters of Windows-1250 there (Wrocław is "Wroc³aw"), the two-byte characters of
//   Big5 ("¦W").
// The first three are bytes no Western text holds; the last two are text that reads as Windows-1252
// but is most likely not written in it.
qsizetype windows1252Doubt(QByteArrayView bytes, bool words = true);

// The encoding uchardet names for bytes that are neither UTF-8 nor UTF-16 (the start of a file, at
// most a bounded sample of it), as it names it ("SHIFT_JIS", "WINDOWS-1251", "EUC-KR"), when it is
// sure of it; empty when it names none, or one the bytes contradict:
// - the bytes hold at least 16 bytes beyond ASCII, the evidence it goes by (in fewer it guesses);
// - it named one (uchardet 0.0.7 tells no confidence: naming one is its answer, "" none);
// - not ASCII, UTF-8, UTF-16 or UTF-32, which the bytes are not (the caller has ruled them out);
// - not a Western one (WINDOWS-1252, ISO-8859-1, ISO-8859-15) while windows1252Doubt(bytes, false)
//   finds bytes no Western text holds; where it finds none, a Western answer is "WINDOWS-1252",
//   never an ISO-8859 guess (the bytes are read as Windows-1252 is, see CsvEncoding::Windows1252);
// - QStringDecoder knows it, and the bytes decode in it without an error;
// - the text decoded is one a contact export can hold: no control characters but tab, CR and LF
//   (C0, DEL, C1), which a wrong single-byte guess gives for bytes that are text in the right one,
//   no box drawing, no private use, no letters of Cyrillic, Greek, Thai... within a word of ASCII
//   letters, no symbol or closing quote against such letters ("»ван" is "Иван" in Windows-1251
//   taken for MAC-CYRILLIC).
// A sample cut inside a character (a sample without a line break) is not held against the guess.
// `refused`, when given, is set to the name uchardet gave when the bytes do not decode in it, or
// decode to text no contact export holds, for a message; to nothing otherwise.
QByteArray detectedCsvEncoding(QByteArrayView bytes, QByteArray* refused = nullptr);

// Reads a CSV file record by record.
class CsvReader {
public:
    enum class Step {
        Record,  // record()
        Problem, // problem(): a record refused, or (when the reading ends there) one too long or the
                 // file's encoding unknown
        End,     // nothing more; readError() tells whether the device failed
    };

    explicit CsvReader(QIODevice& device, const CsvOptions& options = {});
    explicit CsvReader(QByteArrayView bytes, const CsvOptions& options = {});
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    Step next();
    // Valid until the next step; may be moved from.
    CsvRecord& record() { return m_record; }
    const Problem& problem() const { return m_problem; }

    QChar delimiter() const { return QChar(m_delimiter); }
    CsvEncoding encoding() const { return m_encoding; }
    // The name of the encoding named, as the decoder calls it ("Shift_JIS", "windows-1252"), or of a
    // Detected one, as uchardet does ("SHIFT_JIS"); empty when it was told otherwise.
    const QString& encodingName() const { return m_encodingName; }
    // Lines before the header that were passed over (CsvOptions::knownColumns); 0 when it is the
    // first line that is not empty.
    int linesBeforeHeader() const { return m_linesBeforeHeader; }
    // A Problem so far came from bytes that are not text in the encoding the file was read in: the
    // user should name the right one.
    bool encodingInDoubt() const { return m_encodingInDoubt; }
    const QString& readError() const { return m_source.error(); }

private:
    void start(const CsvOptions& options);
    void findHeader(QByteArrayView sample, const CsvOptions& options);
    QString decode(QByteArrayView bytes) const;
    static QString decode(QByteArrayView bytes, bool windows1252);
    bool nextLine(QByteArrayView& line, QByteArrayView& lineBreak, bool& cut);
    void stripApostrophes(QStringList& fields) const;

    std::unique_ptr<QBuffer> m_memory; // the device over bytes given whole
    LineSource m_source;
    CsvEncoding m_encoding = CsvEncoding::Utf8;
    QString m_encodingName; // of a named one, as the decoder calls it, or of a detected one
    char16_t m_delimiter = u',';
    QByteArray m_bytes;  // the record being read
    QByteArray m_replay; // lines to read again after a quote that was never closed
    qsizetype m_replayAt = 0;
    CsvRecord m_record;
    Problem m_problem;
    int m_row = 0;
    int m_line = 0;
    int m_linesBeforeHeader = 0;
    bool m_stopped = false;
    bool m_refused = false; // the encoding is not known: the first step is the Problem, the last
    bool m_encodingInDoubt = false;
    // Records read as Windows-1252 without being told are checked for words in accented letters
    // alone too (windows1252Doubt()); not once uchardet found the file's such words Western.
    bool m_doubtWords = true;
};

// Every record of a CSV file in memory, as CsvReader reads them.
CsvText readCsvRecords(QByteArrayView bytes, const CsvOptions& options = {});
CsvText readCsvRecords(QByteArrayView bytes, QChar delimiter);

// Writes records as UTF-8 with a byte order mark and CR LF after every record, into one buffer: all
// of it in memory, or into a device in chunks, so that a large export never stands in memory whole.
// Control characters other than tab, CR and LF (C0, DEL, C1) are written as spaces, never raw: an
// import stores them so, and a spreadsheet or a terminal showing the file may act upon them. A field
// is quoted only when it must be: it holds the delimiter, a quote, CR or LF, starts or ends with a
// space or tab (which spreadsheets trim) or such a control, or is a record's only field and empty
// (which would otherwise be an empty line, and no record).
//
// A field that a spreadsheet would take for a formula is written with an apostrophe before it, which
// spreadsheets read as "text follows": one that starts with '=' or '@', or with '+' or '-' before
// anything but a number (a digit or a space next, and then only digits, spaces and + - ( ) . / , : #
// *, which at worst a spreadsheet adds up: "+1 555 0100" and "-5" stay as they are, "-Anna-" and
// "+1 555 0100 ext 2" do not). So that the reader can take exactly that apostrophe away again, a
// field that starts with apostrophes before such a text gets one more: the reader drops the first
// apostrophe of a field whose text past all its leading apostrophes starts like a formula, and every
// text comes back as written ("'=x" is written "''=x").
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

    // The most bytes a field can take: three per UTF-16 unit, an apostrophe, two quotes and a
    // delimiter.
    static qsizetype maxBytes(QStringView text) { return 3 * text.size() + 4; }

private:
    void reserve(qsizetype bytes);
    void flush();
    bool needsQuotes(QStringView text) const;
    char* encode(char* at, QStringView text, bool quoted);

    QByteArray m_out;
    qsizetype m_size = 0;
    QIODevice* m_device = nullptr;
    QString m_error;
    // A lone surrogate, which has no UTF-8 form, as the replacement character (U+FFFD).
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    char16_t m_delimiter;
    int m_fieldsInRecord = 0;
    bool m_lastFieldEmpty = false;
};

} // namespace interchange
