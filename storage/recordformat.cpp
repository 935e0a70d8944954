#include "storage/recordformat.h"

#include "core/textcodec.h"
#include "storage/fsutil.h"

#include <QIODevice>

#include <cstring>
#include <optional>

namespace RecordFormat {
namespace {

// The fuzzer reads in small chunks, so that its short inputs cross chunk boundaries too.
#ifdef VELLORA_FUZZING
constexpr qsizetype ReadChunk = 61;
#else
constexpr qsizetype ReadChunk = 64 * 1024;
#endif
constexpr qsizetype WriteChunk = 1024 * 1024;

// Reads the file front to back in chunks. Past the end every byte reads as zero, which is how the
// file has always been read: a missing tag is VT_EMPTY and a missing length an empty text.
class Reader {
public:
    explicit Reader(QIODevice& device) : m_device(device) {}

    // The next n bytes, zero-filled past the end; a view into the chunk when they lie in it.
    // Returns nullopt on a read error (see error()).
    std::optional<QByteArrayView> take(qsizetype n) {
        if (m_buffer.size() - m_pos >= n) {
            QByteArrayView view(m_buffer.constData() + m_pos, n);
            m_pos += n;
            m_taken += n;
            return view;
        }
        m_scratch.resize(n);
        char* dst = m_scratch.data();
        while (n > 0) {
            if (m_pos == m_buffer.size() && !refill())
                return std::nullopt;
            if (m_pos == m_buffer.size()) {
                std::memset(dst, 0, static_cast<std::size_t>(n));
                m_cutShort = true;
                break;
            }
            const qsizetype part = std::min(n, m_buffer.size() - m_pos);
            std::memcpy(dst, m_buffer.constData() + m_pos, static_cast<std::size_t>(part));
            m_pos += part;
            m_taken += part;
            dst += part;
            n -= part;
        }
        return QByteArrayView(m_scratch);
    }

    std::optional<quint16> takeU16() {
        const auto b = take(2);
        if (!b)
            return std::nullopt;
        return quint16(quint8((*b)[0]) | quint8((*b)[1]) << 8);
    }

    std::optional<qint32> takeI32() {
        const auto b = take(4);
        if (!b)
            return std::nullopt;
        return qint32(quint32(quint8((*b)[0])) | quint32(quint8((*b)[1])) << 8 | quint32(quint8((*b)[2])) << 16 |
                      quint32(quint8((*b)[3])) << 24);
    }

    Failure error() const { return fail(m_device.errorString()); }

    // Whether every byte of the device has been taken; from here on everything reads as zeros.
    bool exhausted() const { return m_atEnd && m_pos == m_buffer.size(); }
    // Whether some byte taken so far was missing and read as zero.
    bool cutShort() const { return m_cutShort; }
    // How many bytes taken so far were really there.
    qint64 taken() const { return m_taken; }

private:
    bool refill() {
        m_pos = 0;
        if (m_atEnd) {
            m_buffer.clear();
            return true;
        }
        m_buffer.resize(ReadChunk);
        qint64 got = m_device.read(m_buffer.data(), ReadChunk);
        // A pipe or a socket gives nothing while its writer is slow; its end comes when waiting
        // brings nothing more. A file gives nothing only at its end.
        while (got == 0 && m_device.isSequential() && m_device.waitForReadyRead(-1))
            got = m_device.read(m_buffer.data(), ReadChunk);
        if (got < 0) {
            m_buffer.clear();
            return false;
        }
        m_buffer.resize(got);
        m_atEnd = got == 0;
        return true;
    }

