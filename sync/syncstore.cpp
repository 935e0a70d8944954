/*
 * Keeps the sync state in an SQLite database beside the data file: one account row, a cards table
 * keyed by each card's key, and an aside table of cards left on the server. SyncStore::open looks
 * at what lies at the state path and makes a fresh schema, carries an earlier-form state into a
 * new database that is renamed into place, or checks an existing database's format; read only, a
 * new or carried state lives in memory so nothing on disk changes. Private mirrors the account row
 * in cached fields, and each setter changes a field, rewrites the row and restores the field if
 * the write fails. recordPull puts cards, removals, aside cards and the account row into one
 * transaction.
 */
#include "sync/syncstore.h"

#include "storage/datafile.h"
#include "storage/fsutil.h"
#include "sync/davhref.h"
#include "sync/earlierstate.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddav {

namespace {

// The database's own version (PRAGMA user_version): a newer program's state is left alone.
constexpr int FormatVersion = 3;
// The first 15 bytes of any SQLite database file; its size sets how many bytes inspect reads
// before it decides what the file is.
const QByteArray SqliteHead = QByteArrayLiteral("SQLite format 3");

// Run in order inside one transaction by makeSchema; the CHECK keeps account to the single row
// with id 1 inserted here, which readAccount and every UPDATE in writeAccountRow rely on.
const char* const Schema[] = {
    "CREATE TABLE account (id INTEGER PRIMARY KEY CHECK (id = 1), server TEXT, address_book TEXT, user TEXT,"
    " pin BLOB, ca_file TEXT, sync_token TEXT, last_sync INTEGER, file_size INTEGER, file_modified_ms INTEGER,"
    " file_inode INTEGER)",
    "INSERT INTO account (id) VALUES (1)",
    // Entries' texts as UTF-16 bytes: the data file keeps every text exactly, a lone surrogate too.
    "CREATE TABLE cards (key TEXT PRIMARY KEY, href TEXT NOT NULL, etag BLOB, uid TEXT, server_card BLOB,"
    " name BLOB, details BLOB)",
    "CREATE INDEX cards_by_uid ON cards (uid)",
    "CREATE TABLE aside (position INTEGER PRIMARY KEY, href TEXT NOT NULL, reason TEXT)",
};

// Paths in messages use the platform's separators.
QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A system reason ("No such file or directory") as the end of a one-line message.
QString sentence(QString reason) {
    reason = reason.simplified();
    if (!reason.endsWith(u'.'))
        reason += u'.';
    return reason;
}

// Ends with a sentence; damaged below puts its own full stop after the reason, so its callers pass
// reasons without one.
Failure cannotRead(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot read the sync state %1: %2").arg(shown(path), sentence(reason)));
}

Failure damaged(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot read the sync state %1: %2. Move it aside to start syncing afresh.")
                    .arg(shown(path), reason));
}

Failure cannotWrite(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot write the sync state %1: %2").arg(shown(path), sentence(reason)));
}

QByteArray utf16(const QString& text) {
    if (text.isNull())
        return QByteArray();
    // Two bytes per code unit, each little-endian, so "Ab" becomes 41 00 62 00; copying code units
    // one by one keeps an unpaired surrogate that a UTF-8 conversion would lose. The loop fills
    // every byte, so the uninitialized buffer is safe to return.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), bytes.data() + 2 * i);
    // Not null for an empty text: null is kept for a null one.
    return bytes.isEmpty() ? QByteArray("") : bytes;
}

// Reverses utf16: SQL NULL gives a null QString, otherwise each byte pair becomes one code unit;
// with integer division an odd trailing byte is dropped, so 5 bytes give 2 characters.
QString fromUtf16(const QVariant& value) {
    if (value.isNull())
        return QString();
    const QByteArray bytes = value.toByteArray();
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
    return text;
}

