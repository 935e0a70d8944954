#include "core/modvellora.h"
#include "storage/datafile.h"
#include "storage/directoryfile.h"
#include "storage/recordformat.h"
#include "storage/location.h"
#include "storage/versions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using modVellora::Directory;

namespace {

const QByteArray StampHex = "2D30392F32322F30302D"; // "-09/22/00-"

QByteArray bytes(const QByteArray& hexAfterStamp) {
    return QByteArray::fromHex(StampHex + hexAfterStamp);
}

// ("Al", "x") and ("Bo", "") at VT_I2 1.
const QByteArray TwoEntries = bytes("02000100"
                                    "0200416C010078"
                                    "0200426F0000");

// A pipe or a socket as the reader meets them: a few bytes at a time, and nothing at all until it
// has been waited for; only at its end does waiting bring nothing.
class TrickleDevice : public QIODevice {
public:
    explicit TrickleDevice(QByteArray data) : m_data(std::move(data)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return (m_ready ? std::min<qint64>(3, left()) : 0) + QIODevice::bytesAvailable();
    }
    bool waitForReadyRead(int) override {
        m_ready = left() > 0;
        return m_ready;
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        if (!m_ready)
            return 0;
        const qint64 n = std::min<qint64>({3, max, left()});
        std::memcpy(out, m_data.constData() + m_pos, std::size_t(n));
        m_pos += n;
        m_ready = false;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 left() const { return m_data.size() - m_pos; }
    QByteArray m_data;
    qint64 m_pos = 0;
    bool m_ready = false;
};

// The error of an empty table's save to path, made without the superuser's privileges: as root, by a
// child process that has become the unprivileged user "nobody"; otherwise right here.
QString saveError(const QString& path) {
    if (::geteuid() != 0) {
        const Result<> saved = DataFile::save(path, DataTable());
        return saved ? QString() : saved.error();
    }
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        constexpr uid_t Nobody = 65534;
        QByteArray message = "could not give up root";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0 &&
            ::setresuid(Nobody, Nobody, Nobody) == 0) {
            const Result<> saved = DataFile::save(path, DataTable());
            message = saved ? QByteArray() : saved.error().toUtf8();
        }
        const ssize_t written = ::write(channel[1], message.constData(), std::size_t(message.size()));
        ::_exit(written == message.size() ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(message);
}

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
    DataTable loaded() const {
        Result<DataTable> table = DataFile::load(filePath());
        if (!table)
            QTest::qFail(qPrintable(table.error()), __FILE__, __LINE__);
        return table ? *table : DataTable();
    }
    void saveOk(const DataTable& table) const {
        const Result<> s = DataFile::save(filePath(), table);
        QVERIFY2(s, qPrintable(s.error()));
    }

private slots:
    void init() {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        DataFilePath = filePath();
        Directory = DataTable();
    }
    void cleanup() {
        delete m_dir;
        m_dir = nullptr;
    }

