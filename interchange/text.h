#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <algorithm>

// Small text helpers the readers and writers of interchange/ share. A blank is a space or a tab
// only: a no-break space is a character the user typed, which the details keep.
namespace interchange {

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Nothing but blanks (or nothing at all): what the details show as no value.
inline bool onlyBlanks(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isBlank(c); });
}

template <typename View> View trimBlanksOf(View text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

inline QStringView trimBlanks(QStringView text) {
    return trimBlanksOf(text);
}

inline QByteArrayView trimBlanks(QByteArrayView text) {
    return trimBlanksOf(text);
}

inline char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// The same word, letters compared without case; in text only ASCII letters are, the rest must match.
inline bool sameWord(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

inline bool sameWord(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i].unicode()) != foldAscii(b[i].unicode()))
            return false;
    }
    return true;
}

} // namespace interchange
