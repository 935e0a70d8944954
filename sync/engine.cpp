#include "sync/engine.h"

#include "interchange/details.h"
#include "storage/datafile.h"
#include "storage/datafilelock.h"
#include "sync/cardpatch.h"
#include "sync/davhref.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>

namespace carddav {

namespace {

// How long a sync waits for another program that is writing the data file.
constexpr std::chrono::seconds LockWait{10};

QString errorText(const DavError& error) {
    return error.message.isEmpty() ? QStringLiteral("the server refused (HTTP %1)").arg(error.status) : error.message;
}

// A file name for a new card made of its UID, with only what every server takes in a path.
QString cardFileName(const QString& uid) {
    QString name = uid;
    if (name.startsWith(QLatin1StringView("urn:uuid:")))
        name = name.mid(9);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    name.replace(unsafe, QStringLiteral("-"));
    return name + QStringLiteral(".vcf");
}

QString quoted(const QString& text) {
    return QStringLiteral("\u201C%1\u201D").arg(text.isEmpty() ? QStringLiteral("(no name)") : text);
}

FileIdentity identityOf(const DataFile::FileState& file) {
    return {file.size, file.modifiedNs / 1000000, file.inode};
}

struct Reporter {
    const std::function<void(const Progress&)>& callback;
    Progress shown;
    void operator()() const {
        if (callback)
            callback(shown);
    }
};

// What the server changed since the token. A token the server no longer knows is not always refused
// as RFC 6578 says (some answer 500): any refusal of a token is met by the full listing.
Result<Changes> listChanges(DavClient& client, const QUrl& book, const QString& token) {
    DavResult<Changes> listed = client.changes(book, token);
    if (auto* e = std::get_if<DavError>(&listed);
        e && !token.isEmpty() && (e->kind == DavError::Kind::BadToken || e->kind == DavError::Kind::Refused))
        listed = client.changes(book, QString());
    if (auto* e = std::get_if<DavError>(&listed))
        return fail(errorText(*e));
    return std::move(std::get<Changes>(listed));
}

// What the state knows of the cards a listing names: every card for a complete one, else only
// those it names, each found by its key.
Result<std::vector<KnownCard>> knownOf(const SyncStore& store, const QUrl& book, const Changes& changes) {
    if (changes.complete)
        return store.places();
    std::vector<KnownCard> known;
    const auto look = [&](const QString& href) -> Result<> {
        Result<std::optional<KnownCard>> found = store.place(hrefKey(book, href));
        if (!found)
            return fail(found.error());
        if (*found)
            known.push_back(std::move(**found));
        return {};
    };
    for (const RemoteCard& card : changes.changed)
        if (const Result<> done = look(card.href); !done)
            return fail(done.error());
    for (const QString& href : changes.removed)
        if (const Result<> done = look(href); !done)
            return fail(done.error());
    return known;
}

// The cards the fetch plan names, read into entries with those that cannot be used. One listed and
// gone before it could be fetched was deleted there.
Result<std::vector<RemoteEntry>> fetchCards(DavClient& client, const QUrl& book, FetchPlan& want,
                                            const std::vector<KnownCard>& known, Reporter& report) {
    std::vector<RemoteEntry> fetched;
    for (RemoteCard& card : want.unusable)
        fetched.push_back(readCard(book, std::move(card)));
    report.shown.total = want.hrefs.size();
    report();
    if (want.hrefs.isEmpty())
        return fetched;
    DavResult<std::vector<RemoteCard>> cards = client.fetch(book, want.hrefs, [&](qsizetype done) {
        report.shown.fetched = done;
        report();
    });
    if (auto* e = std::get_if<DavError>(&cards))
        return fail(errorText(*e));
    QSet<QString> got;
    for (RemoteCard& card : std::get<std::vector<RemoteCard>>(cards)) {
        fetched.push_back(readCard(book, std::move(card)));
        got.insert(fetched.back().key);
    }
    QSet<QString> knownKeys;
    for (const KnownCard& card : known)
        knownKeys.insert(card.key);
    for (const QString& href : std::as_const(want.hrefs))
        if (const QString key = hrefKey(book, href); !got.contains(key) && knownKeys.contains(key))
            want.removed.insert(key);
    return fetched;
}

// The data file as it is, read under its lock (none for a dry run, which writes nothing).
struct LocalFile {
    std::optional<DataFileLock> lock;
    DataTable table;
    DataFile::FileState state;
};

Result<LocalFile> readLocal(const QString& dataPath, bool lock) {
    LocalFile local;
    if (lock) {
        Result<DataFileLock> taken = DataFileLock::acquire(dataPath, LockWait);
        if (!taken)
            return fail(taken.error());
        local.lock.emplace(std::move(*taken));
    }
    if (!QFileInfo::exists(dataPath))
        return local;
    Result<DataFile::LoadedFile> loaded = DataFile::loadFile(dataPath);
    if (!loaded)
        return fail(loaded.error());
    if (loaded->truncatedAt >= 0)
        return fail(QStringLiteral("%1 ends inside entry %2; it is not synced until it is whole (see "
                                   "'vellora-cli check')")
                        .arg(QDir::toNativeSeparators(dataPath))
                        .arg(loaded->truncatedAt + 1));
    local.table = std::move(loaded->table);
    local.state = loaded->state;
    return local;
}

// The data file as the plan has it, saved once; the server's side of each conflict first, so that
// it is kept as the newest version.
Result<> saveTable(const QString& dataPath, SyncPlan& plan, LocalFile& local) {
    if (!plan.tableChanged && plan.serverVersion.empty())
        return {};
    const auto tableOf = [](const std::vector<Entry>& entries) {
        return entries.empty() ? DataTable() : DataTable(entries);
    };
    if (!plan.serverVersion.empty())
        if (const Result<> saved = DataFile::save(dataPath, tableOf(plan.serverVersion)); !saved)
            return saved;
    Result<DataFile::FileState> saved = DataFile::saveFile(dataPath, tableOf(plan.table));
    if (!saved)
        return fail(saved.error());
    local.state = *saved;
    for (Summary::Conflict& conflict : plan.summary.conflicts)
        conflict.version = 1;
    return {};
}

// The pushes of a plan, one card at a time, each noted in the state as soon as the server took it.
// A sync that ends early resumes from there, and what it wrote and could not note is met again as a
// card already there (a new one, named by its UID, is refused by If-None-Match and paired on the
// next listing; a changed one is refused by If-Match; a deleted one is gone).
class CardWriter {
public:
    CardWriter(DavClient& client, SyncStore& store, const QUrl& book, Summary& summary)
        : client(client), store(store), book(book), summary(summary) {}

