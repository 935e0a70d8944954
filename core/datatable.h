#pragma once

#include "core/entry.h"
#include "core/result.h"
#include "core/taggednumber.h"

#include <vector>

// The directory as a value: its entries, the tagged index of the last one, and whether it changed
// since it was last written. Every program works on one of these; the window program's is its
// session's (ui/session.h).
//
// Valid positions are always 0 to LastIndex, so the table holds LastIndex + 1 entries and never
// fewer than one: there is no empty directory.
class DataTable {
public:
    // List rows and loop counters over them are signed 16-bit numbers, so the table can never hold
    // more.
    static constexpr qint32 MaxEntries = 32767;
    // A text's length in bytes, as stored (a character written as a code counts each of its bytes),
    // is stored in 16 bits; the original writer treated it as signed.
    static constexpr qsizetype MaxTextBytes = 32767;

    // A fresh directory: one blank entry, LastIndex without a value (VT_EMPTY).
    DataTable();
    // These entries at positions 0 to n - 1 (VT_I2); at least one and at most MaxEntries.
    explicit DataTable(std::vector<Entry> entries);
    // The table a data file describes. Refuses an index no table can have (negative, or beyond the
    // table's limit) and entries that do not number LastIndex + 1.
    static Result<DataTable> fromParts(TaggedNumber lastIndex, std::vector<Entry> entries);
    // Whether a table can have this last index; the reason when it cannot.
    static Result<> checkLastIndex(TaggedNumber lastIndex);

    const std::vector<Entry>& entries() const { return m_entries; }
    TaggedNumber lastIndex() const { return m_lastIndex; }
    qint32 count() const { return qint32(m_entries.size()); }
    const Entry& operator[](qint32 position) const { return m_entries[std::size_t(position)]; }

    // The table changed since it was last written (or read).
    bool isDirty() const { return m_dirty; }
    void markChanged() { m_dirty = true; }
    // After the table was written.
    void markSaved() { m_dirty = false; }

    // Why this entry cannot be added: the table is full, or a text is longer than the data file can
    // store. The same rules for every way an entry comes in (typed, imported, restored).
    Result<> canAdd(const Entry& entry) const;
    // Appends the entry as the new last entry and marks the table changed; returns its position.
    // Refuses as canAdd() does, changing nothing.
    Result<qint32> add(Entry entry);
    // Puts the entry in the place of entry p (0 <= p <= LastIndex) and marks the table changed. Refuses
    // a text the data file cannot hold, changing nothing; a full table takes it, since it does not grow.
    Result<> replaceEntry(qint32 p, Entry entry);
    // Removes entry p (0 <= p <= LastIndex) and closes the gap; marks the table changed. Removing the
    // only entry leaves one blank entry instead, since the table cannot be empty.
    void removeEntry(qint16 p);
    // Orders the table by Name, by code point, with no case folding; equal names keep their order.
    // Not a change: the flag stays as it was.
    void sortEntries();

    // Why a text cannot be stored in the data file (its stored form, see core/textcodec.h, would be
    // longer than MaxTextBytes bytes), or nothing when it can.
    static Result<> checkText(QStringView text);
    // checkText() for both of an entry's texts, naming the one that cannot be stored.
    static Result<> checkTexts(const Entry& entry);

    // Same entries and the same tagged last index; the changed flag is no part of the content.
    friend bool operator==(const DataTable& a, const DataTable& b) {
        return a.m_lastIndex == b.m_lastIndex && a.m_entries == b.m_entries;
    }

private:
    struct Checked {};
    DataTable(Checked, TaggedNumber lastIndex, std::vector<Entry> entries);
    // LastIndex + 1, with its tag rules; the table grows by one blank entry at the end.
    void appendEntry();

    std::vector<Entry> m_entries;
    TaggedNumber m_lastIndex;
    bool m_dirty = false;
};

// Ordinal comparison by Unicode code point (not by UTF-16 unit), the order sortEntries uses.
bool nameLess(QStringView a, QStringView b);
