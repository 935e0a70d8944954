/*
 * Tests text searching: TextMatcher decides whether a needle occurs in a text, ignoring case and
 * accents and folding letters such as ß, Œ and Ł. A needle that looks like a phone number is also
 * compared by its digits, across spaces, dashes, brackets, country codes and trunk prefixes.
 * firstMatchingLine uses a matcher to pick the first matching line of some details. findEntry
 * steps through a DataTable's rows from a selected one and wraps around. NameLookup gathers the
 * offered rows whose names equal a typed one.
 */
#include "core/textmatch.h"

#include <QTest>

class TestTextMatch : public QObject {
    Q_OBJECT

private slots:
    void matches_data() {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("accent in the text") << "jose"
                                            << "Jos\u00E9 Garc\u00EDa" << true;
        QTest::newRow("accent in the needle") << "Jos\u00E9"
                                              << "jose" << true;
        QTest::newRow("umlaut") << "koln"
                                << "50667 K\u00F6ln" << true;
        QTest::newRow("ring above") << "strom"
                                    << "Str\u00F6m" << true;
        QTest::newRow("case") << "SMITH"
                              << "Anna smith" << true;
        QTest::newRow("digits inside a number") << "0199"
                                                << "Cell Phone: 555-0199" << true;
        QTest::newRow("sharp s spelled out") << "strasse"
                                             << "Stra\u00DFe des 17. Juni" << true;
        QTest::newRow("sharp s typed") << "Stra\u00DFe"
                                       << "STRASSE" << true;
        // Œ folds to "oe", so the two-letter needle finds the single letter.
        QTest::newRow("ligature") << "oeuvre"
                                  << "\u0152uvre" << true;
        // Letters with a stroke fold to their plain letter, Ł to l, as accented letters do.
        QTest::newRow("stroke letter") << "lodz"
                                       << "\u0141\u00F3d\u017A" << true;
        // A letter followed by a combining accent matches the same as its composed form.
        QTest::newRow("decomposed accent in the text") << "jose"
                                                       << "Jose\u0301" << true;
        QTest::newRow("no match") << "xyz"
                                  << "Anna Smith" << false;
        // Folding removes the accent only; é still stands for e and never for a.
        QTest::newRow("accent is not another letter") << "jase"
                                                      << "Jos\u00E9" << false;
        // An empty needle matches nothing rather than every text.
        QTest::newRow("empty needle matches nothing") << ""
                                                      << "Anna" << false;
        QTest::newRow("needle longer than text") << "Annabel"
                                                 << "Anna" << false;
        QTest::newRow("Greek tonos and case") << "\u03B1\u03B8\u03B7\u03BD\u03B1"
                                              << "\u0391\u03B8\u03AE\u03BD\u03B1" << true;
        // Final ς and capital Σ fold to the same letter.
        QTest::newRow("Greek final sigma") << "\u039D\u0399\u039A\u039F\u03A3"
                                           << "\u039D\u03AF\u03BA\u03BF\u03C2" << true;
        QTest::newRow("Polish ogonek and acute") << "wroclaw zoledz"
                                                 << "Wroc\u0142aw \u017Co\u0142\u0119d\u017A" << true;
        QTest::newRow("Czech hacek") << "dvorak cesky"
                                     << "Dvo\u0159\u00E1k \u010Desk\u00FD" << true;
        QTest::newRow("Cyrillic case") << "\u0418\u0412\u0410\u041D"
                                       << "\u0438\u0432\u0430\u043D" << true;
        QTest::newRow("Chinese as it is") << "\u674E"
                                          << "\u674E\u5C0F\u9F8D" << true;
        QTest::newRow("beyond the BMP as it is")
            << QString::fromUcs4(U"\U0001F4DE") << QString::fromUcs4(U"call \U0001F4DE") << true;

        // A search that looks like a phone number is compared by its digits too.
        QTest::newRow("digits find a formatted number") << "5550100"
                                                        << "Home Phone: (217) 555-0100" << true;
        QTest::newRow("digits across a dash") << "50100"
                                              << "555-0100" << true;
        // Separators are dropped on both sides, so "217 / 555.01-00" is compared as 2175550100.
        QTest::newRow("formatted finds bare digits") << "217 / 555.01-00"
                                                     << "2175550100" << true;
        // A leading +1 may be missing from either side and the rest still matches.
        QTest::newRow("country code searched, none written") << "+1 217 555 0100"
                                                             << "(217) 555-0100" << true;
        QTest::newRow("country code written, none searched") << "217-555-0100"
                                                             << "+1 (217) 555 0100" << true;
        QTest::newRow("country code written with a trunk 1") << "+1 217 555 0100"
                                                             << "1-217-555-0100" << true;
        // A leading 00 is taken as the + of a country code, in either direction.
        QTest::newRow("00 is a +") << "0049 30 1234567"
                                   << "+49 30 1234567" << true;
        QTest::newRow("+ is a 00") << "+49 30 1234567"
                                   << "Tel. 0049-30-1234567" << true;
        // A trunk 0 on one side stands for the country code on the other: 030 matches +49 30.
        QTest::newRow("trunk 0 searched, country code written") << "030 1234567"
                                                                << "+49 30 1234567" << true;
        QTest::newRow("country code searched, trunk 0 written") << "+49 30 1234567"
                                                                << "Tel. 030/1234567" << true;
        // "(0)" right after the country code is read as a trunk 0 and dropped.
        QTest::newRow("trunk 0 in brackets after the code") << "+49 30 1234567"
                                                            << "+49 (0)30 1234567" << true;
        // Here the text keeps the 0 after +39, so the needle's digits are found as written.
        QTest::newRow("a 0 that is dialled from abroad") << "06 6982 1234"
                                                         << "+39 06 6982 1234" << true;
        // Different country codes do not match even with the same remaining digits.
        QTest::newRow("another country's number") << "+1 217 555 0100"
                                                  << "+44 217 555 0100" << false;
        // The trunk 0 must stand where the country code ends; here 301234567 follows 89, not +49,
        // so there is no match.
        QTest::newRow("trunk 0 and another number after the code") << "030 1234567"
                                                                   << "+49 89 301234567" << false;
        // Digits join only within one number; the comma splits the text, so 0100555 is never
        // formed.
        QTest::newRow("a comma ends a number") << "0100 555"
                                               << "555-0100, 555-0199" << false;
        // A letter between digit groups ends the number, as the comma does.
        QTest::newRow("a letter ends a number") << "5550100"
                                                << "555 x 0100" << false;
        QTest::newRow("a line break ends a number") << "5550100"
                                                    << "555\r\n0100" << false;
        // With only two digits the needle is searched as text, and "1-2" does not occur in the
        // text.
        QTest::newRow("two digits are text") << "1-2"
                                             << "12 Main Street" << false;
        QTest::newRow("a word makes it text") << "Room 1-01"
                                              << "Room 101" << false;
        // A '+' between digits makes the needle text rather than a number.
        QTest::newRow("a + between the digits makes it text") << "555+0100"
                                                              << "555 0100" << false;
    }
    void matches() {
        QFETCH(QString, needle);
        QFETCH(QString, text);
        QFETCH(bool, expected);
        // matches is called on a const matcher, so answering must not alter the object.
        const TextMatcher matcher(needle);
        QCOMPARE(matcher.matches(text), expected);
        // The same matcher gives the same answer again, after a longer and a shorter text.
        QVERIFY(!matcher.matches(QString(500, u'#')));
        QCOMPARE(matcher.matches(text), expected);
    }