    Result<> write(const Push& push) {
        switch (push.kind) {
        case Push::Kind::New:
            return writeNew(push);
        case Push::Kind::Change:
            return writeChange(push);
        case Push::Kind::Delete:
            return writeDelete(push);
        }
        return {};
    }

private:
    // Changed on the server since it was read: the next sync reads it again and merges, from a full
    // listing, as a token given before the change would not name it.
    Result<> changedMeanwhile(const QString& what, const Entry& entry) {
        summary.plan << QStringLiteral("%1: %2").arg(what, quoted(entry.Name));
        summary.changedMeanwhile = true;
        return store.recordToken(QString());
    }

    // The card as the server stored it: its ETag, and its bytes when it said none (then it is read).
    Result<> noteStored(const QString& href, QByteArray etag, QByteArray data, const QString& uid, const Entry& entry) {
        if (etag.isEmpty()) {
            DavResult<std::vector<RemoteCard>> again = client.fetch(book, {href});
            if (auto* e = std::get_if<DavError>(&again))
                return fail(errorText(*e));
            for (RemoteCard& card : std::get<std::vector<RemoteCard>>(again)) {
                if (!card.problem.isEmpty())
                    return fail(QStringLiteral("Storing the card %1: %2").arg(href, card.problem));
                data = std::move(card.data);
                etag = std::move(card.etag);
            }
        }
        return store.recordWritten({{{hrefKey(book, href), href, etag}, uid, entry}, data});
    }