// A null text is bound as a typed null variant, which Qt's SQL layer writes as NULL, while an
// empty text stays an empty string.
QVariant text(const QString& value) {
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

// The same for bytes: null becomes NULL, empty stays an empty blob.
QVariant blob(const QByteArray& value) {
    return value.isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(value);
}

// Makes the file where the state goes, private to its owner, never through a link.
Result<> createPrivate(const QString& path) {
    // O_EXCL fails if anything is already there and O_NOFOLLOW refuses a symbolic link as the last
    // component, so an existing file is never reused here; the mode 0600 applies at creation. Only
    // the file is wanted: the descriptor is closed at once and SQLite opens the file by name
    // later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const QString why = fsutil::folderProblem(QFileInfo(path).absolutePath());
        // A problem with the folder, when folderProblem finds one, is reported in place of the
        // plain system reason.
        return cannotWrite(path, why.isEmpty() ? fsutil::errnoText(errno) : why);
    }
    ::close(fd);
    return {};
}

} // namespace

// State shared by every SyncStore method: account, syncToken, lastSync and file mirror the account
// row, filled by readAccount and written back whole by writeAccountRow; connection is this store's
// own Qt connection name.
struct SyncStore::Private {
    QString path;
    QString connection;
    bool readOnly = false;
    SyncAccount account;
    QString syncToken;
    QDateTime lastSync;
    FileIdentity file;
    // Statements prepared once for the connection: a sync runs the same few for every card.
    mutable std::map<QString, QSqlQuery> statements;

    ~Private() {
        // The cached queries belong to the connection, so they go before it is closed and removed
        // from Qt's registry.
        statements.clear();
        if (QSqlDatabase::contains(connection)) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    }

    // The false keeps Qt from reopening a connection that was closed.
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    Failure readFailure(const QSqlError& error) const { return cannotRead(path, error.text()); }
    Failure writeFailure(const QSqlError& error) const { return cannotWrite(path, error.text()); }

    // The statement, prepared on first use; null when SQLite refused it (*failure says why).
    QSqlQuery* prepared(const QString& sql, bool writing, std::optional<Failure>* failure) const {
        // Keyed by the SQL text, so each call with the same text returns the same query, rebound
        // before every run. The pointer stays valid until statements is cleared, which connect and
        // carryOver do.
        auto it = statements.find(sql);
        if (it == statements.end()) {
            QSqlQuery query(db());
            query.setForwardOnly(true);
            if (!query.prepare(sql)) {
                *failure = writing ? writeFailure(query.lastError()) : readFailure(query.lastError());
                return nullptr;
            }
            it = statements.emplace(sql, std::move(query)).first;
        }
        return &it->second;
    }

    // A statement run to its end, or the reason it was not.
    Result<> run(QSqlQuery& query, bool writing) const {
        if (query.exec())
            return {};
        // writing only picks whether the message says read or write.
        return writing ? writeFailure(query.lastError()) : readFailure(query.lastError());
    }
    Result<> run(const QString& statement, bool writing) const {
        QSqlQuery query(db());
        query.setForwardOnly(true);
        if (!query.prepare(statement))
            return writing ? writeFailure(query.lastError()) : readFailure(query.lastError());
        return run(query, writing);
    }

    // Several statements as one change: all of them, or none.
    template <typename Steps> Result<> transaction(Steps steps) const {
        // steps is a callable returning Result<>. Only the database is rolled back; callers that
        // changed cached fields restore them themselves, as recordPull does.
        QSqlDatabase database = db();
        if (!database.transaction())
            return writeFailure(database.lastError());
        if (const Result<> done = steps(); !done) {
            database.rollback();
            return done;
        }
        if (!database.commit()) {
            // The commit error is kept before rollback, which could replace lastError.
            const QSqlError error = database.lastError();
            database.rollback();
            return writeFailure(error);
        }
        return {};
    }

