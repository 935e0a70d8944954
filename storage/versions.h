#pragma once

#include "core/datatable.h"
#include "storage/datafile.h"

#include <QDateTime>
#include <QTimeZone>

#include <vector>

class DataFileLock;

// Every save keeps the file it replaces as a version, in a folder beside the data file named after it
// with ".versions" added (Vellora.dat.versions/). A version is named by the time of the save that
// replaced it, in UTC, then a sequence number for versions of the same millisecond:
//     2026-12-13T01-40-37.123Z-0001.dat
// so that the names sort by age. It is a hard link of the replaced file, which costs no space and no
// time, or a copy where the file system has no hard links. Nothing else in the folder is a version.
//
// Kept: every version of the last 24 hours; of those older, the newest of each day for 31 days, then
// the newest of each month for 365 days; never fewer than the newest. The folder never holds more than
// MaxVersions: a save makes its version before it replaces the file and prunes after, so pruning
// leaves one place free for the next save's version (which stays put if that save is interrupted).
namespace DataFile {

inline constexpr int MaxVersions = 200;

// One version, as the history lists it.
struct Version {
    int number = 0;     // 1 for the newest; 0 for a skipped entry of the folder
    QDateTime replaced; // when a save replaced this content, in UTC
    qint32 entries = 0; // as its index says; -1 when the index is damaged
    qint64 bytes = 0;
    // The position of the first entry the version ends inside or before (a copy cut off, a disk that
    // filled up), or -1 when it holds every entry in full.
    qint32 truncatedAt = -1;
    QString path;
    // Why something named like a version is none (a folder, a named pipe, a link): it is never
    // opened, and has no number.
    QString skipped;
};

QString versionsFolder(const QString& dataPath);

// Whether the versions folder is a symbolic link: then no version is kept, listed or pruned through it.
bool versionsFolderIsLink(const QString& dataPath);

// The versions of the data file at dataPath, newest first, with what is skipped among them. None when
// it has no versions folder.
Result<std::vector<Version>> versions(const QString& dataPath);

// Version `number` (1 for the newest).
Result<Version> version(const QString& dataPath, int number);

// The table that version `number` holds, and what else its read found.
Result<LoadedFile> loadVersionFile(const QString& dataPath, int number);
Result<DataTable> loadVersion(const QString& dataPath, int number);

// Which versions the history keeps at `now`, by the rules above: one flag per time, for times given
// newest first. Days and months are those of `zone`.
std::vector<bool> retainedVersions(const std::vector<QDateTime>& newestFirst, const QDateTime& now,
                                   const QTimeZone& zone = QTimeZone::systemTimeZone());

// Puts version `number` back as the data file, through the normal save, so that the file it replaces
// becomes a version too and the restore can be undone the same way. False, with nothing written, when
// the file already holds what the version holds.
Result<bool> restoreVersion(const DataFileLock& lock, int number, QString* warning = nullptr);

// Appends the entry called `name` as it was in version `number` to the end of the current table, under
// the rules of every add, and saves; the rest of the table stays as it is. With repeated names,
// `occurrence` picks which (1 for the first). Returns the entry's new position.
Result<qint32> restoreEntry(const DataFileLock& lock, int number, const QString& name, int occurrence = 1,
                            QString* warning = nullptr);
// Appends this entry, taken from version `number` (which the messages name), in the same way.
Result<qint32> restoreEntry(const DataFileLock& lock, int number, const Entry& entry, QString* warning = nullptr);

// For the save. Keeps the file at `target` (open as oldFd) as the newest version; returns its path.
Result<QString> keepVersion(const QString& target, int oldFd, const QDateTime& now);
// Removes what the rules do not keep; best effort, the save has already succeeded.
void pruneVersions(const QString& target, const QDateTime& now);

} // namespace DataFile
