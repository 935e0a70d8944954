/*
 * Checks the sync state file that saveState writes beside a data file and loadState reads back,
 * together with markSynced, which moves only the last-sync time, and statePath, which follows a
 * linked data file to its target. init gives each test a fresh temporary directory holding the
 * data file and its state under the same name plus ".sync". A state with awkward values in every
 * field must come back whole, small or over 5 MiB, while damaged files, links and folders in the
 * state's place, an unwritable folder and a full disk must give errors with a fixed prefix and
 * leave the old state and no stray files. The unwritable-folder test saves without privileges, and
 * the full-disk test mounts a small tmpfs, skipping when it cannot.
 */
#include "storage/datafile.h"
#include "sync/syncstate.h"
#include "tests/privatemount.h"
#include "tests/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace carddav;
using namespace Qt::StringLiterals;

namespace {

// A state with something awkward in every field: texts beyond Windows-1252 and a lone surrogate (the
// data file keeps one), a card's bytes that are no text, an ETag with quotes and a byte above 0x7F,
// an inode beyond 2^63.
SyncState awkwardState() {
    SyncState state;
    state.server = QUrl("https://dav.example.org/dav/");
    state.addressBook = QUrl("https://dav.example.org/dav/ann%20b/contacts/");
    state.user = u"ann-bérénice"_s;
    state.pin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    state.caFile = u"/home/ann/my CA.pem"_s;
    state.syncToken = "http://radicale.org/ns/sync/1a2b";
    state.lastSync = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 1, 234), Qt::UTC);
    state.fileSize = 123456;
    state.fileModifiedMs = 1796000000123;
    // The ull suffix keeps the literal unsigned; the value is out of range for a signed 64-bit
    // integer.
    state.fileInode = 18446744073709551557ull;
    QString lone = u"Zoë "_s;
    // QChar(0xD800) is a high surrogate with no low one after it, so the name is not valid UTF-16
    // and has to survive as raw code units.
    lone += QChar(0xD800);
    // The explicit lengths keep bytes a C string would lose: the serverCard literal holds a NUL
    // after PHOTO:, which would otherwise end it there.
    state.cards.push_back({"/dav/ann/contacts/1.vcf",
                           QByteArray("\"abc\xff\"", 6),
                           "urn:uuid:1",
                           QByteArray("BEGIN:VCARD\r\nPHOTO:\0\x01\xfe\r\nEND:VCARD\r\n", 36),
                           {u"Łukasz 😀"_s, u"\r\nHome Phone: 555-0100\r\n\r\nNote: 東京\r\n"_s}});
    // The second card covers the empties: a weak ETag, an empty UID, no server bytes and an empty
    // Display.
    state.cards.push_back({"/dav/ann/contacts/2.vcf", "W/\"2\"", "", "", {lone, ""}});
    state.serverOnly.push_back({"/dav/ann/contacts/3.vcf", u"Its note is longer than an entry can hold."_s});
    return state;
}

// What saveState() says without the superuser's privileges.
QString unprivilegedSaveError(const QString& dataPath, const SyncState& state) {
    return unprivilegedError([&] { return saveState(dataPath, state); });
}

// Returns only the permission bits, or 0 when stat fails, so a missing file never compares equal
// to 0600.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777u : 0u;
}

} // namespace

class TestSyncState : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The state file sits beside the data file under the data file's name plus ".sync".
    QString dataPath() const { return m_dir->filePath("Vellora.dat"); }
    QString stateFile() const { return m_dir->filePath("Vellora.dat.sync"); }

    // Compares every field one by one, cards and server-only entries in order, so a failure names
    // the field that differs; a failed QCOMPARE returns only from this helper, having already
    // marked the test failed.
    static void compareStates(const SyncState& got, const SyncState& want) {
        QCOMPARE(got.server, want.server);
        QCOMPARE(got.addressBook, want.addressBook);
        QCOMPARE(got.user, want.user);
        QCOMPARE(got.pin, want.pin);
        QCOMPARE(got.caFile, want.caFile);
        QCOMPARE(got.syncToken, want.syncToken);
        QCOMPARE(got.lastSync, want.lastSync);
        QCOMPARE(got.fileSize, want.fileSize);
        QCOMPARE(got.fileModifiedMs, want.fileModifiedMs);
        QCOMPARE(got.fileInode, want.fileInode);
        QCOMPARE(got.cards.size(), want.cards.size());
        for (std::size_t i = 0; i < want.cards.size(); ++i) {
            QCOMPARE(got.cards[i].href, want.cards[i].href);
            QCOMPARE(got.cards[i].etag, want.cards[i].etag);
            QCOMPARE(got.cards[i].uid, want.cards[i].uid);
            QCOMPARE(got.cards[i].serverCard, want.cards[i].serverCard);
            QCOMPARE(got.cards[i].entry.Name, want.cards[i].entry.Name);
            QCOMPARE(got.cards[i].entry.Display, want.cards[i].entry.Display);
        }
        QCOMPARE(got.serverOnly.size(), want.serverOnly.size());
        for (std::size_t i = 0; i < want.serverOnly.size(); ++i) {
            QCOMPARE(got.serverOnly[i].href, want.serverOnly[i].href);
            QCOMPARE(got.serverOnly[i].reason, want.serverOnly[i].reason);
        }
    }

