#pragma once

#include <QString>
#include <QStringList>

// The user guide that Help opens.
namespace HelpFile {

// The guide for a program in programFolder. The program in installedFolder, the folder it was built
// to be installed to, opens installedGuide (a packager may have chosen another file). Anywhere else
// (the build tree, an installed tree under another prefix) it opens the first of guidesBeside, paths
// relative to programFolder, that exists: the guide that came with that very program. When none
// does, installedGuide.
QString locate(const QString& programFolder, const QString& installedFolder, const QString& installedGuide,
               const QStringList& guidesBeside);

// The running program's guide, by the rule above with the folders fixed when it was built.
QString defaultPath();

} // namespace HelpFile
