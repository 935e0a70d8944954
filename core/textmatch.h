#pragma once

#include "core/datatable.h"

#include <QString>

#include <optional>
#include <vector>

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

// How a name that someone types picks entries (vellora-cli show and restore --entry): the names
// equal to it once case and accents are ignored, or, when some are equal to it exactly, only those,
// so that a more exact name settles between "José" and "Jose".
class NameLookup {
public:
    explicit NameLookup(QStringView typed);

    // Offered in table order; true when the name may be among the picked.
    bool offer(qint32 row, QStringView name);
    // The rows picked, in table order.
    const std::vector<qint32>& rows() const { return m_exact.empty() ? m_folded : m_exact; }

private:
    QString m_typed;
    QString m_typedFolded;
    std::vector<qint32> m_exact;
    std::vector<qint32> m_folded;
};
