/*
 * Checks the row orders that interchange::surnameOrder and interchange::nameOrder give for a small
 * table under a given locale. Each data row lists the names in table order, optional details per
 * row, and the names in the order expected. order() builds one Entry per name, wraps the entries
 * in a DataTable and asks for the order under the row's QLocale. It then turns the returned row
 * indices back into names and compares them with the expected list.
 */
#include "interchange/sortorder.h"

#include <QTest>

// The orders the window's Sort by Surname and vellora-cli list --sort give, on names whose parts are
// plain to see.
class TestSortOrder : public QObject {
    Q_OBJECT

private slots:
    void order_data() {
        QTest::addColumn<QString>("order"); // surname or name
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("names");   // the table, in its order
        QTest::addColumn<QStringList>("details"); // by row, as far as any entry has some
        QTest::addColumn<QStringList>("sorted");

        // Rows pass this empty list when no entry has details; order() reads details with
        // value(i), which yields an empty string past the end.
        const QStringList none;
        QTest::newRow("Ł beside L") << "surname"
                                    << "en_US"
                                    << QStringList{"Anna \u0141ukasz", "Lydia Lum", "anna lopez", "Zoe Adams"} << none
                                    << QStringList{"Zoe Adams", "anna lopez", "Anna \u0141ukasz", "Lydia Lum"};
        // The C locale must give the same result as en_US: Ł sorts beside L, not after Z.
        QTest::newRow("Ł beside L in the C locale too")
            << "surname"
            << "C" << QStringList{"Anna \u0141ukasz", "Lydia Lum", "anna lopez", "Zoe Adams"} << none
            << QStringList{"Zoe Adams", "anna lopez", "Anna \u0141ukasz", "Lydia Lum"};
        const QStringList mixedCase{"carl dunn", "Bob Berg", "anna adams", "Dora Cole"};
        const QStringList mixedCaseSorted{"anna adams", "Bob Berg", "Dora Cole", "carl dunn"};
        QTest::newRow("case does not split the list") << "surname"
                                                      << "en_US" << mixedCase << none << mixedCaseSorted;
        QTest::newRow("case does not split the list in the C locale either")
            << "surname"
            << "C" << mixedCase << none << mixedCaseSorted;
        // Single-word names sort by the whole name among the family names: Acme, Adams, Berg,
        // Cher, Dunn.
        QTest::newRow("no family name: the whole name, among the others")
            << "surname"
            << "en_US" << QStringList{"Carl Dunn", "Cher", "Zoe Adams", "Acme", "Bob Berg"} << none
            << QStringList{"Acme", "Zoe Adams", "Bob Berg", "Cher", "Carl Dunn"};
        // All three share the family name Berg, so the given names anna, Bob and Zoe decide, with
        // case ignored; "Berg, anna" counts Berg as the family name.
        QTest::newRow("one family name: by given name") << "surname"
                                                        << "en_US" << QStringList{"Zoe Berg", "Berg, anna", "Bob Berg"}
                                                        << none << QStringList{"Berg, anna", "Bob Berg", "Zoe Berg"};
        // The three case-only variants tie on every key and keep their table order; Anna Maria
        // Lopez follows them because its whole name compares higher.
        QTest::newRow("then by the whole name, then in table order")
            << "surname"
            << "en_US" << QStringList{"Anna Maria Lopez", "ANNA LOPEZ", "anna lopez", "Anna Lopez"} << none
            << QStringList{"ANNA LOPEZ", "anna lopez", "Anna Lopez", "Anna Maria Lopez"};
        // "van der Berg" is filed under v, between Ulm and Voss, not beside Bob Berg.
        QTest::newRow("a particle stays with the family name")
            << "surname"
            << "en_US" << QStringList{"Carl Voss", "Jan van der Berg", "Bob Berg", "Ann Ulm"} << none
            << QStringList{"Bob Berg", "Ann Ulm", "Jan van der Berg", "Carl Voss"};
        // The Family Name line in the details files "Bob" under Zander, after Young.
        QTest::newRow("the details' name lines")
            << "surname"
            << "en_US" << QStringList{"Bob", "Anna Young"} << QStringList{"Family Name: Zander\r\nGiven Name: Bob\r\n"}
            << QStringList{"Anna Young", "Bob"};
        // With an Organization line, "Acme Widgets" sorts as a whole name before Berg, not under
        // Widgets.
        QTest::newRow("an organization's name is no person's")
            << "surname"
            << "en_US" << QStringList{"Bob Berg", "Acme Widgets"}
            << QStringList{"", "\r\nOrganization: Acme Widgets\r\n"} << QStringList{"Acme Widgets", "Bob Berg"};
        QTest::newRow("the blank entry first")
            << "surname"
            << "en_US" << QStringList{"Bob Berg", ""} << none << QStringList{"", "Bob Berg"};

        // The whole name is compared with case ignored, so "anna lopez" and "ANNA LOPEZ" tie and
        // keep their table order.
        QTest::newRow("by name")
            << "name"
            << "en_US" << QStringList{"Zoe Adams", "anna lopez", "Anna \u0141ukasz", "Lydia Lum", "ANNA LOPEZ"} << none
            << QStringList{"anna lopez", "ANNA LOPEZ", "Anna \u0141ukasz", "Lydia Lum", "Zoe Adams"};
        // Digits compare as text: '1' sorts before '9', so "Room 10" comes first.
        QTest::newRow("by name, digits as text")
            << "name"
            << "en_US" << QStringList{"Room 9", "Room 10"} << none << QStringList{"Room 10", "Room 9"};
    }
    void order() {
        QFETCH(QString, order);
        QFETCH(QString, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, details);
        QFETCH(QStringList, sorted);
        std::vector<Entry> entries;
        for (qsizetype i = 0; i < names.size(); ++i)
            entries.push_back({names[i], details.value(i)});
        const DataTable table(entries);
        const QLocale collation(locale);
        // Any order value other than "surname" selects nameOrder.
        const std::vector<qint32> rows = order == u"surname" ? interchange::surnameOrder(table, collation)
                                                             : interchange::nameOrder(table, collation);
        QStringList got;
        // Each returned value is a row index into the table, which was built from names in the
        // same order.
        for (const qint32 row : rows)
            got << names[row];
        QCOMPARE(got, sorted);
    }
};

QTEST_GUILESS_MAIN(TestSortOrder)
#include "tst_sortorder.moc"
