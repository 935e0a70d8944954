#pragma once

#include "core/entry.h"

#include <vector>

// Local entries have no ids: the entries of the table now are paired with those the last sync left
// (SyncedCard::entry) by what they say.
namespace carddav {

struct Pairing {
    // For each entry now (by position): the index of the synced entry it is, or -1 (new here).
    std::vector<int> syncedOf;
    // For each synced entry: the position of the entry now, or -1 (deleted here).
    std::vector<int> nowOf;
};

// An entry equal to its last-synced text (name and details) is that one; identical repeats pair in
// order. The rest pair by a similarity score (same name, shared phone numbers, e-mail addresses,
// date of birth, shared lines), best first, only where the best is clearly better than the
// runner-up for both; the others stay unpaired. Sorting, renaming, editing (also an edit made as a
// new entry plus the old one deleted), repeated names and two entries whose details were swapped all
// pair right. The name weighs most: an entry whose details were swapped with another's stays paired
// by its name, so that its card (and what only the server keeps of it, a photo) stays that person's;
// and the name alone pairs where no other entry of that name competes (an entry retyped whole).
Pairing pairEntries(const std::vector<Entry>& synced, const std::vector<Entry>& now);

} // namespace carddav
