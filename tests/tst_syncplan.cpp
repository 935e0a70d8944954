// A sync's plan, worked out on values: the entries here, the state as the last sync left it, and what
// the server listed and sent. What each side changed goes to the other, changes to different lines
// merge, the same line changed on both sides keeps the server's text as a version, entries are found
// again without ids, and the guards stop a plan that would delete much.

#include "interchange/details.h"
#include "sync/cardpatch.h"
#include "sync/davhref.h"
#include "sync/plan.h"

#include <QTest>

#include <map>

using namespace carddav;

namespace {

// The address book URL that every href in these tests is taken against; syncedOf, planOf and
// fetchPlan all key cards by hrefKey(Book, href), so the keys they build match the ones planSync
// and planFetch compare.
const QUrl Book(QStringLiteral("https://dav.example.org/u/book/"));

// Builds an entry's Display text as labelled lines separated by CRLF pairs, filling only the
// address, the city and the home phone. The city and the phone sit on different lines, so a city
// changed on one side and a phone changed on the other touch separate lines, which the merge rows
// in bothSides_data depend on.
QString details(const QString& address, const QString& city, const QString& phone) {
    return QStringLiteral("\r\nAddress: %1\r\n\r\nCity: %2\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone: %3\r\n\r\n"
                          "Cell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n")
        .arg(address, city, phone);
}

// Every entry made here has the same street address, so with the defaults two entries made by
// person differ only in Name.
Entry person(const QString& name, const QString& city = QStringLiteral("Springfield"),
             const QString& phone = QStringLiteral("555-0100")) {
    return {name, details(QStringLiteral("12 Elm Street"), city, phone)};
}

// Card i of the synced state lives at this href; syncedOf and planOf both use it, so a card
// changed or removed on the server lines up with the state's card i.
QString hrefOf(int i) {
    return QStringLiteral("/u/book/card-%1.vcf").arg(i);
}

// The state after a sync of these entries, card i at hrefOf(i).
std::vector<SyncedCard> syncedOf(const std::vector<Entry>& entries) {
    std::vector<SyncedCard> synced;
    // Every synced card gets ETag "1" and UID uid-i, while cardThere sends ETag "2", so each card
    // planOf fetches carries an ETag other than the one the state holds.
    for (int i = 0; i < int(entries.size()); ++i)
        synced.push_back(
            {{hrefKey(Book, hrefOf(i)), hrefOf(i), "\"1\""}, QStringLiteral("uid-%1").arg(i), entries[std::size_t(i)]});
    return synced;
}

// A card as the server sends it, at href, read as a sync reads it.
RemoteEntry cardThere(const QString& href, const Entry& entry, const QString& uid) {
    // Writes the entry as a vCard with newCard and parses it back through readCard, so the plan
    // sees the card as a sync would after fetching it; the last field stays empty here, whereas
    // cardsThatStayThere fills it with a reason to make a card unusable.
    return readCard(Book, RemoteCard{href, "\"2\"", newCard(entry, uid), {}});
}

using ThereNow = std::map<int, Entry>; // synced card i as it now is on the server

// One row's changes since the sync: now is the table here, changedThere maps a synced index to its
// new text on the server, goneThere lists synced indices the server removed, and newThere lists
// cards the server gained.
struct Case {
    std::vector<Entry> now;
    ThereNow changedThere;
    QList<int> goneThere;
    std::vector<Entry> newThere;
};

// Assembles the SyncInput for a case: the state holds the given entries as cards 0..n-1, changed
// cards are fetched at their old href with their old UID, removed ones go in as keys, and new
// server cards follow at new-n hrefs with UID new-n. fileExists and fileReplaced stay at their
// defaults; only guards sets them.
SyncPlan planOf(const std::vector<Entry>& synced, const Case& c) {
    SyncInput in;
    in.dataPath = QStringLiteral("/home/ann/Vellora.dat");
    in.table = c.now.empty() ? DataTable() : DataTable(c.now);
    in.synced = syncedOf(synced);
    for (const auto& [i, entry] : c.changedThere)
        in.fetched.push_back(cardThere(hrefOf(i), entry, QStringLiteral("uid-%1").arg(i)));
    for (int i : c.goneThere)
        in.removed.insert(hrefKey(Book, hrefOf(i)));
    for (int n = 0; n < int(c.newThere.size()); ++n)
        in.fetched.push_back(cardThere(QStringLiteral("/u/book/new-%1.vcf").arg(n), c.newThere[std::size_t(n)],
                                       QStringLiteral("new-%1").arg(n)));
    return planSync(in);
}

// Orders by Name, then Display, so the comparisons ignore where planSync places each entry; in
// "deleted here, changed there" the expected {bob, annThere} matches whatever order the plan
// returns them in.
std::vector<Entry> sorted(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.Name, a.Display) < std::tie(b.Name, b.Display); });
    return entries;
}

