#include "storage/datafilelock.h"

#include "storage/datafile.h"
#include "storage/fsutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Who holds the lock, as its holder wrote it into the lock file: "vellora-cli (process 4242)".
QString holderOf(int fd) {
    char text[256];
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const QStringList parts = got > 0 ? QString::fromUtf8(text, got).trimmed().split(u' ') : QStringList();
    bool isNumber = false;
    const qint64 pid = parts.size() == 2 ? parts[0].toLongLong(&isNumber) : 0;
    // A holder that was killed left its name behind; a lock taken by other means writes none.
    if (!isNumber || pid <= 0 || parts[1].isEmpty() || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
        return QStringLiteral("Another program");
    return QStringLiteral("%1 (process %2)").arg(parts[1]).arg(pid);
}

void writeHolder(int fd) {
    QString name = QCoreApplication::applicationName();
    name.replace(u' ', u'-');
    if (name.isEmpty())
        name = QStringLiteral("unknown");
    const QByteArray text = QStringLiteral("%1 %2\n").arg(::getpid()).arg(name).toUtf8();
    // Only a hint for whoever finds the lock taken; the lock itself does not depend on it.
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, text.constData(), std::size_t(text.size()), 0);
}

// The lock file, never through a symbolic link: a link put in its place would have the lock's
// holder write into (and empty) whatever file it points to. A new lock file is created exclusively,
// private to its owner; an existing one is opened as it is.
Result<int> openLockFile(const QString& lockPath) {
    const QByteArray native = QFile::encodeName(lockPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
                ::close(fd);
                return fail(QStringLiteral("Its lock file %1 cannot be used: %2")
                                .arg(QDir::toNativeSeparators(lockPath), fsutil::notARegularFile(st.st_mode)));
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        const int err = errno;
        // Another program created it between the two opens.
        if (err == EEXIST)
            continue;
        if (err == ELOOP)
            return fail(QStringLiteral("Its lock file %1 is a symbolic link, which is never written through. "
                                       "Remove the link and try again.")
                            .arg(QDir::toNativeSeparators(lockPath)));
        const QString folder = fsutil::folderProblem(QFileInfo(lockPath).absolutePath());
        return fail(!folder.isEmpty() ? folder
                                      : QStringLiteral("Its lock file %1 cannot be made: %2.")
                                            .arg(QDir::toNativeSeparators(lockPath), fsutil::errnoText(err)));
    }
    return fail(QStringLiteral("Its lock file %1 keeps appearing and disappearing.")
                    .arg(QDir::toNativeSeparators(lockPath)));
}

} // namespace

QString DataFileLock::lockFilePath(const QString& dataPath) {
    return DataFile::resolvedPath(dataPath) + QStringLiteral(".lock");
}

Result<DataFileLock> DataFileLock::acquire(const QString& dataPath, std::chrono::milliseconds wait) {
    const QString lockPath = lockFilePath(dataPath);
    auto cannot = [&dataPath](const QString& reason) {
        return fail(DataFile::fileError(QStringLiteral("write"), dataPath, reason));
    };
    const Result<int> opened = openLockFile(lockPath);
    if (!opened)
        return cannot(opened.error());
    const int fd = *opened;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return cannot(QStringLiteral("Its lock file %1 cannot be locked: %2.")
                              .arg(QDir::toNativeSeparators(lockPath), fsutil::errnoText(err)));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const QString holder = holderOf(fd);
            ::close(fd);
            return cannot(QStringLiteral("%1 is writing it (it holds %2). Try again in a moment.")
                              .arg(holder, QDir::toNativeSeparators(lockPath)));
        }
        QThread::msleep(10);
    }
    writeHolder(fd);
    return DataFileLock(dataPath, fd);
}

DataFileLock::DataFileLock(DataFileLock&& other) noexcept
    : m_dataPath(std::move(other.m_dataPath)), m_fd(std::exchange(other.m_fd, -1)) {}

DataFileLock& DataFileLock::operator=(DataFileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_dataPath = std::move(other.m_dataPath);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DataFileLock::~DataFileLock() {
    release();
}

void DataFileLock::release() {
    if (m_fd < 0)
        return;
    // The holder's name goes with the lock; closing the last descriptor of the lock file releases it.
    (void)::ftruncate(m_fd, 0);
    ::close(std::exchange(m_fd, -1));
}
