#pragma once

#include "taggednumber.h"

#include <QString>

#include <vector>

// One person in the directory: nothing but a name and a free block of details.
struct Entry {
    QString Name;
    QString Display; // lines separated by CR LF

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The directory as the whole program shares it: one instance for the run, acted on directly by the
// windows and by the data file, never passed around.
namespace modVellora {

// List rows and loop counters over them are signed 16-bit numbers, so the table can never hold more.
inline constexpr qint32 MaxEntries = 32767;

// Valid positions are 0 to LastIndex; the table is never empty once the data file was loaded.
extern std::vector<Entry> Entries;
extern TaggedNumber LastIndex;
extern QString EditMode; // "New" or "Edit", set just before the entry window opens
extern bool IsDirty;     // the table changed since it was last written

// LastIndex + 1 blank entries; earlier content is gone.
void ResetTable();
// Grows the table by one blank entry at the end. Callers check CanAppendEntry() first.
void AppendEntry();
bool CanAppendEntry();
// Removes entry p (0 <= p <= LastIndex) and closes the gap. Removing the only entry leaves one blank
// entry instead, since the table cannot be empty.
void RemoveEntry(qint16 p);
// Orders the table by Name, by code point, with no case folding; equal names keep their order.
void SortEntries();

// Ordinal comparison by Unicode code point (not by UTF-16 unit), the order SortEntries uses.
bool NameLess(QStringView a, QStringView b);

// The number of entries LastIndex describes.
qint32 EntryCount();

} // namespace modVellora