// The word each push kind prints as in the pushes column of bothSides_data; a kind outside the
// three gives an empty string.
QString kindOf(const Push& push) {
    switch (push.kind) {
    case Push::Kind::New:
        return QStringLiteral("new");
    case Push::Kind::Change:
        return QStringLiteral("change");
    case Push::Kind::Delete:
        return QStringLiteral("delete");
    }
    return {};
}

} // namespace

// What QCOMPARE prints of entries that differ.
char* toString(const std::vector<Entry>& entries) {
    QStringList shown;
    for (const Entry& e : entries)
        shown << e.Name + QStringLiteral(" | ") +
                     QString(e.Display).replace(QStringLiteral("\r\n"), QStringLiteral("/"));
    // QTest frees the returned string with delete[], hence qstrdup; replacing CRLF by a slash
    // keeps each entry on one line of the failure message.
    return qstrdup(shown.join(QStringLiteral("\n    ")).toUtf8().constData());
}

// Needed so QTest::addColumn<Case> and QFETCH(Case, ...) can store and fetch a row's Case.
Q_DECLARE_METATYPE(Case)

class TestSyncPlan : public QObject {
    Q_OBJECT

private slots:
    // Both sides changed after a sync of {Ann, Bob}: the plan brings them to the same entries.
    void bothSides_data() {
        QTest::addColumn<Case>("change");
        QTest::addColumn<std::vector<Entry>>("table"); // the data file to be
        QTest::addColumn<QStringList>("pushes");       // kind and name of each card written
        QTest::addColumn<QStringList>("plan");         // the plan's lines
        QTest::addColumn<std::vector<Entry>>("kept");  // the server's texts kept as a version

        // The synced pair is {ann, bob}; the variants below change ann: annPhone changes the phone
        // here, annThere changes the same phone line to another number on the server, annCity
        // changes the city line on the server, and annBoth is the expected merge of annPhone with
        // annCity.
        const Entry ann = person(QStringLiteral("Ann Smith"));
        const Entry bob = person(QStringLiteral("Bob Jones"), QStringLiteral("Ogdenville"), QStringLiteral("555-0199"));
        const Entry annPhone =
            person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-1111"));
        const Entry annThere =
            person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-2222"));
        const Entry annCity = person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville"));
        const Entry annBoth =
            person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville"), QStringLiteral("555-1111"));
        const Entry carol =
            person(QStringLiteral("Carol White"), QStringLiteral("Capital City"), QStringLiteral("555-0300"));
        // Plan lines name an entry by its Name between curly quotes.
        const QString annQ = QStringLiteral("\u201CAnn Smith\u201D");

        QTest::newRow("nothing changed") << Case{{ann, bob}, {}, {}, {}} << std::vector<Entry>{ann, bob}
                                         << QStringList() << QStringList() << std::vector<Entry>{};
        QTest::newRow("changed here") << Case{{annPhone, bob}, {}, {}, {}} << std::vector<Entry>{annPhone, bob}
                                      << QStringList{"change Ann Smith"} << QStringList{"change on the server: " + annQ}
                                      << std::vector<Entry>{};
        QTest::newRow("changed there") << Case{{ann, bob}, {{0, annThere}}, {}, {}} << std::vector<Entry>{annThere, bob}
                                       << QStringList() << QStringList{"change here: " + annQ} << std::vector<Entry>{};
        // Here the phone went to 555-1111 and there the city went to Shelbyville; these are
        // separate lines, so the table gets annBoth, and since the merge differs from what the
        // server holds, it also goes out as one Change.
        QTest::newRow("both, on different lines")
            << Case{{annPhone, bob}, {{0, annCity}}, {}, {}} << std::vector<Entry>{annBoth, bob}
            << QStringList{"change Ann Smith"} << QStringList{"merge both sides' changes: " + annQ}
            << std::vector<Entry>{};
        // Both sides changed the phone line, to 555-1111 and 555-2222: the table keeps annPhone,
        // which is pushed, and the expected version holds bob as well as annThere, so the kept
        // version carries more than the conflicting entry.
        QTest::newRow("both, on the same line")
            << Case{{annPhone, bob}, {{0, annThere}}, {}, {}} << std::vector<Entry>{annPhone, bob}
            << QStringList{"change Ann Smith"}
            << QStringList{"conflict, the text here wins and the server's is kept as a version: " + annQ}
            << std::vector<Entry>{annThere, bob};
        // Both sides reached annPhone on their own, so there is nothing to push and no plan line.
        QTest::newRow("both, to the same text")
            << Case{{annPhone, bob}, {{0, annPhone}}, {}, {}} << std::vector<Entry>{annPhone, bob} << QStringList()
            << QStringList() << std::vector<Entry>{};
        QTest::newRow("deleted here") << Case{{bob}, {}, {}, {}} << std::vector<Entry>{bob}
                                      << QStringList{"delete Ann Smith"} << QStringList{"delete on the server: " + annQ}
                                      << std::vector<Entry>{};
        // A deletion here loses to a change on the server: the entry comes back and nothing is
        // pushed.
        QTest::newRow("deleted here, changed there")
            << Case{{bob}, {{0, annThere}}, {}, {}} << std::vector<Entry>{bob, annThere} << QStringList()
            << QStringList{"bring back (deleted here, changed on the server): " + annQ} << std::vector<Entry>{};
        QTest::newRow("deleted there") << Case{{ann, bob}, {}, {0}, {}} << std::vector<Entry>{bob} << QStringList()
                                       << QStringList{"delete here: " + annQ} << std::vector<Entry>{};
        // The server's card is gone, so the change here goes out as New rather than Change.
        QTest::newRow("deleted there, changed here")
            << Case{{annPhone, bob}, {}, {0}, {}} << std::vector<Entry>{annPhone, bob} << QStringList{"new Ann Smith"}
            << QStringList{"push again (deleted on the server, changed here): " + annQ} << std::vector<Entry>{};
        QTest::newRow("deleted on both sides") << Case{{bob}, {}, {0}, {}} << std::vector<Entry>{bob} << QStringList()
                                               << QStringList() << std::vector<Entry>{};
        QTest::newRow("new here") << Case{{ann, bob, carol}, {}, {}, {}} << std::vector<Entry>{ann, bob, carol}
                                  << QStringList{"new Carol White"}
                                  << QStringList{"new on the server: \u201CCarol White\u201D"} << std::vector<Entry>{};
        QTest::newRow("new there") << Case{{ann, bob}, {}, {}, {carol}} << std::vector<Entry>{ann, bob, carol}
                                   << QStringList() << QStringList{"new here: \u201CCarol White\u201D"}
                                   << std::vector<Entry>{};
        // carol is new on both sides with equal text, so the two are paired: no push and no plan
        // line.
        QTest::newRow("new on both sides, equal")
            << Case{{ann, bob, carol}, {}, {}, {carol}} << std::vector<Entry>{ann, bob, carol} << QStringList()
            << QStringList() << std::vector<Entry>{};
        // Two copies of carol here against one on the server: one pairs with the server's card and
        // the other is pushed as new.
        QTest::newRow("new on both sides, the same twice")
            << Case{{ann, bob, carol, carol}, {}, {}, {carol}} << std::vector<Entry>{ann, bob, carol, carol}
            << QStringList{"new Carol White"} << QStringList{"new on the server: \u201CCarol White\u201D"}
            << std::vector<Entry>{};
        // Imported here from a card with a UID of its own; made on a phone under another.
        const Entry carolImported{carol.Name, carol.Display + QStringLiteral("UID: 0b6e1d7c-imported")};
        // carolImported differs from the server's carol only by an appended UID line; the plan
        // pairs them, the table takes the server's text without that line, and nothing is pushed.
        QTest::newRow("new on both sides, the same person under two UIDs")
            << Case{{ann, bob, carolImported}, {}, {}, {carol}} << std::vector<Entry>{ann, bob, carol} << QStringList()
            << QStringList{"same person as a card new on the server, which keeps its UID: \u201CCarol White\u201D"}
            << std::vector<Entry>{};
        const Entry carolCell{carolImported.Name,
                              QString(carolImported.Display)
                                  .replace(QStringLiteral("Cell Phone:"), QStringLiteral("Cell Phone: 555-0301"))};
        // carolCell also fills the Cell Phone line, so it is no longer taken for the same person:
        // it is pushed as new and the server's carol is added here as well, leaving both in the
        // table.
        QTest::newRow("new on both sides, one line apart")
            << Case{{ann, bob, carolCell}, {}, {}, {carol}} << std::vector<Entry>{ann, bob, carolCell, carol}
            << QStringList{"new Carol White"}
            << QStringList{"new on the server: \u201CCarol White\u201D", "new here: \u201CCarol White\u201D"}
            << std::vector<Entry>{};
    }
    void bothSides() {
        QFETCH(Case, change);
        QFETCH(std::vector<Entry>, table);
        QFETCH(QStringList, pushes);
        QFETCH(QStringList, plan);
        QFETCH(std::vector<Entry>, kept);
        const Entry ann = person(QStringLiteral("Ann Smith"));
        const Entry bob = person(QStringLiteral("Bob Jones"), QStringLiteral("Ogdenville"), QStringLiteral("555-0199"));

        // Every row starts from a sync of {ann, bob}, so ann is card 0 with UID uid-0 and bob is
        // card 1.
        const SyncPlan got = planOf({ann, bob}, change);
        QCOMPARE(sorted(got.table), sorted(table));
        QStringList written;
        for (const Push& push : got.pushes)
            written << kindOf(push) + u' ' + push.entry.Name;
        QCOMPARE(written, pushes);
        QCOMPARE(got.summary.plan, plan);
        // None of these rows deletes enough to trip a guard; if one does, its text is printed.
        QVERIFY2(got.summary.guard.isEmpty(), qPrintable(got.summary.guard));
        QCOMPARE(sorted(got.serverVersion), sorted(kept));
        // A conflict is counted exactly when the row expects a kept version, and no row has more
        // than one.
        QCOMPARE(got.summary.conflicts.size(), std::size_t(kept.empty() ? 0 : 1));
        // A change goes out as a patch of the card as the state holds it after the pull.
        for (const Push& push : got.pushes) {
            if (push.kind != Push::Kind::Change)
                continue;
            // The pull's row for the pushed card, matched by card key; when the pull wrote that
            // card the push's base must be that row's entry, and otherwise the entry as synced,
            // ann.
            const auto row = std::find_if(got.pull.written.begin(), got.pull.written.end(),
                                          [&](const PullRecord::Row& r) { return r.card.place.key == push.key; });
            QCOMPARE(push.base, row != got.pull.written.end() ? row->card.entry : ann);
            // In these rows only card 0 is ever pushed as a Change, so every Change push carries
            // UID uid-0.
            QCOMPARE(push.uid, QStringLiteral("uid-0"));
        }
    }

