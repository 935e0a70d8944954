/*
 * Tests how a data file keeps the files its saves replace in a versions folder beside it, and how
 * those versions are listed, loaded, restored and pruned. It also covers how the lock and file
 * modes behave around them. Each test slot gets a fresh temporary directory from init, which
 * cleanup removes. Helpers save a table, read the kept versions newest first, and compare bytes
 * with what RecordFormat encodes for three fixed tables. Some tests call DataFile::keepVersion
 * directly with an open descriptor to leave what a save stopped after its first step would leave.
 */
#include "storage/datafile.h"
#include "storage/datafilelock.h"
#include "storage/location.h"
#include "storage/recordformat.h"
#include "storage/versions.h"
#include "tests/privatemount.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// B is A plus one entry, and C is a single entry unlike either. The tests compare versions by the
// bytes each table encodes to, not by the tables.
const DataTable A(std::vector<Entry>{{"Al", "a"}, {"Bo", "b"}});
const DataTable B(std::vector<Entry>{{"Al", "a"}, {"Bo", "b"}, {"Cy", "c"}});
const DataTable C(std::vector<Entry>{{"Bo", "b, moved"}});

// An unopenable file yields a marker instead of empty bytes, so it can never compare equal to the
// empty result of a failed encoding.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Produces the bytes a save is expected to write, using the same RecordFormat writer in memory.
// Returns empty bytes if the writer fails.
QByteArray encoded(const DataTable& table) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!RecordFormat::write(buffer, table))
        return {};
    return buffer.data();
}

// The struct is zeroed first and the return of ::stat is ignored, so a missing path reads as all
// fields zero.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// QVERIFY returns from this helper only: the failure is recorded, but the calling test goes on.
void makeFifo(const QString& path) {
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
}

// Reinterprets the parsed date and time as UTC whatever spec the parse gave. The strings here
// carry no zone, so "…T12:00:00.123" becomes 12:00:00.123 UTC.
QDateTime utc(const QString& iso) {
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

} // namespace

