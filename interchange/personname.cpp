#include "interchange/personname.h"

#include "interchange/text.h"

#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <span>

namespace interchange {
namespace {

// A word as the rules compare words: lower case, without dots, so that "Dr", "dr." and "DR."
// agree; empty when it is longer than any word they know.
struct Folded {
    std::array<char16_t, 10> text;
    qsizetype size = 0;

    explicit Folded(QStringView word) {
        for (const QChar c : word) {
            if (c == u'.')
                continue;
            if (size == qsizetype(text.size())) {
                size = 0;
                return;
            }
            const char16_t u = c.unicode();
            text[std::size_t(size++)] = u < 0x80 ? foldAscii(u) : QChar::toLower(u);
        }
    }
    QStringView view() const { return QStringView(text.data(), size); }
};

bool sameUnits(QStringView a, QStringView b) {
    return a.size() == b.size() && std::equal(a.utf16(), a.utf16() + a.size(), b.utf16());
}

bool isAmong(const Folded& folded, std::initializer_list<QStringView> words) {
    return folded.size > 0 &&
           std::any_of(words.begin(), words.end(), [&folded](QStringView w) { return sameUnits(w, folded.view()); });
}

// Honorifics people write before a name, in English, German, French, Spanish and Polish.
bool isHonorific(const Folded& word) {
    return isAmong(word, {u"mr",  u"mrs",  u"ms",   u"miss", u"mx",  u"dr",       u"prof",  u"sir",    u"dame",
                          u"rev", u"hon",  u"herr", u"frau", u"mme", u"mlle",     u"mmes",  u"sra",    u"srta",
                          u"dña", u"doña", u"pani", u"mgr",  u"inż", u"dipl-ing", u"drmed", u"profdr", u"pr"});
}

// Honorifics that are also given or family names ("Don Johnson", "Pan Wei"): taken as such only
// before two more words.
bool isAmbiguousHonorific(const Folded& word) {
    return isAmong(word, {u"m", u"me", u"d", u"don", u"pan", u"sr"});
}

// Generational and professional suffixes written after a name.
bool isSuffix(QStringView word) {
    return isAmong(Folded(word), {u"jr", u"sr", u"jun", u"sen", u"ii", u"iii", u"iv", u"phd", u"md", u"esq", u"mba",
                                  u"dds", u"cpa", u"msc", u"bsc", u"jd", u"llm", u"rn"});
}

// Words that belong to the family name that follows them: "van Beethoven", "de la Cruz".
bool isParticle(QStringView word) {
    static const std::array<QStringView, 25> particles = {
        u"van", u"von", u"de",  u"da",  u"di",  u"del", u"della", u"du",  u"le", u"la", u"bin", u"ibn", u"al",
        u"der", u"den", u"ter", u"ten", u"dos", u"das", u"do",    u"des", u"zu", u"el", u"ben", u"bint"};
    const Folded folded(word);
    return !word.contains(u'.') && std::any_of(particles.begin(), particles.end(),
                                               [&folded](QStringView p) { return sameUnits(p, folded.view()); });
}

bool isCjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2FA1F) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           c == 0x3005 /* 々 */;
}

// Whether any or every code point of the text is one the predicate takes.
template <typename Predicate> bool anyCodePoint(QStringView text, Predicate take) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        if (take(c))
            return true;
    }
    return false;
}

// Whether the word holds a letter at all: emoji, symbols and numbers are no part of a name.
bool hasLetter(QStringView word) {
    return anyCodePoint(word, [](char32_t c) { return QChar::isLetter(c); });
}

bool isAddress(QStringView word) {
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] == u'@' || (word[i] == u':' && word.sliced(i + 1).startsWith(u"//")))
            return true;
    }
    return word.size() > 4 && (word[0] == u'w' || word[0] == u'W') && word.startsWith(u"www.", Qt::CaseInsensitive);
}

bool isCjkText(QStringView text) {
    return !text.isEmpty() && !anyCodePoint(text, [](char32_t c) { return !isCjk(c); });
}

// Family names of two characters common enough to be told from a family name of one: the Chinese
// compound ones, the Korean ones and the most common Japanese ones (Japanese family names are
// mostly of two).
qsizetype familyLength(QStringView name) {
    static const std::array<QStringView, 67> two = {
        u"欧阳", u"司马", u"上官", u"诸葛", u"东方", u"皇甫", u"尉迟", u"公孙", u"慕容", u"令狐", u"夏侯", u"长孙",
        u"宇文", u"司徒", u"西门", u"南宫", u"歐陽", u"諸葛", u"남궁", u"황보", u"제갈", u"선우", u"독고", u"佐藤",
        u"鈴木", u"高橋", u"田中", u"伊藤", u"渡辺", u"山本", u"中村", u"小林", u"加藤", u"吉田", u"山田", u"山口",
        u"松本", u"井上", u"木村", u"斎藤", u"清水", u"山崎", u"池田", u"橋本", u"阿部", u"石川", u"山下", u"中島",
        u"石井", u"小川", u"前田", u"岡田", u"藤田", u"後藤", u"近藤", u"村上", u"遠藤", u"青木", u"坂本", u"斉藤",
        u"福田", u"太田", u"西村", u"藤井", u"岡本", u"藤原", u"中野"};
    if (name.size() > 2 && std::find(two.begin(), two.end(), name.first(2)) != two.end())
        return 2;
    // A character outside the Basic Multilingual Plane takes two units.
    return name.front().isHighSurrogate() ? 2 : 1;
}

