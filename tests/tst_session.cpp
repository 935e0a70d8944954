/*
 * Tests a Session that loads, edits, undoes and saves a data file, with each test working in a
 * fresh temporary folder. init builds the folder and a Session on a file path inside it, and
 * cleanup removes them in the reverse order. A test puts bytes on disk with writeFile or
 * DataFile::save, drives the session through load, apply, undo, save or mergeAndSave, then checks
 * the table, the file's bytes, the Result errors and the signals sent. A save that finds the file
 * changed since the load writes nothing and reports what it saw, which the test can pass back to
 * save or mergeAndSave. The run helper turns a short script into the same apply and undo calls the
 * window makes, so a data row can state a whole edit sequence as text.
 */
#include "storage/datafile.h"
#include "storage/versions.h"
#include "tests/databytes.h"
#include "ui/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>

// The window program's load and save: the file it remembers, and what it refuses to write over.

namespace {

// Entries by name alone; each one's details are its name in lower case, so that a test can say a
// directory in one line.
std::vector<Entry> named(const QStringList& names) {
    std::vector<Entry> entries;
    for (const QString& name : names)
        entries.push_back({name, name.toLower()});
    return entries;
}

// Names in table order, so a test can compare orders without the details getting in the way.
QStringList namesOf(const std::vector<Entry>& entries) {
    QStringList names;
    for (const Entry& e : entries)
        names << e.Name;
    return names;
}

} // namespace

