#include "sync/syncstate.h"

#include "storage/datafile.h"
#include "storage/fsutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <memory>

namespace carddav {

namespace {

// The state is written whole on every save and read whole by every sync, so its form is the one
// cheapest to go through: lengths and raw bytes, texts as UTF-16 (exact, lone surrogates included,
// copied rather than converted), a server's card as its own bytes. Numbers are little-endian; a
// length is 32 bits, all ones for a text that is null. It opens with a line that names it and a
// format version, and ends with a mark, so that a file cut short or someone else's is refused
// rather than read as half a state.
const QByteArray Magic = QByteArrayLiteral("vellora sync state\n");
constexpr quint32 FormatVersion = 2;
constexpr quint32 EndMark = 0x2e646e65; // "end." read as a little-endian number
constexpr quint32 NullLength = 0xffffffff;
constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A full address book's state runs to tens of megabytes; it goes through a buffer of this size
// rather than being held whole, so that the memory a sync touches stays near what it keeps.
constexpr qsizetype Chunk = 1 << 20;

// Writes to the device through the buffer; a part of Chunk or more goes straight through.
class Writer {
public:
    explicit Writer(QIODevice& device) : m_device(device), m_buffer(new char[Chunk]) {}

    template <typename Number> void number(Number value) {
        if (Chunk - m_used < qsizetype(sizeof value))
            flush();
        qToLittleEndian(value, m_buffer.get() + m_used);
        m_used += sizeof value;
    }
    void raw(const void* data, qsizetype size) {
        if (size > Chunk - m_used)
            flush();
        if (size >= Chunk) {
            put(static_cast<const char*>(data), size);
            return;
        }
        if (size > 0)
            std::memcpy(m_buffer.get() + m_used, data, std::size_t(size));
        m_used += size;
    }
    void bytes(const QByteArray& value) {
        number(value.isNull() ? NullLength : quint32(value.size()));
        raw(value.constData(), value.size());
    }
    void text(const QString& value) {
        number(value.isNull() ? NullLength : quint32(value.size() * 2));
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            raw(value.utf16(), value.size() * 2);
        } else {
            for (const QChar c : value)
                number(c.unicode());
        }
    }
    // Whether every byte reached the device.
    bool finish() {
        flush();
        return m_ok;
    }

private:
    void flush() {
        put(m_buffer.get(), m_used);
        m_used = 0;
    }
    void put(const char* data, qsizetype size) {
        m_ok = m_ok && fsutil::writeAll(m_device, QByteArrayView(data, size));
    }

    QIODevice& m_device;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    bool m_ok = true;
};

// Reads what Writer wrote, from the device through the buffer. A length longer than what is left of
// the file marks it as cut short (and asks for no memory), so that a damaged length cannot make the
// reader reach beyond the file.
class Reader {
public:
    // `left`: the bytes of the device still to be read.
    Reader(QIODevice& device, qint64 left) : m_device(device), m_buffer(new char[Chunk]), m_left(left) {}

    template <typename Number> Number number() {
        char bytes[sizeof(Number)];
        if (!copy(bytes, sizeof bytes))
            return Number{};
        return qFromLittleEndian<Number>(bytes);
    }
    QByteArray bytes() {
        const quint32 length = number<quint32>();
        if (length == NullLength || !fits(length))
            return QByteArray();
        QByteArray value(length, Qt::Uninitialized);
        copy(value.data(), length);
        return value;
    }
    QString text() {
        const quint32 length = number<quint32>();
        if (length == NullLength)
            return QString();
        if (length % 2 != 0 && !m_cut)
            m_odd = true;
        if (!fits(length))
            return QString();
        QString value(length / 2, Qt::Uninitialized);
        copy(reinterpret_cast<char*>(value.data()), length);
        if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
            for (QChar& c : value)
                c = QChar(qFromLittleEndian(c.unicode()));
        }
        return value;
    }
    // How many records of at least `size` bytes each the rest could hold: a damaged count must not
    // ask for more memory than the file is long.
    std::size_t room(quint32 count, qsizetype size) const {
        return std::size_t(std::min<qint64>(count, available() / size));
    }
    bool cut() const { return m_cut; }
    bool odd() const { return m_odd; }
    // The device's reason when it could not be read; empty when it could.
    QString failure() const { return m_failure; }
    bool atEnd() const { return available() == 0; }
    bool ok() const { return !m_cut && !m_odd && m_failure.isEmpty(); }

private:
    qint64 available() const { return (m_end - m_at) + m_left; }