    // Entries have no ids: after each of these, the plan finds every entry again and changes only what
    // changed.
    void refinding_data() {
        QTest::addColumn<std::vector<Entry>>("now");
        QTest::addColumn<int>("changes");

        const Entry ann = person(QStringLiteral("Ann Smith"));
        const Entry bob = person(QStringLiteral("Bob Jones"), QStringLiteral("Ogdenville"), QStringLiteral("555-0199"));
        // zed, ann, bob and ann2 are the synced entries; ann and ann2 share the name Ann Smith and
        // differ in address, city and phone.
        const Entry zed = person(QStringLiteral("Zed Young"), QStringLiteral("Brockway"), QStringLiteral("555-0400"));
        // Another Ann Smith, who lives elsewhere.
        const Entry ann2{
            QStringLiteral("Ann Smith"),
            details(QStringLiteral("7 Oak Avenue"), QStringLiteral("North Haverbrook"), QStringLiteral("555-0500"))};
        Entry annRenamed = ann;
        annRenamed.Name = QStringLiteral("Ann Smith-Jones");
        Entry annRenamedEdited = annRenamed;
        // Married and moved: the phone number is what is left to know her by.
        annRenamedEdited.Display.replace(QStringLiteral("12 Elm Street"), QStringLiteral("3 Birch Lane"));
        Entry ann2Edited = ann2;
        ann2Edited.Display.replace(QStringLiteral("555-0500"), QStringLiteral("555-0511"));
        // Each keeps its own name but takes the other's details.
        const Entry bobWithZedsDetails{bob.Name, zed.Display}, zedWithBobsDetails{zed.Name, bob.Display};

        // Synced as {zed, ann, bob, ann2}.
        QTest::newRow("sorted") << std::vector<Entry>{ann, ann2, bob, zed} << 0;
        // Only the name changed; the details still find the entry, so it is one Change, not a
        // Delete plus a New.
        QTest::newRow("renamed") << std::vector<Entry>{zed, annRenamed, bob, ann2} << 1;
        // Name and street both changed; the city and phone still tie it to the synced ann, giving
        // one Change.
        QTest::newRow("renamed and edited") << std::vector<Entry>{zed, annRenamedEdited, bob, ann2} << 1;
        // Of the two entries named Ann Smith only ann2's phone changed; their other details keep
        // them apart, so only ann2 is changed.
        QTest::newRow("repeated name, one edited") << std::vector<Entry>{zed, ann, bob, ann2Edited} << 1;
        // bob's and zed's details traded places while the names stayed: two Changes, one per
        // entry.
        QTest::newRow("two entries' details swapped")
            << std::vector<Entry>{zedWithBobsDetails, ann, bobWithZedsDetails, ann2} << 2;
        // ann was deleted and then added back unchanged at the end; order alone is no change, so
        // nothing is pushed.
        QTest::newRow("deleted, then restored at the end") << std::vector<Entry>{zed, bob, ann2, ann} << 0;
    }
    void refinding() {
        QFETCH(std::vector<Entry>, now);
        QFETCH(int, changes);
        const Entry ann = person(QStringLiteral("Ann Smith"));
        const Entry bob = person(QStringLiteral("Bob Jones"), QStringLiteral("Ogdenville"), QStringLiteral("555-0199"));
        const Entry zed = person(QStringLiteral("Zed Young"), QStringLiteral("Brockway"), QStringLiteral("555-0400"));
        const Entry ann2{
            QStringLiteral("Ann Smith"),
            details(QStringLiteral("7 Oak Avenue"), QStringLiteral("North Haverbrook"), QStringLiteral("555-0500"))};
        // The state lists the entries as zed, ann, bob, ann2, the order the rows describe.
        const SyncPlan got = planOf({zed, ann, bob, ann2}, Case{now, {}, {}, {}});
        QCOMPARE(int(got.pushes.size()), changes);
        for (const Push& push : got.pushes)
            QCOMPARE(push.kind, Push::Kind::Change);
        // Nothing came from the server, so the plan leaves the data table as it is.
        QVERIFY(!got.tableChanged);
    }

