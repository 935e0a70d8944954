#pragma once

#include "core/result.h"

#include <QString>

// Where the data file is. Deciding writes nothing; creating the file is a step of its own.
namespace DataFile {

inline constexpr char FileName[] = "Vellora.dat";

// Where the data file is for a program in programFolder: there when it exists or could be created
// there, else in userFolder (a program installed in a system folder cannot write beside itself).
// A program in installedFolder, the folder it is installed to, always uses userFolder: even when
// run as root it must not write into the system's program folder.
QString locate(const QString& programFolder, const QString& userFolder, const QString& installedFolder = {});

// The data file of the running program, by the rule above: beside the executable, else in the
// user's data folder (~/.local/share/vellora). Both programs use it, so a pair built or installed
// together share one file.
QString defaultPath();

// Creates the data file empty (and its folder) when it does not exist yet; an existing file is left
// as it is.
Result<> createIfMissing(const QString& path);

} // namespace DataFile
