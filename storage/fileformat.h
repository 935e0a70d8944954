#pragma once

#include "core/datatable.h"

class QIODevice;

// The data file's byte layout: a 10-byte stamp, the tagged last index, then LastIndex + 1 records
// of two length-prefixed Windows-1252 texts. Nothing here knows where the file is.
namespace DataFile {

// Every save writes this stamp; a load reads it and ignores it.
inline constexpr char Stamp[] = "-09/22/00-";

// Parses the data file's bytes from the device. Bytes missing at the end read as zeros, as the file
// has always been read; damage that no writer produces (an unknown tag, an index outside the table's
// limit) is refused with the reason, without file name. The device is read no further than needed.
// A sequential device (a pipe, a socket) that has nothing to give yet is waited for; only its end is
// the end of the file.
Result<DataTable> read(QIODevice& device);

// Writes the table in the file's layout. Refuses, with the reason and before writing anything that
// matters, a text that the file cannot store; also reports a failed write.
Result<> write(QIODevice& device, const DataTable& table);

} // namespace DataFile
