#pragma once

#include "modvellora.h"

#include <QString>

class QIODevice;

// What a load or a save came to. The storage layer only says what went wrong; the window decides how
// to tell the user.
struct [[nodiscard]] FileStatus {
    QString error; // empty on success; otherwise names the file and gives the reason

    bool ok() const { return error.isEmpty(); }
};

// The table as the data file describes it.
struct DataTable {
    std::vector<Entry> entries;
    TaggedNumber lastIndex;
};

namespace DataFile {

inline constexpr char FileName[] = "Vellora.dat";
// Every save writes this stamp; a load reads it and ignores it.
inline constexpr char Stamp[] = "-09/22/00-";
// A length field is 16 bits; the original writer treated it as signed, so no longer text is stored.
inline constexpr qsizetype MaxTextBytes = 32767;

// Parses the data file's bytes from the device. Bytes missing at the end read as zeros, as the file
// has always been read; damage that no writer produces (an unknown tag, an index outside the table's
// limit) is refused with the reason, without file name. The device is read no further than needed.
QString read(QIODevice& device, DataTable& table);

// Writes the table in the file's layout. Refuses, with the reason and before writing anything that
// matters, a text that the file cannot store; also reports a failed write.
QString write(QIODevice& device, const std::vector<Entry>& entries, TaggedNumber lastIndex);

// Why a text cannot be stored in the data file, or an empty string when it can.
QString whyUnstorable(QStringView text);

// Where the data file is for a program in programFolder: there when it exists or can be created
// there, else in userFolder (a program installed in a system folder cannot write beside itself).
// A program in installedFolder, the folder it is installed to, always uses userFolder: even when
// run as root it must not write into the system's program folder.
QString locate(const QString& programFolder, const QString& userFolder, const QString& installedFolder = {});

// The data file of this run, decided on first use and kept for the run.
const QString& path();
// Makes the data file of this run "Vellora.dat" in folder (tests and tools).
void useFolder(const QString& folder);

} // namespace DataFile

// Replaces Entries and LastIndex with the data file's content, creating an empty file when there is
// none. A damaged or unreadable file leaves the table and the file as they were.
FileStatus LoadDataFile();
// Starts reading the data file on a worker thread, so that the reading overlaps the building of
// the windows at start-up; the next LoadDataFile() waits for it and installs what it read. The
// shared table itself is only ever touched by the calling thread.
void StartLoadingDataFile();
// Writes Entries and LastIndex to the data file, replacing it only once the new content is safely on
// disk; clears IsDirty only then.
FileStatus SaveDataFile();