    void freshStartCreatesEmptyFileAndSavesTheBlankEntry() {
        QVERIFY(LoadDataFile());
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(QFileInfo(filePath()).size(), 0);
        QCOMPARE(Directory.lastIndex(), TaggedNumber());
        QCOMPARE(Directory.entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(Directory.isDirty(), false);

        Directory.markChanged();
        QVERIFY(SaveDataFile()->written);
        QCOMPARE(Directory.isDirty(), false);
        QCOMPARE(fileBytes(), bytes("0000"
                                    "00000000"));

        QVERIFY(Directory.add({"Al", "x"}));
        QVERIFY(SaveDataFile());
        QCOMPARE(fileBytes(), bytes("02000100"
                                    "00000000"
                                    "0200416C010078"));
    }

    void shorterSaveLeavesNoStaleTail() {
        writeFile(TwoEntries);
        DataTable table = loaded();
        QCOMPARE(table.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        table.removeEntry(0);
        saveOk(table);
        QCOMPARE(fileBytes(), bytes("02000000"
                                    "0200426F0000"));
        QCOMPARE(loaded().entries(), (std::vector<Entry>{Entry{"Bo", ""}}));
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
        QVERIFY(LoadDataFile());
        QCOMPARE(int(Directory.lastIndex().tag()), tag);
        QCOMPARE(Directory.isDirty(), false);
        QVERIFY(SaveDataFile());
        QCOMPARE(fileBytes(), content);
    }

    void loadLeavesTheChangedFlag() {
        writeFile(TwoEntries);
        Directory.markChanged();
        QVERIFY(LoadDataFile());
        QCOMPARE(Directory.isDirty(), true);
    }

    void foreignStampIsRewritten() {
        QByteArray content = TwoEntries;
        content.replace(0, 10, "ABCDEFGHIJ");
        writeFile(content);
        const DataTable table = loaded();
        QCOMPARE(table.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        saveOk(table);
        QCOMPARE(fileBytes(), TwoEntries);
    }

    void shortFileReadsMissingBytesAsZeros_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QStringList>("texts"); // name, details, name, details...
        QTest::addColumn<int>("truncatedAt");
        QTest::newRow("empty file") << QByteArray() << int(VT_EMPTY) << QStringList{"", ""} << -1;
        QTest::newRow("part of the stamp") << QByteArray("-09/2") << int(VT_EMPTY) << QStringList{"", ""} << 0;
        QTest::newRow("half a tag") << bytes("02") << int(VT_I2) << QStringList{"", ""} << 0;
        QTest::newRow("stamp and empty tag only") << bytes("0000") << int(VT_EMPTY) << QStringList{"", ""} << -1;
        QTest::newRow("stamp and index only") << TwoEntries.left(14) << int(VT_I2) << QStringList{"", "", "", ""} << -1;
        QTest::newRow("details missing") << TwoEntries.left(18) << int(VT_I2) << QStringList{"Al", "", "", ""} << 0;
        QTest::newRow("cut inside a text")
            << TwoEntries.left(17) << int(VT_I2) << QStringList{QString("A") + QChar(0), "", "", ""} << 0;
        QTest::newRow("ends after a whole entry")
            << TwoEntries.left(21) << int(VT_I2) << QStringList{"Al", "x", "", ""} << 1;
        QTest::newRow("last length cut") << TwoEntries.left(26) << int(VT_I2) << QStringList{"Al", "x", "Bo", ""} << 1;
        QTest::newRow("whole") << TwoEntries << int(VT_I2) << QStringList{"Al", "x", "Bo", ""} << -1;
        QTest::newRow("index beyond the records") << bytes("0200"
                                                           "FE7F"
                                                           "0100"
                                                           "41")
                                                  << int(VT_I2) << QStringList{"A", ""} << 0;
    }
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
        for (qint32 i = 0; i < table.count() && got.size() < texts.size(); ++i)
            got << table[i].Name << table[i].Display;
        QCOMPARE(got, texts);
        for (qint32 i = qint32(texts.size() / 2); i < table.count(); ++i)
            QCOMPARE(table[i], Entry{});
        QCOMPARE(loaded->truncatedAt, truncatedAt);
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
        const DataTable before(std::vector<Entry>{{"kept", "as it was"}});
        Directory = before;
        const Result<> s = LoadDataFile();
        QVERIFY(!s);
        QVERIFY2(s.error().startsWith("Cannot read " + filePath() + ":\nThe file is damaged: "), qPrintable(s.error()));
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        QCOMPARE(fileBytes(), content);
        QCOMPARE(Directory, before);
    }

    void startedLoadIsTakenByTheNextLoad() {
        writeFile(TwoEntries);
        const DataTable before(std::vector<Entry>{{"kept", "until the load is taken"}});
        Directory = before;
        StartLoadingDataFile();
        // The worker has finished reading: still nothing of it may be in the shared directory.
        QTRY_VERIFY(StartedLoadIsRead());
        QCOMPARE(Directory, before);
        QVERIFY(LoadDataFile());
        QCOMPARE(Directory.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));

        // A later load reads the file afresh, and a damaged file is refused the same way.
        writeFile(bytes("0100"));
        StartLoadingDataFile();
        const Result<> s = LoadDataFile();
        QVERIFY2(s.error().contains("type of its last index is 1"), qPrintable(s.error()));
        QCOMPARE(Directory.entries(), (std::vector<Entry>{{"Al", "x"}, {"Bo", ""}}));
        writeFile(bytes("0000"));
        QVERIFY(LoadDataFile());
        QCOMPARE(Directory.entries(), std::vector<Entry>{Entry{}});
    }

