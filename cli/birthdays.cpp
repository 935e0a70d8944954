#include "cli/cli.h"

#include "interchange/details.h"

#include <QDate>

#include <algorithm>

namespace cli {
namespace {

// The next day on or after today that is this month and day; 29 February falls on 28 February in
// other years.
QDate nextOccurrence(const QDate& today, int month, int day) {
    auto inYear = [&](int year) {
        if (month == 2 && day == 29 && !QDate::isLeapYear(year))
            return QDate(year, 2, 28);
        return QDate(year, month, day);
    };
    const QDate thisYear = inYear(today.year());
    return thisYear >= today ? thisYear : inYear(today.year() + 1);
}

struct Upcoming {
    QDate date;
    int row;
    QString name;
    int age; // 0 when the year is not known
};

} // namespace

Status birthdays(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("birthdays"),
                    QStringLiteral("Prints the birthdays of the next days from the \u201CDate of Birth:\u201D lines, "
                                   "soonest first, with the age reached where the year is known. Dates are read as "
                                   "MM/DD/YYYY, M/D/YYYY, MM/DD, YYYY-MM-DD, or day first with dots as DD.MM.YYYY, "
                                   "D.M.YYYY or DD.MM.; others are never guessed. Exit status 1 "
                                   "when there is none."),
                    QStringLiteral("[--days N]"));
    const QCommandLineOption days(QStringLiteral("days"), QStringLiteral("How many days ahead to look (default 30)."),
                                  QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Name every date of birth that cannot be read."));
    QCommandLineOption today(QStringLiteral("today"), QStringLiteral("The day to count from (YYYY-MM-DD)."),
                             QStringLiteral("DATE"));
    today.setFlags(QCommandLineOption::HiddenFromHelp);
    verb.parser().addOptions({days, verbose, today});
    if (const auto status = verb.parse(args, context))
        return *status;
    bool isNumber = false;
    const int ahead = verb.parser().value(days).toInt(&isNumber);
    if (!isNumber || ahead < 0 || ahead > 366)
        return verb.usageError(QStringLiteral("--days takes a number of days from 0 to 366"));
    QDate from = QDate::currentDate();
    if (verb.parser().isSet(today)) {
        from = QDate::fromString(verb.parser().value(today), Qt::ISODate);
        if (!from.isValid())
            return verb.usageError(QStringLiteral("--today takes a date as YYYY-MM-DD"));
    }

    std::vector<Upcoming> upcoming;
    const bool read = eachEntry(context, [&](qint32 row, const Entry& entry) {
        const QString text = interchange::dateOfBirthText(entry.Display);
        if (text.isEmpty())
            return;
        const std::optional<interchange::Birthday> birthday = interchange::parseDateOfBirth(text);
        if (!birthday) {
            if (verb.parser().isSet(verbose))
                complain(QStringLiteral("%1: row %2 (\u201C%3\u201D): cannot read the date of birth \u201C%4\u201D")
                             .arg(context.dataPath)
                             .arg(row + 1)
                             .arg(entry.Name, text));
            return;
        }
        const QDate next = nextOccurrence(from, birthday->month, birthday->day);
        if (from.daysTo(next) > ahead)
            return;
        const int age = birthday->year > 0 ? next.year() - birthday->year : 0;
        upcoming.push_back({next, row, entry.Name, age});
    });
    if (!read)
        return Trouble;
    if (upcoming.empty())
        return Nothing;
    std::stable_sort(upcoming.begin(), upcoming.end(),
                     [](const Upcoming& a, const Upcoming& b) { return a.date < b.date; });

    QString text;
    for (const Upcoming& u : upcoming) {
        const qint64 inDays = from.daysTo(u.date);
        const QString when = inDays == 0   ? QStringLiteral("today")
                             : inDays == 1 ? QStringLiteral("tomorrow")
                                           : QStringLiteral("in %1 days").arg(inDays);
        text += QStringLiteral("%1  %2  %3")
                    .arg(u.date.toString(QStringLiteral("MM/dd")), when.leftJustified(11), withUnixLineBreaks(u.name));
        if (u.age > 0)
            text += QStringLiteral(", turns %1").arg(u.age);
        text += u'\n';
    }
    out(text.toUtf8());
    return Done;
}

} // namespace cli
