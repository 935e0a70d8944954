#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <memory>

class QBuffer;
class QIODevice;

// The input of an import, read in chunks and handed over line by line: a file, a pipe, standard
// input. Nothing here holds more than a chunk and one line, however large the input is.
namespace interchange {

// The longest line (a vCard property with its folds undone, a CSV record) a reader holds. A name or
// the details can hold at most DataTable::MaxTextBytes (32,767) bytes as stored, every character at
// least one (a character beyond Windows-1252 seven or more); written as a card's quoted-printable
// UTF-8 that is at most 9 bytes per stored byte (under 300 KiB), as base64 under 130 KiB, as a
// CSV row of our own export (name, details and the columns repeating them) well under 1 MiB. A line
// longer than this can never become an entry, so it is refused where it stands instead of being read
// on into memory.
inline constexpr qsizetype MaxLineBytes = qsizetype(1) << 20;

// The length of the line break the bytes start with: 3 for CR CR LF, 2 for CR LF, 1 for LF or CR, 0
// when they start with none.
qsizetype lineBreakSize(QByteArrayView bytes);

// "1 MiB", "512 KiB" or "300 bytes": how a limit is named in a message.
QString sizeText(qsizetype bytes);

// The bytes as a device opened for reading, without a copy: the readers of whole files in memory
// (tests, fuzzers) take the same path as those of files.
std::unique_ptr<QBuffer> openBuffer(QByteArrayView bytes);

// The lines of a device as they stand: CR LF, LF alone and CR alone each end one, as files from
// every platform mix them, and so does CR CR LF: a CR LF that a second conversion of line ends gave
// another CR (phones' exports), never a line and an empty one. Text in another encoding (UTF-16, or
// any the caller names) is decoded chunk by chunk and handed on as UTF-8, so that the readers above
// see one encoding.
class LineSource {
public:
    enum class Mark { None, Utf8, Utf16LE, Utf16BE };

    LineSource(QIODevice& device, qsizetype maxLine = MaxLineBytes);
    ~LineSource();
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The start of what is not read yet, at most `bytes` of it (less only at the end): for a look at
    // a byte order mark or a first chunk before anything is taken. Valid until the next call.
    QByteArrayView head(qsizetype bytes);
    // Drops the next `bytes` bytes (at most what head() showed) without counting a line.
    void skip(qsizetype bytes);

    // From here on the input is text in the decoder's encoding (what head() showed included), handed
    // on as UTF-8. Call it before the first line is taken. (A decoder is never moved: one of ICU's
    // reports no errors once it has been.)
    void decodeAs(std::unique_ptr<QStringDecoder> decoder);
    // A byte order mark at the start, taken away: UTF-16 is decoded from here on (decodeAs()).
    Mark takeByteOrderMark();
    // The decoder met bytes that are not text in its encoding (shown as U+FFFD or U+001A) so far.
    bool decodingFailed() const { return m_decoder && m_decoder->hasError(); }

    // The next line without its line break, and the break (empty at the end of the input). A line
    // longer than maxLine is given as its first maxLine bytes with `cut` set; the rest of it is read
    // past and dropped, never held. False at the end, or when the device failed (error()). The views
    // stay valid until the next call.
    bool next(QByteArrayView& line, QByteArrayView& lineBreak, bool& cut);

    // The number of the line last taken, from 1.
    int number() const { return m_number; }
    // The device's reason when a read failed; empty otherwise.
    const QString& error() const { return m_error; }
    qsizetype maxLine() const { return m_maxLine; }

private:
    // Reads one more chunk after what the buffer holds; false at the end or on an error.
    bool fill();
    // The first CR or LF at or after `from` in the buffer, or -1 when it holds none.
    qsizetype lineBreakFrom(qsizetype from);

    QIODevice& m_device;
    const qsizetype m_maxLine;
    std::unique_ptr<QStringDecoder> m_decoder; // set when the input is decoded to UTF-8
    QByteArray m_raw;                          // a chunk before it is decoded
    QByteArray m_buffer;
    qsizetype m_pos = 0;     // where the unread bytes start
    qsizetype m_nextLf = -1; // the first LF at or after m_pos, m_buffer.size() when none; -1: not searched
    bool m_atEnd = false;
    QString m_error;
    QByteArray m_cutLine; // the held start of a line too long to hold whole
    int m_number = 0;
};

} // namespace interchange
