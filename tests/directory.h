#pragma once

#include "core/entry.h"

#include <vector>

// A realistic directory for measuring: names of mixed case with some duplicates, details filled in
// from the entry template (about 150 to 250 bytes each), and a few Windows-1252 letters beyond ASCII.
std::vector<Entry> generateDirectory(int count, unsigned seed = 20260922);
