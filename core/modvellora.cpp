#include "modvellora.h"

#include <algorithm>

namespace modVellora {

std::vector<Entry> Entries;
TaggedNumber LastIndex;
QString EditMode;
bool IsDirty = false;

qint32 EntryCount() {
    return LastIndex.toInt32() + 1;
}

void ResetTable() {
    Entries.clear();
    Entries.resize(static_cast<std::size_t>(EntryCount()));
}

bool CanAppendEntry() {
    return EntryCount() < MaxEntries;
}

void AppendEntry() {
    LastIndex.increment();
    Entries.resize(static_cast<std::size_t>(EntryCount()));
}

void RemoveEntry(qint16 p) {
    if (LastIndex.toInt32() <= 0) {
        Entries[0] = Entry{};
        return;
    }
    Entries.erase(Entries.begin() + p);
    LastIndex.decrement();
}

bool NameLess(QStringView a, QStringView b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ib == b.end())
        return false;
    if (ia == a.end())
        return true;
    char16_t ca = ia->unicode();
    char16_t cb = ib->unicode();
    // UTF-16 units order surrogates (code points above U+FFFF) below U+E000..U+FFFF; lifting the
    // surrogates above that block restores code-point order.
    if (ca >= 0xD800 && cb >= 0xD800) {
        auto lift = [](char16_t c) -> char16_t { return c >= 0xE000 ? c - 0x800 : c + 0x2000; };
        ca = lift(ca);
        cb = lift(cb);
    }
    return ca < cb;
}

void SortEntries() {
    // A stable O(n log n) sort: the exchange sort this replaces needed seconds at the table's limit.
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const Entry& x, const Entry& y) { return NameLess(x.Name, y.Name); });
}

} // namespace modVellora
