#include "storage/datafile.h"

#include "storage/fileformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace DataFile {
namespace {

// The rename that replaced the file is only durable once its folder is synced too.
Result<> syncFolder(const QString& folder) {
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the data is written all the same.
    if (rc != 0 && err != EINVAL && err != EROFS)
        return fail(QString::fromLocal8Bit(std::strerror(err)));
#else
    Q_UNUSED(folder);
#endif
    return {};
}

} // namespace

QString fileError(const QString& what, const QString& path, const QString& reason) {
    return QStringLiteral("Cannot %1 %2:\n%3").arg(what, QDir::toNativeSeparators(path), reason);
}

Result<DataTable> load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(fileError(QStringLiteral("open"), path, file.errorString()));
    Result<DataTable> table = read(file);
    if (!table)
        return fail(fileError(QStringLiteral("read"), path, table.error()));
    return table;
}

Result<> save(const QString& path, const DataTable& table) {
    QSaveFile file(path);
    // Unbuffered, so that a failed write shows at once: Qt's commit() does not look at errors from the
    // final flush of its buffer, and renames a short file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(fileError(QStringLiteral("write"), path, file.errorString()));
    if (const Result<> written = write(file, table); !written) {
        file.cancelWriting();
        return fail(fileError(QStringLiteral("write"), path, written.error()));
    }
    if (!file.commit())
        return fail(fileError(QStringLiteral("write"), path, file.errorString()));
    if (const Result<> synced = syncFolder(QFileInfo(path).absolutePath()); !synced)
        return fail(fileError(QStringLiteral("write"), path, synced.error()));
    return {};
}

} // namespace DataFile