    QIODevice& m_device;
    QByteArray m_buffer;
    QByteArray m_scratch;
    qsizetype m_pos = 0;
    qint64 m_taken = 0;
    bool m_atEnd = false;
    bool m_cutShort = false;
};

qint64 headerSize(VarType tag) {
    return qint64(sizeof Stamp - 1) + 2 + (tag == VT_I2 ? 2 : tag == VT_I4 ? 4 : 0);
}

void appendU16(QByteArray& out, quint16 v) {
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    out.append(b, 2);
}

void appendI32(QByteArray& out, qint32 v) {
    const auto u = quint32(v);
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
    out.append(b, 4);
}

// One length-prefixed text; a view that lives until the next take.
std::optional<QByteArrayView> takeText(Reader& in) {
    const auto length = in.takeU16();
    if (!length)
        return std::nullopt;
    return in.take(*length);
}

// The stamp and the tagged last index, checked. A stamp other than ours is no reason to refuse the
// file (it has always been read and ignored), but it is worth a word from a checker.
Result<TaggedNumber> takeLastIndex(Reader& in, bool* otherStamp) {
    const std::optional<QByteArrayView> stamp = in.take(sizeof Stamp - 1);
    if (!stamp)
        return in.error();
    if (otherStamp)
        *otherStamp = in.taken() > 0 && *stamp != QByteArrayView(Stamp, sizeof Stamp - 1);
    const auto tag = in.takeU16();
    if (!tag)
        return in.error();

    qint32 value = 0;
    switch (*tag) {
    case VT_EMPTY:
        break;
    case VT_I2: {
        const auto v = in.takeU16();
        if (!v)
            return in.error();
        value = qint16(*v);
        break;
    }
    case VT_I4: {
        const auto v = in.takeI32();
        if (!v)
            return in.error();
        value = *v;
        break;
    }
    default:
        return fail(QStringLiteral("The file is damaged: the type of its last index is %1, where only 0, 2 or 3 "
                                   "can stand.")
                        .arg(*tag));
    }
    const TaggedNumber lastIndex = TaggedNumber::fromParts(VarType(*tag), value);
    if (const Result<> ok = DataTable::checkLastIndex(lastIndex); !ok)
        return fail(QStringLiteral("The file is damaged: %1.").arg(ok.error()));
    return lastIndex;
}

} // namespace

namespace {

// Every record in table order, decoded and handed to `visit` when there is one, else only walked;
// `start`, when there is one, learns first how many there are, a count already checked against the
// table's limit.
Result<ReadSummary> walk(QIODevice& device, const std::function<void(qint32 count)>& start,
                         const std::function<void(qint32, const Entry&)>& visit) {
    Reader in(device);
    bool otherStamp = false;
    const Result<TaggedNumber> lastIndex = takeLastIndex(in, &otherStamp);
    if (!lastIndex)
        return fail(lastIndex.error());
    const qint32 count = lastIndex->toInt32() + 1;
    if (start)
        start(count);

    // One entry, reused: nothing of the file is kept beyond the visit.
    Entry entry;
    qint32 truncatedAt = in.cutShort() ? 0 : -1;
    for (qint32 i = 0; i < count; ++i) {
        // Past the end every length reads as 0: the remaining entries are blank.
        if (in.exhausted()) {
            if (truncatedAt < 0)
                truncatedAt = i;
            entry = Entry{};
            for (; visit && i < count; ++i)
                visit(i, entry);
            break;
        }
        // Each text is decoded before the next take, which may refill the buffer it points into.
        const std::optional<QByteArrayView> name = takeText(in);
        if (!name)
            return in.error();
        if (visit)
            entry.Name = textcodec::decode(*name);
        const std::optional<QByteArrayView> details = takeText(in);
        if (!details)
            return in.error();
        if (in.cutShort() && truncatedAt < 0)
            truncatedAt = i;
        if (visit) {
            entry.Display = textcodec::decode(*details);
            visit(i, entry);
        }
    }
    // An empty file is a fresh start, and a file that stops right after its index has begun no entry
    // that could have been cut off: neither is worth a word to the user.
    if (in.taken() == 0 || in.taken() == headerSize(lastIndex->tag()))
        truncatedAt = -1;
    return ReadSummary{*lastIndex, truncatedAt, otherStamp};
}

} // namespace

Result<ReadSummary> readEach(QIODevice& device, const std::function<void(qint32, const Entry&)>& visit) {
    return walk(device, {}, visit);
}

Result<ReadSummary> scan(QIODevice& device) {
    return walk(device, {}, {});
}

Result<ReadTable> read(QIODevice& device) {
    std::vector<Entry> entries;
    // Grown step by step, the vector would be copied and take fresh memory at every step.
    const Result<ReadSummary> summary = walk(
        device, [&entries](qint32 count) { entries.reserve(std::size_t(count)); },
        [&entries](qint32, const Entry& entry) { entries.push_back(entry); });
    if (!summary)
        return fail(summary.error());
    Result<DataTable> table = DataTable::fromParts(summary->lastIndex, std::move(entries));
    if (!table)
        return fail(table.error());
    return ReadTable{std::move(*table), summary->truncatedAt, summary->otherStamp};
}

qint64 encodedSize(const DataTable& table) {
    qint64 size = headerSize(table.lastIndex().tag());
    for (const Entry& entry : table.entries())
        size += 4 + textcodec::encodedSize(entry.Name) + textcodec::encodedSize(entry.Display);
    return size;
}

Result<> write(QIODevice& device, const DataTable& table) {
    const TaggedNumber lastIndex = table.lastIndex();
    const std::vector<Entry>& entries = table.entries();
    QByteArray out;
    out.reserve(WriteChunk + 2 * (DataTable::MaxTextBytes + 2));

    out.append(Stamp, sizeof Stamp - 1);
    appendU16(out, lastIndex.tag());
    if (lastIndex.tag() == VT_I2)
        appendU16(out, quint16(qint16(lastIndex.toInt32())));
    else if (lastIndex.tag() == VT_I4)
        appendI32(out, lastIndex.toInt32());

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        for (const QString* text : {&entry.Name, &entry.Display}) {
            auto tooLong = [&] {
                return fail(QStringLiteral("The %1 of the entry \u201C%2\u201D (row %3) cannot be stored: %4.")
                                .arg(text == &entry.Name ? QStringLiteral("name") : QStringLiteral("details"),
                                     entry.Name.left(40))
                                .arg(i + 1)
                                .arg(DataTable::checkText(*text).error()));
            };
            // No character takes less than a byte.
            if (text->size() > DataTable::MaxTextBytes)
                return tooLong();
            // The text is encoded straight after its length, which is filled in once known.
            const qsizetype at = out.size();
            appendU16(out, 0);
            textcodec::appendEncoded(*text, out);
            const qsizetype length = out.size() - at - 2;
            if (length > DataTable::MaxTextBytes)
                return tooLong();
            out[at] = char(length & 0xFF);
            out[at + 1] = char(length >> 8);
        }
        if (out.size() >= WriteChunk || i + 1 == entries.size()) {
            if (!fsutil::writeAll(device, out))
                return fail(device.errorString());
            out.resize(0);
        }
    }
    return {};
}

} // namespace RecordFormat
