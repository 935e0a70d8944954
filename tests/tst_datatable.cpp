/*
 * Checks DataTable and TaggedNumber in memory, with no file involved: how the tagged last index
 * grows and shrinks, what add, replaceEntry and removeEntry do to the entries, the index and the
 * dirty flag, the byte limits checkText applies to a text, and the order sortEntries gives. A
 * default table holds a single blank entry under an empty index, fromParts refuses any other count
 * than lastIndex + 1 entries, and the refused changes shown leave the table and its dirty flag as
 * they were. Each data-driven case takes its rows from the matching _data function.
 */
#include "core/datatable.h"

#include <QTest>

namespace {

// Names of all entries in table order, so an order can be compared in one line.
QStringList names(const DataTable& table) {
    QStringList out;
    for (const Entry& e : table.entries())
        out << e.Name;
    return out;
}

// count copies of U+1F600: two UTF-16 units each, but nine bytes each once stored as a reference.
QString emoji(int count) {
    QString out;
    for (int i = 0; i < count; ++i)
        out += QString::fromUcs4(U"\U0001F600");
    return out;
}

} // namespace

class TestDataTable : public QObject {
    Q_OBJECT

private slots:
    // Rows give a starting tag and value, a step of +1 or -1, and the tag and value expected after
    // it: an empty number counts as zero and becomes I2, I2 widens to I4 past 32,767, and a
    // decrement from I4 back into the I2 range keeps I4.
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
        // Any positive step increments and anything else decrements, so only the sign of step
        // matters.
        step > 0 ? n.increment() : n.decrement();
        QCOMPARE(int(n.tag()), expectedTag);
        QCOMPARE(n.toInt32(), expectedValue);
    }

    // A default table holds one blank entry under an empty index and is clean; add appends after
    // that entry, returns the new entry's position, 1, which also becomes the last index, and
    // marks the table dirty.
    void addOnFreshStart() {
        DataTable table;
        QCOMPARE(table.entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(table.lastIndex(), TaggedNumber());
        QCOMPARE(table.isDirty(), false);
        const Result<qint32> added = table.add({"Al", "details"});
        QVERIFY2(added, qPrintable(added.error()));
        QCOMPARE(*added, 1);
        QCOMPARE(table.lastIndex(), TaggedNumber::fromParts(VT_I2, 1));
        QCOMPARE(table.entries(), (std::vector<Entry>{Entry{}, Entry{"Al", "details"}}));
        QCOMPARE(table.isDirty(), true);
    }

    void addKeepsTheLoadedTag() {
        // A table built with an I4 index keeps I4 when an entry is added, even though 1 would fit
        // I2.
        Result<DataTable> table = DataTable::fromParts(TaggedNumber::fromParts(VT_I4, 0), {{"A", "a"}});
        QVERIFY(table);
        QVERIFY(table->add({"B", "b"}));
        QCOMPARE(table->lastIndex(), TaggedNumber::fromParts(VT_I4, 1));
    }

    // full selects a table already at MaxEntries, refused for its size; the other rows start from
    // one blank entry and are refused for their text. The messages count characters as a person
    // sees them, with separators from the default locale.
    void addAndReplaceRefuseWhatCannotBeStored_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("reason");
        QTest::newRow("details too long") << Entry{"Al", QString(DataTable::MaxTextBytes + 1, 'x')} << false
                                          << "The details cannot be saved: it is 32,768 characters long, and a name "
                                             "or the details can hold at most 32,767";
        // 3,641 emoji of nine bytes each: a person counts 3,641 characters, and is told why they do not fit.
        QTest::newRow("emoji name too long") << Entry{emoji(3641), ""} << false
                                             << "The name cannot be saved: it is 3,641 characters long, and a name or "
                                                "the details can hold at most 32,767, fewer when they hold characters "
                                                "stored as codes";
        QTest::newRow("table full") << Entry{"Al", ""} << true << "already holds 32,767 entries";
    }
    // canAdd and add must agree, and a refused add leaves the table equal to before and clean.
    void addAndReplaceRefuseWhatCannotBeStored() {
        QFETCH(Entry, entry);
        QFETCH(bool, full);
        QFETCH(QString, reason);
        // Fixes the default locale so the thousands separators in the expected messages, as in
        // "32,767", match.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // std::vector<Entry>(n) makes n blank entries, so the table either starts full or holds
        // one blank entry.
        DataTable table(std::vector<Entry>(full ? DataTable::MaxEntries : 1));
        const DataTable before = table;
        QVERIFY(!table.canAdd(entry));
        const Result<qint32> added = table.add(entry);
        QVERIFY(!added);
        QVERIFY2(added.error().contains(reason), qPrintable(added.error()));
        QCOMPARE(table, before);
        QCOMPARE(table.isDirty(), false);

        // Replacing refuses the same texts; a full table takes it, since it does not grow.
        const Result<> replaced = table.replaceEntry(0, entry);
        // replaceEntry at position 0 succeeds only in the full case, whose entry is short enough;
        // the last index then stays as it was and the table becomes dirty.
        QCOMPARE(replaced.ok(), full);
        if (full) {
            QCOMPARE(table[0], entry);
            QCOMPARE(table.lastIndex(), before.lastIndex());
            QCOMPARE(table.isDirty(), true);
        } else {
            QVERIFY2(replaced.error().contains(reason), qPrintable(replaced.error()));
            QCOMPARE(table, before);
            QCOMPARE(table.isDirty(), false);
        }
    }

    // The limit is on the stored bytes: a character Windows-1252 holds takes one, any other the
    // length of its reference ("&#x141;" seven, "&#x1F600;" nine).
    void storableLimits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        const qsizetype max = DataTable::MaxTextBytes;
        // MaxTextBytes is 32,767, as the message for 32,768 characters shows, so this row sits
        // exactly at the limit.
        QTest::newRow("limit in letters") << QString(max, 'a') << true;
        QTest::newRow("one letter more") << QString(max + 1, 'a') << false;
        // The euro sign is in Windows-1252 and costs one byte, so as many of them fit as letters
        // do.
        QTest::newRow("limit in code page symbols") << QString(max, u'\u20AC') << true;
        QTest::newRow("every character but the controls' own")
            << QString("\u0081\u008D\u008F\u0090\u009D\u00A0\u00FF\u0141") << true;
        QTest::newRow("3,000 emoji") << emoji(3000) << true;
        // 3,640 emoji take 32,760 bytes; seven letters more reach exactly 32,767, eight pass it.
        QTest::newRow("emoji to the limit") << emoji(3640) + QString(7, 'a') << true;
        QTest::newRow("emoji one byte over") << emoji(3640) + QString(8, 'a') << false;
        // U+0141 is not in the code page: 4,681 references of seven bytes make 32,767, and one
        // more letter passes the limit.
        QTest::newRow("letters to the limit") << QString(4681, u'\u0141') << true;
        QTest::newRow("letters over") << QString(4681, u'\u0141') + "a" << false;
        // 32,762 letters plus the reference escaped as "&#x26;#x141;", twelve bytes, give 32,774,
        // over the limit.
        QTest::newRow("typed reference, escaped") << QString(max - 5, 'a') + "&#x141;" << false;
        // A lone ampersand costs one byte, so 32,766 letters plus it reach exactly 32,767.
        QTest::newRow("typed ampersand, not escaped") << QString(max - 1, 'a') + "&" << true;
    }
    void storableLimits() {
        QFETCH(QString, text);
        QFETCH(bool, fits);
        // Only whether checkText succeeds is compared, not its message.
        QCOMPARE(DataTable::checkText(text).ok(), fits);
    }

    // From MaxEntries - 1 entries one add still succeeds and then canAdd refuses, so a table holds
    // at most MaxEntries entries.
    void addFillsTheTableToItsLimit() {
        DataTable full(std::vector<Entry>(DataTable::MaxEntries - 1));
        QVERIFY(full.add({}));
        QVERIFY(!full.canAdd({}));
    }

    // fromParts must reject an index below zero, one at or past the entry limit, and an entry
    // count other than the index plus one; reason is the part of the message that states the
    // mismatch.
    void fromPartsRefusesWhatNoTableCanBe_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("reason");
        QTest::newRow("negative") << int(VT_I2) << -1 << 0 << "last index is -1";
        QTest::newRow("beyond the limit") << int(VT_I4) << 32767 << 32768 << "last index is 32767";
        QTest::newRow("count differs") << int(VT_I2) << 2 << 2 << "holds 2 entries";
    }
    void fromPartsRefusesWhatNoTableCanBe() {
        QFETCH(int, tag);
        QFETCH(int, value);
        QFETCH(int, count);
        QFETCH(QString, reason);
        const Result<DataTable> table =
            DataTable::fromParts(TaggedNumber::fromParts(VarType(tag), value), std::vector<Entry>(std::size_t(count)));
        QVERIFY(!table);
        QVERIFY2(table.error().contains(reason), qPrintable(table.error()));
    }

    void removeEntry_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first") << 0 << QStringList{"B", "C"};
        QTest::newRow("middle") << 1 << QStringList{"A", "C"};
        QTest::newRow("last") << 2 << QStringList{"A", "B"};
    }
    // Removing any of three entries closes the gap, lowers the last index from 2 to 1 and marks
    // the table dirty; each remaining entry keeps its own details, the lower-case name plus CR LF,
    // so names shifting without their details would be caught.
    void removeEntry() {
        QFETCH(int, position);
        QFETCH(QStringList, expected);
        DataTable table({{"A", "a\r\n"}, {"B", "b\r\n"}, {"C", "c\r\n"}});
        table.removeEntry(qint16(position));
        QCOMPARE(names(table), expected);
        QCOMPARE(table.lastIndex(), TaggedNumber::fromParts(VT_I2, 1));
        QCOMPARE(table.isDirty(), true);
        for (const Entry& e : table.entries())
            QCOMPARE(e.Display, e.Name.toLower() + "\r\n");
    }

    void removeOnlyEntryLeavesOneBlank_data() {
        QTest::addColumn<int>("tag");
        QTest::newRow("empty") << int(VT_EMPTY);
        QTest::newRow("i2 zero") << int(VT_I2);
        QTest::newRow("i4 zero") << int(VT_I4);
    }
    // With a single entry, removal leaves one blank entry instead of none, and the last index, tag
    // included, stays as it was, since the table still holds one entry at index 0.
    void removeOnlyEntryLeavesOneBlank() {
        QFETCH(int, tag);
        const TaggedNumber before = TaggedNumber::fromParts(VarType(tag), 0);
        Result<DataTable> table = DataTable::fromParts(before, {{"Only", "one"}});
        QVERIFY(table);
        table->removeEntry(0);
        QCOMPARE(table->lastIndex(), before);
        QCOMPARE(table->entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(table->isDirty(), true);
    }

    // Rows show code-point order: the empty name first, capitals before lower case, a prefix
    // before the names it starts, and U+00E9 after ASCII letters whatever the locale.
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
    // Each entry's details name it, so the check after sorting shows the details moved with their
    // names; sorting leaves the table clean.
    void sortEntries() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        std::vector<Entry> rows;
        for (const QString& n : input)
            rows.push_back({n, "details of " + n});
        DataTable table(rows);
        table.sortEntries();
        QCOMPARE(names(table), expected);
        for (const Entry& e : table.entries())
            QCOMPARE(e.Display, "details of " + e.Name);
        QCOMPARE(table.isDirty(), false);
    }

    // Equal names keep their earlier relative order: the "a" entries come first as 2, 4, then the
    // "b" entries as 1, 3, 5, so the sort must be stable.
    void sortKeepsEqualNamesInOrder() {
        DataTable table({{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}, {"b", "5"}});
        table.sortEntries();
        QStringList displays;
        for (const Entry& e : table.entries())
            displays << e.Display;
        QCOMPARE(displays, (QStringList{"2", "4", "1", "3", "5"}));
    }
};

QTEST_GUILESS_MAIN(TestDataTable)
#include "tst_datatable.moc"
