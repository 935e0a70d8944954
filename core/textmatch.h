#pragma once

#include "core/datatable.h"

#include <QString>

#include <optional>
#include <vector>

// The one rule by which people search the directory, in the window program's Find and in
// vellora-cli search: a text matches when it contains the searched text, ignoring case and accents
// ("jose" finds "José", "koln" finds "Köln", "strasse" finds "Straße").
//
// A search that looks like a phone number (at least 3 digits, and only digits, spaces, dashes, dots,
// brackets, slashes and a leading "+") also finds a number written another way: the digits are
// compared with spaces, dashes, dots, brackets and slashes left out ("5550100" finds
// "(217) 555-0100"), and a country code on one side only does not stop a match ("+1 217 555 0100"
// finds "(217) 555-0100", "217-555-0100" finds "+1 (217) 555 0100", "+49 30 1234567" finds
// "030 1234567" and back). A leading "00" is a "+" ("0049 30 1234567" finds "+49 30 1234567"); two
// different country codes never match.
class TextMatcher {
public:
    explicit TextMatcher(QStringView needle);

    // An empty search matches nothing.
    bool isEmpty() const { return m_needle.isEmpty(); }
    // True when the search is compared by its digits too.
    bool isPhoneNumber() const { return !m_digits.isEmpty(); }
    // Folds into a buffer it keeps from call to call.
    bool matches(QStringView text) const;

private:
    bool matchesDigits(QStringView text) const;
    bool numberMatches(const char16_t* digits, qsizetype size, bool international) const;

    QString m_needle;
    mutable QString m_folded;
    // For a search that looks like a phone number: its digits, without the "+" or "00" of a country
    // code, and the number without its country code (international) or without its trunk "0".
    QString m_digits;
    QString m_national;
    bool m_international = false;
    qsizetype m_shortestNumber = 0;
    mutable QString m_runDigits;
};

// The first line of `text` that the matcher matches, as its number from 0 and the line itself;
// nullopt when none does. CR LF, LF and a lone CR each end a line, as a text box shows them, so that
// the number is the line the box shows.
struct MatchingLine {
    qsizetype number;
    QStringView text;
};
std::optional<MatchingLine> firstMatchingLine(const TextMatcher& matcher, QStringView text);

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
