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
    // Folds into a buffer it keeps from call to call.
    bool matches(QStringView text) const;

private:
    QString m_needle;
    mutable QString m_folded;
};

// The text as the matcher compares it: case folded, accents dropped, ligatures and ß spelled out.
QString foldForSearch(QStringView text);

// The first entry after row `after` (wrapping past the end; backwards: before it, wrapping past the
// start) whose name or details match. With `after` outside the table (-1: no row selected) the
// search starts at the first row, or backwards at the last. The row itself comes last, so that a
// search from the only matching row finds it again.
std::optional<qint32> findEntry(const DataTable& table, const TextMatcher& matcher, qint32 after,
                                bool backwards = false);