bool isComma(QStringView word) {
    return word == u"," || word == u"\u3001";
}

using Words = std::span<const QStringView>;

// The words one separator apart, the commas among them left out.
QString joined(Words words, QChar separator) {
    QString s;
    for (const QStringView w : words) {
        if (isComma(w))
            continue;
        if (!s.isEmpty())
            s += separator;
        s += w;
    }
    return s;
}

// The words of a name that may be parts of it, a comma standing as a word of its own, so that
// "Doe, John", "Doe ,John" and "John Doe, Jr." read alike.
QVarLengthArray<QStringView, 16> wordsOf(QStringView name) {
    QVarLengthArray<QStringView, 16> words;
    qsizetype from = -1;
    auto end = [&](qsizetype at) {
        if (from < 0)
            return;
        const QStringView word = name.sliced(from, at - from);
        if (hasLetter(word) && !isAddress(word))
            words.append(word);
        from = -1;
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isBlank(name[i]) || name[i].isSpace()) {
            end(i);
        } else if (name[i] == u',' || name[i] == u'\u3001' /* 、 */) {
            end(i);
            words.append(name.sliced(i, 1));
        } else if (from < 0) {
            from = i;
        }
    }
    end(name.size());
    return words;
}

// Family, given and additional names from the words that are left once honorifics and suffixes
// are set apart.
void splitNames(Words words, NameParts& parts) {
    const auto comma = std::find_if(words.begin(), words.end(), isComma);
    if (comma != words.end()) {
        // "Family, Given Middle", as people write it to be filed.
        parts.family = joined(Words(words.begin(), comma), u' ');
        Words rest(comma + 1, words.end());
        while (!rest.empty() && isComma(rest.front()))
            rest = rest.subspan(1);
        if (!rest.empty()) {
            parts.given = rest.front().toString();
            parts.additional = joined(rest.subspan(1), u',');
        }
        return;
    }
    if (words.size() == 1) {
        const QStringView only = words.front();
        if (isCjkText(only) && only.size() > 1) {
            const qsizetype n = familyLength(only);
            if (n < only.size()) {
                parts.family = only.first(n).toString();
                parts.given = only.sliced(n).toString();
                return;
            }
        }
        parts.given = only.toString();
        return;
    }
    if (std::all_of(words.begin(), words.end(), isCjkText)) {
        // Written family name first, as these scripts write names.
        parts.family = words.front().toString();
        parts.given = joined(words.subspan(1), u' ');
        return;
    }
    std::size_t familyFrom = words.size() - 1;
    while (familyFrom > 1 && isParticle(words[familyFrom - 1]))
        --familyFrom;
    parts.given = words.front().toString();
    parts.additional = joined(words.subspan(1, familyFrom - 1), u',');
    parts.family = joined(words.subspan(familyFrom), u' ');
}

} // namespace

NameParts partsOfName(QStringView name) {
    const QVarLengthArray<QStringView, 16> all = wordsOf(name);
    Words words(all.data(), std::size_t(all.size()));
    auto nameWords = [&words] {
        return std::count_if(words.begin(), words.end(), [](QStringView w) { return !isComma(w); });
    };

    NameParts parts;
    // "John Doe, Jr.": a suffix after a comma is no "Family, Given".
    std::size_t kept = words.size();
    while (nameWords() > 1 && (isSuffix(words.back()) || isComma(words.back())))
        words = words.first(words.size() - 1);
    parts.suffixes =
        joined(Words(all.data(), std::size_t(all.size())).subspan(words.size(), kept - words.size()), u',');

    std::size_t prefixes = 0;
    while (prefixes < words.size() && !isComma(words[prefixes])) {
        const qsizetype left = nameWords() - qsizetype(prefixes) - 1;
        const Folded word(words[prefixes]);
        if (!((isHonorific(word) && left >= 1) || (isAmbiguousHonorific(word) && left >= 2)))
            break;
        ++prefixes;
    }
    parts.prefixes = joined(words.first(prefixes), u',');
    words = words.subspan(prefixes);

    while (!words.empty() && isComma(words.front()))
        words = words.subspan(1);
    // "Mr. Smith", "Dr. Who": after an honorific a lone word is the family name.
    if (prefixes > 0 && words.size() == 1 && !isCjkText(words.front()))
        parts.family = words.front().toString();
    else if (!words.empty())
        splitNames(words, parts);
    return parts;
}

QString nameOfParts(const NameParts& parts) {
    auto spaced = [](QString list) { return list.replace(u',', u' '); };
    const bool eastAsian = isCjkText(parts.family) && (parts.given.isEmpty() || isCjkText(parts.given));
    QStringList words;
    for (const QString& w : {spaced(parts.prefixes), eastAsian ? parts.family + parts.given : parts.given,
                             spaced(parts.additional), eastAsian ? QString() : parts.family, spaced(parts.suffixes)}) {
        if (!w.isEmpty())
            words.append(w);
    }
    return words.join(u' ');
}

} // namespace interchange
