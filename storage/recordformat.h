#pragma once

#include "core/datatable.h"

#include <functional>

class QIODevice;

// The data file's byte layout: a 10-byte stamp, the tagged last index, then LastIndex + 1 records
// of two length-prefixed texts in Windows-1252, with what the code page cannot hold written as
// character references (core/textcodec.h). Nothing here knows where the file is.
namespace RecordFormat {

// Every save writes this stamp; a load reads it and ignores it.
inline constexpr char Stamp[] = "-09/22/00-";

// A table as read from the file's bytes, and whether the bytes held all of it.
struct ReadTable {
    DataTable table;
    // The position of the first entry that the bytes end inside or before (a file cut off by a crash, a
    // copy that stopped, a full disk): that entry and every one after it were filled up with zeros. -1
    // when every entry was there in full, and for an empty file or one that ends right after its index.
    qint32 truncatedAt = -1;
    // The file starts with something other than Stamp (which a load ignores).
    bool otherStamp = false;
};

// Parses the data file's bytes from the device. Bytes missing at the end read as zeros, as the file
// has always been read, and where they begin is reported; damage that no writer produces (an unknown
// tag, an index outside the table's limit) is refused with the reason, without file name. The device
// is read no further than needed. A sequential device (a pipe, a socket) that has nothing to give yet
// is waited for; only its end is the end of the file.
Result<ReadTable> read(QIODevice& device);

// What a read found besides the entries.
struct ReadSummary {
    TaggedNumber lastIndex;
    qint32 truncatedAt = -1; // as in ReadTable
    bool otherStamp = false; // as in ReadTable
};

// Reads as read() does, but hands each entry in table order to `visit` (its row and the entry, which
// lives only for the call) instead of keeping them: a whole file passes through a few kilobytes of
// memory. An error can come after some entries were visited.
Result<ReadSummary> readEach(QIODevice& device, const std::function<void(qint32 row, const Entry& entry)>& visit);

// Goes through every record as readEach() does, without decoding any: what the file says it holds
// and where it ends early.
Result<ReadSummary> scan(QIODevice& device);

// How many bytes write() produces for the table, when every text can be stored.
qint64 encodedSize(const DataTable& table);

// Writes the table in the file's layout. Refuses, with the reason and before writing anything that
// matters, a text that the file cannot store; also reports a failed write.
Result<> write(QIODevice& device, const DataTable& table);

} // namespace RecordFormat
