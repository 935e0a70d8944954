#include "cp1252.h"
#include "datafile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace modVellora;

namespace {

const QByteArray StampHex = "2D30392F32322F30302D"; // "-09/22/00-"

QByteArray bytes(const QByteArray& hexAfterStamp) {
    return QByteArray::fromHex(StampHex + hexAfterStamp);
}

// ("Al", "x") and ("Bo", "") at VT_I2 1.
const QByteArray TwoEntries = bytes("02000100"
                                    "0200416C010078"
                                    "0200426F0000");

} // namespace

class TestDataFile : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;

    QString filePath() const { return m_dir->filePath("Vellora.dat"); }
    QByteArray fileBytes() const {
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    void writeFile(const QByteArray& content) const {
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }
    void loadOk() const {
        const FileStatus s = LoadDataFile();
        QVERIFY2(s.ok(), qPrintable(s.error));
    }
    void saveOk() const {
        const FileStatus s = SaveDataFile();
        QVERIFY2(s.ok(), qPrintable(s.error));
    }

private slots:
    void init() {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        DataFile::useFolder(m_dir->path());
        Entries.clear();
        LastIndex = TaggedNumber();
        IsDirty = false;
    }
    void cleanup() {
        delete m_dir;
        m_dir = nullptr;
    }

    void freshStartCreatesEmptyFileAndSavesTheBlankEntry() {
        loadOk();
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(QFileInfo(filePath()).size(), 0);
        QCOMPARE(LastIndex, TaggedNumber());
        QCOMPARE(Entries, std::vector<Entry>{Entry{}});
        QCOMPARE(QDir::currentPath(), QFileInfo(m_dir->path()).canonicalFilePath());

        IsDirty = true;
        saveOk();
        QCOMPARE(IsDirty, false);
        QCOMPARE(fileBytes(), bytes("0000"
                                    "00000000"));

        AppendEntry();
        Entries[1] = {"Al", "x"};
        saveOk();
        QCOMPARE(fileBytes(), bytes("02000100"
                                    "00000000"
                                    "0200416C010078"));
    }

    void shorterSaveLeavesNoStaleTail() {
        writeFile(TwoEntries);
        loadOk();
        QCOMPARE(Entries, (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        RemoveEntry(0);
        saveOk();
        QCOMPARE(fileBytes(), bytes("02000000"
                                    "0200426F0000"));
        loadOk();
        QCOMPARE(Entries, (std::vector<Entry>{Entry{"Bo", ""}}));
    }

    void loadAndSaveBackUnchanged_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("tag");
        QTest::newRow("tag 0") << bytes("0000"
                                        "0300414243"
                                        "0000")
                               << int(VT_EMPTY);
        QTest::newRow("tag 2") << TwoEntries << int(VT_I2);
        QTest::newRow("tag 3") << bytes("0300"
                                        "01000000"
                                        "0200416C010078"
                                        "0200426F0000")
                               << int(VT_I4);
        QTest::newRow("CR LF and high bytes") << bytes("0000"
                                                       "0100E9"
                                                       "07004C310D0A4C32A0")
                                              << int(VT_EMPTY);
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        QTest::newRow("all 256 bytes") << bytes("0000"
                                                "0001") +
                                              all + QByteArray::fromHex("0000")
                                       << int(VT_EMPTY);
    }
    void loadAndSaveBackUnchanged() {
        QFETCH(QByteArray, content);
        QFETCH(int, tag);
        writeFile(content);
        loadOk();
        QCOMPARE(int(LastIndex.tag()), tag);
        QCOMPARE(IsDirty, false);
        saveOk();
        QCOMPARE(fileBytes(), content);
    }

    void foreignStampIsRewritten() {
        QByteArray content = TwoEntries;
        content.replace(0, 10, "ABCDEFGHIJ");
        writeFile(content);
        loadOk();
        QCOMPARE(Entries, (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        saveOk();
        QCOMPARE(fileBytes(), TwoEntries);
    }

    void shortFileReadsMissingBytesAsZeros_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QStringList>("texts"); // name, details, name, details...
        QTest::newRow("empty file") << QByteArray() << int(VT_EMPTY) << QStringList{"", ""};
        QTest::newRow("part of the stamp") << QByteArray("-09/2") << int(VT_EMPTY) << QStringList{"", ""};
        QTest::newRow("half a tag") << bytes("02") << int(VT_I2) << QStringList{"", ""};
        QTest::newRow("details missing") << TwoEntries.left(18) << int(VT_I2) << QStringList{"Al", "", "", ""};
        QTest::newRow("cut inside a text")
            << TwoEntries.left(17) << int(VT_I2) << QStringList{QString("A") + QChar(0), "", "", ""};
        QTest::newRow("index beyond the records") << bytes("0200"
                                                           "FE7F"
                                                           "0100"
                                                           "41")
                                                  << int(VT_I2) << QStringList{"A", ""};
    }
    void shortFileReadsMissingBytesAsZeros() {
        QFETCH(QByteArray, content);
        QFETCH(int, tag);
        QFETCH(QStringList, texts);
        writeFile(content);
        loadOk();
        QCOMPARE(int(LastIndex.tag()), tag);
        QCOMPARE(Entries.size(), std::size_t(LastIndex.toInt32() + 1));
        QStringList got;
        for (std::size_t i = 0; i < Entries.size() && got.size() < texts.size(); ++i)
            got << Entries[i].Name << Entries[i].Display;
        QCOMPARE(got, texts);
        for (std::size_t i = texts.size() / 2; i < Entries.size(); ++i)
            QCOMPARE(Entries[i], Entry{});
    }

    void damagedFileIsRefusedAndLeftAlone_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tag 1") << bytes("0100"
                                        "0000")
                               << "type of its last index is 1";
        QTest::newRow("tag 4") << bytes("0400"
                                        "00000000")
                               << "type of its last index is 4";
        QTest::newRow("tag 65535") << bytes("FFFF") << "type of its last index is 65535";
        QTest::newRow("negative i2") << bytes("0200"
                                              "FFFF")
                                     << "last index is -1";
        QTest::newRow("negative i4") << bytes("0300"
                                              "FBFFFFFF")
                                     << "last index is -5";
        QTest::newRow("i2 past the limit") << bytes("0200"
                                                    "FF7F")
                                           << "last index is 32767";
        QTest::newRow("i4 past the limit") << bytes("0300"
                                                    "00000100")
                                           << "last index is 65536";
    }
    void damagedFileIsRefusedAndLeftAlone() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        writeFile(content);
        Entries = {{"kept", "as it was"}};
        LastIndex = TaggedNumber::fromParts(VT_I2, 0);
        const FileStatus s = LoadDataFile();
        QVERIFY(!s.ok());
        QVERIFY2(s.error.contains(reason), qPrintable(s.error));
        QVERIFY2(s.error.contains(filePath()), qPrintable(s.error));
        QCOMPARE(fileBytes(), content);
        QCOMPARE(Entries, (std::vector<Entry>{Entry{"kept", "as it was"}}));
        QCOMPARE(LastIndex, TaggedNumber::fromParts(VT_I2, 0));
    }

    void startedLoadIsTakenByTheNextLoad() {
        writeFile(TwoEntries);
        StartLoadingDataFile();
        QVERIFY(Entries.empty());
        loadOk();
        QCOMPARE(Entries, (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));

        // A later load reads the file afresh, and a damaged file is refused the same way.
        writeFile(bytes("0100"));
        StartLoadingDataFile();
        const FileStatus s = LoadDataFile();
        QVERIFY2(s.error.contains("type of its last index is 1"), qPrintable(s.error));
        QCOMPARE(Entries, (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        writeFile(bytes("0000"));
        loadOk();
        QCOMPARE(Entries, std::vector<Entry>{Entry{}});
    }

    void unopenableFileIsAnError() {
        QVERIFY(QDir(m_dir->path()).mkdir("Vellora.dat"));
        const FileStatus s = LoadDataFile();
        QVERIFY(!s.ok());
        QVERIFY2(s.error.startsWith("Cannot open " + filePath() + ":\n"), qPrintable(s.error));
        QVERIFY2(s.error.size() > QString("Cannot open " + filePath() + ":\n").size(), "no reason given");
    }

    void fullTableRoundTrips() {
        std::vector<Entry> rows;
        for (int i = 0; i < MaxEntries; ++i)
            rows.push_back({QString("Name %1").arg(i), QString("\r\nAddress: %1 Main St\r\n\u20AC").arg(i)});
        Entries = rows;
        LastIndex = TaggedNumber::fromParts(VT_I2, MaxEntries - 1);
        saveOk();
        Entries.clear();
        LastIndex = TaggedNumber();
        loadOk();
        QCOMPARE(LastIndex, TaggedNumber::fromParts(VT_I2, MaxEntries - 1));
        QVERIFY(Entries == rows);
    }

    void unstorableTextIsRefused_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("greek in the name") << Entry{"\u03A9mega", ""} << "name of the entry";
        QTest::newRow("emoji in the details") << Entry{"Al", QString::fromUcs4(U"hi \U0001F600")} << "U+1F600";
        QTest::newRow("details too long") << Entry{"Al", QString(MaxTextBytesPlusOne(), 'x')} << "32768 characters";
    }
    void unstorableTextIsRefused() {
        QFETCH(Entry, entry);
        QFETCH(QString, reason);
        writeFile(TwoEntries);
        Entries = {{"Al", "x"}, entry};
        LastIndex = TaggedNumber::fromParts(VT_I2, 1);
        IsDirty = true;
        const FileStatus s = SaveDataFile();
        QVERIFY(!s.ok());
        QVERIFY2(s.error.contains(reason), qPrintable(s.error));
        QVERIFY2(s.error.contains("row 2"), qPrintable(s.error));
        QCOMPARE(IsDirty, true);
        QCOMPARE(fileBytes(), TwoEntries);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Vellora.dat"});
    }

    void storableLimits() {
        QCOMPARE(DataFile::whyUnstorable(QString(DataFile::MaxTextBytes, u'\u20AC')), QString());
        QCOMPARE(DataFile::whyUnstorable(QString("\u0081\u008D\u008F\u0090\u009D\u00A0\u00FF")), QString());
        QVERIFY(!DataFile::whyUnstorable(QString("\u0080")).isEmpty());
    }

    void failedSaveKeepsTheOldFile_data() {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("disk full") << true;
        QTest::newRow("folder where the file goes") << false;
    }
    void failedSaveKeepsTheOldFile() {
        QFETCH(bool, diskFull);
        QByteArray before;
        if (diskFull) {
            writeFile(TwoEntries);
            before = TwoEntries;
        } else {
            QVERIFY(QDir(m_dir->path()).mkpath("Vellora.dat/inside"));
        }
        Entries = {{"Al", QString(200, 'x')}, {"Bo", QString(200, 'y')}};
        LastIndex = TaggedNumber::fromParts(VT_I2, 1);
        IsDirty = true;

        // As root no permission bit stops a write, but a file size limit does, like a full disk.
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (diskFull) {
            rlimit small = old;
            small.rlim_cur = 64;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        const FileStatus s = SaveDataFile();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!s.ok());
        QVERIFY2(s.error.startsWith("Cannot write " + filePath() + ":\n"), qPrintable(s.error));
        QVERIFY2(!s.error.contains("Unknown error"), qPrintable(s.error));
        QCOMPARE(IsDirty, true);
        if (diskFull) {
            QCOMPARE(fileBytes(), before);
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Vellora.dat"});
        }
    }

    void locate() {
        QTemporaryDir user;
        const QString missingProgramFolder = m_dir->filePath("no/such/folder");
        QCOMPARE(DataFile::locate(missingProgramFolder, user.filePath("vellora")),
                 user.filePath("vellora/Vellora.dat"));
        QVERIFY(QFileInfo(user.filePath("vellora")).isDir());

        QCOMPARE(DataFile::locate(m_dir->path(), user.path()), filePath());
        QCOMPARE(QFileInfo(filePath()).size(), 0);
        writeFile(TwoEntries);
        QCOMPARE(DataFile::locate(m_dir->path(), user.path()), filePath());
        QCOMPARE(fileBytes(), TwoEntries);

        // Installed, it writes nothing beside itself, although it could.
        QTemporaryDir installed;
        QCOMPARE(DataFile::locate(installed.path(), user.filePath("vellora"), installed.path() + "/"),
                 user.filePath("vellora/Vellora.dat"));
        QCOMPARE(QDir(installed.path()).entryList(QDir::Files), QStringList());
    }

    void readsFromAnyDevice() {
        // A device that delivers a few bytes at a time must read like a whole file.
        QBuffer buffer;
        buffer.setData(TwoEntries + QByteArray("trailing bytes are no part of the data"));
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        DataTable table;
        QCOMPARE(DataFile::read(buffer, table), QString());
        QCOMPARE(table.entries, (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
    }

private:
    static qsizetype MaxTextBytesPlusOne() { return DataFile::MaxTextBytes + 1; }
};

QTEST_GUILESS_MAIN(TestDataFile)
#include "tst_datafile.moc"