// Every slot works on "Vellora.dat" in its own temporary directory, and the versions folder is
// that name plus ".versions".
class TestVersions : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString dataPath() const { return m_dir->filePath("Vellora.dat"); }
    QString folder() const { return m_dir->filePath("Vellora.dat.versions"); }

    // A failed save fails the test with the save's own error text, and returns early from this
    // helper only.
    void saveOk(const DataTable& table) const {
        const Result<> s = DataFile::save(dataPath(), table);
        QVERIFY2(s, qPrintable(s.error()));
    }
    // The versions' bytes, newest first.
    QList<QByteArray> history() const {
        QList<QByteArray> out;
        const Result<std::vector<DataFile::Version>> all = DataFile::versions(dataPath());
        // On an error the failure is recorded and the loop below runs over an empty vector, so the
        // list comes back empty rather than stale.
        if (!all)
            QTest::qFail(qPrintable(all.error()), __FILE__, __LINE__);
        for (const DataFile::Version& v : all ? *all : std::vector<DataFile::Version>{})
            out << bytesOf(v.path);
        return out;
    }
    QStringList folderContents() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    // QTest runs init before each test slot and cleanup after it. Resetting the QTemporaryDir
    // deletes the directory and all it holds, so no test sees another's files.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    void everySaveKeepsTheFileItReplaces() {
        saveOk(A);
        // The first save of a new file has nothing to replace, so no versions folder appears.
        QVERIFY(!QFileInfo::exists(folder()));
        // The inode is kept to prove later that the version is this very file, linked rather than
        // copied.
        const ino_t inodeOfA = statOf(dataPath()).st_ino;

        // Each bound is widened by one millisecond so that a replacement time recorded at
        // millisecond resolution falls between them.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        saveOk(B);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        QCOMPARE(history(), QList<QByteArray>{encoded(A)});
        const Result<std::vector<DataFile::Version>> listed = DataFile::versions(dataPath());
        QVERIFY(listed);
        const DataFile::Version& v = listed->front();
        // Versions are numbered from 1 for the newest. entries and bytes describe the file as it
        // was before B replaced it.
        QCOMPARE(v.number, 1);
        QCOMPARE(v.entries, 2);
        QCOMPARE(v.bytes, encoded(A).size());
        QVERIFY2(v.replaced >= before && v.replaced <= after, qPrintable(v.replaced.toString(Qt::ISODateWithMs)));
        QCOMPARE(v.replaced.timeSpec(), Qt::UTC);
        // The name is the replacement time in UTC, with hyphens for the colons, then "Z", a
        // four-digit sequence and ".dat". So the names sort in time order.
        QCOMPARE(QFileInfo(v.path).fileName(),
                 v.replaced.toString("yyyy-MM-ddTHH-mm-ss.zzz") + QStringLiteral("Z-0001.dat"));
        // A hard link of the replaced file: the same file, no copy.
        QCOMPARE(statOf(v.path).st_ino, inodeOfA);

        // The same bytes again keep nothing.
        saveOk(B);
        QCOMPARE(history().size(), 1);

        saveOk(C);
        // Saving C kept B, and the history stays newest first, so loadVersion 1 is B and 2 is A.
        QCOMPARE(history(), (QList<QByteArray>{encoded(B), encoded(A)}));
        const Result<DataTable> newest = DataFile::loadVersion(dataPath(), 1);
        QVERIFY(newest);
        QVERIFY(*newest == B);
        const Result<DataTable> oldest = DataFile::loadVersion(dataPath(), 2);
        QVERIFY(oldest && *oldest == A);

        // Other bytes of the same length are a change all the same.
        saveOk(DataTable(std::vector<Entry>{{"Bo", "b, MOVED"}}));
        // The save of the upper-case table made a third version, because its bytes differ from C's
        // at the same length.
        QCOMPARE(history().size(), 3);
        QCOMPARE(history().front(), encoded(C));

        const Result<DataTable> none = DataFile::loadVersion(dataPath(), 4);
        QVERIFY(!none);
        // A number past the oldest version is an error that states the range the history holds.
        QCOMPARE(none.error(), "There is no version 4 of " + dataPath() + ": its history holds versions 1 to 3.");
    }

    void versionNamesSortByTimeWhateverTheClock_data() {
        QTest::addColumn<QStringList>("clock"); // the time of each save in turn
        QTest::addColumn<QStringList>("names"); // the version each keeps
        QTest::newRow("one") << QStringList{"2026-03-15T12:00:00.123"}
                             << QStringList{"2026-03-15T12-00-00.123Z-0001.dat"};
        QTest::newRow("same millisecond")
            << QStringList{"2026-03-15T12:00:00.123", "2026-03-15T12:00:00.123"}
            << QStringList{"2026-03-15T12-00-00.123Z-0001.dat", "2026-03-15T12-00-00.123Z-0002.dat"};
        // In the third row the clock goes back to 11:00, but the version is named after the newest
        // existing time, 12:00:00.123, with sequence 0002. At 12:00:00.500 the sequence starts
        // again at 0001, so name order still matches save order.
        QTest::newRow("clock set back stays after the newest")
            << QStringList{"2026-03-15T12:00:00.123", "2026-03-15T11:00:00.000", "2026-03-15T12:00:00.500"}
            << QStringList{"2026-03-15T12-00-00.123Z-0001.dat", "2026-03-15T12-00-00.123Z-0002.dat",
                           "2026-03-15T12-00-00.500Z-0001.dat"};
    }
    void versionNamesSortByTimeWhateverTheClock() {
        QFETCH(QStringList, clock);
        QFETCH(QStringList, names);
        saveOk(A);
        QStringList kept;
        for (const QString& now : clock) {
            // keepVersion gets a descriptor of the current file and the time to name the version
            // by, in place of the clock.
            const int fd = ::open(QFile::encodeName(dataPath()).constData(), O_RDONLY);
            const Result<QString> version = DataFile::keepVersion(dataPath(), fd, utc(now));
            ::close(fd);
            QVERIFY2(version, qPrintable(version.error()));
            kept << QFileInfo(*version).fileName();
            // As the save goes on to do: a new file takes the data file's name.
            const QString next = dataPath() + ".next";
            // The data file is replaced by a fresh copy, so the next round keeps a version of a
            // new file, as a real save would leave it.
            QVERIFY(QFile::copy(dataPath(), next));
            QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(dataPath()).constData()) == 0);
        }
        QCOMPARE(kept, names);
        // versions lists newest first, so the expected listing is the kept names reversed.
        QStringList newestFirst = names;
        std::reverse(newestFirst.begin(), newestFirst.end());
        QStringList listed;
        const Result<std::vector<DataFile::Version>> all = DataFile::versions(dataPath());
        QVERIFY(all);
        for (const DataFile::Version& v : *all)
            listed << QFileInfo(v.path).fileName();
        QCOMPARE(listed, newestFirst);
    }

    void failedSaveLeavesTheHistoryAlone_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        // Each row pairs a way to make the save fail with a phrase its error must contain.
        QTest::newRow("text too long to store") << "too long"
                                                << "cannot be stored";
        QTest::newRow("disk full") << "disk full"
                                   << "File too large";
        QTest::newRow("versions folder blocked") << "blocked"
                                                 << "something else of that name is in the way";
    }
    void failedSaveLeavesTheHistoryAlone() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        saveOk(A);
        // With only A saved there is no versions folder yet, so an empty plain file takes its
        // path. The other rows save B so that a versions folder with one version exists and can be
        // checked as untouched.
        if (cause == "blocked") {
            QFile blocker(folder());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            saveOk(B);
        }
        const QByteArray file = bytesOf(dataPath());
        const QStringList before = folderContents();

        // C differs from B, so this save would keep a version if it went through.
        DataTable table = C;
        // Within the limit in UTF-16 units, beyond it once each emoji is written as its reference.
        if (cause == "too long")
            table = DataTable(std::vector<Entry>{{QString::fromUcs4(U"\U0001F600").repeated(4000), ""}});
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG ("File too large")
        // instead of killing the process.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (cause == "disk full") {
            rlimit small = old;
            // 20 bytes is below the size of the encoded table, so writing the new file fails part
            // way.
            small.rlim_cur = 20;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        const Result<> s = DataFile::save(dataPath(), table);
        // The limit and the handler are put back before any check can return early and leave them
        // in place for the slots that follow.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!s);
        QVERIFY2(s.error().startsWith("Cannot write " + dataPath() + ":\n"), qPrintable(s.error()));
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        if (cause == "blocked")
            QVERIFY2(s.error().contains("Its versions folder " + folder()), qPrintable(s.error()));
        // A failed save changes neither the data file nor the versions folder, for every cause.
        QCOMPARE(bytesOf(dataPath()), file);
        QCOMPARE(folderContents(), before);
    }

    // A save killed after it made its version but before it replaced the file leaves a version that is
    // the file itself. The next save takes that version as its own instead of making another, so that
    // interruptions never push the history past its limit.
    void interruptedSaveLeavesNoExtraVersion() {
        // Saving B after A keeps one version, A's bytes.
        saveOk(A);
        saveOk(B);
        // What the killed save left: a version linked to the file it was about to replace.
        const int fd = ::open(QFile::encodeName(dataPath()).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        const Result<QString> orphan = DataFile::keepVersion(dataPath(), fd, QDateTime::currentDateTimeUtc());
        ::close(fd);
        QVERIFY2(orphan, qPrintable(orphan.error()));
        // The folder now holds A's version and the orphan, which is a link to B's file.
        QCOMPARE(folderContents().size(), 2);

        saveOk(C);
        // C's save took the orphan as its version of B, so the history is still B then A, with no
        // third file.
        QCOMPARE(history(), (QList<QByteArray>{encoded(B), encoded(A)}));
        QCOMPARE(folderContents().size(), 2);
    }

    void copiesWhereHardLinksCannotBeMade() {
        // A versions folder on a file system of its own, which no hard link reaches: a file system
        // mounted there in a mount namespace of this process alone.
        QVERIFY(QDir().mkpath(folder()));
        if (!mountPrivateTmpfs(folder()))
            QSKIP("needs a mount namespace of its own (root, or unprivileged user namespaces)");
        // The scope guard detaches the mount on every way out of the test, so cleanup can remove
        // the folder afterwards.
        const auto unmount = qScopeGuard([this] { ::umount2(QFile::encodeName(folder()).constData(), MNT_DETACH); });

        saveOk(A);
        // A copy is as private as the file it copies, whatever the umask.
        QVERIFY(::chmod(QFile::encodeName(dataPath()).constData(), 0640) == 0);
        const struct stat ofA = statOf(dataPath());
        saveOk(B);
        QCOMPARE(history(), QList<QByteArray>{encoded(A)});
        QCOMPARE(folderContents().size(), 1);
        const struct stat copy = statOf(QDir(folder()).filePath(folderContents().front()));
        // A different inode shows the version is a copy, since no link can cross to the tmpfs.
        QVERIFY(copy.st_ino != ofA.st_ino);
        QCOMPARE(copy.st_mode & 07777, 0640u);
        // The copy keeps the time its content was written.
        QCOMPARE(copy.st_mtim.tv_sec, ofA.st_mtim.tv_sec);
        QCOMPARE(copy.st_mtim.tv_nsec, ofA.st_mtim.tv_nsec);
    }

    void retention_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<int>("zoneOffsetHours");
        QTest::addColumn<QStringList>("versions"); // newest first
        QTest::addColumn<QStringList>("kept");
        // All rows but the zone ones judge ages from noon on one day. The last 24 hours reach back
        // to noon the day before, and older versions are judged by calendar day and then by month.
        const QString now = "2026-03-15T12:00:00.000";
        // The oldest is 23 h 59 min 59 s old, still within the last 24 hours, so all three stay.
        QTest::newRow("everything of the last 24 hours")
            << now << 0 << QStringList{"2026-03-15T11:59:00.000", "2026-03-15T01:00:00.000", "2026-03-14T12:00:01.000"}
            << QStringList{"2026-03-15T11:59:00.000", "2026-03-15T01:00:00.000", "2026-03-14T12:00:01.000"};
        // The day before has 11:00 and 09:00, both older than 24 hours, so only 11:00 stays. Three
        // days back only 18:00 stays. The one 30 days back is its day's only version.
        QTest::newRow("older: the newest of each day")
            << now << 0
            << QStringList{"2026-03-14T11:00:00.000", "2026-03-14T09:00:00.000", "2026-03-12T18:00:00.000",
                           "2026-03-12T08:00:00.000", "2026-02-13T13:00:00.000"}
            << QStringList{"2026-03-14T11:00:00.000", "2026-03-12T18:00:00.000", "2026-02-13T13:00:00.000"};
        // 20:00 the day before is within 24 hours and 10:00 that day is not. Being the same day,
        // only 20:00 stays.
        QTest::newRow("a day half within the last 24 hours keeps only its newest")
            << now << 0 << QStringList{"2026-03-14T20:00:00.000", "2026-03-14T10:00:00.000"}
            << QStringList{"2026-03-14T20:00:00.000"};
        // The first four are more than 31 days old, so each month keeps its newest: the 10th of
        // the one and the 31st of the other. The last is within 365 days and the only one of its
        // month.
        QTest::newRow("beyond 31 days: the newest of each month")
            << now << 0
            << QStringList{"2026-02-10T10:00:00.000", "2026-02-01T10:00:00.000", "2026-01-31T10:00:00.000",
                           "2026-01-02T10:00:00.000", "2025-06-30T10:00:00.000"}
            << QStringList{"2026-02-10T10:00:00.000", "2026-01-31T10:00:00.000", "2025-06-30T10:00:00.000"};
        // Both fall in one month; one is 23 days old and the other 38. Only the newer stays.
        QTest::newRow("a month half within 31 days is kept by its newest only")
            << now << 0 << QStringList{"2026-02-20T10:00:00.000", "2026-02-05T10:00:00.000"}
            << QStringList{"2026-02-20T10:00:00.000"};
        // The second is 366 days old and the third older still, so only the newest stays.
        QTest::newRow("nothing beyond 365 days")
            << now << 0 << QStringList{"2026-03-15T10:00:00.000", "2025-03-14T10:00:00.000", "2024-12-01T10:00:00.000"}
            << QStringList{"2026-03-15T10:00:00.000"};
        // Both are beyond 365 days, yet the newest is kept in any case.
        QTest::newRow("never the newest")
            << now << 0 << QStringList{"2020-01-01T00:00:00.000", "2019-01-01T00:00:00.000"}
            << QStringList{"2020-01-01T00:00:00.000"};
        QTest::newRow("the future counts as recent")
            << now << 0 << QStringList{"2026-03-20T10:00:00.000", "2026-03-15T10:00:00.000"}
            << QStringList{"2026-03-20T10:00:00.000", "2026-03-15T10:00:00.000"};
        // 18:30 and 19:30 UTC fall on two days five hours east of UTC.
        QTest::newRow("days are the user's days")
            << now << 5 << QStringList{"2026-03-10T19:30:00.000", "2026-03-10T18:30:00.000"}
            << QStringList{"2026-03-10T19:30:00.000", "2026-03-10T18:30:00.000"};
        // In UTC both fall on the same day, more than 24 hours ago, so only 19:30 stays.
        QTest::newRow("same two in UTC") << now << 0
                                         << QStringList{"2026-03-10T19:30:00.000", "2026-03-10T18:30:00.000"}
                                         << QStringList{"2026-03-10T19:30:00.000"};
        QStringList many;
        // 250 versions a minute apart, all within the last 24 hours, so only the count limit can
        // drop any. The newest MaxVersions - 1 remain.
        for (int i = 0; i < 250; ++i)
            many << utc(now).addSecs(-60 * i).toString("yyyy-MM-ddTHH:mm:ss.zzz");
        // One place stays free for the version the next save makes before it replaces the file.
        QTest::newRow("never more than 200 with the next save's")
            << now << 0 << many << many.mid(0, DataFile::MaxVersions - 1);
    }
    void retention() {
        QFETCH(QString, now);
        QFETCH(int, zoneOffsetHours);
        QFETCH(QStringList, versions);
        QFETCH(QStringList, kept);
        std::vector<QDateTime> times;
        for (const QString& v : versions)
            times.push_back(utc(v));
        // retainedVersions returns one flag per time, in the same newest-first order. The zone is
        // a fixed offset in seconds.
        const std::vector<bool> keep = DataFile::retainedVersions(times, utc(now), QTimeZone(zoneOffsetHours * 3600));
        QStringList got;
        for (std::size_t i = 0; i < keep.size(); ++i) {
            if (keep[i])
                got << versions[qsizetype(i)];
        }
        QCOMPARE(got, kept);
    }

    void savePrunesOnlyVersions() {
        saveOk(A);
        // The folder is made by hand so that these files are in it before B's save prunes it.
        QVERIFY(QDir().mkpath(folder()));
        // Two years old, one month back, and what no save makes: none of the last is touched.
        const QStringList planted = {"2024-01-01T00-00-00.000Z-0001.dat", "2024-01-02T00-00-00.000Z-0001.dat",
                                     QDateTime::currentDateTimeUtc().addDays(-40).toString("yyyy-MM-ddTHH-mm-ss.zzz") +
                                         "Z-0001.dat",
                                     "notes.txt", "2024-01-03T00-00-00.000Z-0001.dat.Ab12Cd"};
        for (const QString& name : planted) {
            QFile f(QDir(folder()).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        saveOk(B);
        // B's save prunes the two planted versions more than 365 days old. The 40-day-old one
        // stays as its month's newest, and the other two names are no version and stay.
        QStringList expected = planted.mid(2);
        const Result<std::vector<DataFile::Version>> listed = DataFile::versions(dataPath());
        // Two versions remain: the 40-day-old one and the one B's save kept of A, which is listed
        // first as the newest.
        QCOMPARE(listed->size(), std::size_t(2));
        expected << QFileInfo(listed->front().path).fileName();
        expected.sort();
        QCOMPARE(folderContents(), expected);
        QCOMPARE(bytesOf(listed->front().path), encoded(A));
    }

    void truncatedFileIsKeptAsItWas() {
        // B's encoding cut three bytes short.
        const QByteArray cut = encoded(B).left(encoded(B).size() - 3);
        QFile f(dataPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(cut);
        f.close();
        const Result<DataFile::LoadedFile> loaded = DataFile::loadFile(dataPath());
        QVERIFY(loaded);
        // The cut file still loads, and truncatedAt reports 2 for this cut of B's three entries.
        QCOMPARE(loaded->truncatedAt, 2);
        saveOk(loaded->table);
        // The version kept is the cut file byte for byte, not a re-encoding of the table loaded
        // from it.
        QCOMPARE(history(), QList<QByteArray>{cut});
    }

    void restoreAWholeVersion() {
        saveOk(A);
        saveOk(B);
        saveOk(C);
        {
            // restoreVersion works through a held lock, not a path. 0ms means acquire does not
            // wait.
            const Result<DataFileLock> lock = DataFileLock::acquire(dataPath(), 0ms);
            QVERIFY(lock);
            const Result<bool> restored = DataFile::restoreVersion(*lock, 2);
            QVERIFY2(restored, qPrintable(restored.error()));
            // True means the restore changed the file.
            QVERIFY(*restored);
            QCOMPARE(bytesOf(dataPath()), encoded(A));
            // What it replaced is a version itself, so the restore can be undone the same way.
            QCOMPARE(history(), (QList<QByteArray>{encoded(C), encoded(B), encoded(A)}));
            // After the restore, version 1 is C, the file the restore replaced, so restoring it
            // undoes the restore.
            QVERIFY(DataFile::restoreVersion(*lock, 1));
            QCOMPARE(bytesOf(dataPath()), encoded(C));

            // A missing version is an error and leaves the file as it was.
            const Result<bool> missing = DataFile::restoreVersion(*lock, 9);
            QVERIFY(!missing);
            QVERIFY2(missing.error().contains("no version 9"), qPrintable(missing.error()));
            QCOMPARE(bytesOf(dataPath()), encoded(C));
        }
    }

    void restoreOneEntry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result"); // the details appended, or the reason it was refused
        QTest::newRow("by name") << "Bo" << 1 << false << true << "b";
        QTest::newRow("second of a repeated name") << "Al" << 2 << false << true << "second";
        QTest::newRow("no such name") << "Zed" << 1 << false << false << "has no entry called \u201CZed\u201D";
        QTest::newRow("not that many") << "Al" << 3 << false << false << "has only 2 entries called \u201CAl\u201D";
        // MaxEntries placeholders fill the current table, so no entry can be appended.
        QTest::newRow("current table full") << "Bo" << 1 << true << false << "already holds 32,767 entries";
    }
    void restoreOneEntry() {
        QFETCH(QString, name);
        QFETCH(int, occurrence);
        QFETCH(bool, full);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        // After the next save this table is version 1, with "Al" twice to test occurrence.
        saveOk(DataTable(std::vector<Entry>{{"Al", "first"}, {"Bo", "b"}, {"Al", "second"}}));
        const std::vector<Entry> current =
            full ? std::vector<Entry>(DataTable::MaxEntries, Entry{"x", ""}) : std::vector<Entry>{{"Cy", "c"}};
        saveOk(DataTable(current));
        const QByteArray before = bytesOf(dataPath());

        const Result<DataFileLock> lock = DataFileLock::acquire(dataPath(), 0ms);
        QVERIFY(lock);
        // restoreEntry appends the given occurrence, counted from 1, of the named entry in a
        // version to the current table. It returns the new entry's position, which is 1 here after
        // the one current entry.
        const Result<qint32> at = DataFile::restoreEntry(*lock, 1, name, occurrence);
        QCOMPARE(at.ok(), ok);
        if (!ok) {
            QVERIFY2(at.error().contains(result), qPrintable(at.error()));
            QCOMPARE(bytesOf(dataPath()), before);
            return;
        }
        QCOMPARE(*at, 1);
        std::vector<Entry> expected = current;
        expected.push_back({name, result});
        QCOMPARE(DataFile::load(dataPath())->entries(), expected);
        // The restore replaced the file as a save does, keeping the previous file as the newest
        // version.
        QCOMPARE(history().front(), before);
    }

    // A link where the lock file or the versions folder belongs is never written through: the file or
    // folder it points to stays as it was.
    void linksBesideTheDataFile_data() {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<bool>("dangling");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<QString>("said"); // by the save, or by its warning
        // A linked lock file makes acquire fail, so nothing is saved. A linked versions folder
        // lets the save go through, with a warning that no version was kept.
        QTest::newRow("lock file to a file") << "Vellora.dat.lock" << false << false << "is a symbolic link";
        QTest::newRow("lock file dangling") << "Vellora.dat.lock" << true << false << "is a symbolic link";
        QTest::newRow("versions folder") << "Vellora.dat.versions" << false << true << "No version";
        QTest::newRow("versions folder dangling") << "Vellora.dat.versions" << true << true << "No version";
    }
    void linksBesideTheDataFile() {
        QFETCH(QString, linkName);
        QFETCH(bool, dangling);
        QFETCH(bool, saves);
        QFETCH(QString, said);
        saveOk(A);
        // Which kind of link a row makes is told by the name's ending alone.
        const bool folderLink = linkName.endsWith("versions");
        const QString target = m_dir->filePath(folderLink ? "elsewhere" : "precious.txt");
        // In a dangling row the target is never created, so the link points nowhere.
        if (!dangling && folderLink)
            QVERIFY(QDir().mkpath(target));
        if (!dangling && !folderLink) {
            QFile precious(target);
            QVERIFY(precious.open(QIODevice::WriteOnly));
            precious.write("keep me\n");
        }
        QVERIFY(QFile::link(target, m_dir->filePath(linkName)));

        QString warning;
        const Result<DataFileLock> lock = DataFileLock::acquire(dataPath(), 0ms);
        // The save runs only with the lock held. Otherwise the lock's error stands as the save's
        // result.
        const Result<> saved = lock ? DataFile::save(dataPath(), B, &warning) : fail(lock.error());
        QCOMPARE(saved.ok(), saves);
        // On success the warning is checked and on failure the error, and either must name the
        // link's path.
        const QString message = saved ? warning : saved.error();
        QVERIFY2(message.contains(said) && message.contains(m_dir->filePath(linkName)), qPrintable(message));
        QCOMPARE(bytesOf(dataPath()), encoded(saves ? B : A));
        // Whatever the row, the link's target is left as it was: absent, an empty folder, or the
        // file with its text.
        if (dangling)
            QVERIFY(!QFileInfo::exists(target));
        else if (folderLink)
            QVERIFY(QDir(target).isEmpty());
        else
            QCOMPARE(bytesOf(target), QByteArray("keep me\n"));
        QVERIFY(QFileInfo(m_dir->filePath(linkName)).isSymLink());
        if (folderLink) {
            const Result<std::vector<DataFile::Version>> listed = DataFile::versions(dataPath());
            // Listing versions through a linked folder is refused with an error rather than
            // followed.
            QVERIFY(!listed);
            QVERIFY2(listed.error().contains("symbolic link"), qPrintable(listed.error()));
        }
    }

    // Something named like a version that is none is skipped with the reason, never opened (a named
    // pipe would hold the reader up), and the versions around it keep working.
    void oddEntriesInTheVersionsFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder"
                                << "It is a directory, not a file.";
        QTest::newRow("named pipe") << "fifo"
                                    << "It is a named pipe (FIFO), not a file.";
        QTest::newRow("symbolic link") << "link"
                                       << "It is a symbolic link, which is not followed here.";
    }
    void oddEntriesInTheVersionsFolder() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        saveOk(A);
        saveOk(B);
        saveOk(C);
        // Newer than both real versions, so that it stands first.
        const QString odd = QDir(folder()).filePath("2999-01-01T00-00-00.000Z-0001.dat");
        if (kind == "folder")
            QVERIFY(QDir().mkpath(odd));
        else if (kind == "fifo")
            makeFifo(odd);
        else
            QVERIFY(QFile::link(dataPath(), odd));

        const Result<std::vector<DataFile::Version>> listed = DataFile::versions(dataPath());
        QVERIFY2(listed, qPrintable(listed.error()));
        // The listing holds the skipped entry and the two real versions.
        QCOMPARE(listed->size(), 3u);
        // The skipped entry gets number 0, and the real versions keep 1 and 2 as if it were
        // absent. The range in the error below ignores it too.
        QCOMPARE((*listed)[0].number, 0);
        QCOMPARE((*listed)[0].skipped, reason);
        QCOMPARE((*listed)[1].number, 1);
        QCOMPARE((*listed)[2].number, 2);
        QVERIFY(*DataFile::loadVersion(dataPath(), 1) == B);
        QVERIFY(*DataFile::loadVersion(dataPath(), 2) == A);
        const Result<DataTable> none = DataFile::loadVersion(dataPath(), 3);
        QVERIFY2(!none && none.error().contains("versions 1 to 2"), qPrintable(none.error()));
        // Pruning leaves what is no version alone.
        saveOk(A);
        // isSymLink covers the link row even if its target were gone, since exists follows links.
        QVERIFY(QFileInfo::exists(odd) || QFileInfo(odd).isSymLink());
    }

    void versionThatEndsEarlyIsMarked() {
        saveOk(B);
        saveOk(C);
        const Result<std::vector<DataFile::Version>> whole = DataFile::versions(dataPath());
        QVERIFY(whole);
        // -1 marks a version read to its end.
        QCOMPARE(whole->front().truncatedAt, -1);
        // Cutting three bytes off the newest version, which holds B, in place.
        QVERIFY(::truncate(QFile::encodeName(whole->front().path).constData(), encoded(B).size() - 3) == 0);
        // version re-reads a single version by number, and now reports 3 entries with truncatedAt
        // 2.
        const Result<DataFile::Version> cut = DataFile::version(dataPath(), 1);
        QVERIFY(cut);
        QCOMPARE(cut->entries, 3);
        QCOMPARE(cut->truncatedAt, 2);
    }

    void restoringWhatTheFileHoldsChangesNothing() {
        saveOk(A);
        saveOk(B);
        // What a save killed after keeping its version leaves: a newest version that is the file.
        const int fd = ::open(QFile::encodeName(dataPath()).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QVERIFY(DataFile::keepVersion(dataPath(), fd, QDateTime::currentDateTimeUtc()));
        ::close(fd);
        const QList<QByteArray> before = history();
        const Result<DataFileLock> lock = DataFileLock::acquire(dataPath(), 0ms);
        QVERIFY(lock);
        const Result<bool> restored = DataFile::restoreVersion(*lock, 1);
        QVERIFY2(restored, qPrintable(restored.error()));
        // False means nothing was done: version 1 already holds the file's bytes, so the file
        // stays and no version is added.
        QVERIFY(!*restored);
        QCOMPARE(bytesOf(dataPath()), encoded(B));
        QCOMPARE(history(), before);
    }

    // A directory of people is its owner's alone, whatever the umask says.
    void newFilesArePrivate() {
        // Under umask 022 a plain create would give 0644, so 0600 here shows the mode is set by
        // the code, not left to the umask.
        const mode_t umaskWas = ::umask(022);
        const auto restoreUmask = qScopeGuard([umaskWas] { ::umask(umaskWas); });
        QVERIFY(DataFile::createIfMissing(dataPath()));
        QCOMPARE(statOf(dataPath()).st_mode & 07777, 0600u);
        QVERIFY(QFile::remove(dataPath()));
        saveOk(A);
        QCOMPARE(statOf(dataPath()).st_mode & 07777, 0600u);
        { QVERIFY(DataFileLock::acquire(dataPath(), 0ms)); }
        QCOMPARE(statOf(DataFileLock::lockFilePath(dataPath())).st_mode & 07777, 0600u);
        saveOk(B);
        // The versions folder, made by B's save, is 0700, and each version in it is 0600.
        QCOMPARE(statOf(folder()).st_mode & 07777, 0700u);
        QCOMPARE(statOf(DataFile::versions(dataPath())->front().path).st_mode & 07777, 0600u);
        // A file the user made readable to others stays as the user made it.
        QVERIFY(::chmod(QFile::encodeName(dataPath()).constData(), 0644) == 0);
        saveOk(C);
        QCOMPARE(statOf(dataPath()).st_mode & 07777, 0644u);
    }

    void lockExcludesEveryOtherHolder() {
        const QString lockFile = DataFileLock::lockFilePath(dataPath());
        {
            const Result<DataFileLock> first = DataFileLock::acquire(dataPath(), 0ms);
            QVERIFY2(first, qPrintable(first.error()));
            QCOMPARE(QFileInfo(lockFile).fileName(), QString("Vellora.dat.lock"));
            // Inside one process a second acquire fails even after waiting 50 ms. Its error names
            // this program, its pid and the lock file.
            const Result<DataFileLock> second = DataFileLock::acquire(dataPath(), 50ms);
            QVERIFY(!second);
            QCOMPARE(second.error(), QString("Cannot write %1:\n%2 (process %3) is writing it (it holds %4). Try "
                                             "again in a moment.")
                                         .arg(dataPath(), QCoreApplication::applicationName())
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(lockFile));
        }
        // With the first lock gone out of scope the lock is free again.
        QVERIFY(DataFileLock::acquire(dataPath(), 0ms));

        // Another process, and the lock goes with it when it is killed.
        const QString flock = QStandardPaths::findExecutable("flock");
        if (flock.isEmpty())
            QSKIP("needs flock(1) to hold the lock from another process");
        // The shell takes the lock and becomes the sleep, so that the process killed is the holder.
        QProcess holder;
        // The lock file's path is passed as $0. The shell opens it on descriptor 9, flock locks
        // that descriptor, and sleep inherits it and keeps it open.
        holder.start("/bin/sh", {"-c", "exec 9>\"$0\" && flock 9 && exec sleep 60", lockFile});
        QVERIFY(holder.waitForStarted());
        // QTRY_VERIFY retries until the child holds the lock, since it starts without waiting for
        // it.
        QTRY_VERIFY(!DataFileLock::acquire(dataPath(), 0ms));
        const Result<DataFileLock> blocked = DataFileLock::acquire(dataPath(), 50ms);
        // A holder in another process gets a different message from one in this process.
        QVERIFY2(blocked.error().contains("Another program is writing it"), qPrintable(blocked.error()));
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished());
        // The killed process's descriptor closes and releases its lock. The one-second wait covers
        // the time until that happens.
        QVERIFY(DataFileLock::acquire(dataPath(), 1s));
    }
};

// Runs every private slot under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestVersions)
#include "tst_versions.moc"
