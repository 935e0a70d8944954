#pragma once

#include "core/entry.h"

#include <optional>

// Three-way merge of one entry, changed on both sides since the last sync.
namespace carddav {

// The entry with both sides' changes when they touch different lines of the details (and at most one
// side changed the name, or both changed it alike); nothing when they touch the same line (a
// conflict). Lines are the details' CR LF lines; a line inserted next to a line the other side
// changed counts as touching it, and so do different lines both sides inserted at one place (the
// same lines inserted alike go in once). Changes to neighbouring lines merge.
std::optional<Entry> mergeEntry(const Entry& base, const Entry& local, const Entry& remote);

} // namespace carddav
