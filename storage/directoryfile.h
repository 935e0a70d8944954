#pragma once

#include "core/result.h"

#include <QString>

// The window program's load and save of its shared directory (modVellora::Directory), on the data
// file that the program chose at start.

// The data file of this run; main() sets it before the first load.
extern QString DataFilePath;

// Replaces the directory with the data file's content, creating an empty file when there is none.
// Leaves the changed flag as it was. A damaged or unreadable file leaves the directory and the file
// as they were.
Result<> LoadDataFile();
// Starts reading the data file on a worker thread, so that the reading overlaps the building of the
// windows at start-up; the next LoadDataFile() waits for it and installs what it read. The shared
// directory itself is only ever touched by the calling thread.
void StartLoadingDataFile();
// Whether the read started by StartLoadingDataFile() has finished (it is then waiting to be taken).
bool StartedLoadIsRead();
// Writes the directory to the data file, replacing it only once the new content is safely on disk;
// marks the directory saved only then.
Result<> SaveDataFile();