    // Fills the cached fields from row 1; a database without that row counts as damaged rather
    // than empty.
    Result<> readAccount() {
        QSqlQuery query(db());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT server, address_book, user, pin, ca_file, sync_token, last_sync, "
                                       "file_size, file_modified_ms, file_inode FROM account WHERE id = 1")))
            return readFailure(query.lastError());
        if (!query.next())
            return damaged(path, QStringLiteral("it holds no account"));
        account.server = QUrl(query.value(0).toString(), QUrl::StrictMode);
        account.addressBook = QUrl(query.value(1).toString(), QUrl::StrictMode);
        account.user = query.value(2).toString();
        account.pin = query.value(3).toByteArray();
        account.caFile = query.value(4).toString();
        syncToken = query.value(5).toString();
        // Stored as milliseconds since the epoch; NULL reads back as an invalid time, meaning no
        // sync yet.
        lastSync = query.value(6).isNull() ? QDateTime()
                                           : QDateTime::fromMSecsSinceEpoch(query.value(6).toLongLong(), Qt::UTC);
        // The three file columns are read together only when the inode is present, matching
        // writeAccountRow, which writes all three as NULL when the inode is 0.
        file = query.value(9).isNull() ? FileIdentity{}
                                       : FileIdentity{query.value(7).toLongLong(), query.value(8).toLongLong(),
                                                      query.value(9).toULongLong()};
        return {};
    }

    Result<> writeCard(const PullRecord::Row& row) const {
        std::optional<Failure> failure;
        // INSERT OR REPLACE on the key: a card written again keeps one row, but that row is
        // deleted and inserted anew, so its rowid, which cards() orders by, changes.
        QSqlQuery* prepared =
            this->prepared(QStringLiteral("INSERT OR REPLACE INTO cards (key, href, etag, uid, server_card, name, "
                                          "details) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                           true, &failure);
        if (!prepared)
            return *failure;
        QSqlQuery& query = *prepared;
        query.bindValue(0, row.card.place.key);
        query.bindValue(1, row.card.place.href);
        query.bindValue(2, blob(row.card.place.etag));
        query.bindValue(3, text(row.card.uid));
        query.bindValue(4, blob(row.serverCard));
        // Entry.Name and Entry.Display go into the name and details columns as UTF-16 bytes; the
        // uid goes through text() so a null uid stays NULL.
        query.bindValue(5, utf16(row.card.entry.Name));
        query.bindValue(6, utf16(row.card.entry.Display));
        return run(query, true);
    }

    // The rows of the card with this key, read through the prepared statement; its caller finishes it.
    Result<QSqlQuery*> lookUp(const QString& sql, const QString& key) const {
        std::optional<Failure> failure;
        QSqlQuery* query = prepared(sql, false, &failure);
        if (!query)
            return *failure;
        query->bindValue(0, key);
        if (!query->exec())
            return readFailure(query->lastError());
        return query;
    }

    // Deleting a key with no row succeeds and changes nothing.
    Result<> forget(const QString& key) const {
        std::optional<Failure> failure;
        QSqlQuery* query = prepared(QStringLiteral("DELETE FROM cards WHERE key = ?"), true, &failure);
        if (!query)
            return *failure;
        query->bindValue(0, key);
        return run(*query, true);
    }

    // Replaces the whole table: an empty list leaves it empty. position is left to SQLite, so rows
    // get increasing positions in insert order and aside() returns them in the order given here.
    Result<> writeAside(const std::vector<AsideCard>& aside) const {
        if (const Result<> cleared = run(QStringLiteral("DELETE FROM aside"), true); !cleared)
            return cleared;
        QSqlQuery query(db());
        query.prepare(QStringLiteral("INSERT INTO aside (href, reason) VALUES (?, ?)"));
        for (const AsideCard& card : aside) {
            query.addBindValue(card.href);
            query.addBindValue(card.reason);
            if (const Result<> done = run(query, true); !done)
                return done;
        }
        return {};
    }

    // Writes every cached field at once, so a caller changes one field and then calls this.
    Result<> writeAccountRow() const {
        QSqlQuery query(db());
        query.prepare(QStringLiteral("UPDATE account SET server = ?, address_book = ?, user = ?, pin = ?, ca_file = ?,"
                                     " sync_token = ?, last_sync = ?, file_size = ?, file_modified_ms = ?,"
                                     " file_inode = ? WHERE id = 1"));
        // A password pasted into an address never reaches the file.
        query.addBindValue(account.server.toString(QUrl::FullyEncoded | QUrl::RemovePassword));
        query.addBindValue(account.addressBook.toString(QUrl::FullyEncoded | QUrl::RemovePassword));
        query.addBindValue(account.user);
        query.addBindValue(account.pin);
        query.addBindValue(account.caFile);
        query.addBindValue(syncToken);
        // An invalid lastSync is written as NULL, which readAccount reads back as invalid.
        query.addBindValue(lastSync.isValid() ? QVariant(lastSync.toMSecsSinceEpoch())
                                              : QVariant(QMetaType::fromType<qint64>()));
        // An inode of 0 means the data file is not known: size and modification time are then
        // written as NULL too.
        const bool known = file.inode != 0;
        query.addBindValue(known ? QVariant(file.size) : QVariant(QMetaType::fromType<qint64>()));
        query.addBindValue(known ? QVariant(file.modifiedMs) : QVariant(QMetaType::fromType<qint64>()));
        query.addBindValue(known ? QVariant(qint64(file.inode)) : QVariant(QMetaType::fromType<qint64>()));
        return run(query, true);
    }

    // A new database of our form in the file (made already) or in memory.
    Result<> makeSchema() const {
        return transaction([&]() -> Result<> {
            for (const char* statement : Schema)
                if (const Result<> done = run(QString::fromLatin1(statement), true); !done)
                    return done;
            return run(QStringLiteral("PRAGMA user_version = %1").arg(FormatVersion), true);
        });
    }

    Result<> connect(const QString& file);
    Result<> prepareForWriting();
    Result<> carryOver(const EarlierState& earlier);

    // The earlier form's state, carried into this database.
    Result<> fill(const EarlierState& earlier) {
        account = earlier.account;
        syncToken = earlier.syncToken;
        lastSync = earlier.lastSync;
        file = earlier.file;
        // Cards, aside cards and the account row go in one transaction, so a failure leaves the
        // new database without any of the earlier state.
        return transaction([&]() -> Result<> {
            for (PullRecord::Row row : earlier.cards) {
                row.card.place.key = hrefKey(account.addressBook, row.card.place.href);
                if (const Result<> done = writeCard(row); !done)
                    return done;
            }
            if (const Result<> done = writeAside(earlier.aside); !done)
                return done;
            return writeAccountRow();
        });
    }
};

// The link is followed first, so the state sits beside the link's target: a data file "x" gets
// "x.sync".
QString statePath(const QString& dataPath) {
    return DataFile::resolvedPath(dataPath) + QStringLiteral(".sync");
}

// Defined here, where Private is complete, as std::unique_ptr needs to destroy it.
SyncStore::SyncStore(std::unique_ptr<Private> d) : d(std::move(d)) {}
SyncStore::SyncStore(SyncStore&&) noexcept = default;
SyncStore& SyncStore::operator=(SyncStore&&) noexcept = default;
SyncStore::~SyncStore() = default;

namespace {

// What is where the state belongs, before it is opened: nothing (or a file a sync made and ended
// before it wrote anything), the earlier form, or a database.
struct Found {
    // Nothing also covers an empty file, such as one createPrivate made before anything was
    // written into it.
    enum class Kind { Nothing, Earlier, Database } kind = Kind::Nothing;
    std::optional<EarlierState> earlier;
};

// A symbolic link is refused outright and a missing file is Nothing. Otherwise the first bytes
// decide: none means Nothing, the SQLite head means Database, and anything else is read whole and
// parsed as the earlier form, with the file's modification time passed along.
Result<Found> inspect(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return cannotRead(path, QStringLiteral("It is a symbolic link, which is never read or written through. "
                                               "Remove the link and try again."));
    if (!info.exists())
        return Found{};
    QFile file;
    if (const Result<> opened = DataFile::openForReading(file, path, false); !opened)
        return cannotRead(path, opened.error().section(u'\n', 1));
    const QByteArray head = file.read(SqliteHead.size());
    if (file.error() != QFileDevice::NoError)
        return cannotRead(path, file.errorString());
    if (head.isEmpty())
        return Found{};
    if (head == SqliteHead)
        return Found{Found::Kind::Database, std::nullopt};
    const QByteArray bytes = head + file.readAll();
    if (file.error() != QFileDevice::NoError)
        return cannotRead(path, file.errorString());
    if (bytes.trimmed().startsWith('{') && bytes.contains("\"vellora sync state\""))
        return damaged(path, QStringLiteral("it was written by an earlier test version of vellora-cli, in a form this "
                                            "one does not read"));
    Result<EarlierState> earlier = readEarlierState(bytes, info.lastModified());
    if (!earlier)
        return damaged(path, earlier.error().chopped(earlier.error().endsWith(u'.') ? 1 : 0));
    return Found{Found::Kind::Earlier, std::move(*earlier)};
}

// Someone else's database, or a newer one, is refused before anything of it is touched.
Result<> checkFormat(const QSqlDatabase& database, const QString& path) {
    QSqlQuery version(database);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
        return damaged(path, QStringLiteral("it is not a database SQLite reads (%1)").arg(version.lastError().text()));
    const int found = version.value(0).toInt();
    if (found > FormatVersion)
        return fail(QStringLiteral("Cannot read the sync state %1: a newer vellora-cli wrote it (format %2). Update "
                                   "vellora-cli to sync again.")
                        .arg(shown(path))
                        .arg(found));
    if (found != FormatVersion)
        return damaged(path, QStringLiteral("it is not a sync state"));
    return {};
}

} // namespace

// The connection name is reused when Qt still has it, as when carryOver reconnects to the final
// path; an invalid database means no SQLite driver was loaded.
Result<> SyncStore::Private::connect(const QString& file) {
    // Statements belong to the connection they were prepared on.
    statements.clear();
    QSqlDatabase database = QSqlDatabase::contains(connection)
                                ? QSqlDatabase::database(connection, false)
                                : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!database.isValid())
        return fail(QStringLiteral("Cannot open the sync state %1: this system's Qt has no SQLite driver (install "
                                   "libqt6sql6-sqlite)")
                        .arg(shown(path)));
    database.setDatabaseName(file);
    // Another program's sync may hold the state for a moment. Read only or not, the connection may
    // write SQLite's own files: the last one to close tidies its log away.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!database.open())
        return cannotRead(path, database.lastError().text());
    return {};
}