    void notAFileIsRefusedWithoutWaiting_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named pipe") << "fifo"
                                    << "It is a named pipe (FIFO), not a file.";
        QTest::newRow("directory") << "directory"
                                   << "It is a directory, not a file.";
        QTest::newRow("link to a device") << "device"
                                          << "It is a character device, not a file.";
    }
    void notAFileIsRefusedWithoutWaiting() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(filePath()).constData(), 0600), 0);
        else if (kind == "directory")
            QVERIFY(QDir(m_dir->path()).mkdir("Vellora.dat"));
        else
            QVERIFY(QFile::link("/dev/null", filePath()));

        // A reader that waits for a writer would never come back: it is given one, after a while.
        auto load = std::async(std::launch::async, [] { return LoadDataFile(); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            QFile unblock(filePath());
            unblock.open(QIODevice::WriteOnly);
            QFAIL("the load waited on the file");
        }
        const Result<> loaded = load.get();
        QVERIFY(!loaded);
        QCOMPARE(loaded.error(), "Cannot open " + filePath() + ":\n" + reason);

        // Nor is it written over.
        const Result<> saved = DataFile::save(filePath(), DataTable());
        QCOMPARE(saved.error(), "Cannot write " + filePath() + ":\n" + reason);
    }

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

    void unstorableTextIsRefused_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("greek in the name") << Entry{"\u03A9mega", ""} << "name of the entry";
        QTest::newRow("emoji in the details") << Entry{"Al", QString::fromUcs4(U"hi \U0001F600")} << "U+1F600";
        QTest::newRow("details too long")
            << Entry{"Al", QString(DataTable::MaxTextBytes + 1, 'x')} << "32768 characters";
    }
    void unstorableTextIsRefused() {
        QFETCH(Entry, entry);
        QFETCH(QString, reason);
        writeFile(TwoEntries);
        const Result<> s = DataFile::save(filePath(), DataTable({{"Al", "x"}, entry}));
        QVERIFY(!s);
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        QVERIFY2(s.error().contains("row 2"), qPrintable(s.error()));
        QCOMPARE(fileBytes(), TwoEntries);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Vellora.dat"});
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
        Directory = DataTable({{"Al", QString(200, 'x')}, {"Bo", QString(200, 'y')}});
        Directory.markChanged();

        // As root no permission bit stops a write, but a file size limit does, like a full disk.
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (diskFull) {
            rlimit small = old;
            small.rlim_cur = 64;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        const Result<SaveOutcome> s = SaveDataFile();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!s);
        QVERIFY2(s.error().startsWith("Cannot write " + filePath() + ":\n"), qPrintable(s.error()));
        QVERIFY2(!s.error().contains("Unknown error"), qPrintable(s.error()));
        QCOMPARE(Directory.isDirty(), true);
        if (diskFull) {
            QCOMPARE(fileBytes(), before);
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), (QStringList{"Vellora.dat", "Vellora.dat.lock"}));
            QVERIFY(!QFileInfo::exists(m_dir->filePath("Vellora.dat.versions")));
        }
    }

    void saveNamesTheFolderThatCannotBeWritten_data() {
        QTest::addColumn<QString>("folder"); // below the test's folder
        QTest::addColumn<bool>("fileInTheWay");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder gone") << "gone" << false << "does not exist.";
        QTest::newRow("a file where the folder goes") << "file" << true << "is not a folder.";
    }
    void saveNamesTheFolderThatCannotBeWritten() {
        QFETCH(QString, folder);
        QFETCH(bool, fileInTheWay);
        QFETCH(QString, reason);
        const QString path = m_dir->filePath(folder);
        if (fileInTheWay) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        DataFilePath = path + "/Vellora.dat";
        Directory.markChanged();
        const QString expected = "Cannot write " + DataFilePath + ":\nIts folder " + path + " " + reason;
        QCOMPARE(DataFile::save(DataFilePath, Directory).error(), expected);
        QCOMPARE(SaveDataFile().error(), expected);
        QCOMPARE(Directory.isDirty(), true);
    }

    void readOnlyFolderIsNamed() {
        saveOk(DataTable());
        // Permission bits stop everybody but the superuser, and the tests run as root under CI: the
        // save is then made by a child process that has given up root for an unprivileged user, to
        // whom the folder is read-only as it is to anyone but its owner (and the file readable).
        QVERIFY(QFile::setPermissions(filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString error = saveError(filePath());
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(error.contains("Its folder " + m_dir->path() + " cannot be written"), qPrintable(error));
        QCOMPARE(DataFile::load(filePath())->count(), 1);
    }

    void symbolicLinkIsSavedThroughToItsTarget() {
        QVERIFY(QDir(m_dir->path()).mkpath("real"));
        QVERIFY(QDir(m_dir->path()).mkpath("links"));
        const QString target = m_dir->filePath("real/Vellora.dat");
        const QString link = m_dir->filePath("links/Vellora.dat");
        QVERIFY(QFile::link("../real/Vellora.dat", link));
        DataFilePath = link;

        QVERIFY(LoadDataFile());
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(Directory.add({"Al", "x"}));
        QVERIFY(SaveDataFile()->written);
        QVERIFY(Directory.add({"Bo", ""}));
        QVERIFY(SaveDataFile()->written);

        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QCOMPARE(DataFile::load(target)->entries(), (std::vector<Entry>{{}, {"Al", "x"}, {"Bo", ""}}));
        // The versions and the lock are the target's, whichever way the file is reached.
        QCOMPARE(QDir(m_dir->filePath("links")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"Vellora.dat"});
        QCOMPARE(DataFile::versionsFolder(link), target + ".versions");
        QCOMPARE(DataFile::versions(link)->size(), std::size_t(2));
        QVERIFY(QFileInfo::exists(target + ".lock"));
    }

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
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        } else if (meanwhile == "same bytes") {
            saveOk(table);
        } else if (meanwhile == "other bytes") {
            saveOk(DataTable({{"Al", "y"}, {"Bo", ""}}));
        } else if (meanwhile == "deleted") {
            QVERIFY(QFile::remove(filePath()));
        }
        const Result<DataFile::FileState> now = DataFile::stateNow(filePath(), *written);
        QVERIFY2(now, qPrintable(now.error()));
        QCOMPARE(now->sameFile(*written), sameFile);
        QCOMPARE(now->sameContent(*written), sameContent);
        QCOMPARE(now->exists, meanwhile != "deleted");
    }

    void locateDecidesWithoutWriting() {
        QTemporaryDir user;
        const QString userFolder = user.filePath("vellora");
        QCOMPARE(DataFile::locate(m_dir->filePath("no/such/folder"), userFolder), userFolder + "/Vellora.dat");
        // A writable program folder is chosen, but nothing is written there yet.
        QCOMPARE(DataFile::locate(m_dir->path(), userFolder), filePath());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        writeFile(TwoEntries);
        QCOMPARE(DataFile::locate(m_dir->path(), userFolder), filePath());
        // Installed, it uses the user's folder, although it could write beside itself.
        QTemporaryDir installed;
        QCOMPARE(DataFile::locate(installed.path(), userFolder, installed.path() + "/"), userFolder + "/Vellora.dat");
        QCOMPARE(QDir(installed.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(!QFileInfo::exists(userFolder));
    }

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
        QCOMPARE(cut->table.entries(), (std::vector<Entry>{{"Al", ""}, {}}));
        QCOMPARE(cut->truncatedAt, 0);
    }
};

QTEST_GUILESS_MAIN(TestDataFile)
#include "tst_datafile.moc"