    bool fits(qint64 size) {
        if (!ok())
            return false;
        if (size > available()) {
            m_cut = true;
            return false;
        }
        return true;
    }
    bool copy(char* to, qint64 size) {
        if (!fits(size))
            return false;
        const qint64 buffered = std::min<qint64>(size, m_end - m_at);
        std::memcpy(to, m_buffer.get() + m_at, std::size_t(buffered));
        m_at += buffered;
        to += buffered;
        size -= buffered;
        if (size == 0)
            return true;
        if (size >= Chunk)
            return read(to, size);
        const qint64 refill = std::min<qint64>(Chunk, m_left);
        if (!read(m_buffer.get(), refill))
            return false;
        m_end = refill;
        std::memcpy(to, m_buffer.get(), std::size_t(size));
        m_at = size;
        return true;
    }
    bool read(char* to, qint64 size) {
        const qint64 got = m_device.read(to, size);
        if (got != size) {
            if (got < 0)
                m_failure = m_device.errorString();
            else
                m_cut = true;
            return false;
        }
        m_left -= size;
        return true;
    }

    QIODevice& m_device;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_at = 0, m_end = 0; // what of the buffer is still to be taken
    qint64 m_left;              // what of the device is still to be read
    bool m_cut = false;
    bool m_odd = false;
    QString m_failure;
};

// Everything after the name line.
void encode(Writer& out, const SyncState& state) {
    out.number(FormatVersion);
    // A password pasted into an address never reaches the file.
    out.text(state.server.toString(QUrl::FullyEncoded | QUrl::RemovePassword));
    out.text(state.addressBook.toString(QUrl::FullyEncoded | QUrl::RemovePassword));
    out.text(state.user);
    out.bytes(state.pin);
    out.text(state.caFile);
    out.text(state.syncToken);
    out.number(state.lastSync.isValid() ? state.lastSync.toMSecsSinceEpoch() : NoTime);
    out.number(state.fileSize);
    out.number(state.fileModifiedMs);
    out.number(state.fileInode);
    out.number(quint32(state.cards.size()));
    for (const SyncedCard& card : state.cards) {
        out.text(card.href);
        out.bytes(card.etag);
        out.text(card.uid);
        out.bytes(card.serverCard);
        out.text(card.entry.Name);
        out.text(card.entry.Display);
    }
    out.number(quint32(state.serverOnly.size()));
    for (const SyncState::Aside& aside : state.serverOnly) {
        out.text(aside.href);
        out.text(aside.reason);
    }
    out.number(EndMark);
}

// The state the bytes after the name and the format version hold, or why they hold none.
Result<SyncState> decode(Reader& in) {
    SyncState state;
    state.server = QUrl(in.text(), QUrl::StrictMode);
    state.addressBook = QUrl(in.text(), QUrl::StrictMode);
    // One an older version kept is not used, and goes with the next save.
    state.server.setPassword(QString());
    state.addressBook.setPassword(QString());
    state.user = in.text();
    state.pin = in.bytes();
    state.caFile = in.text();
    state.syncToken = in.text();
    if (const auto lastSync = in.number<qint64>(); lastSync != NoTime)
        state.lastSync = QDateTime::fromMSecsSinceEpoch(lastSync, Qt::UTC);
    state.fileSize = in.number<qint64>();
    state.fileModifiedMs = in.number<qint64>();
    state.fileInode = in.number<quint64>();

    quint32 count = in.number<quint32>();
    state.cards.reserve(in.room(count, 24));
    for (quint32 i = 0; i < count && in.ok(); ++i) {
        SyncedCard card;
        card.href = in.text();
        card.etag = in.bytes();
        card.uid = in.text();
        card.serverCard = in.bytes();
        card.entry.Name = in.text();
        card.entry.Display = in.text();
        state.cards.push_back(std::move(card));
    }
    count = in.number<quint32>();
    state.serverOnly.reserve(in.room(count, 8));
    for (quint32 i = 0; i < count && in.ok(); ++i) {
        QString href = in.text();
        state.serverOnly.push_back({std::move(href), in.text()});
    }
    const quint32 end = in.number<quint32>();
    if (!in.failure().isEmpty())
        return fail(in.failure());
    // Reading stops at the first odd length, so what follows it is not taken for a cut.
    if (in.odd())
        return fail(QStringLiteral("it is damaged: a text of it is no UTF-16"));
    if (in.cut())
        return fail(QStringLiteral("it is cut short"));
    if (end != EndMark || !in.atEnd())
        return fail(QStringLiteral("it is damaged: its cards do not end where the file does"));
    return state;
}

// One line, as the sync's own messages are: the file, what is wrong, and what to do.
Failure damaged(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot read the sync state %1: %2. Move it aside to start syncing afresh.")
                    .arg(shown(path), reason));
}

Failure cannotWrite(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot write the sync state %1: %2").arg(shown(path), reason));
}