    // Where Find and search show a match: the first line of the details that matches on its own.
    void firstMatchingLine_data() {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("number"); // -1: none
        QTest::addColumn<QString>("line");
        QTest::newRow("a lone CR ends a line") << "flat" << 1 << "Flat 2";
        QTest::newRow("the first of two") << "phone" << 3 << "Home Phone: (217) 555-0100";
        // The returned text stops before the line's "\r\n".
        QTest::newRow("empty lines counted, CR left out") << "gmail" << 5 << "Email: ana@gmail.com";
        // The needle reads as a phone number, so it matches 217-555-0199 by its digits.
        QTest::newRow("digits of a number, ended by a lone LF") << "2175550199" << 4 << "Cell Phone: 217-555-0199";
        QTest::newRow("none") << "paris" << -1 << "";
    }
    void firstMatchingLine() {
        QFETCH(QString, needle);
        QFETCH(int, number);
        QFETCH(QString, line);
        const QString details = QStringLiteral("Address: 1 Main St\rFlat 2\r\n\r\nHome Phone: (217) 555-0100\r\n"
                                               "Cell Phone: 217-555-0199\nEmail: ana@gmail.com\r\n");
        // The leading :: reaches the free function, which the test slot of the same name would
        // otherwise hide.
        const std::optional<MatchingLine> found = ::firstMatchingLine(TextMatcher(needle), details);
        QCOMPARE(found ? int(found->number) : -1, number);
        QCOMPARE(found ? found->text.toString() : QString(), line);
    }

