/*
 * Checks mergeEntry, the three-way merge of one entry's name and display text against a shared
 * base entry. Each data row gives a local edit and a remote edit of Base, with the name and
 * display expected from the merge, or an empty expected display for a conflict. The test function
 * runs every row twice with the sides swapped, so each case also checks that the result does not
 * depend on which side is local. Rows are written with edited(), which applies literal
 * replacements to Base so a row reads as the change it makes.
 */
#include "sync/linemerge.h"

#include <QTest>

using namespace carddav;
using namespace Qt::StringLiterals;

namespace {

// An entry as the desktop and a phone's card both leave it: the template's lines, then further
// labelled lines next to each other.
const QString Base = u"\r\nAddress: 1 Main St\r\n\r\nCity: Springfield\r\n\r\nState:\r\n\r\nZip:\r\n\r\n"
                     u"Home Phone: 555-0100\r\n\r\nCell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n"
                     u"E-mail: ann@example.com\r\nNote: gate code 1234\r\n"_s;

// The base with each (before, after) pair replaced once; the test fails loudly on a typo.
QString edited(std::initializer_list<std::pair<QString, QString>> changes) {
    // Replacements apply in order to the running text, so each later "before" must occur exactly
    // once in the text as the earlier pairs left it, not in Base.
    QString text = Base;
    for (const auto& [before, after] : changes) {
        const qsizetype at = text.indexOf(before);
        // The second search starts one past the first hit, so a string that occurs twice aborts
        // the run. For example "Phone:" hits the Home, Cell and Work lines and fails, while "Home
        // Phone: 555-0100" occurs once and passes.
        if (at < 0 || text.indexOf(before, at + 1) >= 0)
            qFatal("edited(): \"%s\" is not in the base exactly once", qPrintable(before));
        text.replace(at, before.size(), after);
    }
    return text;
}

} // namespace

