/*
 * Implements DataTable, an ordered list of entries whose size is mirrored by m_lastIndex, the
 * index of the last entry. Each method that changes the table keeps the size at lastIndex + 1 and
 * sets m_dirty. fromParts checks that rule for loaded data. add and replaceEntry first check each
 * text against MaxTextBytes. The table never becomes empty: removing its only entry blanks it
 * instead.
 */
#include "core/datatable.h"

#include "core/textcodec.h"

#include <algorithm>

// A new table holds one blank entry, as the table is never empty.
DataTable::DataTable() : m_entries(1) {}

DataTable::DataTable(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    Q_ASSERT(!m_entries.empty() && m_entries.size() <= std::size_t(MaxEntries));
    // With assertions off, an empty list still gets one blank entry here.
    if (m_entries.empty())
        m_entries.resize(1);
    // The last index is derived from the size, so the two agree from the start.
    m_lastIndex = TaggedNumber::fromParts(VT_I2, count() - 1);
}

DataTable::DataTable(Checked, TaggedNumber lastIndex, std::vector<Entry> entries)
    : m_entries(std::move(entries)), m_lastIndex(lastIndex) {}

Result<> DataTable::checkLastIndex(TaggedNumber lastIndex) {
    const qint32 value = lastIndex.toInt32();
    if (value < 0 || value > MaxEntries - 1)
        return fail(
            QStringLiteral("its last index is %1, where only 0 to %2 can stand").arg(value).arg(MaxEntries - 1));
    return {};
}

Result<DataTable> DataTable::fromParts(TaggedNumber lastIndex, std::vector<Entry> entries) {
    if (const Result<> ok = checkLastIndex(lastIndex); !ok)
        return fail(ok.error());
    // Three entries need a last index of 2; any other count is refused.
    if (entries.size() != std::size_t(lastIndex.toInt32()) + 1)
        return fail(QStringLiteral("it holds %1 entries where its last index says %2")
                        .arg(entries.size())
                        .arg(lastIndex.toInt32() + 1));
    return DataTable(Checked{}, lastIndex, std::move(entries));
}

Result<> DataTable::checkText(QStringView text) {
    // A UTF-16 unit takes one to eight bytes: only a text between those bounds needs counting.
    if (text.size() <= MaxTextBytes / 8)
        return {};
    // Past 8 * MaxTextBytes units the text is too long even at one byte a unit, so its unit count
    // is used without encoding it.
    const qsizetype bytes = text.size() > 8 * MaxTextBytes ? text.size() : textcodec::encodedSize(text);
    if (bytes <= MaxTextBytes)
        return {};
    // Characters as a person counts them, an emoji as one.
    qsizetype characters = text.size();
    for (qsizetype i = 1; i < text.size(); ++i)
        characters -= text[i].isLowSurrogate() && text[i - 1].isHighSurrogate();
    // When the bytes equal the units, every character took one byte, and the shorter message
    // applies.
    if (bytes == text.size())
        return fail(QStringLiteral("it is %L1 characters long, and a name or the details can hold at most %L2")
                        .arg(characters)
                        .arg(MaxTextBytes));
    return fail(QStringLiteral("it is %L1 characters long, and a name or the details can hold at most %L2, fewer "
                               "when they hold characters stored as codes (a Greek or Chinese letter or an emoji "
                               "takes the room of 7 to 10): this one takes the room of %L3")
                    .arg(characters)
                    .arg(MaxTextBytes)
                    .arg(bytes));
}

Result<> DataTable::canAdd(const Entry& entry) const {
    if (count() >= MaxEntries)
        return fail(QStringLiteral("The directory already holds %L1 entries, as many as it can hold. Delete an "
                                   "entry before adding another.")
                        .arg(MaxEntries));
    return checkTexts(entry);
}

Result<> DataTable::checkTexts(const Entry& entry) {
    if (const Result<> ok = checkText(entry.Name); !ok)
        return fail(QStringLiteral("The name cannot be saved: %1.").arg(ok.error()));
    if (const Result<> ok = checkText(entry.Display); !ok)
        return fail(QStringLiteral("The details cannot be saved: %1.").arg(ok.error()));
    return {};
}

void DataTable::appendEntry() {
    m_lastIndex.increment();
    m_entries.resize(std::size_t(m_lastIndex.toInt32()) + 1);
}

Result<qint32> DataTable::add(Entry entry) {
    if (const Result<> ok = canAdd(entry); !ok)
        return fail(ok.error());
    // appendEntry grows the index and the vector together; the new blank slot is then filled.
    appendEntry();
    m_entries.back() = std::move(entry);
    m_dirty = true;
    return m_lastIndex.toInt32();
}

Result<> DataTable::replaceEntry(qint32 p, Entry entry) {
    if (const Result<> ok = checkTexts(entry); !ok)
        return fail(ok.error());
    // p must already be a valid row; it is not checked here.
    m_entries[std::size_t(p)] = std::move(entry);
    m_dirty = true;
    return {};
}

void DataTable::removeEntry(qint16 p) {
    m_dirty = true;
    // The last remaining entry is cleared, not erased, so the table keeps one entry and a last
    // index of 0.
    if (m_lastIndex.toInt32() <= 0) {
        m_entries[0] = Entry{};
        return;
    }
    m_entries.erase(m_entries.begin() + p);
    m_lastIndex.decrement();
}

// Orders names by code point: the first differing unit decides, and a proper prefix comes first.
bool nameLess(QStringView a, QStringView b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // With b used up, a is equal or longer, so it is not less.
    if (ib == b.end())
        return false;
    if (ia == a.end())
        return true;
    char16_t ca = ia->unicode();
    char16_t cb = ib->unicode();
    // UTF-16 units order surrogates (code points above U+FFFF) below U+E000..U+FFFF; lifting the
    // surrogates above that block restores code-point order.
    if (ca >= 0xD800 && cb >= 0xD800) {
        // For example, U+1F600 begins with unit 0xD83D and U+E000 is 0xE000. Raw units put the
        // emoji first. Lifted, they become 0xF83D and 0xD800, so U+E000 comes first, as in
        // code-point order.
        auto lift = [](char16_t c) -> char16_t { return c >= 0xE000 ? c - 0x800 : c + 0x2000; };
        ca = lift(ca);
        cb = lift(cb);
    }
    return ca < cb;
}

void DataTable::sortEntries() {
    // A stable O(n log n) sort: the exchange sort this replaces needed seconds at the table's limit.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry& x, const Entry& y) { return nameLess(x.Name, y.Name); });
}