private slots:
    // Runs before each test; replacing m_dir removes the previous test's directory, so no files
    // carry over.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void roundTripKeepsEveryField() {
        // With no state file yet, loadState succeeds with an empty state: no server, no last sync,
        // no cards.
        const Result<SyncState> none = loadState(dataPath());
        QVERIFY2(none, qPrintable(none.error()));
        QVERIFY(none->server.isEmpty());
        QVERIFY(!none->lastSync.isValid());
        QVERIFY(none->cards.empty());

        const SyncState state = awkwardState();
        const Result<> saved = saveState(dataPath(), state);
        QVERIFY2(saved, qPrintable(saved.error()));
        // A fresh save leaves the file readable and writable by its owner alone.
        QCOMPARE(modeOf(stateFile()), 0600u);
        const Result<SyncState> loaded = loadState(dataPath());
        QVERIFY2(loaded, qPrintable(loaded.error()));
        compareStates(*loaded, state);

        // Saved again over a file another program had opened up: private again.
        QVERIFY(QFile::setPermissions(stateFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // Saving an empty state must replace the awkward one entirely, field by field.
        QVERIFY(saveState(dataPath(), SyncState()));
        QCOMPARE(modeOf(stateFile()), 0600u);
        const Result<SyncState> back = loadState(dataPath());
        QVERIFY2(back, qPrintable(back.error()));
        compareStates(*back, SyncState());
    }

    // A full address book's state is read and written a piece at a time: texts and cards that cross
    // from one piece to the next, and a card larger than a piece, come back whole.
    void largeStateRoundTrips() {
        SyncState state = awkwardState();
        // 3000 cards with 500 to 596 filler bytes each (500 + i % 97), so card boundaries fall at
        // many different offsets within the pieces.
        for (int i = 0; i < 3000; ++i) {
            const QString name = u"Person %1 Łukasz"_s.arg(i);
            state.cards.push_back(
                {u"/dav/ann/contacts/%1.vcf"_s.arg(i),
                 "\"" + QByteArray::number(i) + "\"",
                 u"urn:uuid:%1"_s.arg(i),
                 "BEGIN:VCARD\r\nFN:" + name.toUtf8() + "\r\n" + QByteArray(500 + i % 97, 'x') + "\r\nEND:VCARD\r\n",
                 {name, u"\r\nHome Phone: 555-%1\r\n"_s.arg(i)}});
            // Card 1500 gains over 3 MiB of 0xFE bytes, which are no UTF-8, making it larger than
            // a piece.
            if (i == 1500)
                state.cards.back().serverCard += QByteArray(3 * 1024 * 1024 + 7, '\xfe');
        }
        QVERIFY(saveState(dataPath(), state));
        // Over 5 MiB on disk makes sure the state spans more than one piece.
        QVERIFY(QFileInfo(stateFile()).size() > 5 * 1024 * 1024);
        const Result<SyncState> back = loadState(dataPath());
        QVERIFY2(back, qPrintable(back.error()));
        compareStates(*back, state);
    }

    // A sync with nothing to do moves the time of the last sync on without rewriting the cards; a
    // save sets it back to what it holds; a state never synced stays so, whatever touched its file.
    void markedSyncMovesOnlyTheTime() {
        const SyncState state = awkwardState();
        QVERIFY(saveState(dataPath(), state));
        // Reads the state file's raw bytes, or an empty array if it cannot be opened.
        const auto bytes = [this] {
            QFile file(stateFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray saved = bytes();
        const QDateTime later = state.lastSync.addSecs(3600).addMSecs(5);
        const Result<> marked = markSynced(dataPath(), later);
        QVERIFY2(marked, qPrintable(marked.error()));
        // The file's bytes are unchanged while loadState reports the later time, so markSynced
        // records the time somewhere other than the file's contents.
        QCOMPARE(bytes(), saved);
        Result<SyncState> back = loadState(dataPath());
        QVERIFY2(back, qPrintable(back.error()));
        QCOMPARE(back->lastSync, later);

        // A full save afterwards writes state.lastSync again, replacing the marked time.
        QVERIFY(saveState(dataPath(), state));
        back = loadState(dataPath());
        QVERIFY2(back, qPrintable(back.error()));
        compareStates(*back, state);

        // account has never synced, so its lastSync is invalid; markSynced must leave it invalid
        // rather than give it a time.
        SyncState account;
        account.server = state.server;
        account.user = state.user;
        QVERIFY(saveState(dataPath(), account));
        QVERIFY(markSynced(dataPath(), later));
        back = loadState(dataPath());
        QVERIFY2(back, qPrintable(back.error()));
        QVERIFY(!back->lastSync.isValid());
    }

    void unreadableStateIsRefused_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cut short in a card") << "truncate"
                                             << "it is cut short";
        QTest::newRow("cut short before its end mark") << "no end"
                                                       << "it is cut short";
        QTest::newRow("empty") << "empty"
                               << "it is not a sync state";
        QTest::newRow("a vCard") << "garbage"
                                 << "it is not a sync state";
        QTest::newRow("an earlier form of the state") << "json"
                                                      << "it was written by an earlier test version of vellora-cli";
        QTest::newRow("someone else's JSON") << "foreign json"
                                             << "it is not a sync state";
        QTest::newRow("a newer format") << "newer"
                                        << "a newer vellora-cli wrote it (format 3). Update vellora-cli";
        QTest::newRow("an unknown format") << "format 0"
                                           << "its format version is unknown";
        // A length that claims more than the file holds: refused without reaching for the memory.
        QTest::newRow("a card's length beyond the file") << "long href"
                                                         << "it is cut short";
        QTest::newRow("a text of an odd number of bytes") << "odd href"
                                                          << "it is damaged: a text of it is no UTF-16";
        QTest::newRow("bytes after its end") << "appended"
                                             << "it is damaged: its cards do not end where the file does";
        QTest::newRow("a folder in its place") << "folder"
                                               << "It is a directory, not a file.";
        QTest::newRow("a symbolic link in its place") << "link"
                                                      << "It is a symbolic link";
    }
    void unreadableStateIsRefused() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        // Each damage starts from a real save of the awkward state.
        QVERIFY(saveState(dataPath(), awkwardState()));
        QFile file(stateFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // The header line that opens every state file.
        const QByteArray name = "vellora sync state\n";
        QVERIFY(bytes.startsWith(name));
        // Where the first card's href is: its length (in bytes of UTF-16) comes just before it.
        const QString href = u"/dav/ann/contacts/1.vcf"_s;
        // Searches for the href as Qt holds it in memory, UTF-16 code units in host byte order;
        // the four bytes before it are its length.
        const qsizetype hrefAt =
            bytes.indexOf(QByteArray(reinterpret_cast<const char*>(href.utf16()), href.size() * 2));
        QVERIFY(hrefAt > 0);
        // truncate cuts 40 bytes into the first card's href, no end drops the last four bytes,
        // newer and format 0 overwrite the byte just after the header line, which the messages
        // treat as the format version, long href overwrites the href's length with a value beyond
        // the file, and odd href sets the lowest bit of the first length byte so the length is
        // odd.
        if (damage == "truncate")
            bytes.truncate(hrefAt + 40);
        else if (damage == "no end")
            bytes.chop(4);
        else if (damage == "empty")
            bytes.clear();
        else if (damage == "garbage")
            bytes = "BEGIN:VCARD\r\n";
        else if (damage == "json")
            bytes = R"({"format": "vellora sync state", "version": 1})";
        else if (damage == "foreign json")
            bytes = R"({"format": "something else", "version": 1})";
        else if (damage == "newer")
            bytes[name.size()] = 3;
        else if (damage == "format 0")
            bytes[name.size()] = 0;
        else if (damage == "long href")
            bytes.replace(hrefAt - 4, 4, QByteArray("\xf0\xff\xff\x7f", 4));
        else if (damage == "odd href")
            bytes[hrefAt - 4] = char(bytes[hrefAt - 4] | 1);
        else if (damage == "appended")
            bytes += "more";
        // The folder and link rows replace the file itself; the link points at a name that does
        // not exist.
        if (damage == "folder" || damage == "link") {
            QVERIFY(QFile::remove(stateFile()));
            if (damage == "folder")
                QVERIFY(QDir(m_dir->path()).mkdir("Vellora.dat.sync"));
            else
                QVERIFY(QFile::link(m_dir->filePath("elsewhere.json"), stateFile()));
        } else {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
            file.close();
        }

        const Result<SyncState> loaded = loadState(dataPath());
        QVERIFY(!loaded);
        const QString error = loaded.error();
        // Every refusal starts with the same prefix naming the state file, carries the row's
        // reason after it, and holds no newline.
        QVERIFY2(error.startsWith("Cannot read the sync state " + stateFile() + ": "), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(!error.contains(u'\n'), qPrintable(error));
    }

    // The state goes where the lock and the versions go: beside the file a link ends at, so that
    // every link to one data file shares one state.
    void linkedDataFileKeepsItsStateBesideTheTarget() {
        QVERIFY(QDir(m_dir->path()).mkpath("real"));
        QVERIFY(QDir(m_dir->path()).mkpath("elsewhere"));
        const QString target = m_dir->filePath("real/Vellora.dat");
        const QString link = m_dir->filePath("elsewhere/Vellora.dat");
        QVERIFY(DataFile::save(target, DataTable()));
        // A relative target, resolved from the link's own folder.
        QVERIFY(QFile::link("../real/Vellora.dat", link));

        // statePath follows the link, so the state belongs beside real/Vellora.dat.
        QCOMPARE(statePath(link), target + ".sync");
        const SyncState state = awkwardState();
        QVERIFY(saveState(link, state));
        QVERIFY(QFileInfo::exists(target + ".sync"));
        // Nothing is written beside the link itself.
        QVERIFY(!QFileInfo::exists(link + ".sync"));
        // Reading through the target's own path finds the state saved through the link.
        const Result<SyncState> back = loadState(target);
        QVERIFY2(back, qPrintable(back.error()));
        compareStates(*back, state);
    }

    // A link where the state belongs points at somebody else's file, which a save must not replace.
    void linkInPlaceOfTheStateIsNeverWrittenThrough() {
        const QString other = m_dir->filePath("notes.txt");
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("mine\n"), 5);
        file.close();
        // The state's name now holds a link to an unrelated file.
        QVERIFY(QFile::link(other, stateFile()));
        const Result<> saved = saveState(dataPath(), awkwardState());
        // The save is refused rather than writing through the link.
        QVERIFY(!saved);
        QVERIFY2(saved.error().startsWith("Cannot write the sync state " + stateFile() + ": It is a symbolic link"),
                 qPrintable(saved.error()));
        // The linked file still holds exactly what was written to it.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine\n"));
    }

    void failedWriteLeavesTheOldState() {
        const SyncState old = awkwardState();
        QVERIFY(saveState(dataPath(), old));
        // Readable to the unprivileged writer, but not its folder's to change.
        QVERIFY(QFile::setPermissions(stateFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // The folder loses every write bit, so nothing can be created, renamed or removed in it.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        // Runs the save without the superuser's privileges, since the superuser would pass the
        // folder's permission check.
        const QString error = unprivilegedSaveError(dataPath(), SyncState());
        // Write permission comes back before any check, so QTemporaryDir can still remove the
        // folder if a check fails.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(error.startsWith("Cannot write the sync state " + stateFile() + ": "), qPrintable(error));
        QVERIFY2(error.contains("Its folder " + m_dir->path() + " cannot be written"), qPrintable(error));
        const Result<SyncState> back = loadState(dataPath());
        QVERIFY2(back, qPrintable(back.error()));
        compareStates(*back, old);
        // Only the state file remains: the failed save left no temporary file behind.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Vellora.dat.sync"});
    }

    // A disk that fills while the state is written: the message gives the system's reason, the old
    // state stays, and no temporary file is left behind.
    void fullDiskIsNamed() {
        const QString folder = m_dir->filePath("small");
        QVERIFY(QDir().mkpath(folder));
        // A 256 KiB tmpfs private to this process, so the disk can fill without touching the real
        // one; skipped where no mount namespace can be had.
        if (!mountPrivateTmpfs(folder, "256k"))
            QSKIP("needs a mount namespace of its own (root, or unprivileged user namespaces)");
        // Detaches the mount when the test ends, pass or fail, so the folder can be removed.
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
        const QString data = folder + "/Vellora.dat";
        const SyncState old = awkwardState();
        // The awkward state fits in 256 KiB; the next one, with a 1 MiB card, cannot.
        QVERIFY(saveState(data, old));
        SyncState large = awkwardState();
        large.cards.front().serverCard = QByteArray(1024 * 1024, 'x');
        const Result<> saved = saveState(data, large);
        QVERIFY(!saved);
        // The message carries the system's reason for the failed write, not a generic one.
        QVERIFY2(saved.error().contains("No space left on device"), qPrintable(saved.error()));
        QVERIFY2(!saved.error().contains("Unknown error"), qPrintable(saved.error()));
        const Result<SyncState> back = loadState(data);
        QVERIFY2(back, qPrintable(back.error()));
        compareStates(*back, old);
        // Only the state file remains after the failed save.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Vellora.dat.sync"});
    }
};

QTEST_GUILESS_MAIN(TestSyncState)
#include "tst_syncstate.moc"
