#include "storage/datafile.h"

#include "storage/recordformat.h"
#include "storage/fsutil.h"
#include "storage/versions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFile {
namespace {

// The hash of a file's bytes, the same however the bytes arrive: they are hashed in whole blocks, so
// that the hash of what a save wrote can be compared with the hash of what a later read finds.
class ContentHash {
public:
    void add(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            if (m_block.isEmpty() && bytes.size() >= Block) {
                fold(bytes.first(Block));
                bytes = bytes.sliced(Block);
                continue;
            }
            const qsizetype part = std::min(bytes.size(), Block - m_block.size());
            m_block.append(bytes.first(part));
            bytes = bytes.sliced(part);
            if (m_block.size() == Block) {
                fold(m_block);
                m_block.clear();
            }
        }
    }
    size_t result() const { return qHash(QByteArrayView(m_block), m_hash | 1); }

private:
    static constexpr qsizetype Block = 64 * 1024;
    // Qt takes its fastest path only for a seed other than zero.
    void fold(QByteArrayView block) { m_hash = qHash(block, m_hash | 1); }

    QByteArray m_block;
    size_t m_hash = 0x5EED;
};

// Hands a file's bytes to the reader and hashes them on the way.
class HashingReader : public QIODevice {
public:
    explicit HashingReader(QIODevice& source) : m_source(source) {}
    size_t hash() const { return m_hash.result(); }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 got = m_source.read(data, max);
        if (got < 0)
            setErrorString(m_source.errorString());
        else
            m_hash.add(QByteArrayView(data, got));
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& m_source;
    ContentHash m_hash;
};

// Passes the new content on to the file being written, hashes it, and compares it with the old
// file's bytes as they go, so that a save of the same bytes keeps no version. The comparison stops at
// the first difference, which for most saves is in the first bytes (the last index). The old bytes are
// read, not mapped: a mapping would crash the program if another writer cut the file short.
class SavingWriter : public QIODevice {
public:
    // oldFd < 0: no old file to compare with.
    SavingWriter(QIODevice& target, int oldFd, qint64 oldSize)
        : m_target(target), m_oldFd(oldFd), m_oldSize(oldSize), m_same(oldFd >= 0) {}
    size_t hash() const { return m_hash.result(); }
    // Whether the bytes written are exactly the old file's, once all are written.
    bool sameAsOld() const { return m_same && m_written == m_oldSize; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const qint64 written = m_target.write(data, size);
        if (written < 0) {
            setErrorString(m_target.errorString());
            return -1;
        }
        const QByteArrayView bytes(data, written);
        m_hash.add(bytes);
        m_same = m_same && m_written + written <= m_oldSize;
        if (m_same) {
            m_old.resize(written);
            m_same = ::pread(m_oldFd, m_old.data(), std::size_t(written), m_written) == written &&
                     QByteArrayView(m_old) == bytes;
        }
        m_written += written;
        return written;
    }

private:
    QIODevice& m_target;
    int m_oldFd;
    qint64 m_oldSize;
    QByteArray m_old;
    ContentHash m_hash;
    qint64 m_written = 0;
    bool m_same;
};

FileState stateOf(const struct stat& st) {
    FileState state;
    state.exists = true;
    state.size = st.st_size;
    state.device = quint64(st.st_dev);
    state.inode = quint64(st.st_ino);
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return state;
}

// Opens a file for reading without waiting: a named pipe would otherwise hold the program up until
// some other program wrote into it. Anything but a regular file is refused with what it is.
Result<int> openRegular(const QString& path, struct stat& st, bool followLinks = true) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0 && errno == ELOOP && !followLinks)
        return fail(QStringLiteral("It is a symbolic link, which is not followed here."));
    if (fd < 0)
        return fail(fsutil::errnoText(errno));
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(fsutil::errnoText(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(fsutil::notARegularFile(st.st_mode));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<size_t> hashOf(int fd) {
    ContentHash hash;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), std::size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(fsutil::errnoText(errno));
        if (got == 0)
            return hash.result();
        hash.add(QByteArrayView(buffer.constData(), got));
    }
}

// Why a file could not be made or replaced in its folder, when the folder is the reason.
QString reasonWithFolder(const QString& folder, const QString& fileReason) {
    const QString why = fsutil::folderProblem(folder);
    return why.isEmpty() ? fileReason : why;
}

} // namespace

QString fileError(const QString& what, const QString& path, const QString& reason) {
    return QStringLiteral("Cannot %1 %2:\n%3").arg(what, QDir::toNativeSeparators(path), reason);
}

