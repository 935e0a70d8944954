#include "storage/datafile.h"
#include "tests/databytes.h"
#include "storage/versions.h"
#include "ui/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>

// The window program's load and save: the file it remembers, and what it refuses to write over.

namespace {


} // namespace

class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Session> m_session;

    QString filePath() const { return m_dir->filePath("Vellora.dat"); }
    DataTable& table() { return m_session->table(); }
    QByteArray fileBytes() const {
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    void writeFile(const QByteArray& content) const {
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_session = std::make_unique<Session>(filePath());
    }
    void cleanup() {
        m_session.reset();
        m_dir.reset();
    }

    void freshStartCreatesEmptyFileAndSavesTheBlankEntry() {
        QVERIFY(m_session->load());
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(QFileInfo(filePath()).size(), 0);
        QCOMPARE(table().lastIndex(), TaggedNumber());
        QCOMPARE(table().entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(table().isDirty(), false);

        table().markChanged();
        QVERIFY(m_session->save()->written);
        QCOMPARE(table().isDirty(), false);
        QCOMPARE(fileBytes(), dataFileBytes("0000"
                                    "00000000"));

        QVERIFY(table().add({"Al", "x"}));
        QVERIFY(m_session->save());
        QCOMPARE(fileBytes(), dataFileBytes("02000100"
                                    "00000000"
                                    "0200416C010078"));
    }

    void loadAndSaveBackUnchanged_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("tag");
        QTest::newRow("tag 0") << dataFileBytes("0000"
                                        "0300414243"
                                        "0000")
                               << int(VT_EMPTY);
        QTest::newRow("tag 2") << TwoEntries << int(VT_I2);
        QTest::newRow("tag 3") << dataFileBytes("0300"
                                        "01000000"
                                        "0200416C010078"
                                        "0200426F0000")
                               << int(VT_I4);
        QTest::newRow("CR LF and high bytes") << dataFileBytes("0000"
                                                       "0100E9"
                                                       "07004C310D0A4C32A0")
                                              << int(VT_EMPTY);
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        QTest::newRow("all 256 bytes") << dataFileBytes("0000"
                                                "0001") +
                                              all + QByteArray::fromHex("0000")
                                       << int(VT_EMPTY);
    }
    void loadAndSaveBackUnchanged() {
        QFETCH(QByteArray, content);
        QFETCH(int, tag);
        writeFile(content);
        QVERIFY(m_session->load());
        QCOMPARE(int(table().lastIndex().tag()), tag);
        QCOMPARE(table().isDirty(), false);
        QVERIFY(m_session->save());
        QCOMPARE(fileBytes(), content);
    }

    void loadLeavesTheChangedFlag() {
        writeFile(TwoEntries);
        table().markChanged();
        QVERIFY(m_session->load());
        QCOMPARE(table().isDirty(), true);
    }

    void damagedFileIsRefusedAndLeftAlone_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tag 1") << dataFileBytes("0100"
                                        "0000")
                               << "type of its last index is 1";
        QTest::newRow("tag 4") << dataFileBytes("0400"
                                        "00000000")
                               << "type of its last index is 4";
        QTest::newRow("tag 65535") << dataFileBytes("FFFF") << "type of its last index is 65535";
        QTest::newRow("negative i2") << dataFileBytes("0200"
                                              "FFFF")
                                     << "last index is -1";
        QTest::newRow("negative i4") << dataFileBytes("0300"
                                              "FBFFFFFF")
                                     << "last index is -5";
        QTest::newRow("i2 past the limit") << dataFileBytes("0200"
                                                    "FF7F")
                                           << "last index is 32767";
        QTest::newRow("i4 past the limit") << dataFileBytes("0300"
                                                    "00000100")
                                           << "last index is 65536";
    }
    void damagedFileIsRefusedAndLeftAlone() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        writeFile(content);
        const DataTable before(std::vector<Entry>{{"kept", "as it was"}});
        table() = before;
        const Result<> s = m_session->load();
        QVERIFY(!s);
        QVERIFY2(s.error().startsWith("Cannot read " + filePath() + ":\nThe file is damaged: "), qPrintable(s.error()));
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        QCOMPARE(fileBytes(), content);
        QCOMPARE(table(), before);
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
        auto load = std::async(std::launch::async, [this] { return m_session->load(); });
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
        table() = DataTable({{"Al", QString(200, 'x')}, {"Bo", QString(200, 'y')}});
        table().markChanged();

        // As root no permission bit stops a write, but a file size limit does, like a full disk.
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (diskFull) {
            rlimit small = old;
            small.rlim_cur = 64;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        const Result<SaveOutcome> s = m_session->save();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!s);
        QVERIFY2(s.error().startsWith("Cannot write " + filePath() + ":\n"), qPrintable(s.error()));
        QVERIFY2(!s.error().contains("Unknown error"), qPrintable(s.error()));
        QCOMPARE(table().isDirty(), true);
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
        Session session(path + "/Vellora.dat");
        session.table().markChanged();
        const QString expected = "Cannot write " + session.dataFilePath() + ":\nIts folder " + path + " " + reason;
        QCOMPARE(DataFile::save(session.dataFilePath(), session.table()).error(), expected);
        QCOMPARE(session.save().error(), expected);
        QCOMPARE(session.table().isDirty(), true);
    }

    void symbolicLinkIsSavedThroughToItsTarget() {
        QVERIFY(QDir(m_dir->path()).mkpath("real"));
        QVERIFY(QDir(m_dir->path()).mkpath("links"));
        const QString target = m_dir->filePath("real/Vellora.dat");
        const QString link = m_dir->filePath("links/Vellora.dat");
        QVERIFY(QFile::link("../real/Vellora.dat", link));
        Session session(link);

        QVERIFY(session.load());
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(session.table().add({"Al", "x"}));
        QVERIFY(session.save()->written);
        QVERIFY(session.table().add({"Bo", ""}));
        QVERIFY(session.save()->written);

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

    // A versions folder that is a link keeps no version, and the save says so beside its success.
    void saveWithoutAVersionSaysWhy() {
        Session session(filePath());
        QVERIFY(session.load());
        QVERIFY(session.table().add({"Al", "x"}));
        QVERIFY(session.save()->written);
        QVERIFY(QDir(m_dir->path()).mkpath("elsewhere"));
        QVERIFY(QDir(filePath() + ".versions").removeRecursively());
        QVERIFY(QFile::link(m_dir->filePath("elsewhere"), filePath() + ".versions"));
        QVERIFY(session.table().add({"Bo", ""}));
        const Result<SaveOutcome> saved = session.save();
        QVERIFY2(saved && saved->written, qPrintable(saved.error()));
        QVERIFY2(saved->warning.contains("No version"), qPrintable(saved->warning));
        QVERIFY(QDir(m_dir->filePath("elsewhere")).isEmpty());
        QCOMPARE(DataFile::load(filePath())->count(), 3);
    }

    void saveWritesOnlyOverTheFileItKnows_data() {
        QTest::addColumn<QString>("meanwhile"); // what another program did to the file after the load
        QTest::addColumn<bool>("agreed");       // the user agreed to replace the file as the save found it
        QTest::addColumn<bool>("changedAgain"); // and another program wrote it once more before that save
        QTest::addColumn<bool>("written");
        QTest::newRow("nothing") << "nothing" << false << false << true;
        QTest::newRow("same bytes written again") << "same bytes" << false << false << true;
        QTest::newRow("other entries") << "other entries" << false << false << false;
        QTest::newRow("other entries, replaced") << "other entries" << true << false << true;
        QTest::newRow("other entries, changed again before the replacing save")
            << "other entries" << true << true << false;
        QTest::newRow("deleted") << "deleted" << false << false << false;
        QTest::newRow("deleted, replaced") << "deleted" << true << false << true;
    }
    void saveWritesOnlyOverTheFileItKnows() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, agreed);
        QFETCH(bool, changedAgain);
        QFETCH(bool, written);
        writeFile(TwoEntries);
        QVERIFY(m_session->load());
        QVERIFY(table().add({"Cy", "ours"}));

        const QByteArray theirs = dataFileBytes("0000"
                                        "0200416C"
                                        "0000");
        if (meanwhile == "same bytes")
            writeFile(TwoEntries);
        else if (meanwhile == "other entries")
            writeFile(theirs);
        else if (meanwhile == "deleted")
            QVERIFY(QFile::remove(filePath()));
        Result<SaveOutcome> saved = m_session->save();
        QVERIFY2(saved, qPrintable(saved.error()));
        if (agreed) {
            QVERIFY(!saved->written);
            const DataFile::FileState seen = saved->onDisk;
            if (changedAgain)
                writeFile(dataFileBytes("0000"
                                "0200426F"
                                "0000"));
            saved = m_session->save(&seen);
            QVERIFY2(saved, qPrintable(saved.error()));
        }
        QCOMPARE(saved->written, written);
        QCOMPARE(table().isDirty(), !written);
        QCOMPARE(saved->onDisk.exists, written || meanwhile != "deleted");
        if (!written) {
            if (meanwhile == "other entries" && !changedAgain)
                QCOMPARE(fileBytes(), theirs);
            return;
        }
        QCOMPARE(DataFile::load(filePath())->entries(), table().entries());
        // The session knows the file it wrote: the next save needs nobody's agreement.
        QVERIFY(table().add({"Di", ""}));
        QVERIFY(m_session->save()->written);
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
