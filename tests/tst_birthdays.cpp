/*
 * Checks the birthday lookup in interchange. A BirthdayFinder, built on a day and a number of days
 * ahead, takes entries by row and reports each birthday that falls within that span, with its
 * date, the age reached then and the days until it. upcomingBirthdays does the same over a whole
 * DataTable: it returns the birthdays soonest first and lists the rows whose date cannot be read.
 * The data rows cover the last day of the span, the turn of the year, 29 February in leap and
 * common years, a date without a year, a date written day first with dots, and a date on the line
 * under its label.
 */
#include "interchange/birthdays.h"

#include <QTest>

using interchange::UpcomingBirthday;

class TestBirthdays : public QObject {
    Q_OBJECT

private slots:
    // One entry's birthday as the days ahead see it: the next occurrence, the age reached then, and
    // whether it falls inside the days looked at.
    void nextBirthday_data() {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("days");
        QTest::addColumn<QDate>("date"); // invalid: not among the upcoming
        QTest::addColumn<int>("age");

        // An invalid date means no birthday is expected; the age column is then unused.
        const QDate none;
        QTest::newRow("later this year") << "Date of Birth: 03/14/1961" << QDate(2026, 3, 10) << 30
                                         << QDate(2026, 3, 14) << 65;
        // A span of 0 days still takes in today.
        QTest::newRow("today") << "Date of Birth: 03/14/1961" << QDate(2026, 3, 14) << 0 << QDate(2026, 3, 14) << 65;
        // From 15 March 2026 to 14 March 2027 is 364 days, inside the 366 looked at.
        QTest::newRow("yesterday, so next year")
            << "Date of Birth: 03/14/1961" << QDate(2026, 3, 15) << 366 << QDate(2027, 3, 14) << 66;
        QTest::newRow("across new year") << "Date of Birth: 1990-01-05" << QDate(2026, 12, 20) << 20
                                         << QDate(2027, 1, 5) << 37;
        // 4 March plus 10 days is 14 March: the last day of the span counts.
        QTest::newRow("last day looked at")
            << "Date of Birth: 03/14/1961" << QDate(2026, 3, 4) << 10 << QDate(2026, 3, 14) << 65;
        // 3 March plus 10 days is 13 March, one day short of the birthday.
        QTest::newRow("one day too far") << "Date of Birth: 03/14/1961" << QDate(2026, 3, 3) << 10 << none << 0;
        // 2027 has no 29 February, so the birthday is kept on the 28th, and the age is 2027 - 2000
        // = 27.
        QTest::newRow("29 February on the 28th")
            << "Date of Birth: 02/29/2000" << QDate(2027, 2, 1) << 30 << QDate(2027, 2, 28) << 27;
        QTest::newRow("29 February in a leap year")
            << "Date of Birth: 02/29/2000" << QDate(2028, 2, 28) << 1 << QDate(2028, 2, 29) << 28;
        // 29 February 2028 is already past, and 28 February 2029 is 364 days on.
        QTest::newRow("29 February passed, next in a common year")
            << "Date of Birth: 02/29/2000" << QDate(2028, 3, 1) << 366 << QDate(2029, 2, 28) << 29;
        // With no year given, no age can be worked out, so the age is 0.
        QTest::newRow("no year, no age") << "Date of Birth: 12/25" << QDate(2026, 12, 1) << 30 << QDate(2026, 12, 25)
                                         << 0;
        // 14 cannot be a month, so this reads as 14 March.
        QTest::newRow("day first with dots")
            << "Date of Birth: 14.03.1961" << QDate(2026, 3, 10) << 5 << QDate(2026, 3, 14) << 65;
        QTest::newRow("on the line under the label")
            << "Date of Birth:\r\n03/14/1961" << QDate(2026, 3, 10) << 5 << QDate(2026, 3, 14) << 65;
        QTest::newRow("no date of birth") << "Home Phone: 555-0100" << QDate(2026, 3, 10) << 366 << none << 0;
    }
    void nextBirthday() {
        QFETCH(QString, details);
        QFETCH(QDate, today);
        QFETCH(int, days);
        QFETCH(QDate, date);
        QFETCH(int, age);

        interchange::BirthdayFinder finder(today, days);
        // add gives true for these details even when they hold no date at all; only an unreadable
        // date gives false, as directorySoonestFirst shows.
        QVERIFY(finder.add(4, Entry{QStringLiteral("Ann"), details}));
        const std::vector<UpcomingBirthday> found = finder.upcoming();
        if (!date.isValid()) {
            // 0u, so that both sides are unsigned like size().
            QCOMPARE(found.size(), 0u);
            return;
        }
        QCOMPARE(found.size(), 1u);
        QCOMPARE(found[0].row, 4);
        QCOMPARE(found[0].name, QStringLiteral("Ann"));
        QCOMPARE(found[0].date, date);
        QCOMPARE(found[0].age, age);
        // In the first row, from 10 March to 14 March is 4 days.
        QCOMPARE(found[0].daysAhead, today.daysTo(date));
    }

    // A whole directory: soonest first whatever the rows' order, one day's birthdays in row order, and
    // a date that cannot be read named by its row, never guessed.
    void directorySoonestFirst() {
        const DataTable table({
            Entry{QStringLiteral("Late"), QStringLiteral("Date of Birth: 04/01/1980")},
            Entry{QStringLiteral("Nobody"), QStringLiteral("Notes")},
            Entry{QStringLiteral("Twin A"), QStringLiteral("Date of Birth: 03/20/1990")},
            Entry{QStringLiteral("Garbled"), QStringLiteral("Date of Birth: 03/32/1990")},
            Entry{QStringLiteral("Twin B"), QStringLiteral("Date of Birth: 03/20/1990")},
            Entry{QStringLiteral("Soon"), QStringLiteral("Date of Birth: 03/11")},
        });
        std::vector<qint32> unreadable;
        const std::vector<UpcomingBirthday> found =
            interchange::upcomingBirthdays(table, QDate(2026, 3, 10), 30, &unreadable);
        QStringList names;
        for (const UpcomingBirthday& b : found)
            names << b.name;
        QCOMPARE(names, (QStringList{"Soon", "Twin A", "Twin B", "Late"}));
        QCOMPARE(found[0].daysAhead, 1);
        // The twins share a day and stay in row order, 2 before 4.
        QCOMPARE(found[1].row, 2);
        QCOMPARE(found[2].row, 4);
        // Only row 3 is listed: row 1 has no date at all, and that does not count as unreadable.
        QCOMPARE(unreadable, std::vector<qint32>{3});

        QString text;
        interchange::BirthdayFinder finder(QDate(2026, 3, 10), 30);
        // On a date it cannot read, add gives false and hands back the text it found after the
        // label.
        QVERIFY(!finder.add(3, table[3], &text));
        QCOMPARE(text, QStringLiteral("03/32/1990"));
    }
};

QTEST_GUILESS_MAIN(TestBirthdays)
#include "tst_birthdays.moc"
