#include "core/textcodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace textcodec {
namespace {

// 0x80..0x9F; everything else is the same number in Latin-1.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr std::array<char16_t, 256> makeDecodeTable() {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = (b >= 0x80 && b < 0xA0) ? HighControls[b - 0x80] : char16_t(b);
    return t;
}
constexpr auto DecodeTable = makeDecodeTable();

// A reference is at most "&#x10FFFF;".
constexpr qsizetype MaxDigits = 6;

// A unit that is not simply its own byte: beyond ASCII and outside Latin-1's letters above the C1
// controls, or an "&", which may begin a reference.
bool needsCare(char16_t u) {
    return (u >= 0x80 && (u < 0xA0 || u > 0xFF)) || u == u'&';
}

int hexDigit(char32_t u) {
    if (u >= '0' && u <= '9')
        return int(u - '0');
    if (u >= 'A' && u <= 'F')
        return int(u - 'A' + 10);
    return -1;
}

// The one test both directions use: whether a reference starts at s[0], an "&". Its length, with the
// character it stands for in *codePoint, or 0. The units that make up a reference are ASCII and are
// their own bytes, so a text and its encoding agree on where references start.
template <typename Unit> qsizetype referenceAt(const Unit* s, qsizetype n, char32_t* codePoint) {
    using U = std::make_unsigned_t<Unit>;
    if (n < 5 || U(s[1]) != '#' || U(s[2]) != 'x')
        return 0;
    char32_t value = 0;
    qsizetype i = 3;
    for (; i < n && i < 3 + MaxDigits + 1; ++i) {
        const int d = hexDigit(U(s[i]));
        if (d < 0)
            break;
        if (i == 3 && d == 0)
            return 0;
        value = value * 16 + char32_t(d);
    }
    const qsizetype digits = i - 3;
    if (digits == 0 || digits > MaxDigits || i >= n || U(s[i]) != ';' || value > 0x10FFFF)
        return 0;
    if (value != u'&' && windows1252Byte(value) >= 0)
        return 0;
    *codePoint = value;
    return i + 1;
}

qsizetype hexDigits(char32_t c) {
    qsizetype n = 1;
    while (c >>= 4)
        ++n;
    return n;
}

// Writes the reference for c at out; returns the byte after it.
char* putReference(char* out, char32_t c) {
    *out++ = '&';
    *out++ = '#';
    *out++ = 'x';
    const qsizetype digits = hexDigits(c);
    for (qsizetype i = digits - 1; i >= 0; --i, c >>= 4)
        out[i] = "0123456789ABCDEF"[c & 0xF];
    out += digits;
    *out++ = ';';
    return out;
}

// The code point at text[i], a surrogate pair taken whole; *units learns how many units it took.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype* units) {
    const char16_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(u, text[i + 1].unicode());
    }
    *units = 1;
    return u;
}

// Bytes without a reference into units; returns the unit after the last.
char16_t* widen(const char* bytes, qsizetype n, char16_t* out) {
    for (qsizetype k = 0; k < n; ++k)
        out[k] = DecodeTable[static_cast<unsigned char>(bytes[k])];
    return out + n;
}

bool startsReference(QStringView text, qsizetype i) {
    char32_t ignored;
    return referenceAt(text.utf16() + i, text.size() - i, &ignored) > 0;
}

} // namespace

int windows1252Byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    // A switch rather than a search of the table: most characters that reach here have no byte, and
    // the compiler turns this into a few comparisons.
    switch (c) {
    case 0x81:
    case 0x8D:
    case 0x8F:
    case 0x90:
    case 0x9D:
        return int(c);
    case 0x20AC:
        return 0x80;
    case 0x201A:
        return 0x82;
    case 0x0192:
        return 0x83;
    case 0x201E:
        return 0x84;
    case 0x2026:
        return 0x85;
    case 0x2020:
        return 0x86;
    case 0x2021:
        return 0x87;
    case 0x02C6:
        return 0x88;
    case 0x2030:
        return 0x89;
    case 0x0160:
        return 0x8A;
    case 0x2039:
        return 0x8B;
    case 0x0152:
        return 0x8C;
    case 0x017D:
        return 0x8E;
    case 0x2018:
        return 0x91;
    case 0x2019:
        return 0x92;
    case 0x201C:
        return 0x93;
    case 0x201D:
        return 0x94;
    case 0x2022:
        return 0x95;
    case 0x2013:
        return 0x96;
    case 0x2014:
        return 0x97;
    case 0x02DC:
        return 0x98;
    case 0x2122:
        return 0x99;
    case 0x0161:
        return 0x9A;
    case 0x203A:
        return 0x9B;
    case 0x0153:
        return 0x9C;
    case 0x017E:
        return 0x9E;
    case 0x0178:
        return 0x9F;
    default:
        return -1;
    }
}

