/*
 * Small POSIX helpers for the storage code: errno and file-mode texts, a check of a folder before
 * anything is made in it, a folder fsync, and a loop that writes a whole buffer.
 */
#include "storage/fsutil.h"

#include <QDir>
#include <QFile>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsutil {

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString notARegularFile(mode_t mode) {
    const char* what = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a named pipe (FIFO)"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something other than a regular file";
    return QStringLiteral("It is %1, not a file.").arg(QLatin1StringView(what));
}

QString folderProblem(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    const QString name = QDir::toNativeSeparators(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // ENOTDIR comes when some part of the path above the folder is not a folder.
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringLiteral("Its folder %1 does not exist.").arg(name);
        return QStringLiteral("Its folder %1 cannot be used: %2.").arg(name, errnoText(errno));
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("Its folder %1 is not a folder.").arg(name);
    // access() also reports a read-only file system, which stops even the superuser.
    if (::access(native.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("Its folder %1 cannot be written: %2.").arg(name, errnoText(errno));
    return {};
}

Result<> syncFolder(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    // O_DIRECTORY makes the open fail unless the path is a folder, so only a folder's descriptor
    // is synced.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errnoText(errno));
    const int rc = ::fsync(fd);
    // errno is kept here because close() may overwrite it.
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the data is written all the same.
    if (rc != 0 && err != EINVAL && err != EROFS)
        return fail(errnoText(err));
    return {};
}

bool writeAll(QIODevice& device, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qint64 written = device.write(bytes.data(), bytes.size());
        // A write of zero bytes ends the loop, since retrying it could go on forever.
        if (written <= 0)
            return false;
        // A short write drops only what was taken: of 10 bytes with 4 written, the next pass
        // offers the last 6.
        bytes = bytes.sliced(written);
    }
    return true;
}

} // namespace fsutil
