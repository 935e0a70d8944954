/*
 * Exercises the data file's storage end to end: each case gets a fresh temporary folder from init,
 * writes or saves the file named there, and reads it back through DataFile or RecordFormat,
 * comparing either the loaded entries or the raw bytes. The private helpers wrap the calls the
 * cases repeat and turn a failed load or save into a recorded failure. Expected bytes are built
 * from TwoEntries and dataFileBytes, so the cases pin down the exact layout, including how a short
 * file reads as zeros and how characters outside Windows-1252 are written. TrickleDevice stands in
 * for a pipe, so the reader's waiting loop is covered too.
 */
#include "storage/datafile.h"
#include "storage/location.h"
#include "storage/recordformat.h"
#include "storage/versions.h"
#include "tests/databytes.h"
#include "tests/unprivileged.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Builds count copies of U+1F600, a character outside Windows-1252 and outside the BMP: each copy
// is two UTF-16 units but is written as a nine-byte reference, so emoji(3641) has 7,282 units yet
// needs 32,769 bytes.
QString emoji(int count) {
    QString out;
    for (int i = 0; i < count; ++i)
        out += QString::fromUcs4(U"\U0001F600");
    return out;
}

// A pipe or a socket as the reader meets them: a few bytes at a time, and nothing at all until it
// has been waited for; only at its end does waiting bring nothing.
class TrickleDevice : public QIODevice {
public:
    // Holds the whole content from the start; m_pos marks how much the reader has taken, and
    // nothing is readable until waitForReadyRead has been called.
    explicit TrickleDevice(QByteArray data) : m_data(std::move(data)) {}
    // Sequential, like a pipe: there is no seeking and no known size, so the reader cannot learn
    // where the data ends from the size.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        // Reports at most three waiting bytes, the most readData hands over at once, plus whatever
        // QIODevice already holds in its own buffer; before a wait only the buffered part counts.
        return (m_ready ? std::min<qint64>(3, left()) : 0) + QIODevice::bytesAvailable();
    }
    // The timeout is ignored: a wait succeeds at once while bytes remain and fails only after all
    // of m_data has been read, which is how the reader learns the stream has ended.
    bool waitForReadyRead(int) override {
        m_ready = left() > 0;
        return m_ready;
    }

protected:
    // Gives out at most three bytes per wait and then clears m_ready, so a read without a wait in
    // between gets zero bytes; ten bytes, for example, take four waits, of three, three, three and
    // one.
    qint64 readData(char* out, qint64 max) override {
        if (!m_ready)
            return 0;
        const qint64 n = std::min<qint64>({3, max, left()});
        std::memcpy(out, m_data.constData() + m_pos, std::size_t(n));
        m_pos += n;
        m_ready = false;
        return n;
    }
    // Read-only: any write reports failure.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 left() const { return m_data.size() - m_pos; }
    QByteArray m_data;
    qint64 m_pos = 0;
    bool m_ready = false;
};

// The error of an empty table's save to path, without the superuser's privileges.
QString saveError(const QString& path) {
    return unprivilegedError([&] { return DataFile::save(path, DataTable()); });
}

} // namespace