QString resolvedPath(const QString& path) {
    QFileInfo info(path);
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

Result<> openForReading(QFile& file, const QString& path, bool followLinks) {
    struct stat st {};
    const Result<int> fd = openRegular(path, st, followLinks);
    if (!fd)
        return fail(fileError(QStringLiteral("open"), path, fd.error()));
    if (!file.open(*fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return fail(fileError(QStringLiteral("open"), path, file.errorString()));
    }
    return {};
}

Result<LoadedFile> loadFile(const QString& path, bool followLinks) {
    QFile file;
    if (const Result<> opened = openForReading(file, path, followLinks); !opened)
        return fail(opened.error());
    struct stat st {};
    ::fstat(file.handle(), &st);
    HashingReader input(file);
    input.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Result<RecordFormat::ReadTable> read = RecordFormat::read(input);
    if (!read)
        return fail(fileError(QStringLiteral("read"), path, read.error()));
    // The bytes after the last entry are no part of the table, but they are part of the file that
    // another program may change.
    char rest[16 * 1024];
    while (input.read(rest, sizeof rest) > 0) {
    }
    LoadedFile loaded{std::move(read->table), read->truncatedAt, stateOf(st)};
    loaded.state.hash = input.hash();
    return loaded;
}

Result<DataTable> load(const QString& path) {
    Result<LoadedFile> loaded = loadFile(path);
    if (!loaded)
        return fail(loaded.error());
    return std::move(loaded->table);
}

Result<RecordFormat::ReadSummary> loadEach(const QString& path,
                                           const std::function<void(qint32, const Entry&)>& visit) {
    QFile file;
    if (const Result<> opened = openForReading(file, path); !opened)
        return fail(opened.error());
    Result<RecordFormat::ReadSummary> summary = RecordFormat::readEach(file, visit);
    if (!summary)
        return fail(fileError(QStringLiteral("read"), path, summary.error()));
    return summary;
}

Result<FileState> stateNow(const QString& path, const FileState& known) {
    // A file that another program deleted (or a link whose target it deleted) is a state too.
    if (!QFileInfo::exists(path))
        return FileState{};
    struct stat st {};
    const Result<int> fd = openRegular(path, st);
    if (!fd)
        return fail(fd.error());
    FileState now = stateOf(st);
    if (now.sameFile(known)) {
        ::close(*fd);
        now.hash = known.hash;
        return now;
    }
    const Result<size_t> hash = hashOf(*fd);
    ::close(*fd);
    if (!hash)
        return fail(hash.error());
    now.hash = *hash;
    return now;
}

Result<FileState> saveFile(const QString& path, const DataTable& table, QString* warning) {
    const QString target = resolvedPath(path);
    const QString folder = QFileInfo(target).absolutePath();
    auto cannotWrite = [&path](const QString& reason) {
        return fail(fileError(QStringLiteral("write"), path, reason));
    };

    // The file this save replaces, held open so that its bytes can be compared with the new ones.
    struct stat old {};
    int oldFd = -1;
    if (const Result<int> fd = openRegular(target, old); fd)
        oldFd = *fd;
    else if (QFileInfo::exists(target))
        return cannotWrite(fd.error());
    const auto closeOld = qScopeGuard([oldFd] {
        if (oldFd >= 0)
            ::close(oldFd);
    });
    const bool replacing = oldFd >= 0;

    QSaveFile file(target);
    // Unbuffered, so that a failed write shows at once: Qt's commit() does not look at errors from the
    // final flush of its buffer, and renames a short file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotWrite(reasonWithFolder(folder, file.errorString()));
    // A directory of people is private to its owner: a new file is made so, whatever the umask; one
    // being replaced keeps the mode it has.
    if (!replacing)
        ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    SavingWriter out(file, oldFd, replacing ? qint64(old.st_size) : 0);
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (const Result<> written = RecordFormat::write(out, table); !written) {
        file.cancelWriting();
        return cannotWrite(written.error());
    }

    // The version is made before the old file goes, so that it never goes unkept; a save that fails
    // from here on takes it back.
    QString version;
    if (replacing && !out.sameAsOld() && versionsFolderIsLink(target)) {
        // Versions are never written through a link into another folder; the save itself is not
        // held up by that.
        if (warning)
            *warning = QStringLiteral("No version of the file it replaced was kept: its versions folder %1 is a "
                                      "symbolic link, which is never written through. Replace the link with a "
                                      "folder to keep versions again.")
                           .arg(QDir::toNativeSeparators(versionsFolder(target)));
    } else if (replacing && !out.sameAsOld()) {
        const Result<QString> kept = keepVersion(target, oldFd, QDateTime::currentDateTimeUtc());
        if (!kept) {
            file.cancelWriting();
            return cannotWrite(kept.error());
        }
        version = *kept;
    }
    struct stat written {};
    ::fstat(file.handle(), &written);
    if (!file.commit()) {
        if (!version.isEmpty())
            QFile::remove(version);
        return cannotWrite(reasonWithFolder(folder, file.errorString()));
    }
    // The rename that replaced the file is only durable once its folder is synced too. When that
    // fails the file has been replaced all the same, so its version stays.
    if (const Result<> synced = fsutil::syncFolder(folder); !synced)
        return cannotWrite(synced.error());
    // The version's link was made before the rename, and file systems that journal their folders
    // commit them in order: syncing the data file's folder has made the link durable too.
    if (!version.isEmpty()) {
        // The replaced file lives on only as a version, which is seldom read: its cached pages go back
        // to the system now, as they did when a save freed the file it replaced, instead of crowding
        // out the pages the next saves write.
        ::posix_fadvise(oldFd, 0, 0, POSIX_FADV_DONTNEED);
        pruneVersions(target, QDateTime::currentDateTimeUtc());
    }
    FileState state = stateOf(written);
    state.hash = out.hash();
    return state;
}

Result<> save(const QString& path, const DataTable& table, QString* warning) {
    if (const Result<FileState> saved = saveFile(path, table, warning); !saved)
        return fail(saved.error());
    return {};
}

} // namespace DataFile
