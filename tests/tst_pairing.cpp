#include "sync/pairing.h"
#include "tests/directory.h"

#include <QTest>

#include <algorithm>
#include <random>

using namespace carddav;
using namespace Qt::StringLiterals;

using Entries = std::vector<Entry>;
Q_DECLARE_METATYPE(Entries)

namespace {

// Details in the template's shape, as the window and every importer leave them.
QString details(const QString& address, const QString& city, const QString& zip, const QString& home,
                const QString& cell, const QString& birth, const QString& more = {}) {
    return "\r\nAddress: " + address + "\r\n\r\nCity: " + city + "\r\n\r\nState: OR\r\n\r\nZip: " + zip +
           "\r\n\r\nHome Phone: " + home + "\r\n\r\nCell Phone: " + cell +
           "\r\n\r\nWork Phone:\r\n\r\nDate of Birth: " + birth + "\r\n" + more;
}

const Entry Ann{u"Lee, Ann"_s, details("14 Harbor Lane", "Portland", "97201", "503-555-0142", "503-555-0188",
                                       "03/14/1961", "E-mail: ann@example.com\r\n")};
// Ann's neighbour: the same town, zip and state.
const Entry Bob{u"Park, Bob"_s, details("2 Oak Avenue", "Portland", "97201", "503-555-0111", "", "")};
const Entry Carl{u"Young, Carl"_s,
                 details("9 Mill Road", "Salem", "97301", "", "971-555-0175", "", "Note: plays the cello\r\n")};
// Another Ann Lee altogether.
const Entry OtherAnn{u"LEE, ANN"_s, details("77 Pine Ridge Court", "Bend", "97701", "", "541-555-0190", "11/02/1990")};

Entry with(Entry entry, const QString& before, const QString& after) {
    if (!entry.Display.contains(before))
        qFatal("with(): \"%s\" is not in the entry", qPrintable(before));
    entry.Display.replace(before, after);
    return entry;
}
Entry named(Entry entry, const QString& name) {
    entry.Name = name;
    return entry;
}

} // namespace

class TestPairing : public QObject {
    Q_OBJECT

