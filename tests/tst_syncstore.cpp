// The sync state: an SQLite database beside the data file, private, never opened through a link, each
// change in a transaction of its own; and the state an earlier version kept, carried over once.

#include "storage/datafile.h"
#include "sync/davhref.h"
#include "sync/syncstore.h"
#include "tests/privatemount.h"
#include "tests/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace carddav;
using namespace Qt::StringLiterals;

namespace {

// Every field holds something a careless store could mangle: a percent-escaped space in the
// address book URL, a non-ASCII user name and a file path with a space in it.
SyncAccount awkwardAccount() {
    return {QUrl("https://dav.example.org/dav/"), QUrl("https://dav.example.org/dav/ann%20b/contacts/"),
            u"ann-bérénice"_s, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            u"/home/ann/my CA.pem"_s};
}

// Cards with something awkward in every field: texts beyond Windows-1252 and a lone surrogate (the
// data file keeps one), a card's bytes that are no text, an ETag with a byte above 0x7F, no UID, an
// empty text beside a null one, an href that is not UTF-8.
std::vector<PullRecord::Row> awkwardCards() {
    // Both rows take their keys from this address book and their own href through hrefKey.
    const QUrl book = awkwardAccount().addressBook;
    QString lone = u"Zoë "_s;
    // A lone high surrogate is not valid UTF-16 on its own, so a conversion to UTF-8 and back
    // would lose or replace it.
    lone += QChar(0xD800);
    // Builds one Row: the card's place (key, href, ETag), its UID and entry, then the server's
    // bytes of the card.
    const auto row = [&](const QString& href, const QByteArray& etag, const QString& uid, const QByteArray& bytes,
                         const Entry& entry) {
        return PullRecord::Row{{{hrefKey(book, href), href, etag}, uid, entry}, bytes};
    };
    // The card's length is given because an array built from a bare char pointer would stop at the
    // embedded NUL. The second row's href is percent-escaped but not UTF-8, its UID is null, its
    // bytes are empty and its Display is empty but not null.
    return {row(u"/dav/ann%20b/contacts/1.vcf"_s, QByteArray("\"abc\xff\"", 6), u"urn:uuid:1"_s,
                QByteArray("BEGIN:VCARD\r\nPHOTO:\0\x01\xfe\r\nEND:VCARD\r\n", 36),
                {u"Łukasz 😀"_s, u"\r\nHome Phone: 555-0100\r\n\r\nNote: 東京\r\n"_s}),
            row(u"/dav/ann%20b/contacts/%E9t%E9.vcf"_s, "W/\"2\"", QString(), QByteArray(""), {lone, u""_s})};
}

// Returns an empty array when the path cannot be opened, so a missing file, a folder or a dangling
// link all read as empty.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    // Keeps only the permission bits, so 0600 matches whatever the file type bits are; a failed
    // stat gives 0, which never equals 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777u : 0u;
}

} // namespace

class TestSyncStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Both paths sit in the per-test temporary folder; the state path is the data path with
    // ".sync" appended, as statePath gives for a data file that is not a link.
    QString dataPath() const { return m_dir->filePath("Vellora.dat"); }
    QString stateFile() const { return m_dir->filePath("Vellora.dat.sync"); }

    // Cards are matched by position, in the order store.cards() returns them; each card's server
    // bytes are then fetched by its key.
    static void compareCards(const SyncStore& store, const std::vector<PullRecord::Row>& want) {
        const Result<std::vector<SyncedCard>> cards = store.cards();
        QVERIFY2(cards, qPrintable(cards.error()));
        QCOMPARE(cards->size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            const SyncedCard& got = (*cards)[i];
            QCOMPARE(got.place.key, want[i].card.place.key);
            QCOMPARE(got.place.href, want[i].card.place.href);
            QCOMPARE(got.place.etag, want[i].card.place.etag);
            QCOMPARE(got.uid, want[i].card.uid);
            QCOMPARE(got.entry.Name, want[i].card.entry.Name);
            QCOMPARE(got.entry.Display, want[i].card.entry.Display);
            // QString treats a null and an empty string as equal, so null-ness is checked on its
            // own; otherwise the second row's empty Display could come back null unnoticed.
            QCOMPARE(got.entry.Display.isNull(), want[i].card.entry.Display.isNull());
            const Result<QByteArray> bytes = store.serverCard(got.place.key);
            QVERIFY2(bytes, qPrintable(bytes.error()));
            QCOMPARE(*bytes, want[i].serverCard);
        }
    }