// A system reason ("No such file or directory") as the end of a one-line message.
QString sentence(QString reason) {
    reason = reason.simplified();
    if (!reason.endsWith(u'.'))
        reason += u'.';
    return reason;
}

} // namespace

QString statePath(const QString& dataPath) {
    return DataFile::resolvedPath(dataPath) + QStringLiteral(".sync");
}

Result<SyncState> loadState(const QString& dataPath) {
    const QString path = statePath(dataPath);
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
        return SyncState{};
    QFile file;
    // Our own file is never read through a link, as it is never written through one.
    if (const Result<> opened = DataFile::openForReading(file, path, false); !opened) {
        // The data file's form puts the reason on a line of its own; this message is one line.
        const QString reason = opened.error().section(u'\n', 1);
        return fail(QStringLiteral("Cannot read the sync state %1: %2").arg(shown(path), sentence(reason)));
    }
    const auto unreadable = [&] {
        return fail(QStringLiteral("Cannot read the sync state %1: %2").arg(shown(path), sentence(file.errorString())));
    };
    const QByteArray head = file.read(Magic.size());
    if (file.error() != QFileDevice::NoError)
        return unreadable();
    if (head != Magic) {
        // The first form of the state, a JSON document, came before any release; it is not read,
        // but named for what it is.
        const QByteArray bytes = head + file.readAll();
        if (file.error() != QFileDevice::NoError)
            return unreadable();
        if (bytes.trimmed().startsWith('{') && bytes.contains("\"vellora sync state\""))
            return damaged(path, QStringLiteral("it was written by an earlier test version of vellora-cli, in a form "
                                                "this one does not read"));
        return damaged(path, QStringLiteral("it is not a sync state"));
    }
    Reader in(file, file.size() - Magic.size());
    const auto version = in.number<quint32>();
    if (!in.failure().isEmpty())
        return unreadable();
    // Left as it is, for the newer program that can read it.
    if (version > FormatVersion)
        return fail(QStringLiteral("Cannot read the sync state %1: a newer vellora-cli wrote it (format %2). Update "
                                   "vellora-cli to sync again.")
                        .arg(shown(path))
                        .arg(version));
    if (version != FormatVersion)
        return damaged(path, QStringLiteral("its format version is unknown"));
    Result<SyncState> state = decode(in);
    if (!state)
        return damaged(path, state.error());
    // A state that was never synced stays so, whoever touched its file.
    if (state->lastSync.isValid()) {
        const QDateTime marked = file.fileTime(QFileDevice::FileModificationTime).toUTC();
        if (marked.isValid() && marked > state->lastSync)
            state->lastSync = marked;
    }
    return state;
}

Result<> saveState(const QString& dataPath, const SyncState& state) {
    const QString path = statePath(dataPath);
    const QString folder = QFileInfo(path).absolutePath();
    // QSaveFile would replace a link's target; a link where our file belongs is someone else's.
    if (QFileInfo(path).isSymLink())
        return cannotWrite(path, QStringLiteral("It is a symbolic link, which is never written through. Remove the "
                                                "link and try again."));

    auto reason = [&folder](const QString& fileReason) {
        const QString why = fsutil::folderProblem(folder);
        return why.isEmpty() ? sentence(fileReason) : why;
    };
    QSaveFile file(path);
    // Unbuffered, so that a failed write shows at once rather than in a commit() that ignores it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotWrite(path, reason(file.errorString()));
    // The cards hold people's details: private to the owner whatever the umask or the old file's mode.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        const QString why = fsutil::errnoText(errno);
        file.cancelWriting();
        return cannotWrite(path, sentence(why));
    }
    Writer out(file);
    out.raw(Magic.constData(), Magic.size());
    encode(out, state);
    if (!out.finish()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return cannotWrite(path, reason(why));
    }
    // The file's time is read as a later sync's (markSynced()): it must not be later than this one.
    if (state.lastSync.isValid() && !file.setFileTime(state.lastSync, QFileDevice::FileModificationTime)) {
        const QString why = file.errorString();
        file.cancelWriting();
        return cannotWrite(path, reason(why));
    }
    // commit() syncs the temporary file to disk before it renames it over the old state.
    if (!file.commit())
        return cannotWrite(path, reason(file.errorString()));
    if (const Result<> synced = fsutil::syncFolder(folder); !synced)
        return cannotWrite(path, sentence(synced.error()));
    return {};
}

Result<> markSynced(const QString& dataPath, const QDateTime& time) {
    const QString path = statePath(dataPath);
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {time_t(time.toSecsSinceEpoch()), long(time.toMSecsSinceEpoch() % 1000) * 1000000},
    };
    // Not through a link, as the state is never written through one.
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return cannotWrite(path, sentence(fsutil::errnoText(errno)));
    return {};
}

} // namespace carddav
