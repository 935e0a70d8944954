#include "core/textmatch.h"

#include "core/cp1252.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string.h> // memmem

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
// in one script touches two or three pages, where building all 256 took 6 ms. Pages are published
// atomically, so matchers on several threads share them.
using Page = std::array<Folded, 256>;
std::array<std::atomic<const Page*>, 256> g_pages{};

const Page& pageOf(char16_t unit) {
    std::atomic<const Page*>& slot = g_pages[unit >> 8];
    if (const Page* page = slot.load(std::memory_order_acquire))
        return *page;
    auto* built = new Page;
    for (int i = 0; i < 256; ++i)
        (*built)[std::size_t(i)] = foldOf(char32_t(unit & 0xFF00) + char32_t(i));
    const Page* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
        delete built;
        return *expected;
    }
    return *built;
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

// Stored text folds byte by byte: each of the 256 bytes stands for one character, whose fold is a
// few units drawn from a small set. Each unit of that set gets a one-byte code (ASCII its own), so
// that stored text folds into bytes and is searched with memmem, several times faster than folding
// and searching UTF-16. A needle matches the folded bytes exactly when its fold matches the folded
// text, since the codes stand one for one for the units.
class StoredFold {
public:
    struct Codes {
        char bytes[3];
        quint8 size;
    };
    std::array<Codes, 256> of{};
    std::array<char16_t, 128> unitOfCode{}; // the unit behind code 0x80 + i
    int codesUsed = 0;
    bool usable = true;

    StoredFold() {
        for (int b = 0; b < 256 && usable; ++b) {
            const char byte = char(b);
            const QString folded = foldForSearch(cp1252::decode(QByteArrayView(&byte, 1)));
            Codes& codes = of[std::size_t(b)];
            codes.size = quint8(folded.size());
            for (qsizetype i = 0; i < folded.size() && usable; ++i) {
                const std::optional<char> code = addCode(folded[i].unicode());
                usable = code.has_value();
                codes.bytes[i] = code.value_or(0);
            }
        }
    }

    // The code of a unit; none for a unit that no stored text folds to.
    std::optional<char> codeOf(char16_t unit) const {
        if (unit < 0x80)
            return char(unit);
        for (int i = 0; i < codesUsed; ++i) {
            if (unitOfCode[std::size_t(i)] == unit)
                return char(0x80 + i);
        }
        return std::nullopt;
    }

private:
    // The code of a unit, a new one for a unit not seen yet; none when the codes have run out.
    std::optional<char> addCode(char16_t unit) {
        if (const std::optional<char> known = codeOf(unit))
            return known;
        if (codesUsed == int(unitOfCode.size()))
            return std::nullopt;
        unitOfCode[std::size_t(codesUsed)] = unit;
        return char(0x80 + codesUsed++);
    }
};

// Built once, then only read: matchers on several threads share it.
const StoredFold& storedFold() {
    static const StoredFold fold;
    return fold;
}

} // namespace

QString foldForSearch(QStringView text) {
    QString out;
    foldInto(text, out);
    return out;
}

TextMatcher::TextMatcher(QStringView needle) : m_needle(foldForSearch(needle)) {
    const StoredFold& fold = storedFold();
    if (!fold.usable)
        return;
    for (const QChar unit : std::as_const(m_needle)) {
        const std::optional<char> code = fold.codeOf(unit.unicode());
        if (!code) {
            m_storedNever = true;
            m_storedNeedle.clear();
            return;
        }
        m_storedNeedle += *code;
    }
}

bool TextMatcher::matchesStored(QByteArrayView bytes) const {
    const StoredFold& fold = storedFold();
    if (!fold.usable)
        return matches(cp1252::decode(bytes));
    if (m_needle.isEmpty() || m_storedNever || bytes.size() * 3 < m_storedNeedle.size())
        return false;
    m_storedFolded.resize(bytes.size() * 3);
    char* dst = m_storedFolded.data();
    char* const begin = dst;
    const auto foldByte = [&fold, &dst](char byte) {
        const auto c = quint8(byte);
        if (c < 0x80) {
            *dst++ = quint8(c - 'A') < 26u ? char(c + 32) : char(c);
            return;
        }
        const StoredFold::Codes& codes = fold.of[c];
        std::memcpy(dst, codes.bytes, 3);
        dst += codes.size;
    };
    const char* src = bytes.data();
    const char* const end = src + bytes.size();
    // Eight bytes at a time where they are all ASCII: each of 'A'..'Z' gains 0x20, found by two
    // additions that set a byte's top bit when it is at least 'A' and when it is beyond 'Z'.
    constexpr quint64 Ones = 0x0101010101010101, Tops = 0x8080808080808080;
    while (end - src >= 8) {
        quint64 word;
        std::memcpy(&word, src, 8);
        if (word & Tops) {
            for (const char* const stop = src + 8; src != stop; ++src)
                foldByte(*src);
            continue;
        }
        word |= ((word + (0x80 - 'A') * Ones) & ~(word + (0x80 - 'Z' - 1) * Ones) & Tops) >> 2;
        std::memcpy(dst, &word, 8);
        dst += 8;
        src += 8;
    }
    for (; src != end; ++src)
        foldByte(*src);
    return ::memmem(begin, std::size_t(dst - begin), m_storedNeedle.constData(), std::size_t(m_storedNeedle.size())) !=
           nullptr;
}

bool TextMatcher::matches(QStringView text) const {
    if (m_needle.isEmpty() || text.size() * 3 < m_needle.size())
        return false;
    foldInto(text, m_folded);
    return QStringView(m_folded).contains(m_needle);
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
