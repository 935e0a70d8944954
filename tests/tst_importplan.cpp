/*
 * Tests planning an import of contact files into a directory table, and applying that plan. Each
 * test writes its files into a temporary directory and builds the table an earlier import would
 * have left. It then calls planImport with the paths, the options and an optional progress
 * callback. It checks the per-file plans (entries to add, skipped duplicates, refused cards), the
 * messages and the flags. Some tests then apply the plan with applyImport and check the table. The
 * progress callback gets the bytes read so far and the total over all files, and returns false to
 * stop the reading.
 */
#include "interchange/importplan.h"
#include "interchange/vcard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace interchange;

namespace {

QByteArray card(const QByteArray& name) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEND:VCARD\r\n";
}

// The directory as the cards' entries, after `filler` entries of its own: what an earlier import left.
DataTable directory(const QByteArray& cards, int filler) {
    // Filler entries come first, so entries read from the cards are numbered after them.
    std::vector<Entry> entries;
    for (int i = 0; i < filler; ++i)
        entries.push_back({QStringLiteral("Filler %1").arg(i), QString()});
    for (const ReadContact& c : readVCards(cards).contacts)
        entries.push_back(toEntry(c.contact));
    // With no filler and no cards, the table comes from the default constructor rather than from
    // an empty list.
    return entries.empty() ? DataTable() : DataTable(std::move(entries));
}

// Returns the file's path, or an empty string if the file cannot be opened or not every byte is
// written; callers check for the empty string.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

class TestImportPlan : public QObject {
    Q_OBJECT

private slots:
    // One file against a directory: what is added, skipped (and which entry it equals), refused (and
    // where), and the directory once the plan is applied.
    void plan_data() {
        QTest::addColumn<QByteArray>("present"); // cards already in the directory
        QTest::addColumn<int>("filler");         // and as many entries before them
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QList<qint32>>("skippedRows");
        QTest::addColumn<QStringList>("refusedAt");
        QTest::addColumn<bool>("full");

        QTest::newRow("new directory") << QByteArray() << 0 << "a.vcf" << card("Ann") + card("Bob")
                                       << QStringList{"Ann", "Bob"} << QList<qint32>{} << QStringList{} << false;
        // The first Ann equals row 0, the entry already present. The second Bob equals the first
        // Bob, which the applied plan puts at row 1, after Ann.
        QTest::newRow("equal to an entry, and to one added before")
            << card("Ann") << 0 << "a.vcf" << card("Ann") + card("Bob") + card("Bob") << QStringList{"Bob"}
            << QList<qint32>{0, 1} << QStringList{} << false;
        QTest::newRow("equal within a new directory")
            << QByteArray() << 0 << "a.vcf" << card("Ann") + card("Ann") << QStringList{"Ann"} << QList<qint32>{0}
            << QStringList{} << false;
        QTest::newRow("a card that cannot be read")
            << QByteArray() << 0 << "a.vcf"
            << card("Ann") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Broken\r\nno colon\r\nEND:VCARD\r\n" + card("Bob")
            << QStringList{"Ann", "Bob"} << QList<qint32>{} << QStringList{"card 2 (line 8)"} << false;
        // A name of MaxTextBytes + 1 bytes is refused at the line where its card begins, 5, not at
        // its FN line, 7.
        QTest::newRow("a name too long to store")
            << QByteArray() << 0 << "a.vcf" << card("Ann") + card(QByteArray(DataTable::MaxTextBytes + 1, 'x'))
            << QStringList{"Ann"} << QList<qint32>{} << QStringList{"card 2 (line 5)"} << false;
        // With MaxEntries − 1 fillers, only one slot is free. Ann takes it, Bob is refused as card
        // 2, and the third card gets no refusal of its own while full is set.
        QTest::newRow("one more than the directory holds")
            << QByteArray() << DataTable::MaxEntries - 1 << "a.vcf" << card("Ann") + card("Bob") + card("Cid")
            << QStringList{"Ann"} << QList<qint32>{} << QStringList{"card 2 (line 5)"} << true;
        // The name has no extension to go by, so the bytes are read as CSV whose header comes
        // after a title line and an empty line.
        QTest::newRow("CSV after a title, told from its bytes")
            << QByteArray() << 0 << "contacts" << QByteArray("Exported contacts\n\nName,E-mail\nAnn,ann@example.org\n")
            << QStringList{"Ann"} << QList<qint32>{} << QStringList{} << false;
    }
    void plan() {
        QFETCH(QByteArray, present);
        QFETCH(int, filler);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, added);
        QFETCH(QList<qint32>, skippedRows);
        QFETCH(QStringList, refusedAt);
        QFETCH(bool, full);

        QTemporaryDir dir;
        const QString path = write(dir, fileName, file);
        QVERIFY(!path.isEmpty());
        DataTable table = directory(present, filler);
        // Counted before planning, since applying keeps these entries unless the plan starts
        // blank.
        const qint32 before = table.count();
        const ImportPlan plan = planImport(table, {path}, {});