QString decodeWindows1252(QByteArrayView bytes) {
    QString s(bytes.size(), Qt::Uninitialized);
    widen(bytes.data(), bytes.size(), reinterpret_cast<char16_t*>(s.data()));
    return s;
}

QString decode(QByteArrayView bytes) {
    const char* const data = bytes.data();
    const qsizetype n = bytes.size();
    // Only an "&" can start a reference: the bytes up to the next one are widened in one go.
    const auto nextAmpersand = [data, n](qsizetype from) {
        const void* found = from < n ? std::memchr(data + from, '&', std::size_t(n - from)) : nullptr;
        return found ? static_cast<const char*>(found) - data : n;
    };
    qsizetype amp = nextAmpersand(0);
    if (amp == n)
        return decodeWindows1252(bytes);

    // A reference takes at least five bytes and gives at most two units: the text is never longer
    // than its bytes.
    QString s(n, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(s.data());
    char16_t* out = begin;
    qsizetype i = 0;
    for (;;) {
        out = widen(data + i, amp - i, out);
        if (amp == n)
            break;
        char32_t c;
        const qsizetype length = referenceAt(data + amp, n - amp, &c);
        if (length == 0) {
            *out++ = u'&';
            i = amp + 1;
        } else {
            if (c > 0xFFFF) {
                *out++ = QChar::highSurrogate(c);
                *out++ = QChar::lowSurrogate(c);
            } else {
                *out++ = char16_t(c);
            }
            i = amp + length;
        }
        amp = nextAmpersand(i);
    }
    s.truncate(out - begin);
    return s;
}

qsizetype encodedSize(QStringView text) {
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size();) {
        // Units that are their own bytes, most of any text, in a run.
        const qsizetype from = i;
        while (i < text.size() && !needsCare(text[i].unicode()))
            ++i;
        size += i - from;
        if (i == text.size())
            break;
        if (text[i] == u'&') {
            size += startsReference(text, i) ? 6 : 1;
            ++i;
        } else {
            qsizetype taken;
            const char32_t c = codePointAt(text, i, &taken);
            size += windows1252Byte(c) >= 0 ? 1 : 4 + hexDigits(c);
            i += taken;
        }
    }
    return size;
}

void appendEncoded(QStringView text, QByteArray& out) {
    const qsizetype at = out.size();
    // The longest a unit can become is a reference of four digits ("&#xFFFF;", a lone surrogate
    // "&#xD800;"); a pair's five or six digits take two units.
    out.resize(at + 8 * text.size());
    char* const begin = out.data() + at;
    char* o = begin;
    const char16_t* const units = text.utf16();
    for (qsizetype i = 0; i < text.size();) {
        // Units that are their own bytes, most of any text, in a run.
        while (i < text.size() && !needsCare(units[i]))
            *o++ = char(units[i++]);
        if (i == text.size())
            break;
        if (units[i] == u'&') {
            if (startsReference(text, i))
                o = putReference(o, u'&');
            else
                *o++ = '&';
            ++i;
        } else {
            qsizetype taken;
            const char32_t c = codePointAt(text, i, &taken);
            if (const int b = windows1252Byte(c); b >= 0)
                *o++ = char(b);
            else
                o = putReference(o, c);
            i += taken;
        }
    }
    out.truncate(at + (o - begin));
}

QByteArray encode(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    appendEncoded(text, out);
    return out;
}

bool isPlainWindows1252(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return windows1252Byte(c.unicode()) >= 0; });
}

} // namespace textcodec
