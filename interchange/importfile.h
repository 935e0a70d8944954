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

// "1 MiB", "512 KiB" or "300 bytes": how a limit is named in a message.
QString sizeText(qsizetype bytes);

// The bytes as a device opened for reading, without a copy: the readers of whole files in memory
// (tests, fuzzers) take the same path as those of files.
std::unique_ptr<QBuffer> openBuffer(QByteArrayView bytes);

// The lines of a device as they stand: CR LF, LF alone and CR alone each end one, as files from
// every platform mix them. A file that starts with a UTF-16 byte order mark is read as UTF-8, so that
// the readers above see one encoding.
class LineSource {
public:
    enum class Utf16 { Keep, ToUtf8 };

    LineSource(QIODevice& device, qsizetype maxLine = MaxLineBytes, Utf16 utf16 = Utf16::Keep);
    ~LineSource();
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The start of what is not read yet, at most `bytes` of it (less only at the end): for a look at
    // a byte order mark or a first chunk before anything is taken. Valid until the next call.
    QByteArrayView head(qsizetype bytes);
    // Drops the next `bytes` bytes (at most what head() showed) without counting a line.
    void skip(qsizetype bytes);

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
    Utf16 m_utf16;
    bool m_started = false;
    std::unique_ptr<QStringDecoder> m_fromUtf16; // set when the input is UTF-16
    QByteArray m_raw;                            // a chunk of UTF-16 before it is decoded
    QByteArray m_buffer;
    qsizetype m_pos = 0;     // where the unread bytes start
    qsizetype m_nextLf = -1; // the first LF at or after m_pos, m_buffer.size() when none; -1: not searched
    bool m_atEnd = false;
    QString m_error;
    QByteArray m_cutLine; // the held start of a line too long to hold whole
    int m_number = 0;
};

} // namespace interchange