    static void checkPairing(const Pairing& got, const QList<int>& syncedOf, std::size_t syncedCount) {
        QCOMPARE(QList<int>(got.syncedOf.begin(), got.syncedOf.end()), syncedOf);
        QCOMPARE(got.nowOf.size(), syncedCount);
        for (std::size_t s = 0; s < syncedCount; ++s) {
            const int n = got.nowOf[s];
            QVERIFY2(n == -1 ? !syncedOf.contains(int(s)) : syncedOf.value(n) == int(s),
                     qPrintable(QStringLiteral("nowOf[%1] is %2").arg(s).arg(n)));
        }
    }

private slots:
    void pairsByWhatEntriesSay_data() {
        QTest::addColumn<Entries>("synced");
        QTest::addColumn<Entries>("now");
        QTest::addColumn<QList<int>>("syncedOf");

        QTest::newRow("sorted") << Entries{Carl, Ann, Bob} << Entries{Ann, Bob, Carl} << QList<int>{1, 2, 0};
        QTest::newRow("renamed") << Entries{Ann, Bob} << Entries{named(Ann, "Lee-Park, Ann"), Bob} << QList<int>{0, 1};
        QTest::newRow("renamed and edited")
            << Entries{Bob, Ann}
            << Entries{Bob, with(with(named(Ann, "Ann Lee-Park"), "503-555-0188", "503-555-0199"),
                                 "E-mail: ", "E-mail: ann@work.example\r\nE-mail: ")}
            << QList<int>{0, 1};
        // The window's "save as new entry" followed by deleting the old one.
        QTest::newRow("edited as a new entry, the old one deleted")
            << Entries{Ann, Bob, Carl} << Entries{Bob, Carl, with(with(Ann, "97201", "97209"), "0142", "0143")}
            << QList<int>{1, 2, 0};
        QTest::newRow("a repeated name, one of them edited")
            << Entries{Ann, OtherAnn, Bob} << Entries{with(Ann, "14 Harbor", "16 Harbor"), Bob, OtherAnn}
            << QList<int>{0, 2, 1};
        QTest::newRow("a repeated name, the other one edited")
            << Entries{Ann, OtherAnn, Bob} << Entries{Ann, Bob, with(OtherAnn, "Bend", "Redmond")}
            << QList<int>{0, 2, 1};
        QTest::newRow("identical repeats, one edited")
            << Entries{Ann, Ann, Bob} << Entries{Bob, with(Ann, "Lane", "Ln"), Ann} << QList<int>{2, 1, 0};
        // Either of two identical cards is as good a match as the other.
        QTest::newRow("identical repeats, one edited, the other deleted")
            << Entries{Ann, Ann, Bob} << Entries{Bob, with(Ann, "Lane", "Ln")} << QList<int>{2, 0};
        // Numbers typed into the wrong entries, put right: each entry is still the person it names.
        QTest::newRow("details swapped, names kept")
            << Entries{Ann, Bob} << Entries{{Ann.Name, Bob.Display}, {Bob.Name, Ann.Display}} << QList<int>{0, 1};
        QTest::newRow("retyped whole under its name")
            << Entries{Ann, Bob} << Entries{Bob, {Ann.Name, Carl.Display}} << QList<int>{1, 0};
        QTest::newRow("one deleted, an unrelated one of the same town added")
            << Entries{Ann, Bob} << Entries{Bob, with(Carl, "Salem", "Portland")} << QList<int>{1, -1};
        // An older text of the entry brought back after it was renamed, moved and given a new number.
        QTest::newRow("an old text restored")
            << Entries{Bob, with(with(named(Ann, "Park, Ann"), "14 Harbor Lane", "2 Oak Avenue"), "503-555-0142",
                                 "503-555-0111")}
            << Entries{Ann, Bob} << QList<int>{1, 0};
        // The template's bare labels are in every entry: they make no two entries alike.
        QTest::newRow("two sparse entries, nothing shared but the template")
            << Entries{{"Dana", details("", "", "", "", "555-0123", "")}}
            << Entries{{"Eve", details("", "", "", "", "555-0456", "")}} << QList<int>{-1};
        QTest::newRow("a blank entry and a new one")
            << Entries{{"", detailsTemplate()}} << Entries{Carl} << QList<int>{-1};
        QTest::newRow("a blank entry and a newly filled one")
            << Entries{{"", detailsTemplate()}} << Entries{{"", details("", "", "", "", "555-0123", "")}}
            << QList<int>{-1};
        // One entry copied and the copies edited apart: which of them is the card is anybody's guess.
        QTest::newRow("one entry become two equally like it")
            << Entries{Ann, Bob}
            << Entries{Bob, with(Ann, "503-555-0188", "503-555-0189"), with(Ann, "503-555-0142", "503-555-0143")}
            << QList<int>{1, -1, -1};
        // Dana's number, as another entry's home phone: too little to tell which one was renamed.
        const Entry dana{"Dana", "Cell Phone: 555-0123"};
        const Entry eli{"Eli", "Home Phone: 555-0123"};
        QTest::newRow("renamed, its one number also another deleted entry's")
            << Entries{dana, eli} << Entries{named(dana, "Dana K.")} << QList<int>{-1};
        QTest::newRow("renamed, its one number also another kept entry's")
            << Entries{dana, eli} << Entries{named(dana, "Dana K."), eli} << QList<int>{0, 1};
        QTest::newRow("nothing synced yet") << Entries{} << Entries{Ann, Bob} << QList<int>{-1, -1};
        QTest::newRow("everything deleted") << Entries{Ann, Bob} << Entries{} << QList<int>{};
    }
    void pairsByWhatEntriesSay() {
        QFETCH(Entries, synced);
        QFETCH(Entries, now);
        QFETCH(QList<int>, syncedOf);
        checkPairing(pairEntries(synced, now), syncedOf, synced.size());
    }

    // A realistic directory, shuffled, with ten entries edited in the ways people edit them, two
    // deleted and two added. Candidates are found by shared traits, never by scoring every pair.
    void pairsAThousandEntriesWithTenEdited() {
        const Entries synced = generateDirectory(1000);
        Entries edited = synced;
        for (int i : {3, 150, 420})
            edited[std::size_t(i)].Display.replace("Cell Phone: ", "Cell Phone: 1-");
        for (int i : {10, 500, 777})
            edited[std::size_t(i)].Name = edited[std::size_t(i)].Name.toUpper() + " Jr.";
        for (int i : {42, 600})
            edited[std::size_t(i)].Display.replace("\r\nAddress: ", "\r\nAddress: Apt 1, ");
        for (int i : {250, 900})
            edited[std::size_t(i)].Display += "E-mail: someone" + QString::number(i) + "@example.org\r\n";

        QList<int> order(1000);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        // Two deleted, two added: entries of another directory.
        order.removeOne(77);
        order.removeOne(888);
        Entries now;
        QList<int> syncedOf;
        for (const int i : order) {
            now.push_back(edited[std::size_t(i)]);
            syncedOf.append(i);
        }
        for (const Entry& added : generateDirectory(2, 99)) {
            now.push_back(added);
            syncedOf.append(-1);
        }
        checkPairing(pairEntries(synced, now), syncedOf, synced.size());
    }
};

QTEST_GUILESS_MAIN(TestPairing)
#include "tst_pairing.moc"