    // Before anything is changed on either side, a plan that would delete much stops and says why.
    void guards_data() {
        QTest::addColumn<int>("synced");
        QTest::addColumn<int>("deletedHere");
        QTest::addColumn<int>("deletedThere");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<bool>("otherFile"); // another directory in the data file's place
        QTest::addColumn<QString>("guard");

        // 2 of 40 deleted here passes; 10 of 10 deleted here also passes while 25 of 40 stops, so
        // the guard looks at more than the share deleted.
        QTest::newRow("a few deleted here") << 40 << 2 << 0 << false << false << "";
        QTest::newRow("all deleted here, a few synced") << 10 << 10 << 0 << false << false << "";
        QTest::newRow("many deleted here")
            << 40 << 25 << 0 << false << false << "25 of the 40 synced entries were deleted here";
        QTest::newRow("many deleted there")
            << 40 << 0 << 25 << false << false << "25 of the 40 synced cards were deleted on the server";
        // All 10 cards gone there gives its own message rather than a count of deletions.
        QTest::newRow("the book emptied")
            << 10 << 0 << 10 << false << false << "the address book on the server is empty";
        // Here the table is empty and fileExists is false.
        QTest::newRow("the data file gone")
            << 10 << 0 << 0 << true << false << "/home/ann/Vellora.dat is gone since the last sync";
        // Here the table holds one unrelated entry and fileReplaced is set; the message counts how
        // many synced entries are still found, none of the 10.
        QTest::newRow("another directory in its place")
            << 10 << 0 << 0 << false << true
            << "/home/ann/Vellora.dat was replaced since the last sync: only 0 of its 10";
    }
    void guards() {
        QFETCH(int, synced);
        QFETCH(int, deletedHere);
        QFETCH(int, deletedThere);
        QFETCH(bool, fileGone);
        QFETCH(bool, otherFile);
        QFETCH(QString, guard);
        // Each entry has its own name and town, so none can be taken for another.
        std::vector<Entry> entries;
        for (int i = 0; i < synced; ++i)
            entries.push_back(person(QStringLiteral("Person %1").arg(i), QStringLiteral("Town %1").arg(i)));
        Case c;
        // Deletions here drop the first deletedHere entries.
        c.now.assign(entries.begin() + deletedHere, entries.end());
        if (otherFile)
            c.now = {person(QStringLiteral("Someone Else"))};
        if (fileGone)
            c.now.clear();
        // Deletions there remove the first deletedThere cards; no row sets both kinds of deletion.
        for (int i = 0; i < deletedThere; ++i)
            c.goneThere << i;
        // Built by hand rather than through planOf, since planOf leaves fileExists and
        // fileReplaced at their defaults.
        SyncInput in;
        in.dataPath = QStringLiteral("/home/ann/Vellora.dat");
        in.table = c.now.empty() ? DataTable() : DataTable(c.now);
        in.fileExists = !fileGone;
        in.fileReplaced = otherFile;
        in.synced = syncedOf(entries);
        for (int i : c.goneThere)
            in.removed.insert(hrefKey(Book, hrefOf(i)));
        const SyncPlan got = planSync(in);
        // An expected guard only has to match the start of the message, so the text after it is
        // free.
        if (guard.isEmpty())
            QVERIFY2(got.summary.guard.isEmpty(), qPrintable(got.summary.guard));
        else
            QVERIFY2(got.summary.guard.startsWith(guard), qPrintable(got.summary.guard));
    }

