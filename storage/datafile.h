#pragma once

#include "core/datatable.h"

#include <QString>

// The data file as a whole, by path: what both programs read and write. Errors name the file and
// give the system's reason.
namespace DataFile {

// The table the file at path holds. A damaged or unreadable file is refused with the reason.
Result<DataTable> load(const QString& path);

// Writes the table to path, replacing the file only once the new content is completely on disk
// (a temporary file in the same folder, renamed over the old one, the folder then synced). A failed
// save leaves the old file as it was. The only way any program writes the data file.
Result<> save(const QString& path, const DataTable& table);

// "Cannot <what> <file>:\n<reason>", the form every file error takes.
QString fileError(const QString& what, const QString& path, const QString& reason);

} // namespace DataFile
