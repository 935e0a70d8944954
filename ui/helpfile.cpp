/*
 * Picks the user guide that Help opens. A program running from the folder it was built to be
 * installed to gets the installed guide. A program running anywhere else gets the first guide
 * found beside it, and the installed guide when none is found.
 */
#include "ui/helpfile.h"

#include "helpconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace HelpFile {

QString locate(const QString& programFolder, const QString& installedFolder, const QString& installedGuide,
               const QStringList& guidesBeside) {
    // QFileInfo equality compares the two folders as file system entries, not as strings, so two
    // spellings of one folder still match; an empty installedFolder never matches.
    if (!installedFolder.isEmpty() && QFileInfo(programFolder) == QFileInfo(installedFolder))
        return installedGuide;
    const QDir folder(programFolder);
    // The first path in guidesBeside wins; later ones are looked at only when the earlier ones are
    // missing or are not plain files.
    for (const QString& relative : guidesBeside) {
        const QString guide = QDir::cleanPath(folder.filePath(relative));
        if (QFileInfo(guide).isFile())
            return guide;
    }
    return installedGuide;
}

QString defaultPath() {
    return locate(QCoreApplication::applicationDirPath(), QStringLiteral(VELLORA_INSTALLED_BINDIR),
                  QStringLiteral(VELLORA_HELP_FILE),
                  {QStringLiteral(VELLORA_GUIDE_FROM_BINDIR), QStringLiteral(VELLORA_GUIDE_IN_BUILD_TREE)});
}

} // namespace HelpFile
