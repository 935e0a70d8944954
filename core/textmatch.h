#pragma once

#include "core/datatable.h"

#include <QString>

#include <optional>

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
    // The same answer as matches() on the text these Windows-1252 bytes stand for (the data file's
    // texts as stored), without decoding them: a search of a whole file that matches few entries
    // never builds their texts.
    bool matchesStored(QByteArrayView cp1252Bytes) const;

private:
    QString m_needle;
    mutable QString m_folded;
    // The folded needle in the one-byte codes that stored text folds to (see textmatch.cpp); empty
    // with m_storedNever set when the needle holds a character no stored text can fold to.
    QByteArray m_storedNeedle;
    bool m_storedNever = false;
    mutable QByteArray m_storedFolded;
};

// The text as the matcher compares it: case folded, accents dropped, ligatures and ß spelled out.
QString foldForSearch(QStringView text);

// The first entry after row `after` (wrapping past the end; backwards: before it, wrapping past the
// start) whose name or details match. With `after` outside the table (-1: no row selected) the
// search starts at the first row, or backwards at the last. The row itself comes last, so that a
// search from the only matching row finds it again.
std::optional<qint32> findEntry(const DataTable& table, const TextMatcher& matcher, qint32 after,
                                bool backwards = false);