    void findEntry_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<int>("found"); // -1: nothing
        // Rows: 0 Anna (Köln), 1 Ben, 2 José (Köln), 3 Carl
        QTest::newRow("from the row after the selected one") << "koln" << 0 << false << 2;
        // From row 2 the search goes past the last row back to row 0.
        QTest::newRow("wraps at the end") << "koln" << 2 << false << 0;
        // Only row 1 matches, and the selected row is tried after all others, so it is still
        // found.
        QTest::newRow("the selected row comes last") << "ben" << 1 << false << 1;
        QTest::newRow("backwards") << "koln" << 2 << true << 0;
        // Backwards from row 0 wraps to the last row and finds row 2.
        QTest::newRow("backwards wraps at the start") << "koln" << 0 << true << 2;
        // With -1 the forward search starts at row 0 and the backward one at the last row.
        QTest::newRow("no row selected") << "koln" << -1 << false << 0;
        QTest::newRow("no row selected, backwards") << "koln" << -1 << true << 2;
        // Names are searched as well as details: the needle finds row 2 by its name, though no
        // details hold it.
        QTest::newRow("in the name, accents ignored") << "JOSE" << 3 << false << 2;
        QTest::newRow("nothing") << "paris" << 0 << false << -1;
        QTest::newRow("empty text finds nothing") << "" << 0 << false << -1;
    }
    void findEntry() {
        QFETCH(QString, text);
        QFETCH(int, after);
        QFETCH(bool, backwards);
        QFETCH(int, found);
        const DataTable table(std::vector<Entry>{
            {"Anna", "City: Köln"}, {"Ben", "City: Bonn"}, {"José", "City: Koeln? no, Köln"}, {"Carl", ""}});
        // As above, :: picks the free findEntry over this slot.
        const std::optional<qint32> row = ::findEntry(table, TextMatcher(text), after, backwards);
        QCOMPARE(row.value_or(-1), found);
    }

    // A typed name picks the names equal to it but for case, accents and spacing; the names equal to
    // it exactly, when there are any, settle it.
    void nameLookup_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<qint32>>("rows");
        // Rows: 0 José García, 1 Jose Garcia, 2 jose garcia, 3 Straße, 4 Chen, 5 Chen, 6 "Li  Wei "
        QTest::newRow("case and accents ignored") << "JOSE GARCIA" << QList<qint32>{0, 1, 2};
        // An exact name settles it: only row 1, though rows 0 and 2 also fold to it.
        QTest::newRow("the exact name alone") << "Jose Garcia" << QList<qint32>{1};
        QTest::newRow("the exact name with its accents") << "Jos\u00E9 Garc\u00EDa" << QList<qint32>{0};
        // No name equals "strasse" exactly, so the folded match on row 3 is taken.
        QTest::newRow("sharp s spelled out") << "strasse" << QList<qint32>{3};
        // Every exact equal is kept, in the order offered.
        QTest::newRow("a name twice, exactly") << "Chen" << QList<qint32>{4, 5};
        // Runs of spaces collapse and trailing spaces go, so row 6's name equals "li wei".
        QTest::newRow("spacing as a shell joins words") << "li wei" << QList<qint32>{6};
        // The whole name must match; part of one is not enough.
        QTest::newRow("part of a name is no name") << "Jose" << QList<qint32>{};
        QTest::newRow("nothing typed") << "" << QList<qint32>{};
    }
    void nameLookup() {
        QFETCH(QString, typed);
        QFETCH(QList<qint32>, rows);
        const QStringList names = {
            "Jos\u00E9 Garc\u00EDa", "Jose Garcia", "jose garcia", "Stra\u00DFe", "Chen", "Chen", "Li  Wei "};
        NameLookup lookup(typed);
        for (qint32 row = 0; row < names.size(); ++row)
            lookup.offer(row, names[row]);
        // rows() is copied into a QList through its begin and end so it can be compared with the
        // expected list.
        QCOMPARE(QList<qint32>(lookup.rows().begin(), lookup.rows().end()), rows);
    }
};

QTEST_GUILESS_MAIN(TestTextMatch)
#include "tst_textmatch.moc"