    // What the data file cannot hold stays on the server, named with the reason, and the state keeps
    // the card as it was: a full table, a card that holds nothing the data file shows, one whose ETag
    // cannot be sent back.
    void cardsThatStayThere() {
        const Entry ann = person(QStringLiteral("Ann Smith"));
        SyncInput in;
        std::vector<Entry> full;
        // MaxEntries - 1 empty entries leave room for exactly one more.
        for (int i = 0; i < DataTable::MaxEntries - 1; ++i)
            full.push_back({QStringLiteral("Person %1").arg(i), {}});
        in.table = DataTable(full);
        in.synced = {};
        // a.vcf, fetched first, takes the last free place; b.vcf then finds the table full.
        in.fetched.push_back(cardThere(QStringLiteral("/u/book/a.vcf"), ann, QStringLiteral("a")));
        in.fetched.push_back(
            cardThere(QStringLiteral("/u/book/b.vcf"), person(QStringLiteral("Bo Berg")), QStringLiteral("b")));
        // A card whose only content is a photo, which no entry line shows.
        in.fetched.push_back(readCard(Book, RemoteCard{QStringLiteral("/u/book/photo.vcf"),
                                                       "\"p\"",
                                                       "BEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;ENCODING=b:AAAA\r\n"
                                                       "END:VCARD\r\n",
                                                       {}}));
        // A card with no ETag and no body, only a reason; that reason reaches the aside list
        // unchanged.
        in.fetched.push_back(readCard(Book, RemoteCard{QStringLiteral("/u/book/etag.vcf"),
                                                       {},
                                                       {},
                                                       QStringLiteral("its ETag holds a control character")}));
        const SyncPlan got = planSync(in);
        // Only a.vcf is pulled: one new entry, a table at exactly MaxEntries, and one written row
        // in the pull record.
        QCOMPARE(got.summary.pulledNew, 1);
        QCOMPARE(got.table.size(), std::size_t(DataTable::MaxEntries));
        QCOMPARE(got.pull.written.size(), std::size_t(1));
        QStringList aside;
        for (const AsideCard& card : got.pull.aside)
            aside << card.href + QStringLiteral(": ") + card.reason;
        // Set-aside cards keep their fetch order, each with its own reason.
        QCOMPARE(aside, (QStringList{"/u/book/b.vcf: the data file holds no more than 32767 entries",
                                     "/u/book/photo.vcf: it holds nothing the data file can show",
                                     "/u/book/etag.vcf: its ETag holds a control character"}));
        // All three set-aside cards are also reported as server-only.
        QCOMPARE(got.summary.serverOnly.size(), std::size_t(3));
    }

