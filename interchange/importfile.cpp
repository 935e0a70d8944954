#include "interchange/importfile.h"

#include <QBuffer>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cstring>

namespace interchange {

std::unique_ptr<QBuffer> openBuffer(QByteArrayView bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(QByteArray::fromRawData(bytes.data(), bytes.size()));
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

namespace {

// What one read asks of the device: large enough that a read costs little per byte, small enough
// that it is nothing beside a line.
constexpr qsizetype Chunk = 64 * 1024;

} // namespace

qsizetype lineBreakSize(QByteArrayView at) {
    if (at.isEmpty() || (at[0] != '\r' && at[0] != '\n'))
        return 0;
    if (at[0] == '\n')
        return 1;
    if (at.size() > 1 && at[1] == '\n')
        return 2;
    return at.size() > 2 && at[1] == '\r' && at[2] == '\n' ? 3 : 1;
}

QString sizeText(qsizetype bytes) {
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

LineSource::LineSource(QIODevice& device, qsizetype maxLine) : m_device(device), m_maxLine(maxLine) {}

LineSource::~LineSource() = default;

void LineSource::decodeAs(std::unique_ptr<QStringDecoder> decoder) {
    m_decoder = std::move(decoder);
    const QByteArray raw = m_buffer.mid(m_pos);
    m_buffer = QString(m_decoder->decode(raw)).toUtf8();
    m_pos = 0;
    m_nextLf = -1;
}

LineSource::Mark LineSource::takeByteOrderMark() {
    const QByteArrayView start = head(3);
    if (start == "\xEF\xBB\xBF") {
        skip(3);
        return Mark::Utf8;
    }
    const bool le = start.startsWith("\xFF\xFE");
    if (!le && !start.startsWith("\xFE\xFF"))
        return Mark::None;
    skip(2);
    decodeAs(std::make_unique<QStringDecoder>(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE));
    return le ? Mark::Utf16LE : Mark::Utf16BE;
}

bool LineSource::fill() {
    if (m_atEnd)
        return false;
    // What was taken goes first, so that the buffer holds a chunk and the line being read, no more.
    if (m_pos > 0) {
        const qsizetype size = m_buffer.size();
        m_buffer.remove(0, m_pos);
        if (m_nextLf >= size)
            m_nextLf = -1;
        else if (m_nextLf >= 0)
            m_nextLf -= m_pos;
        m_pos = 0;
    } else if (m_nextLf >= m_buffer.size()) {
        m_nextLf = -1;
    }
    // A long line is read in ever larger pieces, so that it is searched for its end a few times in
    // all, not once a chunk.
    const qsizetype want = std::max(Chunk, m_buffer.size());
    QByteArray& into = m_decoder ? m_raw : m_buffer;
    const qsizetype have = m_decoder ? 0 : m_buffer.size();
    into.resize(have + want);
    const qint64 got = m_device.read(into.data() + have, want);
    into.resize(have + std::max<qint64>(got, 0));
    if (got < 0) {
        m_error = m_device.errorString();
        m_atEnd = true;
        return false;
    }
    if (got == 0) {
        m_atEnd = true;
        return false;
    }
    if (m_decoder)
        m_buffer.append(QString(m_decoder->decode(m_raw)).toUtf8());
    return true;
}

qsizetype LineSource::lineBreakFrom(qsizetype from) {
    const char* data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    // The next LF is remembered, so that a file of CR line breaks alone is not searched to the end
    // of the buffer for every line.
    if (m_nextLf < from) {
        const void* lf = std::memchr(data + from, '\n', std::size_t(size - from));
        m_nextLf = lf ? static_cast<const char*>(lf) - data : size;
    }
    const void* cr = std::memchr(data + from, '\r', std::size_t(m_nextLf - from));
    const qsizetype at = cr ? static_cast<const char*>(cr) - data : m_nextLf;
    return at < size ? at : -1;
}

QByteArrayView LineSource::head(qsizetype bytes) {
    while (m_buffer.size() - m_pos < bytes && fill()) {
    }
    return QByteArrayView(m_buffer).sliced(m_pos, std::min(bytes, m_buffer.size() - m_pos));
}

void LineSource::skip(qsizetype bytes) {
    m_pos += std::min(bytes, m_buffer.size() - m_pos);
}

bool LineSource::next(QByteArrayView& line, QByteArrayView& lineBreak, bool& cut) {
    cut = false;
    bool holding = false; // the line's start is in m_cutLine, its rest is being read past
    for (;;) {
        const qsizetype size = m_buffer.size();
        const qsizetype at = lineBreakFrom(m_pos);
        // A CR at the very end may be the first half of a CR LF or a CR CR LF: the next chunk tells.
        const bool waitForLf = at >= 0 && m_buffer[at] == '\r' && !m_atEnd &&
                               (at + 1 == size || (at + 2 == size && m_buffer[at + 1] == '\r'));
        if ((at >= 0 && !waitForLf) || (at < 0 && m_atEnd)) {
            if (at < 0 && !holding && m_pos == size)
                return false;
            const qsizetype end = at < 0 ? size : at;
            const QByteArrayView all(m_buffer);
            if (holding) {
                line = m_cutLine;
                cut = true;
            } else if (end - m_pos > m_maxLine) {
                line = all.sliced(m_pos, m_maxLine);
                cut = true;
            } else {
                line = all.sliced(m_pos, end - m_pos);
            }
            const qsizetype breakSize = at < 0 ? 0 : lineBreakSize(all.sliced(at));
            lineBreak = all.sliced(end, breakSize);
            m_pos = end + breakSize;
            if (m_number < INT_MAX)
                ++m_number;
            return true;
        }
        if (!holding && size - m_pos > m_maxLine) {
            // Too long to hold: its start is kept for the reader's message, the rest read past.
            m_cutLine = QByteArray(m_buffer.constData() + m_pos, m_maxLine);
            holding = true;
        }
        if (holding)
            m_pos = waitForLf ? at : size;
        if (!fill() && !m_error.isEmpty())
            return false;
    }
}

} // namespace interchange
