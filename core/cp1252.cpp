#include "core/cp1252.h"

#include <array>
#include <bit>
#include <cstring>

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

// Whether any byte lies in 0x80..0x9F, where the code page differs from Latin-1. Eight bytes at a
// time: the compiler does not vectorise a byte loop at -O2, and this scan is most of a load's work.
bool hasHighControl(QByteArrayView bytes) {
    constexpr quint64 Ones = 0x0101010101010101u;
    constexpr quint64 Highs = 0x8080808080808080u;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    quint64 found = 0;
    for (; end - p >= 8; p += 8) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        // A byte 100xxxxx becomes zero once its top three bits are kept and compared with 100.
        const quint64 v = (w & 0xE0E0E0E0E0E0E0E0u) ^ Highs;
        found |= (v - Ones) & ~v & Highs;
    }
    for (; p != end; ++p)
        found |= static_cast<unsigned char>(static_cast<unsigned char>(*p) - 0x80) < 0x20;
    return found != 0;
}

} // namespace

QString decode(QByteArrayView bytes) {
    // Most texts have no byte where the code page differs from Latin-1: those take Qt's vectorised
    // Latin-1 conversion.
    if (!hasHighControl(bytes))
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
    const char16_t* src = text.utf16();
    const qsizetype size = text.size();
    // One unit the slow way: its byte, or false.
    auto encodeAt = [&](qsizetype i) {
        const int b = byteFor(src[i]);
        if (b < 0)
            return false;
        out[i] = static_cast<char>(b);
        return true;
    };
    qsizetype i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Most text is ASCII: four units at a time, narrowed to their low bytes, which is most of a
        // save's work otherwise.
        for (; size - i >= 4; i += 4) {
            quint64 units;
            std::memcpy(&units, src + i, sizeof units);
            if (units & 0xFF80FF80FF80FF80u) {
                for (qsizetype k = i; k < i + 4; ++k) {
                    if (!encodeAt(k))
                        return k;
                }
                continue;
            }
            const auto bytes = quint32((units & 0xFFu) | (units >> 8 & 0xFF00u) | (units >> 16 & 0xFF0000u) |
                                       (units >> 24 & 0xFF000000u));
            std::memcpy(out + i, &bytes, sizeof bytes);
        }
    }
    for (; i < size; ++i) {
        if (!encodeAt(i))
            return i;
    }
    return -1;
}

} // namespace cp1252