// Run on every writable connection, after each connect, as open and carryOver do.
Result<> SyncStore::Private::prepareForWriting() {
    // A row is written in the transaction of the change it records: a crash of the program keeps every
    // commit (the log is synced at checkpoints), and no commit waits for the disk.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"})
        if (const Result<> done = run(QString::fromLatin1(pragma), true); !done)
            return done;
    // The cards hold people's details: private to the owner whatever another program made of it.
    ::chmod(QFile::encodeName(db().databaseName()).constData(), S_IRUSR | S_IWUSR);
    return {};
}

// The earlier form becomes a database beside it, which then takes its place; read only, it is
// carried into memory.
Result<> SyncStore::Private::carryOver(const EarlierState& earlier) {
    // Read only, the state is carried into memory and the earlier-form file stays as it is;
    // otherwise a leftover ".new" from a run that stopped is removed before a private one is made.
    const QString made = readOnly ? QStringLiteral(":memory:") : path + QStringLiteral(".new");
    if (!readOnly) {
        QFile::remove(made);
        if (const Result<> created = createPrivate(made); !created)
            return created;
    }
    if (const Result<> connected = connect(made); !connected)
        return connected;
    if (!readOnly)
        if (const Result<> prepared = prepareForWriting(); !prepared)
            return prepared;
    if (const Result<> schema = makeSchema(); !schema)
        return schema;
    if (const Result<> filled = fill(earlier); !filled)
        return filled;
    if (readOnly)
        return {};
    // Queries go before the close, and closing lets SQLite fold its log into the ".new" file,
    // which the log is named after, before the rename.
    statements.clear();
    db().close();
    // The rename replaces the earlier-form file in one step; until it happens the earlier file is
    // untouched whatever failed before.
    if (::rename(QFile::encodeName(made).constData(), QFile::encodeName(path).constData()) != 0)
        return cannotWrite(path, fsutil::errnoText(errno));
    (void)fsutil::syncFolder(QFileInfo(path).absolutePath());
    if (const Result<> connected = connect(path); !connected)
        return connected;
    return prepareForWriting();
}