// Qt Test calls init before each test function and each data row, and cleanup after, so no row
// sees another's files or session.
class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Built on filePath() before the file exists, and reset in cleanup before the folder it points
    // into.
    std::unique_ptr<Session> m_session;

    // The same name inside each test's own folder, so a test starts with no file until it writes
    // one.
    QString filePath() const { return m_dir->filePath("Vellora.dat"); }
    // A reference into the session's table: assigning through it replaces the table directly, with
    // no undo step.
    DataTable& table() { return m_session->table(); }
    QByteArray fileBytes() const {
        QFile f(filePath());
        // A marker instead of empty bytes, so a missing file never compares equal to an empty
        // file's content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    void writeFile(const QByteArray& content) const {
        QFile f(filePath());
        // QVERIFY here returns only from this helper; the test is still marked failed, but its
        // caller goes on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }

    // Steps as the window makes them, one per `;`: "add X", "import X,Y" (added as one step, landing
    // on the first), "delete X", "replace X Y", "sort", "surname X" (sort by surname with X selected),
    // "restore X,Y" (a whole version of entries X and Y put back), "undo".
    void run(const QString& script) {
        // SkipEmptyParts lets a trailing ';' pass, and each step is trimmed, so "add Al; sort"
        // splits into "add Al" and "sort".
        for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
            const QStringList w = step.trimmed().split(' ');
            const auto& entries = table().entries();
            // The index of the first entry named by the second word; with no match it equals the
            // entry count, and with no second word it is -1. On A, B, C, "delete C" gives 2.
            const qint32 row = w.size() > 1 ? qint32(std::find_if(entries.begin(), entries.end(),
                                                                  [&](const Entry& e) { return e.Name == w[1]; }) -
                                                     entries.begin())
                                            : -1;
            // Starts as a success so an undo step, which never sets it, passes the check at the
            // end.
            Result<qint32> done = 0;
            if (w[0] == "add") {
                // Given no row to land on, so the session chooses it.
                done = m_session->apply("New", {TableEdit::added({w[1], w[1].toLower()})});
            } else if (w[0] == "import") {
                std::vector<TableEdit> edits;
                for (const Entry& e : named(w[1].split(',')))
                    edits.push_back(TableEdit::added(e));
                // Lands on the count before the import, the first new entry's row: on A, B, C,
                // "import X,Y" lands on 3.
                done = m_session->apply("Import", std::move(edits), table().count());
            } else if (w[0] == "delete") {
                // The entry now at that row goes with the edit, so apply can find it there again
                // and refuse if it has moved.
                done = m_session->apply("Delete", {TableEdit::removed(row, table()[row])});
            } else if (w[0] == "replace") {
                done = m_session->apply("Replace", {TableEdit::replaced(row, table()[row], {w[2], w[2].toLower()})});
            } else if (w[0] == "sort") {
                done = m_session->apply("Sort", {TableEdit::sorted()});
            } else if (w[0] == "surname") {
                // The selected row is passed both to the sort and as the row to land on.
                done = m_session->apply("Sort by Surname", {TableEdit::sortedBySurname(row)}, row);
            } else if (w[0] == "restore") {
                // The whole table is swapped for the listed entries, each given its lower-case
                // name as details.
                done = m_session->apply("Restore Whole Version", {TableEdit::whole(DataTable(named(w[1].split(','))))});
            } else {
                // Any other first word is an undo; undo returns -1 when there is nothing to take
                // back, which fails the step.
                QVERIFY2(m_session->undo() >= 0, qPrintable(step));
            }
            // The message carries the step's text and the session's error, so a failing data row
            // shows which step broke.
            QVERIFY2(done, qPrintable(step + ": " + done.error()));
        }
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // A temporary folder that cannot be made would leave every path below pointing nowhere.
        QVERIFY(m_dir->isValid());
        m_session = std::make_unique<Session>(filePath());
    }
    // The session goes before the folder it points into.
    void cleanup() {
        m_session.reset();
        m_dir.reset();
    }

    void freshStartCreatesEmptyFileAndSavesTheBlankEntry() {
        // With no file there, the load creates an empty one and starts from a single blank entry
        // with an empty last index, not changed.
        QVERIFY(m_session->load());
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(QFileInfo(filePath()).size(), 0);
        QCOMPARE(table().lastIndex(), TaggedNumber());
        QCOMPARE(table().entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(table().isDirty(), false);

        // Marked changed so the save has something to write; written is set only when the file was
        // written.
        table().markChanged();
        QVERIFY(m_session->save()->written);
        QCOMPARE(table().isDirty(), false);
        QCOMPARE(fileBytes(), dataFileBytes("0000"
                                            "00000000"));

        // Added straight on the table, bypassing apply, and saved with a new entry after the blank
        // one.
        QVERIFY(table().add({"Al", "x"}));
        QVERIFY(m_session->save());
        QCOMPARE(fileBytes(), dataFileBytes("02000100"
                                            "00000000"
                                            "0200416C010078"));
    }

    // Each row is a file that must come back byte for byte after a load and a save; tag is the
    // last index's expected type, given by its VT_ name.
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
        // Every byte value 0 to 255 in order, placed inside an entry, so a byte lost or translated
        // on the way shows in the comparison.
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        QTest::newRow("all 256 bytes") << dataFileBytes("0000"
                                                        "0001") +
                                              all + QByteArray::fromHex("0000")
                                       << int(VT_EMPTY);
    }
    // The load must keep enough of the file, tag included, for an unchanged save to rebuild the
    // same bytes.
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

    // The load replaces the entries but not the changed flag set before it.
    void loadLeavesTheChangedFlag() {
        writeFile(TwoEntries);
        table().markChanged();
        QVERIFY(m_session->load());
        QCOMPARE(table().isDirty(), true);
    }

    // Each row is a file the load must refuse; reason is text its error must contain.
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
    // A known table is put in first so the test can show that the failed load left it, and the
    // file, alone.
    void damagedFileIsRefusedAndLeftAlone() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        writeFile(content);
        const DataTable before(std::vector<Entry>{{"kept", "as it was"}});
        table() = before;
        const Result<> s = m_session->load();
        QVERIFY(!s);
        // The error starts with the path and "The file is damaged: ", then says what is wrong.
        QVERIFY2(s.error().startsWith("Cannot read " + filePath() + ":\nThe file is damaged: "), qPrintable(s.error()));
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        QCOMPARE(fileBytes(), content);
        QCOMPARE(table(), before);
    }

    // Each row puts something other than a plain file at the path: a named pipe, a directory, or a
    // link to /dev/null, which is a character device.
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
        // A named pipe the owner alone can read and write; opening it to read could wait for a
        // writer.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(filePath()).constData(), 0600), 0);
        else if (kind == "directory")
            QVERIFY(QDir(m_dir->path()).mkdir("Vellora.dat"));
        else
            QVERIFY(QFile::link("/dev/null", filePath()));

        // A reader that waits for a writer would never come back: it is given one, after a while.
        auto load = std::async(std::launch::async, [this] { return m_session->load(); });
        // The future std::async returns waits for its task when destroyed, so a load stuck on the
        // pipe would hang the test; opening the pipe for writing lets the load finish before QFAIL
        // ends the test.
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            QFile unblock(filePath());
            unblock.open(QIODevice::WriteOnly);
            QFAIL("the load waited on the file");
        }
        const Result<> loaded = load.get();
        QVERIFY(!loaded);
        // The refusal comes at open time, and its message names the kind of thing found.
        QCOMPARE(loaded.error(), "Cannot open " + filePath() + ":\n" + reason);

        // Nor is it written over.
        const Result<> saved = DataFile::save(filePath(), DataTable());
        // DataFile::save refuses the same path with the same reason, under "Cannot write".
        QCOMPARE(saved.error(), "Cannot write " + filePath() + ":\n" + reason);
    }

    // Two ways for a save to fail: a write cut short by the file size limit, or a folder with
    // something in it where the file should be.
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
            // The folder gets a child so it is not empty and cannot simply be taken away or
            // written over.
            QVERIFY(QDir(m_dir->path()).mkpath("Vellora.dat/inside"));
        }
        // 200 characters of details each, so the file is larger than the 64-byte limit set below.
        table() = DataTable({{"Al", QString(200, 'x')}, {"Bo", QString(200, 'y')}});
        table().markChanged();

        // As root no permission bit stops a write, but a file size limit does, like a full disk.
        rlimit old{};
        // The old limit is kept so it can be put back straight after the save.
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (diskFull) {
            rlimit small = old;
            // Only the soft limit is lowered, so it can be raised again afterwards.
            small.rlim_cur = 64;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        const Result<SaveOutcome> s = m_session->save();
        // Put back before any check, because a failing QVERIFY returns at once and would leave the
        // limit and handler in place for later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!s);
        QVERIFY2(s.error().startsWith("Cannot write " + filePath() + ":\n"), qPrintable(s.error()));
        // The error must give a real reason for the failure.
        QVERIFY2(!s.error().contains("Unknown error"), qPrintable(s.error()));
        // Still changed, so the user can try the save again.
        QCOMPARE(table().isDirty(), true);
        if (diskFull) {
            QCOMPARE(fileBytes(), before);
            // Only the old file and its lock remain: no partly written file is left behind, and no
            // versions folder was made.
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), (QStringList{"Vellora.dat", "Vellora.dat.lock"}));
            QVERIFY(!QFileInfo::exists(m_dir->filePath("Vellora.dat.versions")));
        }
    }

    // Rows for a file path whose folder cannot take it: the folder was never made, or a plain file
    // has its name.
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
        // An empty file is made at the folder's path, so the folder cannot be made there.
        if (fileInTheWay) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // A separate session on a path in the missing folder; no load is done.
        Session session(path + "/Vellora.dat");
        session.table().markChanged();
        // Both ways of saving must name the folder and say what is wrong with it.
        const QString expected = "Cannot write " + session.dataFilePath() + ":\nIts folder " + path + " " + reason;
        QCOMPARE(DataFile::save(session.dataFilePath(), session.table()).error(), expected);
        QCOMPARE(session.save().error(), expected);
        // The failed save leaves the table changed.
        QCOMPARE(session.table().isDirty(), true);
    }

    // The link sits in one folder and points through a relative path to a file in another.
    void symbolicLinkIsSavedThroughToItsTarget() {
        QVERIFY(QDir(m_dir->path()).mkpath("real"));
        QVERIFY(QDir(m_dir->path()).mkpath("links"));
        const QString target = m_dir->filePath("real/Vellora.dat");
        const QString link = m_dir->filePath("links/Vellora.dat");
        // The relative target is resolved from the links folder, so it reaches real/Vellora.dat.
        QVERIFY(QFile::link("../real/Vellora.dat", link));
        Session session(link);

        // Loading through the link creates the target file, which is then a plain file.
        QVERIFY(session.load());
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(session.table().add({"Al", "x"}));
        QVERIFY(session.save()->written);
        QVERIFY(session.table().add({"Bo", ""}));
        QVERIFY(session.save()->written);

        // Still a link after two saves, so the saves wrote through it rather than putting a plain
        // file in its place.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        // The blank entry from the fresh load, then the two added before each save.
        QCOMPARE(DataFile::load(target)->entries(), (std::vector<Entry>{{}, {"Al", "x"}, {"Bo", ""}}));
        // The versions and the lock are the target's, whichever way the file is reached.
        QCOMPARE(QDir(m_dir->filePath("links")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"Vellora.dat"});
        // The versions folder is named after the target, not after the link.
        QCOMPARE(DataFile::versionsFolder(link), target + ".versions");
        // Two saves through the link left two versions with the target.
        QCOMPARE(DataFile::versions(link)->size(), std::size_t(2));
        QVERIFY(QFileInfo::exists(target + ".lock"));
    }

    // A versions folder that is a link keeps no version, and the save says so beside its success.
    void saveWithoutAVersionSaysWhy() {
        // A session of its own on the test's file path.
        Session session(filePath());
        QVERIFY(session.load());
        QVERIFY(session.table().add({"Al", "x"}));
        QVERIFY(session.save()->written);
        QVERIFY(QDir(m_dir->path()).mkpath("elsewhere"));
        // The versions folder made by the first save is removed and replaced by a link to another
        // folder.
        QVERIFY(QDir(filePath() + ".versions").removeRecursively());
        QVERIFY(QFile::link(m_dir->filePath("elsewhere"), filePath() + ".versions"));
        QVERIFY(session.table().add({"Bo", ""}));
        const Result<SaveOutcome> saved = session.save();
        // The save must still succeed and write the file even though it keeps no version.
        QVERIFY2(saved && saved->written, qPrintable(saved.error()));
        QVERIFY2(saved->warning.contains("No version"), qPrintable(saved->warning));
        // Nothing was written through the linked versions folder.
        QVERIFY(QDir(m_dir->filePath("elsewhere")).isEmpty());
        // The blank entry from the fresh load plus Al and Bo.
        QCOMPARE(DataFile::load(filePath())->count(), 3);
    }

    // The save writes only when the file is as it was at the load, byte for byte, or when the
    // caller passes back the state a refused save saw and the file is still in that state.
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
        // The file is loaded as TwoEntries, then a third entry is added here.
        writeFile(TwoEntries);
        QVERIFY(m_session->load());
        QVERIFY(table().add({"Cy", "ours"}));

        const QByteArray theirs = dataFileBytes("0000"
                                                "0200416C"
                                                "0000");
        // "nothing" leaves the file as loaded; "same bytes" writes it again unchanged, which must
        // not count as a change.
        if (meanwhile == "same bytes")
            writeFile(TwoEntries);
        else if (meanwhile == "other entries")
            writeFile(theirs);
        else if (meanwhile == "deleted")
            QVERIFY(QFile::remove(filePath()));
        // Called without a state: a file changed or deleted since the load is not written over,
        // and onDisk reports what was found.
        Result<SaveOutcome> saved = m_session->save();
        QVERIFY2(saved, qPrintable(saved.error()));
        if (agreed) {
            QVERIFY(!saved->written);
            // The state the refusal found; passing it back asks for the file to be replaced only
            // if it is still in that state.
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
        // onDisk.exists is false only when the file was deleted and nothing was written since.
        QCOMPARE(saved->onDisk.exists, written || meanwhile != "deleted");
        if (!written) {
            // When the refused save left the other program's file, its bytes must be untouched.
            if (meanwhile == "other entries" && !changedAgain)
                QCOMPARE(fileBytes(), theirs);
            return;
        }
        // The file written holds exactly the session's table.
        QCOMPARE(DataFile::load(filePath())->entries(), table().entries());
        // The session knows the file it wrote: the next save needs nobody's agreement.
        QVERIFY(table().add({"Di", ""}));
        QVERIFY(m_session->save()->written);
    }

    // New, Replace, Delete and the sorts, taken back one at a time to the table as loaded, tag and
    // changed flag included; the file's bytes come back exactly.
    void undoTakesBackOneStepAtATimeToTheSave() {
        // A file whose last index has tag 3, to show that the tag too survives the steps and their
        // undoing.
        const QByteArray loaded = dataFileBytes("0300"
                                                "01000000"
                                                "0200416C010078"
                                                "0200426F0000");
        writeFile(loaded);
        QVERIFY(m_session->load());
        // A fresh load has nothing to undo, and undo then returns -1.
        QVERIFY(!m_session->canUndo());
        QCOMPARE(m_session->undo(), -1);

        // The table before a step and the row its undo is expected to land on.
        struct Before {
            DataTable table;
            qint32 landsOn;
        };
        std::vector<Before> before;
        // Each step first records a copy of the table, then applies the edits and checks that the
        // undo text names this step.
        auto step = [&](const QString& what, std::vector<TableEdit> edits, qint32 landOn, qint32 landsOn) {
            before.push_back({table(), landsOn});
            const Result<qint32> done = m_session->apply(what, std::move(edits), landOn);
            QVERIFY2(done, qPrintable(done.error()));
            QCOMPARE(m_session->undoDescription(), what);
        };
        // A sort on a clean table leaves it clean and lands on row 1.
        step("Sort", {TableEdit::sorted()}, 1, 1); // on a clean table: it stays clean
        QCOMPARE(table().isDirty(), false);
        step("Sort by Surname", {TableEdit::sortedBySurname(1)}, 1, 1); // and so does its tag
        QCOMPARE(table().isDirty(), false);
        // The surname sort keeps the last index as it was.
        QCOMPARE(table().lastIndex(), before.back().table.lastIndex());
        // Undoing New lands on the row before the one added.
        step("New", {TableEdit::added({"Cy", "z"})}, -1, 1); // the added row is gone: the one before it
        step("Replace", {TableEdit::replaced(0, table()[0], {"Alf", "y"})}, -1, 0);
        step("Delete", {TableEdit::removed(1, table()[1])}, -1, 1);
        // Replace at row 0 turned Al into Alf, Delete at row 1 removed Bo, leaving Alf and Cy.
        QCOMPARE(namesOf(table().entries()), (QStringList{"Alf", "Cy"}));
        step("Restore Whole Version", {TableEdit::whole(DataTable(named({"Ed", "Fay", "Gus"})))}, -1, 0);
        QCOMPARE(table().entries(), named({"Ed", "Fay", "Gus"}));
        // A step that changes entries marks the table changed.
        QCOMPARE(table().isDirty(), true);

        // Undo goes back in reverse order; each returns the recorded row and brings back the table
        // and its changed flag.
        while (!before.empty()) {
            QCOMPARE(m_session->undo(), before.back().landsOn);
            QVERIFY(table() == before.back().table);
            QCOMPARE(table().isDirty(), before.back().table.isDirty());
            before.pop_back();
        }
        QVERIFY(!m_session->canUndo());
        QCOMPARE(m_session->undo(), -1);
        // After every step is undone, the table is clean again, as loaded.
        QCOMPARE(table().isDirty(), false);
        QVERIFY(m_session->save()->written);
        // Saving the fully undone table writes the loaded bytes exactly.
        QCOMPARE(fileBytes(), loaded);

        // A save is as far back as Undo goes.
        QVERIFY(m_session->apply("New", {TableEdit::added({"Di", ""})}));
        // A written save clears the undo history.
        QVERIFY(m_session->save()->written);
        QVERIFY(!m_session->canUndo());
        QCOMPARE(m_session->undo(), -1);
        // Al, Bo and Di: the save kept Di even though Undo can no longer go back past it.
        QCOMPARE(table().count(), 3);
    }

    void applyRefusesWholeAndKeepsNoStep_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full table") << true << "32,767 entries";
        QTest::newRow("entry no longer at its row") << false << "no longer where it was";
    }
    // Either the table is full, so the add cannot go in, or the removal expects A at row 1 where B
    // now is.
    void applyRefusesWholeAndKeepsNoStep() {
        QFETCH(bool, full);
        QFETCH(QString, reason);
        // Set straight on the table, so the starting point has no undo step and is not changed.
        table() = full ? DataTable(std::vector<Entry>(DataTable::MaxEntries)) : DataTable(named({"A", "B"}));
        const DataTable before = table();
        // The first edit of the step is made before the second is refused: both go.
        const Result<qint32> done =
            m_session->apply("Import", {TableEdit::replaced(0, table()[0], {"X", ""}),
                                        full ? TableEdit::added({"Y", ""}) : TableEdit::removed(1, {"A", "a"})});
        QVERIFY(!done);
        QVERIFY2(done.error().contains(reason), qPrintable(done.error()));
        // The replace at row 0 was already made when the second edit was refused; it is taken back
        // too.
        QVERIFY(table() == before);
        QCOMPARE(table().isDirty(), false);
        // A refused step leaves nothing to undo.
        QVERIFY(!m_session->canUndo());
    }

    // The file as another program left it, this session's steps since its last save done again on top.
    void mergeAndSave_data() {
        // ours is the script run here, theirs the entries another program then writes, merged the
        // file expected after the merge.
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("merged");
        const QStringList abcZed{"A", "B", "C", "Zed"};
        QTest::newRow("added on both sides") << "add Al" << abcZed << QStringList{"A", "B", "C", "Zed", "Al"};
        QTest::newRow("deleted here") << "delete B" << abcZed << QStringList{"A", "C", "Zed"};
        QTest::newRow("deleted on both sides") << "delete B" << QStringList{"A", "C"} << QStringList{"A", "C"};
        QTest::newRow("replaced here") << "replace B Bee" << abcZed << QStringList{"A", "Bee", "C", "Zed"};
        QTest::newRow("replaced here, changed there")
            << "replace B Bee" << QStringList{"A", "Bob", "C"} << QStringList{"A", "Bob", "C", "Bee"};
        // B is gone there, so the replacement has no place to go and is added at the end.
        QTest::newRow("replaced here, deleted there")
            << "replace B Bee" << QStringList{"A", "C"} << QStringList{"A", "C", "Bee"};
        QTest::newRow("added, then replaced here")
            << "add Al; replace Al Alf" << abcZed << QStringList{"A", "B", "C", "Zed", "Alf"};
        QTest::newRow("sorted here") << "add Aa; sort" << QStringList{"B", "A", "C", "Zed"}
                                     << QStringList{"A", "Aa", "B", "C", "Zed"};
        // On A, B, C, "Al" sorts by surname after A, so its place is kept relative to the other
        // program's order.
        QTest::newRow("sorted by surname here") << "add Al; surname Al" << QStringList{"Zoe Adams", "B", "Al Cy"}
                                                << QStringList{"Zoe Adams", "Al", "B", "Al Cy"};
        QTest::newRow("undone here") << "add Al; delete A; undo" << abcZed << QStringList{"A", "B", "C", "Zed", "Al"};
        // Deleting B from B, A, B removes the first B only.
        QTest::newRow("duplicates: the first equal goes")
            << "delete B" << QStringList{"B", "A", "B"} << QStringList{"A", "B"};
        // A whole version put back is done again as what it changed: what the other program added stays.
        QTest::newRow("version restored here") << "restore A,Cy,Cy" << abcZed << QStringList{"A", "Zed", "Cy", "Cy"};
        QTest::newRow("version restored, then an entry added")
            << "restore C,B; add Al" << QStringList{"A", "B", "C", "Yo"} << QStringList{"B", "C", "Yo", "Al"};
        QTest::newRow("version restored, what it removed already gone there")
            << "restore A" << QStringList{"A", "Zed"} << QStringList{"A", "Zed"};
        QTest::newRow("version restored and undone") << "restore Cy; undo" << abcZed << abcZed;
        QTest::newRow("all at once") << "add Al; delete B; replace C Cy" << QStringList{"A", "B", "C", "Zed", "Yo"}
                                     << QStringList{"A", "Cy", "Zed", "Yo", "Al"};
    }
    // The file starts as A, B, C; the session loads it, runs its steps, then another program
    // writes theirs over it.
    void mergeAndSave() {
        QFETCH(QString, ours);
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, merged);
        QVERIFY(DataFile::save(filePath(), DataTable(named({"A", "B", "C"}))));
        QVERIFY(m_session->load());
        run(ours);
        // A failing QVERIFY inside run returns only from run, so the test stops here instead.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(DataFile::save(filePath(), DataTable(named(theirs))));
        // Kept to compare with the version the merge saves.
        const QByteArray theirBytes = fileBytes();

        // The plain save refuses because the file changed; its onDisk is what mergeAndSave is
        // allowed to replace.
        Result<SaveOutcome> saved = m_session->save();
        QVERIFY(saved && !saved->written);
        saved = m_session->mergeAndSave(saved->onDisk);
        QVERIFY2(saved && saved->written, qPrintable(saved.error()));
        const std::vector<Entry> inFile = DataFile::load(filePath())->entries();
        QCOMPARE(namesOf(inFile), merged);
        // Every entry keeps its own details: nothing is mixed up on the way.
        for (const Entry& e : inFile)
            QCOMPARE(e.Display, e.Name.toLower());
        // After the merge the session holds what it wrote, clean and with no undo history.
        QCOMPARE(table().entries(), inFile);
        QCOMPARE(table().isDirty(), false);
        QVERIFY(!m_session->canUndo());
        // What the other program wrote is kept as a version, unless the merge wrote the same bytes.
        if (merged != theirs) {
            QCOMPARE(DataFile::versions(filePath())->size(), std::size_t(2));
            // The front of the versions list holds the other program's bytes.
            QFile kept(DataFile::versions(filePath())->front().path);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), theirBytes);
        }
        // The session knows the file it wrote.
        QVERIFY(m_session->save()->written);
    }

    // What the windows are told of each step: the row to show now, and that Undo changed.
    void entriesChangedNamesTheRowToShow_data() {
        // The script runs on A, B, C; rows is the row each entriesChanged reports, in order.
        QTest::addColumn<QString>("script"); // on A, B, C
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("added: the new entry") << "add D" << QList<int>{3};
        QTest::newRow("imported: the first of them") << "import X,Y" << QList<int>{3};
        QTest::newRow("replaced: in its place") << "replace C Cy" << QList<int>{2};
        QTest::newRow("deleted: the entry above") << "delete C" << QList<int>{1};
        QTest::newRow("deleted at the top: the new top") << "delete A" << QList<int>{0};
        // "add Aa" lands on 3, then the sort lands on the top, row 0.
        QTest::newRow("sorted: the top") << "add Aa; sort" << QList<int>{3, 0};
        // After the surname sort Aa is at row 1; undoing it lands back on row 3.
        QTest::newRow("sorted by surname: the selected entry where it went, and back")
            << "add Aa; surname Aa; undo" << QList<int>{3, 1, 3};
        QTest::newRow("version restored: the top") << "restore X,Y" << QList<int>{0};
        // Deleting B shows row 0, the entry above it; undoing shows B back at row 1.
        QTest::newRow("deleted, then undone: the entry back") << "delete B; undo" << QList<int>{0, 1};
        QTest::newRow("added, then undone: the row before it") << "add D; undo" << QList<int>{3, 2};
    }
    void entriesChangedNamesTheRowToShow() {
        QFETCH(QString, script);
        QFETCH(QList<int>, rows);
        QVERIFY(DataFile::save(filePath(), DataTable(named({"A", "B", "C"}))));
        QVERIFY(m_session->load());
        // The spies are made after the load, so only the script's signals are counted.
        QSignalSpy changed(m_session.get(), &Session::entriesChanged);
        QSignalSpy undoState(m_session.get(), &Session::undoStateChanged);
        run(script);
        QList<int> shown;
        for (const QList<QVariant>& signal : changed)
            shown << signal.at(0).toInt();
        QCOMPARE(shown, rows);
        // One undo state signal for each step, undo included.
        QCOMPARE(undoState.count(), rows.size());
    }

    // The file read again (after a sync) or merged with another program's: the entry that was
    // selected is looked for in it, by its name when its details changed there.
    void selectedEntryIsFoundInTheNewTable_data() {
        QTest::addColumn<bool>("merge");         // with "add Al" made here first
        QTest::addColumn<int>("selected");       // in A, B, C
        QTest::addColumn<QStringList>("theirs"); // "B*": B with other details
        QTest::addColumn<int>("row");
        // B, selected at row 1, is at row 2 in Zo, A, B, C.
        QTest::newRow("read again, moved") << false << 1 << QStringList{"Zo", "A", "B", "C"} << 2;
        QTest::newRow("read again, its details changed") << false << 1 << QStringList{"A", "C", "B*"} << 2;
        QTest::newRow("read again, gone: the row it was in") << false << 1 << QStringList{"A", "C", "D"} << 1;
        // C was at row 2; the new table has only A, so the last row, 0, is shown.
        QTest::newRow("read again, gone from the end: the last row") << false << 2 << QStringList{"A"} << 0;
        QTest::newRow("read again, nothing selected: the top") << false << -1 << QStringList{"Zo", "A"} << 0;
        QTest::newRow("merged, moved") << true << 1 << QStringList{"Zo", "A", "B", "C"} << 2;
        QTest::newRow("merged, its details changed") << true << 1 << QStringList{"Zo", "A", "B*"} << 2;
    }
    void selectedEntryIsFoundInTheNewTable() {
        QFETCH(bool, merge);
        QFETCH(int, selected);
        QFETCH(QStringList, theirs);
        QFETCH(int, row);
        QVERIFY(DataFile::save(filePath(), DataTable(named({"A", "B", "C"}))));
        QVERIFY(m_session->load());
        if (merge)
            run("add Al");
        // Set after any edit, so it replaces the row the edit landed on.
        m_session->setSelectedRow(selected);
        std::vector<Entry> entries;
        for (const QString& name : theirs)
            entries.push_back(name.endsWith('*') ? Entry{name.chopped(1), "changed there"}
                                                 : Entry{name, name.toLower()});
        QVERIFY(DataFile::save(filePath(), DataTable(entries)));

        // Made after the setup, so only the reload or merge is counted.
        QSignalSpy reloaded(m_session.get(), &Session::fileReloaded);
        QSignalSpy changed(m_session.get(), &Session::entriesChanged);
        if (merge) {
            const Result<SaveOutcome> refused = m_session->save();
            QVERIFY(refused && !refused->written);
            const Result<SaveOutcome> merged = m_session->mergeAndSave(refused->onDisk);
            QVERIFY2(merged && merged->written, qPrintable(merged.error()));
        } else {
            QVERIFY(m_session->load());
        }
        // A reload reports through fileReloaded and a merge through entriesChanged; exactly one
        // signal is sent in all.
        QSignalSpy& told = merge ? changed : reloaded;
        QCOMPARE(reloaded.count() + changed.count(), 1);
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.front().at(0).toInt(), row);
    }

    void mergeWritesNothingItCannotDoWhole_data() {
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("reason"); // empty: not refused, but the file changed again
        // A file cut short, a merge that would pass the entry limit, and a file written once more
        // after the refusal.
        QTest::newRow("their file ends early") << "cut"
                                               << "ends early, inside entry 2 of 2";
        QTest::newRow("the merge would not fit") << "full"
                                                 << "32,767 entries";
        QTest::newRow("changed again since the question") << "again"
                                                          << "";
    }
    void mergeWritesNothingItCannotDoWhole() {
        QFETCH(QString, theirs);
        QFETCH(QString, reason);
        QVERIFY(DataFile::save(filePath(), DataTable(named({"A", "B"}))));
        QVERIFY(m_session->load());
        run("add Al");
        // A copy of the table with its added entry, to show the merge leaves it as it was.
        const DataTable ours = table();
        if (theirs == "full") {
            // As many blank entries as the table can hold, so adding Al would not fit.
            QVERIFY(DataFile::save(filePath(), DataTable(std::vector<Entry>(DataTable::MaxEntries))));
        } else {
            QVERIFY(DataFile::save(filePath(), DataTable(named({"A", "Bo"}))));
            if (theirs == "cut")
                writeFile(fileBytes().chopped(2));
        }
        Result<SaveOutcome> saved = m_session->save();
        QVERIFY(saved && !saved->written);
        // Written after the refusal, so the state handed to mergeAndSave no longer matches the
        // file; the merge writes nothing but reports no error.
        if (theirs == "again")
            QVERIFY(DataFile::save(filePath(), DataTable(named({"A", "Cy"}))));
        // Taken after any further change, so it is the file the merge must leave alone.
        const QByteArray onDisk = fileBytes();

        saved = m_session->mergeAndSave(saved->onDisk);
        if (reason.isEmpty()) {
            QVERIFY(saved && !saved->written);
        } else {
            QVERIFY(!saved);
            QVERIFY2(saved.error().contains(filePath()) && saved.error().contains(reason), qPrintable(saved.error()));
        }
        // Nothing is written, and the session keeps its table, its changed flag and its undo step.
        QCOMPARE(fileBytes(), onDisk);
        QVERIFY(table() == ours);
        QCOMPARE(table().isDirty(), true);
        QCOMPARE(m_session->undoDescription(), QString("New"));
    }
};

// A main that runs the tests without a graphical application; the included moc file supplies the
// Q_OBJECT code for this class.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