    // Only what the listing changed is fetched: a card with the ETag the state holds is ours, one kept
    // aside is tried again, and a known card a complete listing lacks is gone there.
    void fetchPlan() {
        // Three cards the state knows, each synced with ETag "1".
        const std::vector<KnownCard> known{{hrefKey(Book, hrefOf(0)), hrefOf(0), "\"1\""},
                                           {hrefKey(Book, hrefOf(1)), hrefOf(1), "\"1\""},
                                           {hrefKey(Book, hrefOf(2)), hrefOf(2), "\"1\""}};
        carddav::Changes listing;
        // A complete listing names every card on the server, so a known card it leaves out counts
        // as removed; here that is card 2.
        listing.complete = true;
        // Card 0 as we wrote it, card 1 changed and spelled otherwise, card 2 gone, one new, one aside.
        listing.changed = {{hrefOf(0), "\"1\"", {}, {}},
                           {QStringLiteral("https://dav.example.org/u/book/card-%31.vcf"), "\"2\"", {}, {}},
                           {QStringLiteral("/u/book/new.vcf"), "\"n\"", {}, {}},
                           {QStringLiteral("/u/book/aside.vcf"), "\"a\"", {}, {}},
                           {QStringLiteral("/u/book/bad.vcf"), {}, {}, QStringLiteral("no")}};
        // The last argument lists cards set aside before, with their reasons. Card 0 keeps ETag
        // "1" and is not fetched; card 1 comes back absolute and percent-encoded with ETag "2" and
        // is fetched under the listing's spelling; aside.vcf is fetched again though the state
        // does not know it; bad.vcf has a reason and no ETag, so it is the one unusable card and
        // is not fetched.
        const FetchPlan plan =
            planFetch(Book, listing, known, {{QStringLiteral("/u/book/aside.vcf"), QStringLiteral("full")}});
        QCOMPARE(plan.hrefs,
                 (QStringList{"https://dav.example.org/u/book/card-%31.vcf", "/u/book/new.vcf", "/u/book/aside.vcf"}));
        // Only card 2 is removed, so the other spelling of card 1 was taken as card 1's key.
        QCOMPARE(plan.removed, (QSet<QString>{hrefKey(Book, hrefOf(2))}));
        QCOMPARE(plan.unusable.size(), std::size_t(1));

        // A list of changes names only what changed; the cards it does not name are not gone.
        carddav::Changes since;
        // An incremental listing, complete left at its default, that removes card 1 and changes
        // nothing.
        since.removed = {hrefOf(1)};
        const FetchPlan incremental = planFetch(Book, since, {known[1]}, {});
        // Nothing changed, so nothing is fetched, and the removal goes through by its key.
        QVERIFY(incremental.hrefs.isEmpty());
        QCOMPARE(incremental.removed, (QSet<QString>{hrefKey(Book, hrefOf(1))}));
    }
};

// Supplies main with a QCoreApplication, as these tests need no widgets.
QTEST_GUILESS_MAIN(TestSyncPlan)
#include "tst_syncplan.moc"
