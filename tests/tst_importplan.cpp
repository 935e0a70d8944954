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
    std::vector<Entry> entries;
    for (int i = 0; i < filler; ++i)
        entries.push_back({QStringLiteral("Filler %1").arg(i), QString()});
    for (const ReadContact& c : readVCards(cards).contacts)
        entries.push_back(toEntry(c.contact));
    return entries.empty() ? DataTable() : DataTable(std::move(entries));
}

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
        QTest::newRow("a name too long to store")
            << QByteArray() << 0 << "a.vcf" << card("Ann") + card(QByteArray(DataTable::MaxTextBytes + 1, 'x'))
            << QStringList{"Ann"} << QList<qint32>{} << QStringList{"card 2 (line 5)"} << false;
        QTest::newRow("one more than the directory holds")
            << QByteArray() << DataTable::MaxEntries - 1 << "a.vcf" << card("Ann") + card("Bob") + card("Cid")
            << QStringList{"Ann"} << QList<qint32>{} << QStringList{"card 2 (line 5)"} << true;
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
                return m.text.startsWith(path + QStringLiteral(": ") + place);
            }));

        QVERIFY(applyImport(plan, table).ok());
        const qint32 kept = plan.blankStart ? 0 : before;
        QCOMPARE(table.count(), kept + added.size());
        for (qsizetype i = 0; i < added.size(); ++i)
            QCOMPARE(table[kept + qint32(i)].Name, added[i]);
        // A skipped contact names the entry it equals, as the directory now numbers them.
        for (const SkippedContact& s : f.skipped)
            QVERIFY(table[s.row].Name == QStringLiteral("Ann") || table[s.row].Name == QStringLiteral("Bob"));
        if (f.cards == false)
            QCOMPARE(f.linesBeforeHeader, 2);
    }

    // Files that cannot be read are told and leave no file plan; one named twice is read once; the
    // rest are still read.
    void filesThatCannotBeRead() {
        QTemporaryDir dir;
        const QString good = write(dir, QStringLiteral("a.vcf"), card("Ann"));
        const QString missing = dir.filePath(QStringLiteral("missing.vcf"));
        const ImportPlan plan = planImport(DataTable(), {missing, dir.path(), good, good}, {});

        QCOMPARE(plan.files.size(), 1u);
        QCOMPARE(plan.files.front().toAdd.size(), 1u);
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
        QCOMPARE(f.toAdd.front().Name, QStringLiteral("Nowak, Lukasz"));
        QCOMPARE(f.leftOut, (std::map<QString, int>{{"PHOTO", 1}, {"X-FOO", 2}}));
        QVERIFY(!plan.messages.empty());
        QVERIFY2(plan.messages.front().text.contains(QStringLiteral("stored as \u201CL\u201D")),
                 qPrintable(plan.messages.front().text));
    }
};

QTEST_GUILESS_MAIN(TestImportPlan)
#include "tst_importplan.moc"
