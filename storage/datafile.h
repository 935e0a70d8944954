#pragma once

#include "core/datatable.h"
#include "storage/recordformat.h"

#include <QString>

class QFile;

// The data file as a whole, by path: what both programs read and write. Errors name the file and
// give the system's reason.
namespace DataFile {

// What the data file is on disk: enough to tell later whether another program wrote it since.
struct FileState {
    bool exists = false;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0; // since the epoch
    // Of the bytes; comparable only within one run of a program.
    size_t hash = 0;

    // Nothing about the file itself changed: every save makes a new file, and every other writer moves
    // its modification time.
    bool sameFile(const FileState& other) const {
        return exists == other.exists && (!exists || (size == other.size && device == other.device &&
                                                      inode == other.inode && modifiedNs == other.modifiedNs));
    }
    // Holds the same bytes (or is missing in both).
    bool sameContent(const FileState& other) const {
        return exists == other.exists && (!exists || (size == other.size && hash == other.hash));
    }
};

// A data file as it was read.
struct LoadedFile {
    DataTable table;
    // The position of the first entry that the file ends inside or before, or -1 when it holds every
    // entry in full (see ReadTable in storage/recordformat.h).
    qint32 truncatedAt = -1;
    // The file as it was when read.
    FileState state;
};

// Opens the file at path for reading as a data file, without waiting: anything that is not a regular
// file (a folder, a named pipe, a device) is refused with what it is. The error names the file.
Result<> openForReading(QFile& file, const QString& path, bool followLinks = true);

// The table the file at path holds. A damaged or unreadable file is refused with the reason, and so is
// anything that is not a regular file (a folder, a named pipe, a device), before it is read.
Result<DataTable> load(const QString& path);
// As load(), with what else the read found. Without followLinks a symbolic link at path is refused
// (for the files we keep ourselves, which are never links).
Result<LoadedFile> loadFile(const QString& path, bool followLinks = true);
// As load(), but each entry is handed to `visit` in table order and not kept (see readEach() in
// storage/recordformat.h): for a program that only goes through the directory once.
Result<RecordFormat::ReadSummary> loadEach(const QString& path,
                                           const std::function<void(qint32 row, const Entry& entry)>& visit);

// Writes the table to path, replacing the file only once the new content is completely on disk
// (a temporary file in the same folder, renamed over the old one, the folder then synced). A failed
// save leaves the old file as it was. The only way any program writes the data file.
//
// The file it replaces is kept as a version first (see storage/versions.h), unless it holds exactly
// the bytes being written; the history is pruned once the save has succeeded, and a failed save
// leaves it as it was. A symbolic link is written through: its target is replaced and its target's
// folder holds the versions.
//
// A program that reads, changes and saves holds a DataFileLock (storage/datafilelock.h) over all
// three, so that no other program writes in between; save() itself takes no lock.
//
// `warning`, when given, receives what the user should know of a save that succeeded all the same (no
// version could be kept); it is left alone otherwise.
Result<> save(const QString& path, const DataTable& table, QString* warning = nullptr);
// As save(), and tells what the file is on disk once written.
Result<FileState> saveFile(const QString& path, const DataTable& table, QString* warning = nullptr);

// The file at path as it is now. Its bytes are read only when `known` cannot settle whether they
// changed (the file is no longer the one `known` describes). A missing file is a state too; anything
// that is not a regular file is refused with the reason.
Result<FileState> stateNow(const QString& path, const FileState& known);

// The file that path ends at once symbolic links are followed: what a save replaces, and beside
// which the versions and the lock are kept.
QString resolvedPath(const QString& path);

// "Cannot <what> <file>:\n<reason>", the form every file error takes.
QString fileError(const QString& what, const QString& path, const QString& reason);

} // namespace DataFile
