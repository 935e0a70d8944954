#include "sync/syncstate.h"

#include "storage/datafile.h"
#include "storage/fsutil.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <limits>
#include <optional>

namespace carddav {

namespace {

// The state is written whole on every save and read whole by every sync, so its form is the one
// cheapest to go through: Qt's data stream of lengths and raw bytes, texts as UTF-16 (exact, lone
// surrogates included, copied rather than converted), a server's card as its own bytes. It opens
// with a line that names it and a format version, and ends with a mark, so that a file cut short
// or someone else's is refused rather than read as half a state.
const QByteArray Magic = QByteArrayLiteral("vellora sync state\n");
constexpr quint32 FormatVersion = 2;
constexpr quint32 EndMark = 0x2e646e65; // "end." read as a little-endian number
constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

void setUp(QDataStream& stream) {
    stream.setVersion(QDataStream::Qt_6_0);
    // The order of the machines it is made on: texts and lengths go through as they are in memory.
    stream.setByteOrder(QDataStream::LittleEndian);
}

QByteArray encode(const SyncState& state) {
    // Sized once, so that the cards are copied in a single time.
    qsizetype size = Magic.size() + 1024;
    for (const SyncedCard& card : state.cards)
        size += 24 + 2 * (card.href.size() + card.uid.size() + card.entry.Name.size() + card.entry.Display.size()) +
                card.etag.size() + card.serverCard.size();
    for (const SyncState::Aside& aside : state.serverOnly)
        size += 8 + 2 * (aside.href.size() + aside.reason.size());
    QByteArray bytes;
    bytes.reserve(size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    buffer.write(Magic);
    QDataStream out(&buffer);
    setUp(out);
    out << FormatVersion << state.server.toString(QUrl::FullyEncoded) << state.addressBook.toString(QUrl::FullyEncoded)
        << state.user << state.pin << state.caFile << state.syncToken
        << (state.lastSync.isValid() ? state.lastSync.toMSecsSinceEpoch() : NoTime) << state.fileSize
        << state.fileModifiedMs << state.fileInode;
    out << quint32(state.cards.size());
    for (const SyncedCard& card : state.cards)
        out << card.href << card.etag << card.uid << card.serverCard << card.entry.Name << card.entry.Display;
    out << quint32(state.serverOnly.size());
    for (const SyncState::Aside& aside : state.serverOnly)
        out << aside.href << aside.reason;
    out << EndMark;
    return bytes;
}

// The state the bytes hold (known to open with the name and this format version), or why they hold
// none.
Result<SyncState> decode(QDataStream& in) {
    const auto problem = [&in]() -> std::optional<QString> {
        if (in.status() == QDataStream::Ok)
            return std::nullopt;
        if (in.status() == QDataStream::ReadPastEnd)
            return QStringLiteral("it is cut short");
        return QStringLiteral("it is damaged at byte %1").arg(in.device()->pos());
    };
    SyncState state;
    QString server;
    QString addressBook;
    qint64 lastSync = NoTime;
    in >> server >> addressBook >> state.user >> state.pin >> state.caFile >> state.syncToken >> lastSync >>
        state.fileSize >> state.fileModifiedMs >> state.fileInode;
    state.server = QUrl(server, QUrl::StrictMode);
    state.addressBook = QUrl(addressBook, QUrl::StrictMode);
    if (lastSync != NoTime)
        state.lastSync = QDateTime::fromMSecsSinceEpoch(lastSync, Qt::UTC);

    // A count is believed only as far as the bytes left could hold it: a damaged one must not ask for
    // more memory than the file is long.
    const auto reserveFor = [&in](quint32 count) {
        return std::size_t(std::min<qint64>(count, in.device()->bytesAvailable() / 8));
    };
    quint32 count = 0;
    in >> count;
    state.cards.reserve(reserveFor(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        SyncedCard card;
        in >> card.href >> card.etag >> card.uid >> card.serverCard >> card.entry.Name >> card.entry.Display;
        state.cards.push_back(std::move(card));
    }
    in >> count;
    state.serverOnly.reserve(reserveFor(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        SyncState::Aside aside;
        in >> aside.href >> aside.reason;
        state.serverOnly.push_back(std::move(aside));
    }
    quint32 end = 0;
    in >> end;
    if (const auto why = problem())
        return fail(*why);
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
    if (!bytes.startsWith(Magic))
        return damaged(path, QStringLiteral("it is not a sync state"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(Magic.size());
    QDataStream in(&buffer);
    setUp(in);
    quint32 version = 0;
    in >> version;
    // Left as it is, for the newer program that can read it.
    if (in.status() == QDataStream::Ok && version > FormatVersion)
        return fail(QStringLiteral("Cannot read the sync state %1: a newer vellora-cli wrote it (format %2). Update "
                                   "vellora-cli to sync again.")
                        .arg(shown(path))
                        .arg(version));
    if (version != FormatVersion)
        return damaged(path, QStringLiteral("its format version is unknown"));
    Result<SyncState> state = decode(in);
    if (!state)
        return damaged(path, state.error());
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
    // commit() syncs the temporary file to disk before it renames it over the old state.
    if (!file.commit())
        return cannotWrite(path, reason(file.errorString()));
    if (const Result<> synced = fsutil::syncFolder(folder); !synced)
        return cannotWrite(path, sentence(synced.error()));
    return {};
}

} // namespace carddav