    Result<> writeNew(const Push& push) {
        const QString href = DavClient::hrefFor(book, cardFileName(push.uid));
        const QByteArray data = newCard(push.entry, push.uid);
        DavResult<QByteArray> put = client.put(DavClient::urlOf(book, href), data, QByteArray());
        if (auto* e = std::get_if<DavError>(&put)) {
            // A card of that name is there already (written by a sync that ended before it could note
            // it, and changed since): the next full listing pairs it.
            if (e->kind != DavError::Kind::Precondition)
                return fail(errorText(*e));
            return changedMeanwhile(QStringLiteral("already on the server, paired on the next sync"), push.entry);
        }
        ++summary.pushedNew;
        return noteStored(href, std::get<QByteArray>(put), data, push.uid, push.entry);
    }

    Result<> writeChange(const Push& push) {
        Result<std::optional<KnownCard>> place = store.place(push.key);
        if (!place)
            return fail(place.error());
        Result<QByteArray> serverCard = store.serverCard(push.key);
        if (!serverCard)
            return fail(serverCard.error());
        if (!*place)
            return {};
        const QByteArray data = patchCard(*serverCard, push.base, push.entry);
        DavResult<QByteArray> put = client.put(DavClient::urlOf(book, (*place)->href), data, (*place)->etag);
        if (auto* e = std::get_if<DavError>(&put)) {
            if (e->kind == DavError::Kind::Precondition)
                return changedMeanwhile(QStringLiteral("changed on the server meanwhile, merged on the next sync"),
                                        push.entry);
            return fail(errorText(*e));
        }
        ++summary.pushedChanged;
        return noteStored((*place)->href, std::get<QByteArray>(put), data, push.uid, push.entry);
    }

    Result<> writeDelete(const Push& push) {
        Result<std::optional<KnownCard>> place = store.place(push.key);
        if (!place)
            return fail(place.error());
        if (!*place)
            return {};
        DavResult<std::monostate> removed = client.remove(DavClient::urlOf(book, (*place)->href), (*place)->etag);
        if (auto* e = std::get_if<DavError>(&removed)) {
            if (e->kind == DavError::Kind::Precondition)
                return changedMeanwhile(
                    QStringLiteral("changed on the server meanwhile, brought back on the next sync"), push.entry);
            if (e->kind != DavError::Kind::NotFound)
                return fail(errorText(*e));
        }
        ++summary.pushedDeleted;
        return store.recordDeleted(push.key);
    }

