#pragma once

#include "core/datatable.h"
#include "core/entry.h"

#include <QDate>
#include <QString>

#include <vector>

// The birthdays of the next days, from the entries' "Date of Birth:" lines: what `vellora-cli
// birthdays` prints and what a window lists, worked out in one place.
namespace interchange {

struct UpcomingBirthday {
    qint32 row = 0; // the entry's position in the directory
    QString name;
    QDate date;           // the next birthday, on or after the day counted from
    int age = 0;          // the age reached that day; 0 when the year of birth is not known
    qint64 daysAhead = 0; // 0 today, 1 tomorrow
    friend bool operator==(const UpcomingBirthday&, const UpcomingBirthday&) = default;
};

// The next day on or after `from` that is this month and day; 29 February falls on 28 February in
// other years.
QDate nextOccurrence(const QDate& from, int month, int day);

// Entries handed over one by one, as a reader goes through the data file without keeping it.
class BirthdayFinder {
public:
    // Birthdays from `from` to `daysAhead` days after it, both included.
    BirthdayFinder(const QDate& from, int daysAhead);

    // Takes the entry's birthday when it falls in the days looked at. False when the entry has a
    // date of birth that cannot be read (never guessed); its text in *unreadable.
    bool add(qint32 row, const Entry& entry, QString* unreadable = nullptr);

    // What was found, soonest first; entries of one day in directory order.
    std::vector<UpcomingBirthday> upcoming() const;

private:
    QDate m_from;
    int m_daysAhead;
    std::vector<UpcomingBirthday> m_found;
};

// The same for a whole table. The rows whose date of birth cannot be read go to *unreadable.
std::vector<UpcomingBirthday> upcomingBirthdays(const DataTable& table, const QDate& from, int daysAhead,
                                                std::vector<qint32>* unreadable = nullptr);

} // namespace interchange
