/*
 * Picks where the data file lives and creates it empty when it is missing. locate() takes its
 * folders as arguments, so defaultPath() only fills them in from the running program.
 */
#include "storage/location.h"

#include "storage/datafile.h"
#include "storage/fsutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFile {

QString locate(const QString& programFolder, const QString& userFolder, const QString& installedFolder) {
    // An empty installedFolder, as when no install folder was built in, never counts as installed.
    const bool installed = !installedFolder.isEmpty() && QFileInfo(programFolder) == QFileInfo(installedFolder);
    const QString beside = QDir(programFolder).filePath(QLatin1StringView(FileName));
    if (!installed) {
        // An existing file beside the program is used even when its folder is read-only.
        if (QFileInfo::exists(beside))
            return beside;
        const QFileInfo folder(programFolder);
        if (folder.isDir() && folder.isWritable())
            return beside;
    }
    return QDir(userFolder).filePath(QLatin1StringView(FileName));
}

QString defaultPath() {
#ifndef VELLORA_INSTALLED_BINDIR
#define VELLORA_INSTALLED_BINDIR ""
#endif
    // Both programs keep their data under the window program's name.
    const QString userFolder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("vellora"));
    return locate(QCoreApplication::applicationDirPath(), userFolder, QStringLiteral(VELLORA_INSTALLED_BINDIR));
}

Result<> createIfMissing(const QString& path) {
    // A link whose target is missing makes its target, as a save would write it.
    const QFileInfo info(resolvedPath(path));
    if (info.exists())
        return {};
    // mkpath() makes every missing folder above the file and succeeds when they all exist already.
    if (!QDir().mkpath(info.absolutePath()))
        return fail(fileError(
            QStringLiteral("create"), path,
            QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(info.absolutePath()))));
    // Private to its owner, as every save makes a new data file.
    const int fd = ::open(QFile::encodeName(info.absoluteFilePath()).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // A failed open still counts as done when the file exists now, for example one made by another
    // program between the check and the O_EXCL open.
    if (fd < 0 && !QFileInfo::exists(path))
        return fail(fileError(QStringLiteral("create"), path, fsutil::errnoText(errno)));
    if (fd >= 0)
        ::close(fd);
    return {};
}

} // namespace DataFile