Result<SyncStore> SyncStore::open(const QString& dataPath, Access access) {
    // Each store gets its own connection name from this counter, "vellora-sync-0", then
    // "vellora-sync-1", so two stores never share a Qt connection.
    static QAtomicInt connections;
    auto d = std::make_unique<Private>();
    d->path = statePath(dataPath);
    d->readOnly = access == Access::ReadOnly;
    d->connection = QStringLiteral("vellora-sync-%1").arg(connections.fetchAndAddRelaxed(1));
    Result<Found> found = inspect(d->path);
    if (!found)
        return fail(found.error());
    Result<> ready;
    switch (found->kind) {
    case Found::Kind::Nothing:
        // An empty file found as Nothing is kept, since createPrivate would refuse an existing
        // one; read only, the fresh schema goes into memory instead.
        if (!d->readOnly && !QFileInfo::exists(d->path))
            if (const Result<> created = createPrivate(d->path); !created)
                return fail(created.error());
        ready = d->connect(d->readOnly ? QStringLiteral(":memory:") : d->path);
        if (ready && !d->readOnly)
            ready = d->prepareForWriting();
        if (ready)
            ready = d->makeSchema();
        break;
    case Found::Kind::Earlier:
        ready = d->carryOver(*found->earlier);
        break;
    case Found::Kind::Database:
        ready = d->connect(d->path);
        if (ready)
            ready = checkFormat(d->db(), d->path);
        if (ready && !d->readOnly)
            ready = d->prepareForWriting();
        break;
    }
    if (!ready)
        return fail(ready.error());
    // For a fresh schema the row holds only NULLs, giving an empty account, an invalid lastSync
    // and an unknown file.
    if (const Result<> read = d->readAccount(); !read)
        return fail(read.error());
    return SyncStore(std::move(d));
}

