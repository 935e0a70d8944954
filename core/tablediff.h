#pragma once

#include "core/datatable.h"

#include <vector>

// What changed from one table to another, entry by entry, as a person compares two address books:
// entries are matched by name, and of entries with the same name the first is matched with the
// first, the second with the second, and so on. Order alone is no change.

// One line of an entry's details (the details' lines are separated by CR LF).
struct DetailLine {
    enum Kind { Removed, Added };
    Kind kind;
    QString text;

    friend bool operator==(const DetailLine&, const DetailLine&) = default;
};

// An entry that only one of the tables holds.
struct DiffEntry {
    Entry entry;
    int occurrence = 1; // 1 for the first entry of its name in its table, 2 for the second...

    friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

// An entry that both tables hold, with other details.
struct ChangedEntry {
    QString name;
    int occurrence = 1;
    // The lines removed and added, in the order of the details; the lines both share are left out.
    std::vector<DetailLine> lines;

    friend bool operator==(const ChangedEntry&, const ChangedEntry&) = default;
};

struct TableDiff {
    std::vector<DiffEntry> added;      // in the order of the newer table
    std::vector<DiffEntry> removed;    // in the order of the older table
    std::vector<ChangedEntry> changed; // in the order of the newer table

    bool isEmpty() const { return added.empty() && removed.empty() && changed.empty(); }
};

TableDiff diffTables(const DataTable& older, const DataTable& newer);

// The lines removed from `older` and added in `newer`, by a longest common subsequence of lines.
std::vector<DetailLine> diffLines(const QString& older, const QString& newer);
