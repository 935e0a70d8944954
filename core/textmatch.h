#pragma once

#include <QString>

// The one rule by which people search the directory, in the window program's Find and in
// vellora-cli search: a text matches when it contains the searched text, ignoring case and accents
// ("jose" finds "José", "koln" finds "Köln", "strasse" finds "Straße").
class TextMatcher {
public:
    explicit TextMatcher(QStringView needle);

    // An empty search matches nothing.
    bool isEmpty() const { return m_needle.isEmpty(); }
    // Reuses an internal buffer: one matcher serves one thread.
    bool matches(QStringView text) const;

private:
    QString m_needle;
    mutable QString m_folded;
};

// The text as the matcher compares it: case folded, accents dropped, ligatures and ß spelled out.
QString foldForSearch(QStringView text);