// These getters return the cached copies of the account row without touching the database.
const QString& SyncStore::path() const {
    return d->path;
}

const SyncAccount& SyncStore::account() const {
    return d->account;
}

const QString& SyncStore::syncToken() const {
    return d->syncToken;
}

const QDateTime& SyncStore::lastSync() const {
    return d->lastSync;
}

const FileIdentity& SyncStore::file() const {
    return d->file;
}

// Counts the rows of the cards table.
Result<qsizetype> SyncStore::cardCount() const {
    QSqlQuery query(d->db());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM cards")) || !query.next())
        return d->readFailure(query.lastError());
    return qsizetype(query.value(0).toLongLong());
}

// The keys, hrefs and etags of every card, in no set order; next() also returns false on an error,
// so lastError is checked after the loop.
Result<std::vector<KnownCard>> SyncStore::places() const {
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT key, href, etag FROM cards")))
        return d->readFailure(query.lastError());
    std::vector<KnownCard> places;
    while (query.next())
        places.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toByteArray()});
    if (query.lastError().isValid())
        return d->readFailure(query.lastError());
    return places;
}

// An empty optional means no row for this key.
Result<std::optional<KnownCard>> SyncStore::place(const QString& key) const {
    Result<QSqlQuery*> looked = d->lookUp(QStringLiteral("SELECT href, etag FROM cards WHERE key = ?"), key);
    if (!looked)
        return fail(looked.error());
    QSqlQuery* query = *looked;
    std::optional<KnownCard> found;
    if (query->next())
        found = KnownCard{key, query->value(0).toString(), query->value(1).toByteArray()};
    // A statement left open would keep the database as it was for this connection.
    query->finish();
    return found;
}