        QCOMPARE(plan.files.size(), 1u);
        const ImportFilePlan& f = plan.files.front();
        QCOMPARE(f.file, path);
        QStringList names;
        for (const Entry& e : f.toAdd)
            names << e.Name;
        QCOMPARE(names, added);
        QList<qint32> rows;
        for (const SkippedContact& s : f.skipped)
            rows << s.row;
        QCOMPARE(rows, skippedRows);
        // Every skipped contact in these rows is listed, so the count equals the list's size.
        QCOMPARE(f.skippedCount, qsizetype(f.skipped.size()));
        QStringList places;
        for (const RefusedContact& r : f.refused) {
            QVERIFY(!r.reason.isEmpty());
            places << importPlace(f.cards, r.number, r.line);
        }
        QCOMPARE(places, refusedAt);
        QCOMPARE(plan.full, full);
        QVERIFY(!plan.fileTrouble);
        // Every refusal is told, naming the file and the place.
        for (const QString& place : refusedAt)
            QVERIFY(std::any_of(plan.messages.begin(), plan.messages.end(), [&](const ImportMessage& m) {
                // A refusal's message begins with the file's path, a colon and a space, and then
                // the place.
                return m.text.startsWith(path + QStringLiteral(": ") + place);
            }));

        QVERIFY(applyImport(plan, table).ok());
        // Entries kept from before sit first, and the added ones follow in the plan's order.
        const qint32 kept = plan.blankStart ? 0 : before;
        QCOMPARE(table.count(), kept + added.size());
        for (qsizetype i = 0; i < added.size(); ++i)
            QCOMPARE(table[kept + qint32(i)].Name, added[i]);
        // A skipped contact names the entry it equals, as the directory now numbers them.
        for (const SkippedContact& s : f.skipped)
            QVERIFY(table[s.row].Name == QStringLiteral("Ann") || table[s.row].Name == QStringLiteral("Bob"));
        // Only the CSV row reads no cards; its title and empty line are the two lines before the
        // header.
        if (f.cards == false)
            QCOMPARE(f.linesBeforeHeader, 2);
    }

    // Files that cannot be read are told and leave no file plan; one named twice is read once; the
    // rest are still read.
    void filesThatCannotBeRead() {
        QTemporaryDir dir;
        const QString good = write(dir, QStringLiteral("a.vcf"), card("Ann"));
        const QString missing = dir.filePath(QStringLiteral("missing.vcf"));
        // The list holds the missing file, the temporary directory itself, and the good file
        // twice. Only the good file yields a plan, and each of the other three gives one message,
        // in that order.
        const ImportPlan plan = planImport(DataTable(), {missing, dir.path(), good, good}, {});

        QCOMPARE(plan.files.size(), 1u);
        QCOMPARE(plan.files.front().toAdd.size(), 1u);
        // Set because some files could not be read, even though another was.
        QVERIFY(plan.fileTrouble);
        QCOMPARE(plan.messages.size(), 3u);
        QCOMPARE(plan.messages[0].kind, ImportMessage::Kind::FileError);
        QCOMPARE(plan.messages[0].file, missing);
        QCOMPARE(plan.messages[0].action, QStringLiteral("open"));
        QCOMPARE(plan.messages[1].kind, ImportMessage::Kind::FileError);
        QCOMPARE(plan.messages[1].text, QStringLiteral("it is not a file"));
        QVERIFY2(plan.messages[2].text.contains(QStringLiteral("the same file as")), qPrintable(plan.messages[2].text));
    }

    // The options reach every contact: last name first, plain letters with each replacement told, and
    // what no field took counted by property.
    void optionsAndLeftOut() {
        QTemporaryDir dir;
        const QString path =
            write(dir, QStringLiteral("a.vcf"),
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xC5\x81ukasz Nowak\r\nN:Nowak;\xC5\x81ukasz;;;\r\n"
                  "PHOTO;ENCODING=b:AAAA\r\nX-FOO:1\r\nX-FOO:2\r\nEND:VCARD\r\n");
        ImportOptions options;
        options.order = NameOrder::LastFirst;
        options.transliterate = true;
        const ImportPlan plan = planImport(DataTable(), {path}, options);
        QCOMPARE(plan.files.size(), 1u);
        const ImportFilePlan& f = plan.files.front();
        QCOMPARE(f.toAdd.size(), 1u);
        // Last name first joins the N parts as family name, comma, given name.
        QCOMPARE(f.toAdd.front().Name, QStringLiteral("Nowak, Lukasz"));
        QCOMPARE(f.leftOut, (std::map<QString, int>{{"PHOTO", 1}, {"X-FOO", 2}}));
        QVERIFY(!plan.messages.empty());
        QVERIFY2(plan.messages.front().text.contains(QStringLiteral("stored as \u201CL\u201D")),
                 qPrintable(plan.messages.front().text));
    }

    // A preview lists the first few skipped contacts of each file and counts the rest: a card repeated
    // millions of times costs nothing per repetition.
    void skippedBeyondTheListAreCounted() {
        QTemporaryDir dir;
        const QString a = write(dir, QStringLiteral("a.vcf"), card("Ann").repeated(6));
        const QString b = write(dir, QStringLiteral("b.vcf"), card("Ann") + card("Bob"));
        ImportOptions options;
        // Only two skipped contacts per file are listed; the rest are only counted.
        options.skippedListed = 2;
        const ImportPlan plan = planImport(DataTable(), {a, b}, options);
        QCOMPARE(plan.files.size(), 2u);
        // In a.vcf, the first Ann is added and the other five are skipped, the listed ones being
        // cards 2 and 3. In b.vcf, Ann equals the Ann added from a.vcf, so only Bob is added
        // there, two in all.
        QCOMPARE(plan.files[0].skippedCount, 5);
        QCOMPARE(plan.files[0].skipped.size(), 2u);
        QCOMPARE(plan.files[0].skipped[0].number, 2);
        QCOMPARE(plan.files[0].skipped[1].number, 3);
        QCOMPARE(plan.files[1].skippedCount, 1);
        QCOMPARE(plan.files[1].skipped.size(), 1u);
        QCOMPARE(plan.addCount(), 2);
    }

    // A window shows the reading's progress: it only ever grows, over all the files, and ends at their
    // size.
    void progressReachesTheTotal() {
        QTemporaryDir dir;
        const QByteArray cards = card("Ann").repeated(30000);
        const QString a = write(dir, QStringLiteral("a.vcf"), cards);
        const QString b = write(dir, QStringLiteral("b.vcf"), card("Bob"));
        std::vector<std::pair<qint64, qint64>> seen;
        // Returning true keeps the reading going.
        const ImportPlan plan = planImport(DataTable(), {a, b}, {}, [&](qint64 read, qint64 total) {
            seen.push_back({read, total});
            return true;
        });
        QVERIFY(!plan.cancelled);
        QCOMPARE(plan.addCount(), 2);
        // Each card here is 45 bytes, so the total is 45 × 30000 + 45 = 1350045 bytes.
        const qint64 size = cards.size() + card("Bob").size();
        // More than four calls shows that the large file is reported in several steps rather than
        // once.
        QVERIFY(seen.size() > 4);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].second, size);
            QVERIFY(i == 0 || seen[i].first >= seen[i - 1].first);
        }
        QCOMPARE(seen.back().first, size);
    }

    // A reading the caller stops ends there, whatever the file holds (contacts, or refusals only), and
    // its plan adds nothing; the caller is not asked again.
    void stoppedReadingAddsNothing_data() {
        QTest::addColumn<QByteArray>("unit"); // the file: this, many times over
        QTest::addColumn<int>("stopAt");      // the call that says stop; -1 the last one
        const QByteArray contact = card("Ann");
        const QByteArray broken = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Broken\r\nno colon\r\nEND:VCARD\r\n";
        QTest::newRow("at once") << contact << 1;
        QTest::newRow("halfway") << contact << 8;
        QTest::newRow("halfway through refusals") << broken << 8;
        QTest::newRow("once read to the end") << contact << -1;
    }
    void stoppedReadingAddsNothing() {
        QFETCH(QByteArray, unit);
        QFETCH(int, stopAt);
        QTemporaryDir dir;
        // A 45-byte card is repeated 1048576 / 45 = 23301 times, just under 1 MiB, so the reading
        // spans several callback calls.
        const QString path = write(dir, QStringLiteral("a.vcf"), unit.repeated((1 << 20) / unit.size()));
        int calls = 0;
        // A first reading that never stops counts the callback calls, so a stopAt of -1 can mean
        // the last of them.
        planImport(DataTable(), {path}, {}, [&](qint64, qint64) {
            ++calls;
            return true;
        });
        const int stop = stopAt < 0 ? calls : stopAt;
        QVERIFY2(stop <= calls, "the file is read in fewer chunks than the test stops after");

        const DataTable table = directory(card("Cid"), 2);
        int asked = 0;
        qint64 lastRead = 0, total = 0;
        // The stop-th call returns false; asked equal to stop afterwards shows that no call
        // followed it.
        const ImportPlan plan = planImport(table, {path}, {}, [&](qint64 read, qint64 size) {
            lastRead = read;
            total = size;
            return ++asked < stop;
        });
        QCOMPARE(asked, stop);
        QVERIFY(plan.cancelled);
        QVERIFY(plan.files.empty());
        QVERIFY(plan.messages.empty());
        QCOMPARE(plan.addCount(), 0);
        QVERIFY(!plan.fileTrouble);
        // A stop before the last call leaves part of the file unread.
        if (stopAt > 0)
            QVERIFY(lastRead < total);
        // Applying the stopped plan leaves the table as it was, Cid and both fillers included.
        DataTable after = table;
        QVERIFY(applyImport(plan, after).ok());
        QCOMPARE(after.entries(), table.entries());
    }
};

QTEST_GUILESS_MAIN(TestImportPlan)
#include "tst_importplan.moc"
