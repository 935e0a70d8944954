#pragma once

#include "core/entry.h"

#include <vector>

// A realistic directory for measuring: names of mixed case with some duplicates, details filled in
// from the entry template (about 150 to 250 bytes each), and a few Windows-1252 letters beyond ASCII.
std::vector<Entry> generateDirectory(int count, unsigned seed = 20260922);

// Gives every entry a few characters that Windows-1252 cannot hold (a Polish or Czech letter in the
// name; Greek, Cyrillic, Chinese, Hebrew, Arabic or an emoji in the details), each in place of one of
// its own, so that a table and its variant compare entry for entry.
void addCharactersBeyondWindows1252(std::vector<Entry>& entries);