// In rowid order; the server's card bytes are not read here, and serverCard fetches them one key
// at a time.
Result<std::vector<SyncedCard>> SyncStore::cards() const {
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT key, href, etag, uid, name, details FROM cards ORDER BY rowid")))
        return d->readFailure(query.lastError());
    std::vector<SyncedCard> cards;
    while (query.next())
        cards.push_back({{query.value(0).toString(), query.value(1).toString(), query.value(2).toByteArray()},
                         query.value(3).toString(),
                         {fromUtf16(query.value(4)), fromUtf16(query.value(5))}});
    if (query.lastError().isValid())
        return d->readFailure(query.lastError());
    return cards;
}

// A missing row and a NULL column both give an empty array.
Result<QByteArray> SyncStore::serverCard(const QString& key) const {
    Result<QSqlQuery*> looked = d->lookUp(QStringLiteral("SELECT server_card FROM cards WHERE key = ?"), key);
    if (!looked)
        return fail(looked.error());
    QSqlQuery* query = *looked;
    const QByteArray card = query->next() ? query->value(0).toByteArray() : QByteArray();
    query->finish();
    return card;
}

// In position order, the order writeAside inserted them.
Result<std::vector<AsideCard>> SyncStore::aside() const {
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT href, reason FROM aside ORDER BY position")))
        return d->readFailure(query.lastError());
    std::vector<AsideCard> aside;
    while (query.next())
        aside.push_back({query.value(0).toString(), query.value(1).toString()});
    return aside;
}

// An equal account writes nothing; on a failed write the old account is restored.
Result<> SyncStore::setAccount(const SyncAccount& account) {
    if (account == d->account)
        return {};
    const SyncAccount before = std::exchange(d->account, account);
    // A dry run works with the account it is given, and writes nothing.
    if (d->readOnly)
        return {};
    const Result<> written = d->writeAccountRow();
    if (!written)
        d->account = before;
    return written;
}

// A missing token or file and an invalid time leave those fields as they were; the account itself
// is not changed here. Written rows go before forgotten keys, so a key in both lists ends up
// deleted.
Result<> SyncStore::recordPull(const PullRecord& record) {
    const QString tokenBefore = d->syncToken;
    const FileIdentity fileBefore = d->file;
    const QDateTime timeBefore = d->lastSync;
    if (record.syncToken)
        d->syncToken = *record.syncToken;
    if (record.file)
        d->file = *record.file;
    if (record.time.isValid())
        d->lastSync = record.time.toUTC();
    const Result<> done = d->transaction([&]() -> Result<> {
        for (const PullRecord::Row& row : record.written)
            if (const Result<> written = d->writeCard(row); !written)
                return written;
        for (const QString& key : record.forgotten)
            if (const Result<> gone = d->forget(key); !gone)
                return gone;
        if (const Result<> aside = d->writeAside(record.aside); !aside)
            return aside;
        return d->writeAccountRow();
    });
    // The transaction rolled back the database, so the cached fields return to what it still
    // holds.
    if (!done) {
        d->syncToken = tokenBefore;
        d->file = fileBefore;
        d->lastSync = timeBefore;
    }
    return done;
}

// One card outside any transaction: the statement commits on its own.
Result<> SyncStore::recordWritten(const PullRecord::Row& row) {
    return d->writeCard(row);
}

Result<> SyncStore::recordDeleted(const QString& key) {
    return d->forget(key);
}

// The same pattern as setAccount: the token is cached, the row rewritten, and the old token
// restored on failure.
Result<> SyncStore::recordToken(const QString& token) {
    const QString before = std::exchange(d->syncToken, token);
    const Result<> written = d->writeAccountRow();
    if (!written)
        d->syncToken = before;
    return written;
}

// Only the account row is rewritten; the time is stored as UTC and the cards stay as they are.
Result<> SyncStore::markSynced(const QDateTime& time) {
    const QDateTime before = std::exchange(d->lastSync, time.toUTC());
    const Result<> written = d->writeAccountRow();
    if (!written)
        d->lastSync = before;
    return written;
}

} // namespace carddav
