#include "interchange/transliterate.h"

#include "core/textcodec.h"

#include <QHash>
#include <QTextBoundaryFinder>

namespace interchange {
namespace {

bool storable(char32_t c) {
    return c <= 0xFFFF && textcodec::windows1252Byte(c) >= 0;
}

bool storable(QStringView text) {
    return textcodec::isPlainWindows1252(text);
}

// Characters whose nearest Windows-1252 text no decomposition gives.
const QHash<char32_t, QString>& table() {
    static const QHash<char32_t, QString> t = [] {
        QHash<char32_t, QString> t;
        // Letters with a stroke, a hook or another shape that is no mark.
        const std::pair<char32_t, const char16_t*> letters[] = {
            {0x0141, u"L"},  {0x0142, u"l"},  {0x0110, u"D"}, {0x0111, u"d"}, {0x0126, u"H"}, {0x0127, u"h"},
            {0x0131, u"i"},  {0x0166, u"T"},  {0x0167, u"t"}, {0x0138, u"q"}, {0x014A, u"N"}, {0x014B, u"n"},
            {0x018F, u"A"},  {0x0259, u"a"},  {0x018E, u"E"}, {0x01DD, u"e"}, {0x0190, u"E"}, {0x025B, u"e"},
            {0x0186, u"O"},  {0x0254, u"o"},  {0x0197, u"I"}, {0x0268, u"i"}, {0x0244, u"U"}, {0x0289, u"u"},
            {0x01E4, u"G"},  {0x01E5, u"g"},  {0x01B5, u"Z"}, {0x01B6, u"z"}, {0x0181, u"B"}, {0x0253, u"b"},
            {0x018A, u"D"},  {0x0257, u"d"},  {0x0198, u"K"}, {0x0199, u"k"}, {0x01B3, u"Y"}, {0x01B4, u"y"},
            {0x1E9E, u"SS"}, {0x02BC, u"’"},  {0x02BB, u"‘"}, {0x02BD, u"‘"}, {0x02BE, u"’"}, {0x02BF, u"‘"},
            {0x02B9, u"'"},  {0x02BA, u"\""}, {0x02C8, u"'"}, {0x02CB, u"`"}, {0x02D0, u":"},
        };
        // Punctuation and symbols with an ASCII look-alike.
        const std::pair<char32_t, const char16_t*> punctuation[] = {
            {0x2010, u"-"},
            {0x2012, u"-"},
            {0x2015, u"—"},
            {0x2043, u"-"},
            {0x2212, u"-"},
            {0x2032, u"'"},
            {0x2033, u"\""},
            {0x2034, u"'''"},
            {0x2035, u"`"},
            {0x201B, u"‘"},
            {0x201F, u"“"},
            {0x2E42, u"„"},
            {0x2044, u"/"},
            {0x2215, u"/"},
            {0x2216, u"\\"},
            {0x2217, u"*"},
            {0x2223, u"|"},
            {0x2236, u":"},
            {0x223C, u"~"},
            {0x2248, u"~"},
            {0x2264, u"<="},
            {0x2265, u">="},
            {0x2260, u"/="},
            {0x2023, u"•"},
            // No-break spaces stay unbreakable; the thin and other spaces decompose to a plain space.
            {0x202F, u"\u00A0"},
            {0x2007, u"\u00A0"},
            // The details' lines end in CR LF.
            {0x2028, u"\r\n"},
            {0x2029, u"\r\n"},
        };
        for (const auto& [c, s] : letters)
            t.insert(c, QString::fromUtf16(s));
        for (const auto& [c, s] : punctuation)
            t.insert(c, QString::fromUtf16(s));

        // Greek, as on passports (ELOT 743), without its accents.
        const char* const greek[] = {"a", "v", "g", "d", "e", "z", "i", "th", "i", "k",  "l",  "m", "n",
                                     "x", "o", "p", "r", "s", "s", "t", "y",  "f", "ch", "ps", "o"};
        for (char32_t c = 0x03B1; c <= 0x03C9; ++c) {
            const QString lower = QString::fromLatin1(greek[c - 0x03B1]);
            t.insert(c, lower);
            if (c != 0x03C2) // final sigma has no capital; U+03A2 is unassigned
                t.insert(c - 0x20, lower.left(1).toUpper() + lower.mid(1));
        }
        // Cyrillic of Russian, Ukrainian, Belarusian, Bulgarian, Serbian and Macedonian, as English
        // spells names from them.
        const char16_t* const cyrillic[] = {
            u"a", u"b",  u"v",  u"g", u"d",  u"e",  u"zh", u"z",  u"i",  u"y",    u"k",  u"l", u"m", u"n", u"o",  u"p",
            u"r", u"s",  u"t",  u"u", u"f",  u"kh", u"ts", u"ch", u"sh", u"shch", u"",   u"y", u"",  u"e", u"yu", u"ya",
            u"e", u"yo", u"dj", u"g", u"ye", u"dz", u"i",  u"yi", u"j",  u"lj",   u"nj", u"c", u"k", u"i", u"u",  u"dž",
        };
        for (char32_t c = 0x0430; c <= 0x045F; ++c) {
            const QString lower = QString::fromUtf16(cyrillic[c - 0x0430]);
            t.insert(c, lower);
            t.insert(c < 0x0450 ? c - 0x20 : c - 0x50, lower.left(1).toUpper() + lower.mid(1));
        }
        t.insert(0x0491, QStringLiteral("g"));
        t.insert(0x0490, QStringLiteral("G"));

        // The C1 controls the code page gives a glyph: the glyph of the same byte.
        for (char32_t c = 0x80; c < 0xA0; ++c) {
            if (!storable(c))
                t.insert(c, textcodec::decodeWindows1252(QByteArray(1, char(c))));
        }
        return t;
    }();
    return t;
}

// The longest family emoji or flag is a dozen code points.
constexpr qsizetype MaxCluster = 64;

bool isMark(char32_t c) {
    return QChar::isMark(c);
}

// The nearest text for a character as the user sees it (a grapheme cluster) that has something
// Windows-1252 lacks; nullopt when there is none.
QString replace(QStringView cluster) {
    // Normalising puts marks in order in quadratic time: a letter under hundreds of marks is no
    // person's name, and takes its own letter if it has one.
    if (cluster.size() > MaxCluster) {
        const char32_t first = cluster.toUcs4().front();
        if (storable(first))
            return QString(QChar(char16_t(first)));
        const auto it = table().constFind(first);
        return it != table().cend() ? *it : QStringLiteral("?");
    }
    const QList<uint> whole = cluster.toUcs4();
    if (whole.size() == 1) {
        const auto it = table().constFind(whole.front());
        if (it != table().cend())
            return *it;
    }
    const QString composed = cluster.toString().normalized(QString::NormalizationForm_C);
    if (storable(composed))
        return composed;

    // Letter by letter in the compatibility decomposition: a storable letter keeps each mark that
    // still gives a storable letter; any other loses its marks.
    const QString decomposed = cluster.toString().normalized(QString::NormalizationForm_KD);
    QString out;
    QString letter; // a storable letter and the marks it keeps, decomposed
    bool keepsMarks = false;
    auto flush = [&] {
        out += letter.normalized(QString::NormalizationForm_C);
        letter.clear();
    };
    for (const char32_t c : decomposed.toUcs4()) {
        if (isMark(c)) {
            if (!keepsMarks)
                continue;
            const QString withMark = letter + QString::fromUcs4(&c, 1);
            const QString single = withMark.normalized(QString::NormalizationForm_C);
            if (single.size() == 1 && storable(single))
                letter = withMark;
            continue;
        }
        flush();
        keepsMarks = false;
        if (storable(c)) {
            letter = QString::fromUcs4(&c, 1);
            keepsMarks = true;
        } else if (const auto it = table().constFind(c); it != table().cend()) {
            out += *it;
        } else if (QChar::category(c) == QChar::Other_Format) {
            continue;
        } else {
            return QStringLiteral("?");
        }
    }
    flush();
    return out;
}

} // namespace

Transliteration transliterate(QStringView text) {
    Transliteration result;
    qsizetype firstBad = 0;
    while (firstBad < text.size() && textcodec::windows1252Byte(text[firstBad].unicode()) >= 0)
        ++firstBad;
    if (firstBad == text.size()) {
        result.text = text.toString();
        return result;
    }
    result.text.reserve(text.size());
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end > 0; start = end, end = clusters.toNextBoundary()) {
        const QStringView cluster = text.sliced(start, end - start);
        if (storable(cluster)) {
            result.text += cluster;
            continue;
        }
        QString nearest = replace(cluster);
        result.text += nearest;
        result.replacements.push_back({start, cluster.toString(), std::move(nearest)});
    }
    return result;
}

QString codePoints(QStringView text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone surrogate is named as itself, not as the replacement character.
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (!out.isEmpty())
            out += u' ';
        out += QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

} // namespace interchange
