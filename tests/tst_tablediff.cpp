/*
 * Checks diffTables and diffLines by building tables from compact strings and turning each
 * TableDiff back into short strings that a row's expected list can spell out. Entries are paired
 * by name and by how often that name has appeared so far. So order alone changes nothing, a rename
 * reads as one removal plus one addition, and a repeated name is matched with the same occurrence
 * on the other side. Changed entries list only the detail lines that differ, and the last two
 * tests check whole entries in removed and added and a very large detail diff.
 */
#include "core/tablediff.h"

#include <QTest>

namespace {

// A compact way to write a table of cases: "Name=details" per entry, details' lines joined by '|'.
DataTable table(const QStringList& rows) {
    std::vector<Entry> entries;
    for (const QString& row : rows) {
        const qsizetype eq = row.indexOf(u'=');
        // The split is at the first '=', so details may hold '=' themselves; "Al=a|b" gives the
        // name "Al" and the details "a\r\nb".
        entries.push_back({row.left(eq), row.mid(eq + 1).replace(u'|', QStringLiteral("\r\n"))});
    }
    return DataTable(entries);
}

// "+Name", "-Name" and "~Name" with " -line" / " +line" after it; "#2" marks a second occurrence.
QStringList describe(const TableDiff& diff) {
    QStringList out;
    auto name = [](const QString& n, int occurrence) {
        return occurrence == 1 ? n : QStringLiteral("%1#%2").arg(n).arg(occurrence);
    };
    // Removed entries come first, then added, then changed, so each expected list must follow that
    // order whatever the order in the tables.
    for (const DiffEntry& e : diff.removed)
        out << "-" + name(e.entry.Name, e.occurrence);
    for (const DiffEntry& e : diff.added)
        out << "+" + name(e.entry.Name, e.occurrence);
    for (const ChangedEntry& c : diff.changed) {
        QString line = "~" + name(c.name, c.occurrence);
        // Any kind other than Removed is written as an added line.
        for (const DetailLine& l : c.lines)
            line += (l.kind == DetailLine::Removed ? " -" : " +") + l.text;
        out << line;
    }
    return out;
}

} // namespace

class TestTableDiff : public QObject {
    Q_OBJECT

private slots:
    void diff_data() {
        QTest::addColumn<QStringList>("older");
        QTest::addColumn<QStringList>("newer");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("same") << QStringList{"Al=a", "Bo=b"} << QStringList{"Al=a", "Bo=b"} << QStringList{};
        QTest::newRow("order alone is no change")
            << QStringList{"Al=a", "Bo=b"} << QStringList{"Bo=b", "Al=a"} << QStringList{};
        QTest::newRow("added and removed")
            << QStringList{"Al=a", "Bo=b"} << QStringList{"Bo=b", "Cy=c"} << QStringList{"-Al", "+Cy"};
        QTest::newRow("renamed is removed and added")
            << QStringList{"Al=a"} << QStringList{"Alan=a"} << QStringList{"-Al", "+Alan"};
        QTest::newRow("one line changed")
            << QStringList{"Al=Address: 1 Elm|City: Oslo|Zip: 1"} << QStringList{"Al=Address: 2 Oak|City: Oslo|Zip: 1"}
            << QStringList{"~Al -Address: 1 Elm +Address: 2 Oak"};
        // b is replaced by x and e is appended; the shared a, c and d are not listed.
        QTest::newRow("lines inserted and dropped")
            << QStringList{"Al=a|b|c|d"} << QStringList{"Al=a|x|c|d|e"} << QStringList{"~Al -b +x +e"};
        QTest::newRow("details emptied") << QStringList{"Al=a|b"} << QStringList{"Al="} << QStringList{"~Al -a -b"};
        // The second "Al" is matched with the second, whatever lies between them.
        QTest::newRow("repeated names by their order")
            << QStringList{"Al=first", "Bo=b", "Al=second"} << QStringList{"Al=first", "Al=second, changed"}
            << QStringList{"-Bo", "~Al#2 -second +second, changed"};
        QTest::newRow("a repeated name dropped from the end")
            << QStringList{"Al=1", "Al=2", "Al=3"} << QStringList{"Al=1", "Al=2"} << QStringList{"-Al#3"};
        // Occurrences are counted from the top, so the lone newer entry pairs with the first older
        // one and shows its details turned from 1 to 2, while the second older one has no partner.
        QTest::newRow("a repeated name dropped from the front is seen by order")
            << QStringList{"Al=1", "Al=2"} << QStringList{"Al=2"} << QStringList{"-Al#2", "~Al -1 +2"};
        // An entry with an empty name and empty details is still paired with its like, so only the
        // named entry is new.
        QTest::newRow("blank entries count as entries")
            << QStringList{"="} << QStringList{"=", "Al=a"} << QStringList{"+Al"};
        // Only "\r\n" separates detail lines; a bare "\n" stays inside the text of one line.
        QTest::newRow("a lone line feed stays inside its line")
            << QStringList{"Al=a\nb"} << QStringList{"Al=a|b"} << QStringList{"~Al -a\nb +a +b"};
    }
    void diff() {
        QFETCH(QStringList, older);
        QFETCH(QStringList, newer);
        QFETCH(QStringList, expected);
        const TableDiff d = diffTables(table(older), table(newer));
        QCOMPARE(describe(d), expected);
        // isEmpty must be true exactly when nothing is removed, added or changed.
        QCOMPARE(d.isEmpty(), expected.isEmpty());
    }

    void removedAndAddedCarryTheWholeEntry() {
        const TableDiff d = diffTables(table({"Al=x|y"}), table({"Bo=z"}));
        QCOMPARE(d.removed, (std::vector<DiffEntry>{{Entry{"Al", "x\r\ny"}, 1}}));
        QCOMPARE(d.added, (std::vector<DiffEntry>{{Entry{"Bo", "z"}, 1}}));
    }

    void hugeDetailsAreShownAsReplacedWhole() {
        QStringList a;
        QStringList b;
        for (int i = 0; i < 3000; ++i) {
            a << QString("a%1").arg(i);
            b << QString("b%1").arg(i);
        }
        const std::vector<DetailLine> lines = diffLines(a.join("\r\n"), "keep\r\n" + b.join("\r\n"));
        // No line is shared, so all 3000 older lines come out removed and all 3001 newer lines,
        // "keep" included, added: 3000 + 3001 = 6001.
        QCOMPARE(lines.size(), std::size_t(6001));
        QCOMPARE(lines.front(), (DetailLine{DetailLine::Removed, "a0"}));
        QCOMPARE(lines.back(), (DetailLine{DetailLine::Added, "b2999"}));
    }
};

QTEST_GUILESS_MAIN(TestTableDiff)
#include "tst_tablediff.moc"
