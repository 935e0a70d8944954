#include "interchange/sortorder.h"

#include "interchange/details.h"

#include <QCollator>

#include <algorithm>
#include <numeric>

namespace interchange {
namespace {

// The C locale collates by code point, which files "Łukasz" after "Zoe": a system left in it (a
// fresh install, a container) gets the common order of letters instead.
QLocale withLetters(const QLocale& locale) {
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

// A text's place in the collation, worked out once per text so that a sort of a full directory
// compares bytes rather than running the collation for every comparison.
class SortKeys {
public:
    explicit SortKeys(const QLocale& locale) : m_collator(withLetters(locale)) {
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
        m_collator.setNumericMode(false);
    }
    // Folded first: Qt's keys for the C locale compare code units whatever the case setting, and
    // case must not split the list in any locale.
    QCollatorSortKey operator()(const QString& text) const { return m_collator.sortKey(text.toCaseFolded()); }

private:
    QCollator m_collator;
};

// The rows ordered by their keys, `width` to a row and compared in turn; equal rows keep their order.
std::vector<qint32> orderByKeys(const std::vector<QCollatorSortKey>& keys, std::size_t width) {
    std::vector<qint32> rows(keys.size() / width);
    std::iota(rows.begin(), rows.end(), 0);
    std::stable_sort(rows.begin(), rows.end(), [&](qint32 a, qint32 b) {
        for (std::size_t k = 0; k < width; ++k) {
            if (const int c = keys[std::size_t(a) * width + k].compare(keys[std::size_t(b) * width + k]); c != 0)
                return c < 0;
        }
        return false;
    });
    return rows;
}

} // namespace

std::vector<qint32> surnameOrder(const DataTable& table, const QLocale& collation) {
    const SortKeys keyOf(collation);
    const QCollatorSortKey none = keyOf(QString());
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(table.count()) * 3);
    for (const Entry& entry : table.entries()) {
        const NameParts parts = namePartsOf(entry);
        const QCollatorSortKey name = keyOf(entry.Name);
        if (parts.family.isEmpty()) {
            keys.push_back(name);
            keys.push_back(none);
        } else {
            keys.push_back(keyOf(parts.family));
            keys.push_back(keyOf(parts.given));
        }
        keys.push_back(name);
    }
    return orderByKeys(keys, 3);
}

std::vector<qint32> nameOrder(const DataTable& table, const QLocale& collation) {
    const SortKeys keyOf(collation);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(table.count()));
    for (const Entry& entry : table.entries())
        keys.push_back(keyOf(entry.Name));
    return orderByKeys(keys, 1);
}

} // namespace interchange
