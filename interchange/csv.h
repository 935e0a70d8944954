#pragma once

#include "core/result.h"
#include "interchange/contact.h"
#include "interchange/csvsyntax.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

// CSV by meaning: the columns of a header to a Contact's fields, and Contacts to our own columns.
namespace interchange {

// Our own export's header. Name and Details carry the entry whole (exactName, exactDetails), so that
// importing the file gives every entry back byte for byte; the columns between repeat the details'
// labelled lines so that a spreadsheet can sort and edit them, and an edit there is what an import
// takes.
inline constexpr std::array<const char*, 16> CsvColumns = {
    "Name",  "Title", "First Name", "Middle Name", "Last Name",  "Suffix",        "Address", "City",
    "State", "Zip",   "Home Phone", "Cell Phone",  "Work Phone", "Date of Birth", "E-mail",  "Details",
};

// What the reading found out about the file, for a summary.
struct CsvFileInfo {
    CsvEncoding encoding = CsvEncoding::Utf8;
    QChar delimiter = u',';
    int linesBeforeHeader = 0;    // passed over; the header is on the line after them
    bool encodingInDoubt = false; // some bytes are not text in the encoding read: the user should name it
    QString encodingName;         // as CsvReader::encodingName(): "SHIFT_JIS" for a Detected encoding
};

// Contacts from a CSV file (encoding and delimiter as readCsvRecords() finds them), by the names in
// its header (case, spaces, hyphens and other punctuation ignored): our own columns, and those of the
// common contact exports (first/given, last/family and middle names, display name, phones by kind,
// e-mail addresses, birthday, home, business and other addresses, company, job title, notes, web
// pages, and the numbered "Phone 1 - Type" / "Phone 1 - Value" columns). Every other non-empty column
// becomes a Field labelled with its header, in column order, and fields beyond the header a Field
// labelled "Column N". A row whose fields are all empty is skipped. Values are kept exactly as
// written, spaces and line breaks included.
//
// Our own export is recognised by its Name and Details columns together: only then are they the
// exact name and details. A header none of whose columns is known is refused, since the file most
// likely has no header at all.
//
// Lines before the header (a note, a title) are passed over when a later line names at least two
// columns we know (see CsvOptions::knownColumns).
//
// Read from the device record by record (see CsvReader): each contact or problem is handed over as
// soon as its row has been read, so that a large file never stands in memory; onContact returns
// false to stop the reading there. A header that cannot be read, or names no column we know, is a
// Problem that ends the reading, as is an encoding that is not known (a Problem of no row). The
// device's reason when a read failed. options.knownColumns is set here.
Result<> readCsv(QIODevice& device, const std::function<bool(ReadContact&)>& onContact,
                 const std::function<void(Problem&)>& onProblem, CsvOptions options = {}, CsvFileInfo* info = nullptr);

// The same of bytes in memory, every contact and problem gathered.
ReadResult readCsv(QByteArrayView bytes, CsvOptions options = {}, CsvFileInfo* info = nullptr);

// Our own export (CsvColumns) of these contacts: UTF-8 with a byte order mark and CR LF, so that
// spreadsheets open it right; delimiter ',' or ';' (for spreadsheets whose decimal mark is a comma)
// or tab. Name is exactName (formattedName when there is none), Details exactDetails; the other
// columns are the home (or only) address, the first home, cell and work phones, the birthday as
// MM/DD/YYYY or MM/DD, and the first e-mail address.
//
// A field a spreadsheet would take for a formula ("=HYPERLINK(...)" in a name from a received card,
// "-Anna-") is written after an apostrophe, which the import takes away again, so that the round trip
// stays byte for byte (see CsvWriter); numbers like "+1 555 0100" are written as they are.
QByteArray writeCsv(const std::vector<Contact>& contacts, QChar delimiter = u',');

// The same into a device, in chunks, without the whole export in memory; the device's reason when a
// write fails (the caller names the file).
Result<> writeCsv(QIODevice& device, const std::vector<Contact>& contacts, QChar delimiter = u',');

// Our own export piece by piece, for a caller that writes it out itself: the byte order mark and
// the header row, then each contact's row as writeCsv() writes it, appended to out.
QByteArray csvHeader(QChar delimiter = u',');
void appendCsvRow(QByteArray& out, const Contact& contact, QChar delimiter = u',');

} // namespace interchange
