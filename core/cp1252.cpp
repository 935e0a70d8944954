#include "core/cp1252.h"

#include <array>

namespace cp1252 {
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

} // namespace

QString decode(QByteArrayView bytes) {
    // Most texts have no byte in 0x80..0x9F, the only ones where the code page differs from
    // Latin-1: those are Latin-1. The loop has no early exit, so that the compiler can run it over
    // many bytes at once.
    bool differs = false;
    for (const char c : bytes)
        differs |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x80) < 0x20;
    if (!differs)
        return QString::fromLatin1(bytes);
    QString s(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    for (const char c : bytes)
        *out++ = DecodeTable[static_cast<unsigned char>(c)];
    return s;
}

int byteFor(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return unit;
    for (int i = 0; i < 32; ++i) {
        if (HighControls[i] == unit)
            return 0x80 + i;
    }
    return -1;
}

qsizetype encode(QStringView text, char* out) {
    // Most text is ASCII: narrowed unit by unit and checked once at the end, in a loop without an
    // early exit that the compiler can run over many units at once.
    const char16_t* units = text.utf16();
    char16_t seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        seen |= units[i];
        out[i] = static_cast<char>(units[i]);
    }
    if (seen < 0x80)
        return -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const int b = unit < 0x80 ? unit : byteFor(unit);
        if (b < 0)
            return i;
        out[i] = static_cast<char>(b);
    }
    return -1;
}

} // namespace cp1252
