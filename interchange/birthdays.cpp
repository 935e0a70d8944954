/*
 * Finds the birthdays that fall within a window of days starting at a given date. add() reads an
 * entry's date of birth and moves it to its next occurrence on or after the start. It keeps the
 * birthday when that occurrence falls inside the window; upcoming() returns what was kept, sorted
 * by date.
 */
#include "interchange/birthdays.h"

#include "interchange/details.h"

#include <algorithm>

namespace interchange {

QDate nextOccurrence(const QDate& from, int month, int day) {
    auto inYear = [&](int year) {
        if (month == 2 && day == 29 && !QDate::isLeapYear(year))
            return QDate(year, 2, 28);
        return QDate(year, month, day);
    };
    const QDate thisYear = inYear(from.year());
    // A date already passed this year moves to next year; from 2024-03-10, month 3 day 1 gives
    // 2025-03-01.
    return thisYear >= from ? thisYear : inYear(from.year() + 1);
}

BirthdayFinder::BirthdayFinder(const QDate& from, int daysAhead) : m_from(from), m_daysAhead(daysAhead) {}

bool BirthdayFinder::add(qint32 row, const Entry& entry, QString* unreadable) {
    QString text = dateOfBirthText(entry.Display);
    // Entries without date-of-birth text count as read: true, nothing kept.
    if (text.isEmpty())
        return true;
    const std::optional<Birthday> birthday = parseDateOfBirth(text);
    if (!birthday) {
        if (unreadable)
            *unreadable = std::move(text);
        return false;
    }
    const QDate next = nextOccurrence(m_from, birthday->month, birthday->day);
    const qint64 ahead = m_from.daysTo(next);
    // Both ends count: daysAhead 0 keeps only the start day.
    if (ahead > m_daysAhead)
        return true;
    // Born 1990 with next 2025 gives 35; year 0 means unknown.
    const int age = birthday->year > 0 ? next.year() - birthday->year : 0;
    m_found.push_back({row, entry.Name, next, age, ahead});
    return true;
}

std::vector<UpcomingBirthday> BirthdayFinder::upcoming() const {
    std::vector<UpcomingBirthday> sorted = m_found;
    // A stable sort keeps same-date rows in the order they were added.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const UpcomingBirthday& a, const UpcomingBirthday& b) { return a.date < b.date; });
    return sorted;
}

std::vector<UpcomingBirthday> upcomingBirthdays(const DataTable& table, const QDate& from, int daysAhead,
                                                std::vector<qint32>* unreadable) {
    BirthdayFinder finder(from, daysAhead);
    for (qint32 row = 0; row < table.count(); ++row) {
        if (!finder.add(row, table[row]) && unreadable)
            unreadable->push_back(row);
    }
    return finder.upcoming();
}

} // namespace interchange
