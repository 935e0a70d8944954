#pragma once

#include "core/datatable.h"
#include "core/result.h"
#include "storage/datafile.h"

#include <QString>

#include <chrono>
#include <optional>

// How a save ended when it did not fail.
struct SaveOutcome {
    // False when another program wrote the data file (or deleted it) since this session last read or
    // wrote it: nothing was written, and the directory is still marked changed.
    bool written = false;
    // The data file as it is on disk now.
    DataFile::FileState onDisk;
    // What the user should know of a save that succeeded all the same (no version could be kept).
    QString warning;
};

// The window program's run on one data file: the directory the windows show and change, and what the
// session knows of the file it came from. main() owns it and hands it to the main window.
class Session {
public:
    explicit Session(QString dataFilePath);

    DataTable& table() { return m_table; }
    const DataTable& table() const { return m_table; }
    const QString& dataFilePath() const { return m_dataFilePath; }

    // Replaces the table with the data file's content, creating an empty file when there is none.
    // Leaves the changed flag as it was. A damaged or unreadable file, or anything that is not a
    // regular file, leaves the table and the file as they were. Remembers the file as it was read, so
    // that a save can tell whether another program wrote it since.
    Result<> load();

    // Where the data file as last loaded ended early: the position of its first incomplete entry, or
    // -1 when it held every entry in full.
    qint32 truncatedAt() const { return m_truncatedAt; }

    // Writes the table to the data file, replacing it only once the new content is safely on disk;
    // marks the table saved only then. Holds the data file's lock while it checks and writes. Writes
    // only when the file on disk is still what this session last read or wrote, or else exactly
    // `replacing`: the file as another program left it, which the user agreed to replace.
    Result<SaveOutcome> save(const DataFile::FileState* replacing = nullptr);

    // How long a save waits while another program holds the data file's lock (storage/datafilelock.h).
    std::chrono::milliseconds lockWait() const { return m_lockWait; }
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }

private:
    DataTable m_table;
    QString m_dataFilePath;
    // The data file as this session last read or wrote it; none before the first load or save.
    std::optional<DataFile::FileState> m_known;
    qint32 m_truncatedAt = -1;
    std::chrono::milliseconds m_lockWait = std::chrono::seconds(2);
};
