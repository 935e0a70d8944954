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

// Writes into a buffer sized beforehand, so that every byte is copied once.
class Writer {
public:
    explicit Writer(qsizetype size) : m_bytes(size, Qt::Uninitialized), m_at(m_bytes.data()) {}

    template <typename Number> void number(Number value) {
        qToLittleEndian(value, m_at);
        m_at += sizeof value;
    }
    void raw(const void* data, qsizetype size) {
        if (size > 0)
            std::memcpy(m_at, data, std::size_t(size));
        m_at += size;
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
    QByteArray result() {
        Q_ASSERT(m_at == m_bytes.constData() + m_bytes.size());
        return std::move(m_bytes);
    }

    // What each takes.
    static constexpr qsizetype Length = sizeof(quint32);
    static qsizetype sizeOf(const QByteArray& value) { return Length + value.size(); }
    static qsizetype sizeOf(const QString& value) { return Length + 2 * value.size(); }

private:
    QByteArray m_bytes;
    char* m_at;
};

// Reads what Writer wrote. A length longer than what is left marks the file as cut short (and asks
// for no memory), so that a damaged length cannot make the reader reach beyond the file.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_rest(bytes) {}

    template <typename Number> Number number() {
        Number value{};
        if (take(sizeof value))
            value = qFromLittleEndian<Number>(m_taken.data());
        return value;
    }
    QByteArray bytes() {
        const quint32 length = number<quint32>();
        if (length == NullLength || !take(length))
            return QByteArray();
        return m_taken.toByteArray();
    }
    QString text() {
        const quint32 length = number<quint32>();
        if (length == NullLength)
            return QString();
        if (length % 2 != 0 && !m_cut)
            m_odd = true;
        if (m_odd || !take(length))
            return QString();
        QString value(length / 2, Qt::Uninitialized);
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            std::memcpy(value.data(), m_taken.data(), length);
        } else {
            for (qsizetype i = 0; i < value.size(); ++i)
                value[i] = QChar(qFromLittleEndian<quint16>(m_taken.data() + 2 * i));
        }
        return value;
    }
    // How many records of at least `size` bytes each the rest could hold: a damaged count must not
    // ask for more memory than the file is long.
    std::size_t room(quint32 count, qsizetype size) const {
        return std::size_t(std::min<qsizetype>(count, m_rest.size() / size));
    }
    bool cut() const { return m_cut; }
    bool odd() const { return m_odd; }
    bool atEnd() const { return m_rest.isEmpty(); }
    bool ok() const { return !m_cut && !m_odd; }

private:
    bool take(qsizetype size) {
        if (m_odd || m_cut)
            return false;
        if (size > m_rest.size()) {
            m_cut = true;
            return false;
        }
        m_taken = m_rest.first(size);
        m_rest = m_rest.sliced(size);
        return true;
    }

    QByteArrayView m_rest;
    QByteArrayView m_taken;
    bool m_cut = false;
    bool m_odd = false;
};

QByteArray encode(const SyncState& state) {
    const QString server = state.server.toString(QUrl::FullyEncoded);
    const QString addressBook = state.addressBook.toString(QUrl::FullyEncoded);
    qsizetype size = Magic.size() + sizeof FormatVersion + Writer::sizeOf(server) + Writer::sizeOf(addressBook) +
                     Writer::sizeOf(state.user) + Writer::sizeOf(state.pin) + Writer::sizeOf(state.caFile) +
                     Writer::sizeOf(state.syncToken) + 4 * sizeof(qint64) + 2 * Writer::Length + sizeof EndMark;
    for (const SyncedCard& card : state.cards)
        size += Writer::sizeOf(card.href) + Writer::sizeOf(card.etag) + Writer::sizeOf(card.uid) +
                Writer::sizeOf(card.serverCard) + Writer::sizeOf(card.entry.Name) + Writer::sizeOf(card.entry.Display);
    for (const SyncState::Aside& aside : state.serverOnly)
        size += Writer::sizeOf(aside.href) + Writer::sizeOf(aside.reason);
    Writer out(size);
    out.raw(Magic.constData(), Magic.size());
    out.number(FormatVersion);
    out.text(server);
    out.text(addressBook);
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
    return out.result();
}

// The state the bytes after the name and the format version hold, or why they hold none.
Result<SyncState> decode(Reader& in) {
    SyncState state;
    state.server = QUrl(in.text(), QUrl::StrictMode);
    state.addressBook = QUrl(in.text(), QUrl::StrictMode);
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
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Cannot read the sync state %1: %2").arg(shown(path), sentence(file.errorString())));
    // The first form of the state, a JSON document, came before any release; it is not read, but
    // named for what it is.
    if (bytes.trimmed().startsWith('{') && bytes.contains("\"vellora sync state\""))
        return damaged(path, QStringLiteral("it was written by an earlier test version of vellora-cli, in a form "
                                            "this one does not read"));
    if (!bytes.startsWith(Magic))
        return damaged(path, QStringLiteral("it is not a sync state"));
    Reader in(QByteArrayView(bytes).sliced(Magic.size()));
    const auto version = in.number<quint32>();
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
    const QByteArray bytes = encode(state);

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
    if (file.write(bytes) != bytes.size()) {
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