class TestLineMerge : public QObject {
    Q_OBJECT

private slots:
    // Every row names both sides, so a row that leaves a name alone passes "Ann Lee", the base
    // name, for that side.
    void mergesChangesToDifferentLines_data() {
        QTest::addColumn<QString>("localName");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("mergedName");
        QTest::addColumn<QString>("merged"); // empty for a conflict

        const QString ann = u"Ann Lee"_s;
        // Changes on lines far apart on each side: the merge must hold both replacements.
        QTest::newRow("different lines") << ann << edited({{"Home Phone: 555-0100", "Home Phone: 555-0199"}}) << ann
                                         << edited({{"City: Springfield", "City: Shelbyville"}}) << ann
                                         << edited({{"Home Phone: 555-0100", "Home Phone: 555-0199"},
                                                    {"City: Springfield", "City: Shelbyville"}});
        // Neighbours, yet different lines: an e-mail changed on the phone, the note here.
        QTest::newRow("a change next to the other side's change")
            << ann << edited({{"Note: gate code 1234", "Note: gate code 4321"}}) << ann
            << edited({{"E-mail: ann@example.com", "E-mail: ann@example.net"}}) << ann
            << edited({{"Note: gate code 1234", "Note: gate code 4321"},
                       {"E-mail: ann@example.com", "E-mail: ann@example.net"}});
        // Both sides make the same Zip change and one also changes Work Phone: the identical
        // change must not count as a conflict.
        QTest::newRow("the same line changed alike")
            << ann << edited({{"Zip:", "Zip: 97201"}, {"Work Phone:", "Work Phone: 555-0111"}}) << ann
            << edited({{"Zip:", "Zip: 97201"}}) << ann
            << edited({{"Zip:", "Zip: 97201"}, {"Work Phone:", "Work Phone: 555-0111"}});
        QTest::newRow("two neighbouring lines changed, one of them alike on the other side")
            << ann
            << edited({{"E-mail: ann@example.com", "E-mail: ann@example.net"}, {"Note: gate code 1234", "Note: none"}})
            << ann << edited({{"Note: gate code 1234", "Note: none"}}) << ann
            << edited({{"E-mail: ann@example.com", "E-mail: ann@example.net"}, {"Note: gate code 1234", "Note: none"}});
        // Conflict rows give empty strings for both expected columns; the test function tells a
        // conflict by the expected display alone.
        QTest::newRow("the same line changed differently")
            << ann << edited({{"Zip:", "Zip: 97201"}}) << ann << edited({{"Zip:", "Zip: 97202"}}) << ""
            << "";
        // Removing the line together with its CRLF deletes it outright rather than leaving an
        // empty line, so this is a removal against a change of that same line.
        QTest::newRow("the same line removed on one side, changed on the other")
            << ann << edited({{"E-mail: ann@example.com\r\n", ""}}) << ann
            << edited({{"E-mail: ann@example.com", "E-mail: ann@example.net"}}) << ""
            << "";
        // Unlike the row above, the removed line and the changed line are different lines, so the
        // merge keeps both edits.
        QTest::newRow("a line removed next to a line changed on the other side")
            << ann << edited({{"E-mail: ann@example.com\r\n", ""}}) << ann
            << edited({{"Note: gate code 1234", "Note: gate code 4321"}}) << ann
            << edited({{"E-mail: ann@example.com\r\n", ""}, {"Note: gate code 1234", "Note: gate code 4321"}});
        // Both sides append an identical line: the merge keeps one copy of it, not two.
        QTest::newRow("the same line added at the end") << ann << Base + "Nickname: Annie\r\n"
                                                        << ann << Base + "Nickname: Annie\r\n"
                                                        << ann << Base + "Nickname: Annie\r\n";
        QTest::newRow("the same line added at the end, and another change")
            << ann << edited({{"City: Springfield", "City: Shelbyville"}}) + "Nickname: Annie\r\n"
            << ann << Base + "Nickname: Annie\r\n"
            << ann << edited({{"City: Springfield", "City: Shelbyville"}}) + "Nickname: Annie\r\n";
        // Which goes first is anybody's guess, and a wrong guess loses the order the user meant.
        QTest::newRow("different lines added at the end") << ann << Base + "Nickname: Annie\r\n"
                                                          << ann << Base + "Title: Buyer\r\n"
                                                          << ""
                                                          << "";
        // One side inserts a line after "Date of Birth:" and the other appends at the end; the two
        // insertions are far enough apart to merge.
        QTest::newRow("lines added at different places")
            << ann << edited({{"Date of Birth:\r\n", "Date of Birth:\r\nE-mail: ann@work.example\r\n"}}) << ann
            << Base + "Title: Buyer\r\n"
            << ann
            << edited({{"Date of Birth:\r\n", "Date of Birth:\r\nE-mail: ann@work.example\r\n"}}) + "Title: Buyer\r\n";
        // An added line right after a line the other side changed conflicts, whereas changes to
        // two neighbouring lines merge.
        QTest::newRow("a line added next to a line changed on the other side")
            << ann
            << edited({{"E-mail: ann@example.com\r\n", "E-mail: ann@example.com\r\nE-mail: ann@work.example\r\n"}})
            << ann << edited({{"E-mail: ann@example.com", "E-mail: ann@example.net"}}) << ""
            << "";
        QTest::newRow("a line added before a line changed on the other side")
            << ann << edited({{"Note: gate code 1234", "Title: Buyer\r\nNote: gate code 1234"}}) << ann
            << edited({{"Note: gate code 1234", "Note: gate code 4321"}}) << ""
            << "";
        // One side changes a line and appends; the other changes a different line. All three edits
        // must appear in the result.
        QTest::newRow("a line changed and lines added elsewhere on the same side")
            << ann << edited({{"Home Phone: 555-0100", "Home Phone: 555-0199"}}) + "Title: Buyer\r\n"
            << ann << edited({{"State:", "State: OR"}}) << ann
            << edited({{"Home Phone: 555-0100", "Home Phone: 555-0199"}, {"State:", "State: OR"}}) + "Title: Buyer\r\n";

        // Names merge apart from the display: the rename on one side and the Zip change on the
        // other both reach the result.
        QTest::newRow("renamed on one side, details changed on the other")
            << u"Ann Lee-Park"_s << Base << ann << edited({{"Zip:", "Zip: 97201"}}) << u"Ann Lee-Park"_s
            << edited({{"Zip:", "Zip: 97201"}});
        QTest::newRow("renamed alike on both sides")
            << u"Ann Park"_s << edited({{"Zip:", "Zip: 97201"}}) << u"Ann Park"_s << Base << u"Ann Park"_s
            << edited({{"Zip:", "Zip: 97201"}});
        QTest::newRow("renamed differently")
            << u"Ann Park"_s << Base << u"Annie Lee"_s << edited({{"Zip:", "Zip: 97201"}}) << ""
            << "";
        // Emptying the name counts as a change to the name. The expected name is empty but the
        // expected display is not, so the row is not read as a conflict.
        QTest::newRow("a name emptied on one side, details changed on the other")
            << "" << Base << ann << edited({{"Zip:", "Zip: 97201"}}) << "" << edited({{"Zip:", "Zip: 97201"}});
    }
    void mergesChangesToDifferentLines() {
        QFETCH(QString, localName);
        QFETCH(QString, local);
        QFETCH(QString, remoteName);
        QFETCH(QString, remote);
        QFETCH(QString, mergedName);
        QFETCH(QString, merged);
        // The base is fixed for all rows: name "Ann Lee" and the text Base that edited() starts
        // from.
        const Entry base{u"Ann Lee"_s, Base};
        const std::optional<Entry> ours = mergeEntry(base, {localName, local}, {remoteName, remote});
        // The same inputs with local and remote swapped, to check the merge treats the two sides
        // alike.
        const std::optional<Entry> theirs = mergeEntry(base, {remoteName, remote}, {localName, local});
        // Only the expected display marks a conflict, which lets the last row expect an empty name
        // from a successful merge.
        if (merged.isEmpty()) {
            // When a merge succeeds where a conflict was expected, the message prints the display
            // it produced.
            QVERIFY2(!ours, qPrintable(ours ? ours->Display : QString()));
            QVERIFY(!theirs);
            return;
        }
        QVERIFY(ours);
        QCOMPARE(ours->Name, mergedName);
        QCOMPARE(ours->Display, merged);
        // A merge does not depend on which side is which.
        QVERIFY(theirs);
        QCOMPARE(theirs->Name, mergedName);
        QCOMPARE(theirs->Display, merged);
    }
};

QTEST_GUILESS_MAIN(TestLineMerge)
#include "tst_linemerge.moc"