    DavClient& client;
    SyncStore& store;
    const QUrl& book;
    Summary& summary;
};

// The token was given before the writes, and a server need not report a card made and deleted since
// it (another program's deletion of a card we just made would go unseen). Moved on only when
// everything since it is our own.
Result<> moveTokenOn(DavClient& client, SyncStore& store, const QUrl& book) {
    if (store.syncToken().isEmpty())
        return {};
    DavResult<Changes> since = client.changes(book, store.syncToken());
    const Changes* ours = std::get_if<Changes>(&since);
    if (!ours || ours->complete || ours->outside > 0 || ours->unsafe > 0)
        return {};
    for (const RemoteCard& card : ours->changed) {
        Result<std::optional<KnownCard>> known = store.place(hrefKey(book, card.href));
        if (!known)
            return fail(known.error());
        if (!*known || (*known)->etag != card.etag || !card.problem.isEmpty())
            return {};
    }
    for (const QString& href : ours->removed) {
        Result<std::optional<KnownCard>> known = store.place(hrefKey(book, href));
        if (!known)
            return fail(known.error());
        if (*known)
            return {};
    }
    return store.recordToken(ours->syncToken);
}

// What the server changed, and the cards of it that were fetched.
struct ServerSide {
    Changes changes;
    FetchPlan want;
    std::vector<RemoteEntry> fetched;
};

Result<ServerSide> readServer(DavClient& client, const SyncStore& store, const QUrl& book, Reporter& report) {
    Result<Changes> changes = listChanges(client, book, store.syncToken());
    if (!changes)
        return fail(changes.error());
    Result<std::vector<KnownCard>> known = knownOf(store, book, *changes);
    if (!known)
        return fail(known.error());
    Result<std::vector<AsideCard>> aside = store.aside();
    if (!aside)
        return fail(aside.error());
    ServerSide server{std::move(*changes), {}, {}};
    server.want = planFetch(book, server.changes, *known, *aside);
    Result<std::vector<RemoteEntry>> fetched = fetchCards(client, book, server.want, *known, report);
    if (!fetched)
        return fail(fetched.error());
    server.fetched = std::move(*fetched);
    return server;
}

// The plan's changes made: the data file saved, the pull recorded, then the cards written one by one.
Result<> applyPlan(const QString& dataPath, DavClient& client, SyncStore& store, const QUrl& book, SyncPlan& plan,
                   LocalFile& local, const QString& syncToken, Reporter& report) {
    if (const Result<> saved = saveTable(dataPath, plan, local); !saved)
        return saved;
    local.lock.reset();
    plan.pull.syncToken = syncToken;
    plan.pull.file = identityOf(local.state);
    plan.pull.time = QDateTime::currentDateTimeUtc();
    if (const Result<> recorded = store.recordPull(plan.pull); !recorded)
        return recorded;
    CardWriter writer(client, store, book, plan.summary);
    report.shown = {0, 0, qsizetype(plan.pushes.size())};
    report();
    for (const Push& push : plan.pushes) {
        if (const Result<> written = writer.write(push); !written)
            return written;
        ++report.shown.written;
        report();
    }
    return plan.pushes.empty() ? Result<>() : moveTokenOn(client, store, book);
}

} // namespace

Result<Summary> syncOnce(const QString& dataPath, DavClient& client, SyncStore& store, const SyncOptions& options,
                         const std::function<void(const Progress&)>& progress) {
    const QUrl book = store.account().addressBook;
    if (!book.isValid() || book.isEmpty())
        return fail(QStringLiteral("no address book is known for %1; give the server with --url")
                        .arg(QDir::toNativeSeparators(dataPath)));
    Reporter report{progress, {}};
    // The server first, so that the lock is never held across the network.
    Result<ServerSide> server = readServer(client, store, book, report);
    if (!server)
        return fail(server.error());
    Result<LocalFile> local = readLocal(dataPath, !options.dryRun);
    if (!local)
        return fail(local.error());
    Summary quiet;
    quiet.outsideHrefs = server->changes.outside;
    quiet.unsafeHrefs = server->changes.unsafe;

    // Nothing came, nothing went, and the data file is the one the last sync left: the entries need
    // no look.
    const bool sameFile = local->state.exists && store.file().inode != 0 && identityOf(local->state) == store.file();
    if (server->fetched.empty() && server->want.removed.isEmpty() && sameFile && store.lastSync().isValid()) {
        if (options.dryRun)
            return quiet;
        if (server->changes.syncToken != store.syncToken())
            if (const Result<> noted = store.recordToken(server->changes.syncToken); !noted)
                return fail(noted.error());
        if (const Result<> marked = store.markSynced(QDateTime::currentDateTimeUtc()); !marked)
            return fail(marked.error());
        return quiet;
    }

    Result<std::vector<SyncedCard>> synced = store.cards();
    if (!synced)
        return fail(synced.error());
    SyncPlan plan = planSync({dataPath, local->table, local->state.exists, store.file().inode != 0 && !sameFile,
                              std::move(*synced), std::move(server->fetched), server->want.removed});
    plan.summary.outsideHrefs = quiet.outsideHrefs;
    plan.summary.unsafeHrefs = quiet.unsafeHrefs;
    if ((!plan.summary.guard.isEmpty() && !options.yes) || options.dryRun)
        return plan.summary;
    if (const Result<> applied =
            applyPlan(dataPath, client, store, book, plan, *local, server->changes.syncToken, report);
        !applied)
        return fail(applied.error());
    return plan.summary;
}

} // namespace carddav