private slots:
    // Each test function gets a fresh temporary folder; replacing the pointer deletes the previous
    // folder, so no test sees another's state file.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Everything written comes back exactly, from a new opening; each change stands on its own.
    void roundTripKeepsEveryField() {
        {
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadWrite);
            QVERIFY2(store, qPrintable(store.error()));
            // A store opened where no state file exists yet starts empty: no server, no last sync
            // and no cards.
            QVERIFY(store->account().server.isEmpty());
            QVERIFY(!store->lastSync().isValid());
            QCOMPARE(*store->cardCount(), 0);
            QVERIFY(store->setAccount(awkwardAccount()));
            PullRecord pull;
            pull.written = awkwardCards();
            pull.aside = {{u"/dav/ann%20b/contacts/3.vcf"_s, u"Its note is longer than an entry can hold."_s}};
            pull.syncToken = u"http://radicale.org/ns/sync/1a2b"_s;
            // The last value is above 2^63 − 1, the largest signed 64-bit integer, so reading it
            // back shows whether its top bit survives.
            pull.file = FileIdentity{123456, 1796000000123, 18446744073709551557ull};
            pull.time = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 1, 234), Qt::UTC);
            const Result<> recorded = store->recordPull(pull);
            QVERIFY2(recorded, qPrintable(recorded.error()));
        }
        // The mode is checked only after the store's scope has closed it, on the file it left
        // behind.
        QCOMPARE(modeOf(stateFile()), 0600u);
        {
            // The store is opened read-only, so everything compared below comes from the file and
            // not from the writer's memory.
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadOnly);
            QVERIFY2(store, qPrintable(store.error()));
            QCOMPARE(store->account(), awkwardAccount());
            QCOMPARE(store->syncToken(), u"http://radicale.org/ns/sync/1a2b"_s);
            QCOMPARE(store->lastSync(), QDateTime(QDate(2026, 12, 13), QTime(12, 0, 1, 234), Qt::UTC));
            QCOMPARE(store->file(), (FileIdentity{123456, 1796000000123, 18446744073709551557ull}));
            compareCards(*store, awkwardCards());
            QCOMPARE(*store->aside(), (std::vector<AsideCard>{{u"/dav/ann%20b/contacts/3.vcf"_s,
                                                               u"Its note is longer than an entry can hold."_s}}));
        }
        // A card written, one deleted, the token moved on: each kept at once.
        std::vector<PullRecord::Row> cards = awkwardCards();
        {
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadWrite);
            QVERIFY2(store, qPrintable(store.error()));
            // Each of the four calls below is a change of its own, with no pull record tying them
            // together, and the reopened store must show all of them.
            cards[0].card.place.etag = "\"new\"";
            cards[0].card.entry.Name = u"Lukas"_s;
            cards[0].serverCard = "BEGIN:VCARD\r\nFN:Lukas\r\nEND:VCARD\r\n";
            QVERIFY(store->recordWritten(cards[0]));
            QVERIFY(store->recordDeleted(cards[1].card.place.key));
            QVERIFY(store->recordToken(u"t2"_s));
            QVERIFY(store->markSynced(QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC)));
        }
        // The second card was deleted above, so only the rewritten first card is expected.
        cards.pop_back();
        Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadOnly);
        QVERIFY2(store, qPrintable(store.error()));
        compareCards(*store, cards);
        QCOMPARE(store->syncToken(), u"t2"_s);
        QCOMPARE(store->lastSync(), QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC));
        QCOMPARE(store->file().inode, 18446744073709551557ull);
        // A known key gives its place with the new ETag; an unknown key gives an empty optional,
        // not an error.
        const Result<std::optional<KnownCard>> place = store->place(cards[0].card.place.key);
        QVERIFY(place && *place);
        QCOMPARE((*place)->etag, QByteArray("\"new\""));
        QVERIFY(*store->place(u"/nowhere.vcf"_s) == std::nullopt);
    }

    // A status or a dry run of a data file never synced makes no state; one that was is left as it is.
    void readOnlyWritesNothing() {
        {
            // With no state file and read-only access, the open still succeeds, and setAccount
            // changes only what this object holds.
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadOnly);
            QVERIFY2(store, qPrintable(store.error()));
            QVERIFY(store->account().server.isEmpty());
            QVERIFY(store->setAccount(awkwardAccount()));
            QCOMPARE(store->account(), awkwardAccount());
        }
        // Hidden files are listed too, so not even a hidden file may be left in the folder.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A state as the earlier version wrote it (tests/fixtures/earlier-state.sync): read as it is,
    // carried over into the database the first time it is opened for writing, every field kept, the
    // cards found by their keys.
    void earlierStateIsCarriedOver() {
        const QString fixture = QFINDTESTDATA("fixtures/earlier-state.sync");
        QVERIFY(QFile::copy(fixture, stateFile()));
        QVERIFY(QFile::setPermissions(stateFile(), QFile::ReadOwner | QFile::WriteOwner));
        // These bytes prove later that the read-only opening left the earlier file exactly as it
        // was.
        const QByteArray earlier = bytesOf(stateFile());
        const QDateTime lastSync = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 1, 234), Qt::UTC);
        // Its time as the file holds it: the copy's modification time is not later.
        QFile copy(stateFile());
        QVERIFY(copy.open(QIODevice::ReadWrite));
        QVERIFY(copy.setFileTime(lastSync, QFileDevice::FileModificationTime));
        copy.close();
        // The same checks run three times: on the earlier file read as it is, on the read-write
        // opening that carries it over, and on a read-only reopening of the resulting database.
        const auto check = [&](const SyncStore& store) {
            QCOMPARE(store.account(), awkwardAccount());
            QCOMPARE(store.syncToken(), u"http://radicale.org/ns/sync/1a2b"_s);
            QCOMPARE(store.lastSync(), lastSync);
            QCOMPARE(store.file(), (FileIdentity{123456, 1796000000123, 18446744073709551557ull}));
            compareCards(store, awkwardCards());
            QCOMPARE(store.aside()->size(), std::size_t(1));
        };
        {
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadOnly);
            QVERIFY2(store, qPrintable(store.error()));
            check(*store);
        }
        QCOMPARE(bytesOf(stateFile()), earlier);
        {
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadWrite);
            QVERIFY2(store, qPrintable(store.error()));
            check(*store);
        }
        // An SQLite database file begins with this text, so after the read-write opening the
        // earlier form has been replaced in place. The file keeps the owner-only mode, and no
        // other file is left beside it.
        QVERIFY(bytesOf(stateFile()).startsWith("SQLite format 3"));
        QCOMPARE(modeOf(stateFile()), 0600u);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Vellora.dat.sync"});
        Result<SyncStore> again = SyncStore::open(dataPath(), SyncStore::Access::ReadOnly);
        QVERIFY2(again, qPrintable(again.error()));
        check(*again);
    }

    // Each row names one kind of damage done to the state file and a phrase the error must
    // contain.
    void unreadableStateIsRefused_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a vCard") << "garbage"
                                 << "it is not a sync state";
        QTest::newRow("an earlier state cut short") << "cut"
                                                    << "it is cut short";
        QTest::newRow("an earlier state with bytes after its end")
            << "appended"
            << "it is damaged: its cards do not end where the file does";
        QTest::newRow("an earlier state of an unknown format") << "format 9"
                                                               << "its format version (9) is unknown";
        QTest::newRow("the first, JSON form") << "json"
                                              << "it was written by an earlier test version of vellora-cli";
        QTest::newRow("someone else's database") << "foreign database"
                                                 << "it is not a sync state";
        QTest::newRow("a newer format") << "newer"
                                        << "a newer vellora-cli wrote it (format 4). Update vellora-cli";
        QTest::newRow("a folder in its place") << "folder"
                                               << "It is a directory, not a file.";
        QTest::newRow("a symbolic link in its place") << "link"
                                                      << "It is a symbolic link";
    }
    void unreadableStateIsRefused() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QByteArray bytes = bytesOf(QFINDTESTDATA("fixtures/earlier-state.sync"));
        QVERIFY(!bytes.isEmpty());
        // Opens the state file directly through Qt's SQLite driver under a connection name of its
        // own to run one statement. A failing QVERIFY inside returns only from the lambda.
        const auto database = [&](const QString& statement) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
            db.setDatabaseName(stateFile());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(statement));
            db.close();
        };
        // The first five cases change the fixture's bytes. "cut" drops its last 40 bytes. "format
        // 9" sets byte 19, which the expected reason shows is read as the format version.
        if (damage == "garbage")
            bytes = "BEGIN:VCARD\r\n";
        else if (damage == "cut")
            bytes.chop(40);
        else if (damage == "appended")
            bytes += "more";
        else if (damage == "format 9")
            bytes[19] = 9;
        else if (damage == "json")
            bytes = R"({"format": "vellora sync state", "version": 1})";
        if (damage == "folder") {
            QVERIFY(QDir(m_dir->path()).mkdir("Vellora.dat.sync"));
        } else if (damage == "link") {
            // The link points at a path that does not exist.
            QVERIFY(QFile::link(m_dir->filePath("elsewhere"), stateFile()));
        } else if (damage == "foreign database") {
            // Produces a valid SQLite file with a table the store does not know.
            database(QStringLiteral("CREATE TABLE notes (text TEXT)"));
        } else if (damage == "newer") {
            // A real state is made by a read-write opening first; its SQLite user_version is then
            // raised to 4, the format the expected reason names.
            QVERIFY(SyncStore::open(dataPath(), SyncStore::Access::ReadWrite));
            database(QStringLiteral("PRAGMA user_version = 4"));
        } else {
            QFile file(stateFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        // The connection is removed only after the lambda's handle to it is gone.
        QSqlDatabase::removeDatabase(QStringLiteral("damage"));
        // Empty for the folder and for the link, since neither can be opened as a file.
        const QByteArray before = bytesOf(stateFile());
        // Both access modes must refuse, so a read-write opening neither carries over nor
        // recreates a state it cannot read.
        for (const SyncStore::Access access : {SyncStore::Access::ReadOnly, SyncStore::Access::ReadWrite}) {
            const Result<SyncStore> store = SyncStore::open(dataPath(), access);
            QVERIFY(!store);
            const QString error = store.error();
            // The error names the state path, gives the reason and stays on one line.
            QVERIFY2(error.startsWith("Cannot read the sync state " + stateFile() + ": "), qPrintable(error));
            QVERIFY2(error.contains(reason), qPrintable(error));
            QVERIFY2(!error.contains(u'\n'), qPrintable(error));
        }
        // Never replaced.
        QCOMPARE(bytesOf(stateFile()), before);
    }

    // The state goes where the lock and the versions go: beside the file a link ends at, so that
    // every link to one data file shares one state.
    void linkedDataFileKeepsItsStateBesideTheTarget() {
        // The link sits in a sibling folder and reaches the target by a relative path, so it can
        // only be resolved from its own folder.
        QVERIFY(QDir(m_dir->path()).mkpath("real"));
        QVERIFY(QDir(m_dir->path()).mkpath("elsewhere"));
        const QString target = m_dir->filePath("real/Vellora.dat");
        const QString link = m_dir->filePath("elsewhere/Vellora.dat");
        // The target must exist for the link to resolve.
        QVERIFY(DataFile::save(target, DataTable()));
        QVERIFY(QFile::link("../real/Vellora.dat", link));
        QCOMPARE(statePath(link), target + ".sync");
        {
            Result<SyncStore> store = SyncStore::open(link, SyncStore::Access::ReadWrite);
            QVERIFY2(store, qPrintable(store.error()));
            QVERIFY(store->setAccount(awkwardAccount()));
        }
        // The state was written beside the target and not beside the link.
        QVERIFY(QFileInfo::exists(target + ".sync"));
        QVERIFY(!QFileInfo::exists(link + ".sync"));
        const Result<SyncStore> back = SyncStore::open(target, SyncStore::Access::ReadOnly);
        QVERIFY2(back, qPrintable(back.error()));
        QCOMPARE(back->account(), awkwardAccount());
    }

    // A disk that fills while cards are written: the reason is named, and the state is as the last
    // change that was whole left it.
    void fullDiskIsNamed() {
        const QString folder = m_dir->filePath("small");
        QVERIFY(QDir().mkpath(folder));
        // A 512 KiB tmpfs in a private mount namespace gives a disk that really fills; the test is
        // skipped where such a mount cannot be made.
        if (!mountPrivateTmpfs(folder, "512k"))
            QSKIP("needs a mount namespace of its own (root, or unprivileged user namespaces)");
        // The guard unmounts even when a QVERIFY below returns early, so the temporary folder can
        // still be removed.
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
        const QString data = folder + "/Vellora.dat";
        Result<SyncStore> store = SyncStore::open(data, SyncStore::Access::ReadWrite);
        QVERIFY2(store, qPrintable(store.error()));
        QVERIFY(store->setAccount(awkwardAccount()));
        PullRecord small;
        small.written = awkwardCards();
        // The two awkward cards fit, and they are the state the failing pull must leave as it was.
        QVERIFY(store->recordPull(small));
        PullRecord large;
        // Twenty rows of 100 KiB each, 2000 KiB in all, cannot fit in 512 KiB. Each key gets its
        // index appended (the first card's key plus "0" to "19") so the rows stay distinct, and
        // each row has its own fill byte ('a' to 't').
        for (int i = 0; i < 20; ++i) {
            PullRecord::Row row = awkwardCards().front();
            row.card.place.key += QString::number(i);
            row.serverCard = QByteArray(100 * 1024, char('a' + i));
            large.written.push_back(row);
        }
        // The large pull fails as a whole. The error names the state path and the full disk, and
        // exactly the two earlier cards are read back, none of the twenty.
        const Result<> recorded = store->recordPull(large);
        QVERIFY(!recorded);
        QVERIFY2(recorded.error().startsWith("Cannot write the sync state " + folder + "/Vellora.dat.sync: "),
                 qPrintable(recorded.error()));
        QVERIFY2(recorded.error().contains("disk is full"), qPrintable(recorded.error()));
        compareCards(*store, awkwardCards());
    }

    // Without the right to write its folder, a sync is refused with the reason and the state as it was.
    void unwritableStateIsRefused() {
        {
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadWrite);
            QVERIFY2(store, qPrintable(store.error()));
            QVERIFY(store->setAccount(awkwardAccount()));
        }
        const QByteArray before = bytesOf(stateFile());
        // The folder loses its write bits (0505), so no file can be created or replaced in it.
        QVERIFY(QFile::setPermissions(m_dir->path(),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString error = unprivilegedError([&]() -> Result<> {
            Result<SyncStore> store = SyncStore::open(dataPath(), SyncStore::Access::ReadWrite);
            if (!store)
                return fail(store.error());
            // Saving an empty account is a write, and it must not reach the file.
            return store->setAccount(SyncAccount());
        });
        // The permissions are restored before the checks, so a failing check cannot leave a folder
        // the temporary directory is unable to clean up.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The refusal may come at the opening or at the write; either way it names the state path.
        QVERIFY2(error.startsWith("Cannot read the sync state " + stateFile() + ": ") ||
                     error.startsWith("Cannot write the sync state " + stateFile() + ": "),
                 qPrintable(error));
        QCOMPARE(bytesOf(stateFile()), before);
    }
};

// Runs the tests with a core application only, since no widget is needed.
QTEST_GUILESS_MAIN(TestSyncStore)
#include "tst_syncstore.moc"
