#include "core/textmatch.h"

#include <algorithm>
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

// How a character reads in a phone number. Most text is ASCII, where the answer is a table lookup.
enum class NumberPart : quint8 { Other, Digit, Separator, Plus };

constexpr std::array<NumberPart, 128> AsciiNumberParts = [] {
    std::array<NumberPart, 128> parts{};
    for (char16_t c = u'0'; c <= u'9'; ++c)
        parts[c] = NumberPart::Digit;
    for (const char16_t c : u" \t-.()[]/")
        parts[c] = NumberPart::Separator;
    parts[0] = NumberPart::Other; // the terminator of the list above
    parts[u'+'] = NumberPart::Plus;
    return parts;
}();

NumberPart numberPart(char16_t c) {
    if (c < 0x80)
        return AsciiNumberParts[c];
    switch (c) {
    case u'\u00A0': // no-break spaces, which keep a number on one line
    case u'\u202F':
    case u'\u2010': // hyphen, non-breaking hyphen, figure dash, en dash
    case u'\u2011':
    case u'\u2012':
    case u'\u2013':
        return NumberPart::Separator;
    default:
        return NumberPart::Other;
    }
}

// Country codes are a prefix code: the first digits tell how many there are. 1 and 7 stand alone;
// these two-digit codes are all there are; every other code has three digits.
qsizetype countryCodeLength(const char16_t* digits, qsizetype size) {
    if (size == 0)
        return 0;
    const char16_t first = digits[0];
    if (first == u'1' || first == u'7')
        return 1;
    if (size < 2)
        return size;
    static constexpr int TwoDigitCodes[] = {20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46,
                                            47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63,
                                            64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};
    const int two = (first - u'0') * 10 + (digits[1] - u'0');
    for (const int code : TwoDigitCodes) {
        if (code == two)
            return 2;
    }
    return std::min<qsizetype>(3, size);
}

// Brings the digits of one number, in place, to the form in which two spellings of it compare: "00"
// before a country code is the "+" that a phone dials as 00 from most countries, and the trunk "0"
// that many countries write after the country code ("+49 (0)30") is not dialled from abroad.
// Returns whether the number has a country code.
bool canonicalNumber(char16_t*& digits, qsizetype& size, bool plus) {
    bool international = plus;
    if (!plus && size > 2 && digits[0] == u'0' && digits[1] == u'0' && digits[2] != u'0') {
        digits += 2;
        size -= 2;
        international = true;
    }
    if (international) {
        const qsizetype code = countryCodeLength(digits, size);
        if (size > code + 1 && digits[code] == u'0') {
            std::copy(digits + code + 1, digits + size, digits + code);
            --size;
        }
    }
    return international;
}

// Numbers in a text are short: a plain loop beats a general search's set-up.
bool containsDigits(const char16_t* digits, qsizetype size, QStringView wanted) {
    const qsizetype length = wanted.size();
    const char16_t* const first = wanted.utf16();
    for (qsizetype i = 0; i + length <= size; ++i) {
        if (digits[i] == *first && std::equal(first + 1, first + length, digits + i + 1))
            return true;
    }
    return false;
}

} // namespace

QString foldForSearch(QStringView text) {
    QString out;
    foldInto(text, out);
    return out;
}

TextMatcher::TextMatcher(QStringView needle) : m_needle(foldForSearch(needle)) {
    QString typed;
    bool plus = false;
    for (const QChar c : needle.trimmed()) {
        const NumberPart part = numberPart(c.unicode());
        if (part == NumberPart::Digit)
            typed += c;
        else if (part == NumberPart::Plus && typed.isEmpty() && !plus)
            plus = true;
        else if (part != NumberPart::Separator)
            return;
    }
    if (typed.size() < 3)
        return;
    char16_t* digits = reinterpret_cast<char16_t*>(typed.data());
    qsizetype size = typed.size();
    m_international = canonicalNumber(digits, size, plus);
    m_digits = QString::fromUtf16(digits, size);
    const qsizetype code = countryCodeLength(digits, size);
    if (m_international)
        m_national = m_digits.mid(code);
    else if (size > 1 && digits[0] == u'0' && digits[1] != u'0')
        m_national = m_digits.mid(1);
    // A number in the text with fewer digits than this cannot match: its form only gets shorter.
    m_shortestNumber = m_national.isEmpty() ? m_digits.size() : std::min(m_digits.size(), m_national.size());
}

bool TextMatcher::matches(QStringView text) const {
    if (m_needle.isEmpty())
        return false;
    if (text.size() * 3 >= m_needle.size()) {
        foldInto(text, m_folded);
        if (QStringView(m_folded).contains(m_needle))
            return true;
    }
    return isPhoneNumber() && matchesDigits(text);
}

// Each number in the text, its digits gathered across separators, is compared on its own: a letter,
// a colon or a line break ends it.
bool TextMatcher::matchesDigits(QStringView text) const {
    // No number has more digits than the text has characters: no check while gathering them.
    if (m_runDigits.size() < text.size())
        m_runDigits.resize(text.size());
    char16_t* const run = reinterpret_cast<char16_t*>(m_runDigits.data());
    qsizetype size = 0;
    bool plus = false;
    const auto endNumber = [&] {
        bool found = false;
        if (size >= m_shortestNumber) {
            char16_t* digits = run;
            const bool international = canonicalNumber(digits, size, plus);
            found = numberMatches(digits, size, international);
        }
        size = 0;
        plus = false;
        return found;
    };
    const char16_t* src = text.utf16();
    const char16_t* const end = src + text.size();
    for (; src != end; ++src) {
        switch (numberPart(*src)) {
        case NumberPart::Digit:
            run[size++] = *src;
            break;
        case NumberPart::Separator:
            break;
        case NumberPart::Plus:
            if (endNumber())
                return true;
            plus = true;
            break;
        case NumberPart::Other:
            if ((size || plus) && endNumber())
                return true;
            break;
        }
    }
    return endNumber();
}

bool TextMatcher::numberMatches(const char16_t* digits, qsizetype size, bool international) const {
    if (containsDigits(digits, size, m_digits))
        return true;
    if (m_national.isEmpty())
        return false;
    // A country code searched for, a number written without one: the rest of the number decides.
    if (m_international)
        return !international && containsDigits(digits, size, m_national);
    // A number searched for with its trunk "0", written with a country code: the number after the
    // country code begins with the rest.
    const qsizetype code = countryCodeLength(digits, size);
    return international && size - code >= m_national.size() &&
           std::equal(m_national.utf16(), m_national.utf16() + m_national.size(), digits + code);
}

std::optional<MatchingLine> firstMatchingLine(const TextMatcher& matcher, QStringView text) {
    qsizetype number = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
            continue;
        const QStringView line = text.sliced(start, i - start);
        if (matcher.matches(line))
            return MatchingLine{number, line};
        ++number;
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    return std::nullopt;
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
