#pragma once

#include "core/result.h"
#include "storage/datafile.h"

#include <QString>

#include <chrono>
#include <functional>

// The window program's load and save of its shared directory (modVellora::Directory), on the data
// file that the program chose at start.

// The data file of this run; main() sets it before the first load.
extern QString DataFilePath;

// How long a save waits while another program holds the data file's lock (storage/datafilelock.h).
extern std::chrono::milliseconds DataFileLockWait;

// Replaces the directory with the data file's content, creating an empty file when there is none.
// Leaves the changed flag as it was. A damaged or unreadable file, or anything that is not a regular
// file, leaves the directory and the file as they were. Remembers the file as it was read, so that a
// save can tell whether another program wrote it since.
Result<> LoadDataFile();
// Starts reading the data file on a worker thread, so that the reading overlaps the building of the
// windows at start-up; the next LoadDataFile() waits for it and installs what it read. The shared
// directory itself is only ever touched by the calling thread. `prepareWorker`, when given, runs on
// the worker before the read with the size of the file it is about to read (the program's chance to
// ready that thread's memory for it).
void StartLoadingDataFile(std::function<void(qint64 fileBytes)> prepareWorker = {});
// Whether the read started by StartLoadingDataFile() has finished (it is then waiting to be taken).
bool StartedLoadIsRead();
// Where the data file as last loaded ended early: the position of its first incomplete entry, or -1
// when it held every entry in full.
qint32 DataFileTruncatedAt();

// How a save ended when it did not fail.
struct SaveOutcome {
    // False when another program wrote the data file (or deleted it) since this program last read or
    // wrote it: nothing was written, and the directory is still marked changed.
    bool written = false;
    // The data file as it is on disk now.
    DataFile::FileState onDisk;
};

// Writes the directory to the data file, replacing it only once the new content is safely on disk;
// marks the directory saved only then. Holds the data file's lock while it checks and writes. Writes
// only when the file on disk is still what this program last read or wrote, or else exactly
// `replacing`: the file as another program left it, which the user agreed to replace.
Result<SaveOutcome> SaveDataFile(const DataFile::FileState* replacing = nullptr);
