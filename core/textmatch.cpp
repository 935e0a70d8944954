#include "core/textmatch.h"

#include <array>
#include <memory>

namespace {

// What a UTF-16 unit folds to: up to three units (most fold to one), so that a search over the whole
// directory is a table lookup per character.
struct Folded {
    char16_t units[3];
    quint8 size;
};

// Letters that do not decompose into a base letter and a mark, but that people type as plain
// letters all the same.
constexpr std::array<std::pair<char16_t, const char16_t*>, 18> Spelled = {{
    {u'\u00DF', u"ss"},
    {u'\u00E6', u"ae"},
    {u'\u00C6', u"ae"},
    {u'\u0153', u"oe"},
    {u'\u0152', u"oe"},
    {u'\u00F8', u"o"},
    {u'\u00D8', u"o"},
    {u'\u0111', u"d"},
    {u'\u0110', u"d"},
    {u'\u00F0', u"d"},
    {u'\u00D0', u"d"},
    {u'\u0142', u"l"},
    {u'\u0141', u"l"},
    {u'\u0131', u"i"},
    {u'\u00FE', u"th"},
    {u'\u00DE', u"th"},
    {u'\u0127', u"h"},
    {u'\u0126', u"h"},
}};

Folded foldOf(char32_t c) {
    Folded f{{char16_t(c), 0, 0}, 1};
    // Surrogates stand for characters beyond the BMP, which are compared as they are.
    if (c >= 0xD800 && c < 0xE000)
        return f;
    if (QChar::decompositionTag(c) == QChar::NoDecomposition && QChar::isMark(c)) {
        f.size = 0; // a combining accent typed on its own
        return f;
    }
    QString base;
    if (QChar::decompositionTag(c) != QChar::NoDecomposition) {
        for (const QChar part : QChar::decomposition(c)) {
            if (!part.isMark())
                base += part;
        }
    } else {
        base = QString(QChar(c));
    }
    QString folded;
    for (const QChar part : std::as_const(base)) {
        const char16_t lower = char16_t(QChar::toCaseFolded(part.unicode()));
        const char16_t* spelled = nullptr;
        for (const auto& [from, to] : Spelled) {
            if (from == lower || from == part.unicode())
                spelled = to;
        }
        if (spelled)
            folded += QString::fromUtf16(spelled);
        else
            folded += QChar(lower);
    }
    folded.truncate(3);
    f.size = quint8(folded.size());
    for (qsizetype i = 0; i < folded.size(); ++i)
        f.units[i] = folded[i].unicode();
    return f;
}

// The table in pages of 256 units, each built the first time a character of it is met: a directory
// in one script touches two or three of them, and Find should not wait for all 256.
using Page = std::array<Folded, 256>;

const Page& pageOf(char16_t unit) {
    static std::array<std::unique_ptr<Page>, 256> pages;
    std::unique_ptr<Page>& page = pages[unit >> 8];
    if (!page) {
        page = std::make_unique<Page>();
        for (int i = 0; i < 256; ++i)
            (*page)[std::size_t(i)] = foldOf(char32_t(unit & 0xFF00) + char32_t(i));
    }
    return *page;
}

void foldInto(QStringView text, QString& out) {
    out.resize(text.size() * 3);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = dst;
    const char16_t* src = text.utf16();
    const char16_t* const end = src + text.size();
    for (; src != end; ++src) {
        const char16_t c = *src;
        // Most text is ASCII, where folding is lower case: no table, one store.
        if (c < 0x80) {
            *dst++ = char16_t(c - u'A') < 26u ? char16_t(c + 32) : c;
            continue;
        }
        const Folded& f = pageOf(c)[c & 0xFF];
        // Most characters fold to one unit; the copy of three is cheaper than a branch on the size.
        dst[0] = f.units[0];
        dst[1] = f.units[1];
        dst[2] = f.units[2];
        dst += f.size;
    }
    out.truncate(dst - begin);
}

} // namespace

QString foldForSearch(QStringView text) {
    QString out;
    foldInto(text, out);
    return out;
}

TextMatcher::TextMatcher(QStringView needle) : m_needle(foldForSearch(needle)) {}

bool TextMatcher::matches(QStringView text) const {
    if (m_needle.isEmpty() || text.size() * 3 < m_needle.size())
        return false;
    foldInto(text, m_folded);
    return QStringView(m_folded).contains(m_needle);
}

// White space is simplified too: a name typed in a shell comes as words joined by single spaces.
NameLookup::NameLookup(QStringView typed)
    : m_typed(typed.toString()), m_typedFolded(foldForSearch(typed.toString().simplified())) {}

bool NameLookup::offer(qint32 row, QStringView name) {
    if (name == m_typed) {
        m_exact.push_back(row);
        return true;
    }
    // Folding every name is for the rare lookup, not a search over the whole table: no buffer kept.
    if (m_typedFolded.isEmpty() || foldForSearch(name.toString().simplified()) != m_typedFolded)
        return false;
    m_folded.push_back(row);
    return true;
}

std::optional<qint32> findEntry(const DataTable& table, const TextMatcher& matcher, qint32 after, bool backwards) {
    const qint32 count = table.count();
    if (matcher.isEmpty())
        return std::nullopt;
    // Without a selected row, forwards starts at the first row and backwards at the last.
    if (after < 0 || after >= count)
        after = backwards ? count : -1;
    for (qint32 i = 1; i <= count; ++i) {
        const qint32 row = backwards ? (after - i + 2 * count) % count : (after + i) % count;
        const Entry& entry = table[row];
        if (matcher.matches(entry.Name) || matcher.matches(entry.Display))
            return row;
    }
    return std::nullopt;
}