// Qt calls init before and cleanup after every case and every data row, so each one starts in an
// empty temporary folder that is deleted with everything in it afterwards.
class TestDataFile : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;

    // The one file most cases work on; createIfMissing and locateDecidesWithoutWriting use other
    // paths as well.
    QString filePath() const { return m_dir->filePath("Vellora.dat"); }
    // Returns a marker instead of failing when the file cannot be opened, so a comparison with
    // expected bytes fails and shows why.
    QByteArray fileBytes() const {
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Truncate makes content replace any earlier file completely; a failing check records the
    // failure and returns from this helper only.
    void writeFile(const QByteArray& content) const {
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }
    // On failure, records the load's error text as a test failure but still returns a blank table,
    // so the caller's comparison runs and reports as well.
    DataTable loaded() const {
        Result<DataTable> table = DataFile::load(filePath());
        if (!table)
            QTest::qFail(qPrintable(table.error()), __FILE__, __LINE__);
        return table ? *table : DataTable();
    }
    // Fails the check with the save's own error message when the save does not succeed.
    void saveOk(const DataTable& table) const {
        const Result<> s = DataFile::save(filePath(), table);
        QVERIFY2(s, qPrintable(s.error()));
    }

private slots:
    void init() {
        // A new folder per case; isValid is false when it could not be created.
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }
    void cleanup() {
        // Deleting the QTemporaryDir removes the folder and everything written in it.
        delete m_dir;
        m_dir = nullptr;
    }

    // Loads two entries, removes the first and saves over the longer file: the file must then hold
    // exactly the bytes of the one remaining entry, so the save has to cut the file to its new
    // length rather than leave the old file's last bytes behind.
    void shorterSaveLeavesNoStaleTail() {
        writeFile(TwoEntries);
        DataTable table = loaded();
        QCOMPARE(table.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        table.removeEntry(0);
        saveOk(table);
        QCOMPARE(fileBytes(), dataFileBytes("02000000"
                                            "0200426F0000"));
        QCOMPARE(loaded().entries(), (std::vector<Entry>{Entry{"Bo", ""}}));
    }

    // Replacing the first ten bytes gives the file a stamp the program did not write; the entries
    // still load, and saving writes the program's own stamp back, which makes the file equal
    // TwoEntries again.
    void foreignStampIsRewritten() {
        QByteArray content = TwoEntries;
        content.replace(0, 10, "ABCDEFGHIJ");
        writeFile(content);
        const DataTable table = loaded();
        QCOMPARE(table.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        saveOk(table);
        QCOMPARE(fileBytes(), TwoEntries);
    }

    // Each row is a file cut at some point; texts lists the name and details expected of the
    // leading entries when every byte the file lacks reads as zero, and truncatedAt is what
    // loadFile reports for the cut. For instance, 17 bytes of TwoEntries end one byte into the
    // first name, so its second character reads as U+0000 and the name is "A" plus a null
    // character, while 18 bytes hold the whole name and leave only its details blank.
    void shortFileReadsMissingBytesAsZeros_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QStringList>("texts"); // name, details, name, details...
        QTest::addColumn<int>("truncatedAt");
        QTest::newRow("empty file") << QByteArray() << int(VT_EMPTY) << QStringList{"", ""} << -1;
        QTest::newRow("part of the stamp") << QByteArray("-09/2") << int(VT_EMPTY) << QStringList{"", ""} << 0;
        QTest::newRow("half a tag") << dataFileBytes("02") << int(VT_I2) << QStringList{"", ""} << 0;
        QTest::newRow("stamp and empty tag only")
            << dataFileBytes("0000") << int(VT_EMPTY) << QStringList{"", ""} << -1;
        QTest::newRow("stamp and index only") << TwoEntries.left(14) << int(VT_I2) << QStringList{"", "", "", ""} << -1;
        QTest::newRow("details missing") << TwoEntries.left(18) << int(VT_I2) << QStringList{"Al", "", "", ""} << 0;
        QTest::newRow("cut inside a text")
            << TwoEntries.left(17) << int(VT_I2) << QStringList{QString("A") + QChar(0), "", "", ""} << 0;
        QTest::newRow("ends after a whole entry")
            << TwoEntries.left(21) << int(VT_I2) << QStringList{"Al", "x", "", ""} << 1;
        QTest::newRow("last length cut") << TwoEntries.left(26) << int(VT_I2) << QStringList{"Al", "x", "Bo", ""} << 1;
        QTest::newRow("whole") << TwoEntries << int(VT_I2) << QStringList{"Al", "x", "Bo", ""} << -1;
        QTest::newRow("index beyond the records") << dataFileBytes("0200"
                                                                   "FE7F"
                                                                   "0100"
                                                                   "41")
                                                  << int(VT_I2) << QStringList{"A", ""} << 0;
    }
    // Checks that the tag read for the last index is kept, that the table holds exactly lastIndex
    // + 1 entries, that the leading entries carry the listed texts and that every later entry is
    // blank.
    void shortFileReadsMissingBytesAsZeros() {
        QFETCH(QByteArray, content);
        QFETCH(int, tag);
        QFETCH(QStringList, texts);
        QFETCH(int, truncatedAt);
        writeFile(content);
        const Result<DataFile::LoadedFile> loaded = DataFile::loadFile(filePath());
        QVERIFY2(loaded, qPrintable(loaded.error()));
        const DataTable& table = loaded->table;
        QCOMPARE(int(table.lastIndex().tag()), tag);
        QCOMPARE(table.count(), table.lastIndex().toInt32() + 1);
        QStringList got;
        // Stops once got is as long as texts, so only the first texts.size() / 2 entries are
        // compared by text here.
        for (qint32 i = 0; i < table.count() && got.size() < texts.size(); ++i)
            got << table[i].Name << table[i].Display;
        QCOMPARE(got, texts);
        // Entries past the listed ones must equal a default Entry, with both texts empty.
        for (qint32 i = qint32(texts.size() / 2); i < table.count(); ++i)
            QCOMPARE(table[i], Entry{});
        QCOMPARE(loaded->truncatedAt, truncatedAt);
    }

    // Fills the table to MaxEntries with texts holding CR LF and the euro sign, then saves and
    // loads it: the last index comes back as I2 at MaxEntries - 1 and every entry comes back
    // equal.
    void fullTableRoundTrips() {
        std::vector<Entry> rows;
        for (int i = 0; i < DataTable::MaxEntries; ++i)
            rows.push_back({QString("Name %1").arg(i), QString("\r\nAddress: %1 Main St\r\n\u20AC").arg(i)});
        const DataTable table(rows);
        saveOk(table);
        const DataTable back = loaded();
        QCOMPARE(back.lastIndex(), TaggedNumber::fromParts(VT_I2, DataTable::MaxEntries - 1));
        QVERIFY(back == table);
    }

    // A character Windows-1252 cannot hold is stored as its reference, counted in the text's length.
    void textsBeyondTheCodePageRoundTrip_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QByteArray>("records");
        // Each text is preceded by a two-byte count, low byte first: "&#x141;ukasz" is seven bytes
        // for the reference plus five letters, twelve, written as 0x0C then 0x00.
        QTest::newRow("Polish name and place")
            << Entry{u"\u0141ukasz"_s, u"Gda\u0144sk"_s} << "\x0C\x00&#x141;ukasz\x0C\x00Gda&#x144;sk"_ba;
        QTest::newRow("emoji in the details") << Entry{"Al", QString::fromUcs4(U"hi \U0001F600")}
                                              << "\x02\x00"
                                                 "Al\x0C\x00hi &#x1F600;"_ba;
        // A reference the user typed is kept apart from a stored one by writing its ampersand as
        // "&#x26;", six bytes, so the name takes twelve and loads back as typed; empty details are
        // just a zero count.
        QTest::newRow("typed reference") << Entry{"&#x141;", ""} << "\x0C\x00&#x26;#x141;\x00\x00"_ba;
        // The euro sign and U+0160 are Windows-1252 characters, 0x80 and 0x8A there, so each costs
        // one byte; a lone ampersand, which starts no reference, is written unchanged.
        QTest::newRow("code page's own, one byte each")
            << Entry{u"\u20AC\u0160"_s, "&"} << "\x02\x00\x80\x8A\x01\x00&"_ba;
    }
    // Saves one entry and compares the whole file against the expected records placed after the
    // fixed part, then checks that RecordFormat::encodedSize predicts the file's length exactly
    // and that loading gives the entry back.
    void textsBeyondTheCodePageRoundTrip() {
        QFETCH(Entry, entry);
        QFETCH(QByteArray, records);
        const DataTable table(std::vector<Entry>{entry});
        saveOk(table);
        QCOMPARE(fileBytes(), dataFileBytes("02000000") + records);
        QCOMPARE(RecordFormat::encodedSize(table), fileBytes().size());
        QCOMPARE(loaded().entries(), table.entries());
    }

    void tooLongTextIsRefused_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("details too long")
            << Entry{"Al", QString(DataTable::MaxTextBytes + 1, 'x')} << "details of the entry";
        // Fewer units than the limit, more bytes once written.
        QTest::newRow("emoji name too long") << Entry{emoji(3641), ""} << "name of the entry";
        // Typed references are escaped to twelve bytes each, so 3,000 of them need 36,000 bytes
        // although the text has only 21,000 characters.
        QTest::newRow("typed references too long") << Entry{"Al", QString("&#x141;").repeated(3000)} << "details";
    }
    // The save refuses the table as a whole: the message names the failing text, the row counted
    // from one (the entry at position 1 is row 2) and the limit, the file keeps its earlier bytes,
    // and the folder holds no other file, so nothing partial is left beside it.
    void tooLongTextIsRefused() {
        QFETCH(Entry, entry);
        QFETCH(QString, reason);
        writeFile(TwoEntries);
        const Result<> s = DataFile::save(filePath(), DataTable({{"Al", "x"}, entry}));
        QVERIFY(!s);
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        QVERIFY2(s.error().contains("row 2"), qPrintable(s.error()));
        QVERIFY2(s.error().contains("can hold at most"), qPrintable(s.error()));
        QCOMPARE(fileBytes(), TwoEntries);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Vellora.dat"});
    }

    // Saving into a folder the process cannot write must fail with a message naming that folder,
    // and the file already there must stay readable.
    void readOnlyFolderIsNamed() {
        saveOk(DataTable());
        // Permission bits stop everybody but the superuser, and the tests run as root under CI: the
        // save is then made by a child process that has given up root for an unprivileged user, to
        // whom the folder is read-only as it is to anyone but its owner (and the file readable).
        QVERIFY(QFile::setPermissions(filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // Owner, group and others may list and enter the folder but nobody may write in it, while
        // the file itself stays writable by its owner, so only the folder can cause the refusal.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString error = saveError(filePath());
        // Write access is given back before any check, because a failing check returns at once and
        // would leave cleanup unable to delete the folder's contents.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(error.contains("Its folder " + m_dir->path() + " cannot be written"), qPrintable(error));
        // The file saved at the start, an empty table of one blank entry, is still there and
        // loads.
        QCOMPARE(DataFile::load(filePath())->count(), 1);
    }

    // Each row names what happens to the file between saveFile and stateNow, and whether the state
    // must then count as the same file and as the same content.
    void stateTellsWhetherAnotherProgramWroteTheFile_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("sameFile");
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("nothing") << "nothing" << true << true;
        QTest::newRow("touched") << "touched" << false << true;
        QTest::newRow("same bytes saved again") << "same bytes" << false << true;
        QTest::newRow("other bytes of the same length") << "other bytes" << false << false;
        QTest::newRow("deleted") << "deleted" << false << false;
    }
    // saveFile returns the state it wrote and loadFile the state it read; both must agree on
    // identity and hash before anything changes. Afterwards sameFile is expected false whenever
    // the file was written or touched, even with the same bytes, sameContent follows the bytes
    // alone, and a deleted file has neither.
    void stateTellsWhetherAnotherProgramWroteTheFile() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, sameFile);
        QFETCH(bool, sameContent);
        const DataTable table({{"Al", "x"}, {"Bo", ""}});
        const Result<DataFile::FileState> written = DataFile::saveFile(filePath(), table);
        QVERIFY2(written, qPrintable(written.error()));
        const Result<DataFile::LoadedFile> read = DataFile::loadFile(filePath());
        QVERIFY(read);
        QVERIFY(read->state.sameFile(*written));
        QCOMPARE(read->state.hash, written->hash);

        if (meanwhile == "touched") {
            QFile f(filePath());
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Moves only the modification time five seconds ahead; the content is left alone.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        } else if (meanwhile == "same bytes") {
            saveOk(table);
        } else if (meanwhile == "other bytes") {
            saveOk(DataTable({{"Al", "y"}, {"Bo", ""}}));
        } else if (meanwhile == "deleted") {
            QVERIFY(QFile::remove(filePath()));
        }
        // stateNow is given the earlier state to compare with, and the state it returns must still
        // report whether the file exists.
        const Result<DataFile::FileState> now = DataFile::stateNow(filePath(), *written);
        QVERIFY2(now, qPrintable(now.error()));
        QCOMPARE(now->sameFile(*written), sameFile);
        QCOMPARE(now->sameContent(*written), sameContent);
        QCOMPARE(now->exists, meanwhile != "deleted");
    }

    // locate only decides a path: a program folder that does not exist sends the file to the user
    // folder, a writable one keeps it beside the program, and no folder or file is created along
    // the way.
    void locateDecidesWithoutWriting() {
        QTemporaryDir user;
        const QString userFolder = user.filePath("vellora");
        QCOMPARE(DataFile::locate(m_dir->filePath("no/such/folder"), userFolder), userFolder + "/Vellora.dat");
        // A writable program folder is chosen, but nothing is written there yet.
        QCOMPARE(DataFile::locate(m_dir->path(), userFolder), filePath());
        // The chosen program folder is still empty, so choosing it did not create the data file.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        writeFile(TwoEntries);
        // With the file present, the choice stays the same.
        QCOMPARE(DataFile::locate(m_dir->path(), userFolder), filePath());
        // Installed, it uses the user's folder, although it could write beside itself.
        QTemporaryDir installed;
        // Here the third argument is the program folder itself with a trailing slash; afterwards
        // neither that folder nor the user folder holds anything new.
        QCOMPARE(DataFile::locate(installed.path(), userFolder, installed.path() + "/"), userFolder + "/Vellora.dat");
        QCOMPARE(QDir(installed.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(!QFileInfo::exists(userFolder));
    }

    // createIfMissing makes every missing parent folder and an empty file and leaves an existing
    // file's bytes alone; when part of the path is an existing file instead of a folder, it fails
    // with a message naming the full path asked for.
    void createIfMissing() {
        const QString deep = m_dir->filePath("a/b/Vellora.dat");
        QVERIFY(DataFile::createIfMissing(deep));
        QCOMPARE(QFileInfo(deep).size(), 0);
        writeFile(TwoEntries);
        QVERIFY(DataFile::createIfMissing(filePath()));
        QCOMPARE(fileBytes(), TwoEntries);
        // A file standing where the folder must go.
        const Result<> s = DataFile::createIfMissing(m_dir->filePath("Vellora.dat/x/Vellora.dat"));
        QVERIFY(!s);
        QVERIFY2(s.error().contains(m_dir->filePath("Vellora.dat/x/Vellora.dat")), qPrintable(s.error()));
    }

    // RecordFormat::read is given a device that hands out three bytes per wait, so it has to keep
    // waiting instead of taking a zero-byte read as the end; it stops after the table and leaves
    // the text appended after TwoEntries unread.
    void readsFromAPipeAsFromAFile() {
        const QByteArray content = TwoEntries + QByteArray("trailing bytes are no part of the data");
        TrickleDevice pipe(content);
        QVERIFY(pipe.open(QIODevice::ReadOnly));
        const Result<RecordFormat::ReadTable> read = RecordFormat::read(pipe);
        QVERIFY2(read, qPrintable(read.error()));
        QCOMPARE(read->table.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        QCOMPARE(read->table.lastIndex(), TaggedNumber::fromParts(VT_I2, 1));
        QCOMPARE(read->truncatedAt, -1);

        // Its end is the end of the file: missing bytes read as zeros there too.
        TrickleDevice shortPipe(TwoEntries.left(18));
        QVERIFY(shortPipe.open(QIODevice::ReadOnly));
        const Result<RecordFormat::ReadTable> cut = RecordFormat::read(shortPipe);
        QVERIFY(cut);
        // As with the 18-byte file above, the first entry has its name but no details, and the
        // second entry is blank.
        QCOMPARE(cut->table.entries(), (std::vector<Entry>{{"Al", ""}, {}}));
        QCOMPARE(cut->truncatedAt, 0);
    }
};

QTEST_GUILESS_MAIN(TestDataFile)
#include "tst_datafile.moc"
