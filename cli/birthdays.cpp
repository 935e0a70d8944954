/*
 * Implements the birthdays verb: it reads --days, --verbose and a hidden --today, passes every
 * entry of the data file through an interchange::BirthdayFinder that starts at that day, and
 * prints what the finder returns, one line per birthday. The options must parse and check out
 * before the file is read, because the finder is built from them. The exit status is Done when at
 * least one birthday is printed, Nothing when there is none, and Trouble on a usage or read error.
 */
#include "cli/cli.h"

#include "interchange/birthdays.h"

#include <QDate>

namespace cli {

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
    // Because it is hidden from the help, optionNames() never offers it as a suggestion for a
    // mistyped option.
    today.setFlags(QCommandLineOption::HiddenFromHelp);
    verb.parser().addOptions({days, verbose, today});
    if (const auto status = verb.parse(args, context))
        return *status;
    bool isNumber = false;
    // toInt clears isNumber on text such as "1x" or an empty value, so those are refused instead
    // of being read as 0.
    const int ahead = verb.parser().value(days).toInt(&isNumber);
    if (!isNumber || ahead < 0 || ahead > 366)
        return verb.usageError(QStringLiteral("--days takes a number of days from 0 to 366"));
    QDate from = QDate::currentDate();
    if (verb.parser().isSet(today)) {
        from = QDate::fromString(verb.parser().value(today), Qt::ISODate);
        if (!from.isValid())
            return verb.usageError(QStringLiteral("--today takes a date as YYYY-MM-DD"));
    }

    interchange::BirthdayFinder finder(from, ahead);
    const bool read = eachEntry(context, [&](qint32 row, const Entry& entry) {
        QString text;
        // When add() fails it leaves the unreadable date in text. The complaint is only printed
        // with --verbose, and it shows the row one-based.
        if (!finder.add(row, entry, &text) && verb.parser().isSet(verbose))
            complain(QStringLiteral("%1: row %2 (\u201C%3\u201D): cannot read the date of birth \u201C%4\u201D")
                         .arg(context.dataPath)
                         .arg(row + 1)
                         .arg(entry.Name, text));
    });
    if (!read)
        return Trouble;
    const std::vector<interchange::UpcomingBirthday> upcoming = finder.upcoming();
    if (upcoming.empty())
        return Nothing;

    QString text;
    for (const interchange::UpcomingBirthday& u : upcoming) {
        const qint64 inDays = u.daysAhead;
        // A daysAhead of 0 gives "today", 1 gives "tomorrow" and 12 gives "in 12 days". Padding to
        // 11 keeps the names lined up, since "in 366 days" is exactly 11 characters.
        const QString when = inDays == 0   ? QStringLiteral("today")
                             : inDays == 1 ? QStringLiteral("tomorrow")
                                           : QStringLiteral("in %1 days").arg(inDays);
        text += QStringLiteral("%1  %2  %3")
                    .arg(u.date.toString(QStringLiteral("MM/dd")), when.leftJustified(11), withUnixLineBreaks(u.name));
        // An age of 0 or less is not printed.
        if (u.age > 0)
            text += QStringLiteral(", turns %1").arg(u.age);
        text += u'\n';
    }
    // The whole list goes out in one write, after every entry has been read.
    out(text.toUtf8());
    return Done;
}

} // namespace cli
