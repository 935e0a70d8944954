/*
 * Checks the table module's shared globals: the tagged counter's arithmetic and narrowing,
 * appending up to a limit, removing rows, and sorting by name. Each test sets Entries and
 * LastIndex directly or through ResetTable, calls one module function, then compares the rows and
 * the counter. LastIndex holds the last valid position, not the row count, so a table of n rows
 * pairs with n - 1.
 */
#include "modvellora.h"

#include <QTest>

using namespace modVellora;

namespace {

// Sets LastIndex to the last position as a VT_I2, so three rows give VT_I2 2 and an empty list
// gives VT_I2 -1.
void setTable(const QList<Entry>& rows) {
    Entries.assign(rows.begin(), rows.end());
    LastIndex = TaggedNumber::fromParts(VT_I2, qint32(rows.size()) - 1);
}

// Collects the names in table order, so a whole ordering can be checked with one QCOMPARE.
QStringList names() {
    QStringList out;
    for (const Entry& e : Entries)
        out << e.Name;
    return out;
}

} // namespace

class TestModVellora : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test slot and clears all four globals, so no test depends on the table,
    // counter, edit mode or dirty flag that the one before it left.
    void init() {
        Entries.clear();
        LastIndex = TaggedNumber();
        EditMode.clear();
        IsDirty = false;
    }

    // The rows show that an empty counter becomes VT_I2 on its first step in either direction. A
    // VT_I2 widens to VT_I4 when it is incremented past 32767. A VT_I4 stays VT_I4 when it falls
    // back into range: 32768 - 1 gives VT_I4 32767.
    void tagArithmetic_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("expectedTag");
        QTest::addColumn<int>("expectedValue");
        QTest::newRow("empty +1") << int(VT_EMPTY) << 0 << 1 << int(VT_I2) << 1;
        QTest::newRow("empty -1") << int(VT_EMPTY) << 0 << -1 << int(VT_I2) << -1;
        QTest::newRow("i2 +1") << int(VT_I2) << 5 << 1 << int(VT_I2) << 6;
        QTest::newRow("i2 -1") << int(VT_I2) << 5 << -1 << int(VT_I2) << 4;
        QTest::newRow("i2 widens at 32767") << int(VT_I2) << 32767 << 1 << int(VT_I4) << 32768;
        QTest::newRow("i4 +1") << int(VT_I4) << 7 << 1 << int(VT_I4) << 8;
        QTest::newRow("i4 -1 stays i4") << int(VT_I4) << 32768 << -1 << int(VT_I4) << 32767;
    }
    void tagArithmetic() {
        QFETCH(int, tag);
        QFETCH(int, value);
        QFETCH(int, step);
        QFETCH(int, expectedTag);
        QFETCH(int, expectedValue);
        TaggedNumber n = TaggedNumber::fromParts(VarType(tag), value);
        // Only the sign of step picks increment or decrement; its size is never used.
        step > 0 ? n.increment() : n.decrement();
        QCOMPARE(int(n.tag()), expectedTag);
        QCOMPARE(n.toInt32(), expectedValue);
    }

    // toInt16 reads an empty counter as 0 and a VT_I4 within -32768..32767 as it is. It gives
    // nothing for 32768, which toInt32 still reads whole.
    void readingAsSixteenBits() {
        QCOMPARE(TaggedNumber().toInt16(), std::optional<qint16>(0));
        QCOMPARE(TaggedNumber::fromParts(VT_I4, 32767).toInt16(), std::optional<qint16>(32767));
        QCOMPARE(TaggedNumber::fromParts(VT_I4, -32768).toInt16(), std::optional<qint16>(-32768));
        QVERIFY(!TaggedNumber::fromParts(VT_I4, 32768).toInt16());
        QCOMPARE(TaggedNumber::fromParts(VT_I4, 32768).toInt32(), 32768);
    }

    // ResetTable leaves one row at position 0. AppendEntry then moves LastIndex from 0 to 1 and
    // adds a default Entry, and the edited first row stays as it was.
    void appendOnFreshStart() {
        ResetTable();
        QCOMPARE(Entries.size(), std::size_t(1));
        Entries[0] = {"kept", "details"};
        AppendEntry();
        QCOMPARE(LastIndex, TaggedNumber::fromParts(VT_I2, 1));
        QCOMPARE(Entries.size(), std::size_t(2));
        QCOMPARE(Entries[0], (Entry{"kept", "details"}));
        QCOMPARE(Entries[1], Entry{});
    }

    // With LastIndex at MaxEntries - 2 one more row still fits. After one increment, at MaxEntries
    // - 1, CanAppendEntry refuses.
    void appendStopsAtTheLimit() {
        LastIndex = TaggedNumber::fromParts(VT_I2, MaxEntries - 2);
        QVERIFY(CanAppendEntry());
        LastIndex.increment();
        QVERIFY(!CanAppendEntry());
    }

    void removeEntry_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first") << 0 << QStringList{"B", "C"};
        QTest::newRow("middle") << 1 << QStringList{"A", "C"};
        QTest::newRow("last") << 2 << QStringList{"A", "B"};
    }
    void removeEntry() {
        QFETCH(int, position);
        QFETCH(QStringList, expected);
        // Each Display is its name lower-cased plus CR LF, so the loop below checks that every
        // remaining row kept its own details after the rows after it shifted up. LastIndex drops
        // from 2 to 1.
        setTable({{"A", "a\r\n"}, {"B", "b\r\n"}, {"C", "c\r\n"}});
        RemoveEntry(qint16(position));
        QCOMPARE(names(), expected);
        QCOMPARE(LastIndex, TaggedNumber::fromParts(VT_I2, 1));
        for (const Entry& e : Entries)
            QCOMPARE(e.Display, e.Name.toLower() + "\r\n");
    }

    void removeOnlyEntryLeavesOneBlank_data() {
        QTest::addColumn<int>("tag");
        QTest::newRow("empty") << int(VT_EMPTY);
        QTest::newRow("i2 zero") << int(VT_I2);
        QTest::newRow("i4 zero") << int(VT_I4);
    }
    // Removing the only row keeps one blank row. LastIndex keeps both its tag and its value,
    // whether it was empty, VT_I2 0 or VT_I4 0.
    void removeOnlyEntryLeavesOneBlank() {
        QFETCH(int, tag);
        const TaggedNumber before = TaggedNumber::fromParts(VarType(tag), 0);
        LastIndex = before;
        Entries = {{"Only", "one"}};
        RemoveEntry(0);
        QCOMPARE(LastIndex, before);
        QCOMPARE(Entries.size(), std::size_t(1));
        QCOMPARE(Entries[0], Entry{});
    }

    // Names order by code point, not by locale: the empty name comes first, upper case before
    // lower case, and a prefix before the longer name. The last row checks full code points rather
    // than UTF-16 units.
    void sortEntries_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("case, empty first") << QStringList{"b", "B", "a", ""} << QStringList{"", "B", "a", "b"};
        QTest::newRow("prefix before longer") << QStringList{"Anna", "Ann", "An"} << QStringList{"An", "Ann", "Anna"};
        QTest::newRow("single") << QStringList{"z"} << QStringList{"z"};
        QTest::newRow("code point, not locale") << QStringList{"\u00e9", "f", "Z"} << QStringList{"Z", "f", "\u00e9"};
        // U+1F600 is stored as surrogates, which UTF-16 order would put before U+FF21.
        QTest::newRow("beyond the BMP") << QStringList{QString::fromUcs4(U"\U0001F600"), "\uFF21"}
                                        << QStringList{"\uFF21", QString::fromUcs4(U"\U0001F600")};
    }
    void sortEntries() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QList<Entry> rows;
        for (const QString& n : input)
            rows.append({n, "details of " + n});
        setTable(rows);
        SortEntries();
        QCOMPARE(names(), expected);
        for (const Entry& e : Entries)
            QCOMPARE(e.Display, "details of " + e.Name);
        // Sorting alone leaves IsDirty false, as init set it.
        QCOMPARE(IsDirty, false);
    }

    // Equal names keep their input order, so the sort is stable: the "a" rows come out as 2 then
    // 4, and the "b" rows as 1, 3, 5.
    void sortKeepsEqualNamesInOrder() {
        setTable({{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}, {"b", "5"}});
        SortEntries();
        QStringList displays;
        for (const Entry& e : Entries)
            displays << e.Display;
        QCOMPARE(displays, (QStringList{"2", "4", "1", "3", "5"}));
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestModVellora)
#include "tst_modvellora.moc"
