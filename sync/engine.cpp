#include "sync/engine.h"

#include "interchange/details.h"
#include "interchange/transliterate.h"
#include "interchange/vcard.h"
#include "storage/datafile.h"
#include "storage/datafilelock.h"
#include "sync/cardpatch.h"
#include "sync/davhref.h"
#include "sync/linemerge.h"
#include "sync/pairing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <chrono>

namespace carddav {

namespace {

// How long a sync waits for another program that is writing the data file.
constexpr std::chrono::seconds LockWait{10};

QString quoted(const QString& text) {
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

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

// A card from the server as the entry it becomes here.
struct RemoteEntry {
    RemoteCard card;
    QString uid;
    Entry entry;
    bool transliterated = false;
    QString unusable; // why the card cannot be stored here; empty when it can
};

RemoteEntry readCard(RemoteCard card) {
    RemoteEntry remote;
    remote.card = std::move(card);
    if (!remote.card.problem.isEmpty()) {
        remote.unusable = remote.card.problem;
        return remote;
    }
    interchange::ReadResult read = interchange::readVCards(remote.card.data);
    if (read.contacts.empty()) {
        remote.unusable = read.problems.empty()
                              ? QStringLiteral("it holds no vCard")
                              : QStringLiteral("it cannot be read: %1").arg(read.problems.front().reason);
        return remote;
    }
    interchange::Contact& contact = read.contacts.front().contact;
    // The UID stays with the card (the state and the patched card keep it); in the entry it would
    // be a "UID:" line that appears as soon as the card's text no longer gives its derived UID.
    remote.uid = std::exchange(contact.uid, QString());
    remote.entry = interchange::toEntry(contact);
    // The data file keeps every character, but one beyond Windows-1252 as a code of several bytes: a
    // text that fits only as its nearest Windows-1252 letters is stored so, and listed. The server
    // keeps the original until the text is changed here (cardpatch leaves unchanged fields alone).
    for (QString* text : {&remote.entry.Name, &remote.entry.Display}) {
        if (DataTable::checkText(*text).ok())
            continue;
        interchange::Transliteration t = interchange::transliterate(*text);
        if (!t.replacements.empty() && DataTable::checkText(t.text).ok()) {
            remote.transliterated = true;
            *text = std::move(t.text);
        }
    }
    for (const QString* text : {&remote.entry.Name, &remote.entry.Display}) {
        if (const Result<> ok = DataTable::checkText(*text); !ok)
            remote.unusable =
                QStringLiteral("%1 too long for the data file (%2)")
                    .arg(text == &remote.entry.Name ? QStringLiteral("its name is") : QStringLiteral("its details are"),
                         ok.error());
    }
    if (remote.unusable.isEmpty() && isBlank(remote.entry))
        remote.unusable = QStringLiteral("it holds nothing the data file can show");
    return remote;
}

QString shownName(const Entry& entry) {
    return entry.Name.isEmpty() ? QStringLiteral("(no name)") : entry.Name;
}

bool tooMany(qsizetype deleted, qsizetype synced) {
    return deleted > 20 && deleted * 10 > synced;
}

// What is to be written to the server once the data file is saved.
struct Push {
    enum class Kind { New, Change, Delete } kind;
    Entry entry;  // New, Change: the entry as it is to stand on the server
    QString uid;  // New
    QString href; // Change, Delete: the card (also to find it in the state again)
};

} // namespace

Result<Summary> syncOnce(const QString& dataPath, DavClient& client, SyncState& state, const SyncOptions& options,
                         const std::function<void(const Progress&)>& progress) {
    Summary summary;
    const QUrl book = state.addressBook;
    if (!book.isValid() || book.isEmpty())
        return fail(QStringLiteral("no address book is known for %1; give the server with --url")
                        .arg(QDir::toNativeSeparators(dataPath)));
    Progress shown;
    const auto report = [&] {
        if (progress)
            progress(shown);
    };

    // What the server changed: listed first, fetched before the data file is touched, so that the
    // lock is never held across the network.
    // A token the server no longer knows is not always refused as RFC 6578 says (some answer 500):
    // any refusal of a token is met by the full listing, which needs none.
    DavResult<Changes> listed = client.changes(book, state.syncToken);
    if (auto* e = std::get_if<DavError>(&listed);
        e && !state.syncToken.isEmpty() && (e->kind == DavError::Kind::BadToken || e->kind == DavError::Kind::Refused))
        listed = client.changes(book, QString());
    if (auto* e = std::get_if<DavError>(&listed))
        return fail(errorText(*e));
    const Changes& changes = std::get<Changes>(listed);

    summary.outsideHrefs = changes.outside;
    summary.unsafeHrefs = changes.unsafe;

    // Cards are told apart by their hrefs' keys: the server may spell one href in more than one way.
    const auto keyOf = [&book](const QString& href) { return hrefKey(book, href); };
    std::vector<QString> syncedKeys;
    syncedKeys.reserve(state.cards.size());
    QHash<QString, int> syncedByKey;
    for (const SyncedCard& card : state.cards) {
        syncedByKey.insert(keyOf(card.href), int(syncedKeys.size()));
        syncedKeys.push_back(keyOf(card.href));
    }

    QStringList toFetch;
    QSet<QString> toFetchKeys;
    QSet<QString> listedKeys;
    QSet<QString> unusableKeys;
    std::vector<RemoteEntry> fetched;
    for (const RemoteCard& card : changes.changed) {
        const QString key = keyOf(card.href);
        listedKeys.insert(key);
        // What cannot be sent back is not asked for either: the card stays on the server only.
        if (!card.problem.isEmpty()) {
            fetched.push_back(readCard(card));
            unusableKeys.insert(key);
            continue;
        }
        const auto known = syncedByKey.constFind(key);
        // Our own writes come back in the listing with the ETag we already hold.
        if (known != syncedByKey.cend() && state.cards[std::size_t(*known)].etag == card.etag)
            continue;
        toFetch << card.href;
        toFetchKeys.insert(key);
    }
    // Cards kept on the server only are tried again: the table may have room now.
    for (const SyncState::Aside& aside : state.serverOnly) {
        const QString key = keyOf(aside.href);
        if (!toFetchKeys.contains(key) && !unusableKeys.contains(key) &&
            (!changes.complete || listedKeys.contains(key))) {
            toFetch << aside.href;
            toFetchKeys.insert(key);
        }
    }

    QSet<QString> removedThere; // keys
    if (changes.complete) {
        for (const QString& key : syncedKeys)
            if (!listedKeys.contains(key))
                removedThere.insert(key);
    } else {
        for (const QString& href : changes.removed)
            removedThere.insert(keyOf(href));
    }

    shown.total = toFetch.size();
    report();
    if (!toFetch.isEmpty()) {
        DavResult<std::vector<RemoteCard>> cards = client.fetch(book, toFetch, [&](qsizetype done) {
            shown.fetched = done;
            report();
        });
        if (auto* e = std::get_if<DavError>(&cards))
            return fail(errorText(*e));
        QSet<QString> got;
        for (RemoteCard& card : std::get<std::vector<RemoteCard>>(cards)) {
            got.insert(keyOf(card.href));
            fetched.push_back(readCard(std::move(card)));
        }
        // Listed, then gone before it could be fetched: deleted there.
        for (const QString& key : std::as_const(toFetchKeys))
            if (!got.contains(key) && syncedByKey.contains(key))
                removedThere.insert(key);
    }

    // The data file: read, changed and saved under its lock.
    std::optional<DataFileLock> lock;
    if (!options.dryRun) {
        Result<DataFileLock> taken = DataFileLock::acquire(dataPath, LockWait);
        if (!taken)
            return fail(taken.error());
        lock.emplace(std::move(*taken));
    }
    DataTable table;
    DataFile::FileState fileBefore;
    if (QFileInfo::exists(dataPath)) {
        Result<DataFile::LoadedFile> loaded = DataFile::loadFile(dataPath);
        if (!loaded)
            return fail(loaded.error());
        if (loaded->truncatedAt >= 0)
            return fail(QStringLiteral("%1 ends inside entry %2; it is not synced until it is whole (see "
                                       "'vellora-cli check')")
                            .arg(QDir::toNativeSeparators(dataPath))
                            .arg(loaded->truncatedAt + 1));
        table = std::move(loaded->table);
        fileBefore = loaded->state;
    }

    // Only entries that hold something take part; a blank one stays where it is.
    std::vector<Entry> now;
    std::vector<qint32> positionOfNow;
    for (qint32 p = 0; p < table.count(); ++p) {
        if (!isBlank(table[p])) {
            now.push_back(table[p]);
            positionOfNow.push_back(p);
        }
    }
    std::vector<Entry> synced;
    synced.reserve(state.cards.size());
    for (const SyncedCard& card : state.cards)
        synced.push_back(card.entry);
    const Pairing pairing = pairEntries(synced, now);

    QHash<QString, const RemoteEntry*> fetchedByKey;
    for (const RemoteEntry& remote : fetched)
        fetchedByKey.insert(keyOf(remote.card.href), &remote);

    // The table as it will be: entries by position, nullopt where one goes.
    std::vector<std::optional<Entry>> result(table.entries().begin(), table.entries().end());
    std::vector<Entry> appended;
    // The table with the server's text in place of each conflict's local one, saved as a version.
    std::vector<std::pair<qint32, Entry>> serverTexts;
    std::vector<SyncedCard> nextCards; // the state's cards after the pull
    std::vector<Push> pushes;
    std::vector<SyncState::Aside> nextAside;
    qsizetype deletedHere = 0, deletedThereCount = 0;

    const auto asideCard = [&](const RemoteEntry& remote, const QString& reason) {
        const QString what = remote.entry.Name.isEmpty() ? remote.card.href : remote.entry.Name;
        summary.serverOnly.push_back({what, reason});
        nextAside.push_back({remote.card.href, reason});
        summary.plan << QStringLiteral("stays on the server only: %1 (%2)").arg(quoted(what), reason);
    };
    const auto syncedFrom = [](const RemoteEntry& remote) {
        return SyncedCard{remote.card.href, remote.card.etag, remote.uid, remote.card.data, remote.entry};
    };

    for (std::size_t i = 0; i < state.cards.size(); ++i) {
        const SyncedCard& base = state.cards[i];
        const int nowIndex = pairing.nowOf[i];
        const std::optional<Entry> local =
            nowIndex >= 0 ? std::optional<Entry>(now[std::size_t(nowIndex)]) : std::nullopt;
        const qint32 position = nowIndex >= 0 ? positionOfNow[std::size_t(nowIndex)] : -1;
        const RemoteEntry* remote = fetchedByKey.value(syncedKeys[i]);
        const bool goneThere = removedThere.contains(syncedKeys[i]);
        if (!local)
            ++deletedHere;
        if (goneThere)
            ++deletedThereCount;

        if (remote && !remote->unusable.isEmpty()) {
            // Changed there into something the data file cannot hold: the entry stays as it was here,
            // the card as it is there, and neither side touches the other's. The card stays in the
            // state as it was, or the entry would go out again as a new card.
            asideCard(*remote, remote->unusable);
            nextCards.push_back(base);
            continue;
        }
        const bool changedHere = local && *local != base.entry;
        const bool changedThere = remote && remote->entry != base.entry;

        if (goneThere) {
            if (!local)
                continue;
            if (changedHere) {
                // Deleted there, changed here: the change wins and goes back as a new card.
                pushes.push_back({Push::Kind::New, *local, base.uid, {}});
                summary.plan << QStringLiteral("push again (deleted on the server, changed here): %1")
                                    .arg(quoted(shownName(*local)));
            } else {
                result[std::size_t(position)].reset();
                ++summary.pulledDeleted;
                summary.plan << QStringLiteral("delete here: %1").arg(quoted(shownName(*local)));
            }
            continue;
        }
        if (!local) {
            if (changedThere) {
                // Deleted here, changed there: the change wins and comes back.
                appended.push_back(remote->entry);
                nextCards.push_back(syncedFrom(*remote));
                ++summary.pulledNew;
                summary.plan << QStringLiteral("bring back (deleted here, changed on the server): %1")
                                    .arg(quoted(shownName(remote->entry)));
            } else {
                SyncedCard card = remote ? syncedFrom(*remote) : base;
                pushes.push_back({Push::Kind::Delete, base.entry, {}, card.href});
                nextCards.push_back(std::move(card));
                summary.plan << QStringLiteral("delete on the server: %1").arg(quoted(shownName(base.entry)));
            }
            continue;
        }
        // A card the server rewrote without changing what it says is taken as it now stands.
        SyncedCard card = remote ? syncedFrom(*remote) : base;
        if (remote && !changedThere)
            card.entry = base.entry;
        if (changedThere && remote->transliterated)
            summary.transliterated.push_back(remote->entry.Name);
        if (!changedThere) {
            if (changedHere) {
                pushes.push_back({Push::Kind::Change, *local, {}, card.href});
                summary.plan << QStringLiteral("change on the server: %1").arg(quoted(shownName(*local)));
            }
            nextCards.push_back(std::move(card));
            continue;
        }
        if (!changedHere || *local == remote->entry) {
            if (*local != remote->entry) {
                result[std::size_t(position)] = remote->entry;
                ++summary.pulledChanged;
                summary.plan << QStringLiteral("change here: %1").arg(quoted(shownName(remote->entry)));
            }
            nextCards.push_back(std::move(card));
            continue;
        }
        // Changed on both sides. The state keeps the server's side as the base, so that what is left to
        // write goes out on the next sync should this one end early.
        if (std::optional<Entry> merged = mergeEntry(base.entry, *local, remote->entry)) {
            result[std::size_t(position)] = *merged;
            pushes.push_back({Push::Kind::Change, *merged, {}, card.href});
            ++summary.merged;
            summary.plan << QStringLiteral("merge both sides' changes: %1").arg(quoted(shownName(*merged)));
        } else {
            serverTexts.push_back({position, remote->entry});
            pushes.push_back({Push::Kind::Change, *local, {}, card.href});
            summary.conflicts.push_back({local->Name, 0, remote->entry.Name});
            summary.plan << QStringLiteral("conflict, the text here wins and the server's is kept as a version: %1")
                                .arg(quoted(shownName(*local)));
        }
        nextCards.push_back(std::move(card));
    }

    // Entries new here, and cards new there; equal ones are one (also a card this program wrote in a
    // sync that ended before it could note it).
    std::vector<const RemoteEntry*> newThere;
    for (const RemoteEntry& remote : fetched)
        if (!syncedByKey.contains(keyOf(remote.card.href)))
            newThere.push_back(&remote);
    std::vector<bool> newThereTaken(newThere.size(), false);
    for (std::size_t n = 0; n < now.size(); ++n) {
        if (pairing.syncedOf[n] >= 0)
            continue;
        const Entry& entry = now[n];
        bool paired = false;
        for (std::size_t k = 0; k < newThere.size() && !paired; ++k) {
            if (!newThereTaken[k] && newThere[k]->unusable.isEmpty() && newThere[k]->entry == entry) {
                newThereTaken[k] = true;
                nextCards.push_back(syncedFrom(*newThere[k]));
                paired = true;
            }
        }
        if (!paired) {
            pushes.push_back({Push::Kind::New, entry, interchange::uidOf(entry), {}});
            summary.plan << QStringLiteral("new on the server: %1").arg(quoted(shownName(entry)));
        }
    }

    // What comes in must fit: the table's limit of entries.
    qsizetype kept = 0;
    for (const std::optional<Entry>& entry : result)
        kept += entry.has_value();
    const bool onlyBlank = table.count() == 1 && isBlank(table[0]);
    if (onlyBlank)
        kept = 0;
    for (std::size_t k = 0; k < newThere.size(); ++k) {
        if (newThereTaken[k])
            continue;
        const RemoteEntry& remote = *newThere[k];
        if (!remote.unusable.isEmpty()) {
            asideCard(remote, remote.unusable);
            continue;
        }
        if (kept + qsizetype(appended.size()) >= DataTable::MaxEntries) {
            asideCard(remote, QStringLiteral("the data file holds no more than %1 entries").arg(DataTable::MaxEntries));
            continue;
        }
        appended.push_back(remote.entry);
        nextCards.push_back(syncedFrom(remote));
        if (remote.transliterated)
            summary.transliterated.push_back(remote.entry.Name);
        ++summary.pulledNew;
        summary.plan << QStringLiteral("new here: %1").arg(quoted(shownName(remote.entry)));
    }
    // Appended entries beyond what deletions free up count against the limit too: what came back
    // from a deletion here is appended in the loop above without a check, so check once more.
    while (kept + qsizetype(appended.size()) > DataTable::MaxEntries) {
        const Entry dropped = appended.back();
        appended.pop_back();
        --summary.pulledNew;
        const auto it =
            std::find_if(nextCards.begin(), nextCards.end(), [&](const SyncedCard& c) { return c.entry == dropped; });
        if (it != nextCards.end()) {
            summary.serverOnly.push_back(
                {dropped.Name,
                 QStringLiteral("the data file holds no more than %1 entries").arg(DataTable::MaxEntries)});
            nextAside.push_back({it->href, summary.serverOnly.back().reason});
            nextCards.erase(it);
        }
    }

    // Guards: nothing is changed on either side until the person has seen the plan.
    const qsizetype syncedCount = qsizetype(state.cards.size());
    if (tooMany(deletedHere, syncedCount))
        summary.guard =
            QStringLiteral("%1 of the %2 synced entries were deleted here").arg(deletedHere).arg(syncedCount);
    else if (tooMany(deletedThereCount, syncedCount))
        summary.guard = QStringLiteral("%1 of the %2 synced cards were deleted on the server")
                            .arg(deletedThereCount)
                            .arg(syncedCount);
    else if (syncedCount > 0 && deletedThereCount == syncedCount && newThere.empty())
        summary.guard = QStringLiteral("the address book on the server is empty");
    else if (syncedCount > 0 && !fileBefore.exists)
        summary.guard = QStringLiteral("%1 is gone since the last sync, which would delete its %2 cards on the server")
                            .arg(QDir::toNativeSeparators(dataPath))
                            .arg(syncedCount);
    else if (state.fileInode != 0 && syncedCount > 0 &&
             (qint64(fileBefore.inode) != qint64(state.fileInode) || fileBefore.size != state.fileSize ||
              fileBefore.modifiedNs / 1000000 != state.fileModifiedMs)) {
        // Every save makes a new file, so a new file alone says nothing; one in which most of what was
        // synced cannot be found again is another directory (a restore, a copy put in its place).
        qsizetype found = 0;
        for (int nowIndex : pairing.nowOf)
            found += nowIndex >= 0;
        if (found * 2 < syncedCount)
            summary.guard = QStringLiteral("%1 was replaced since the last sync: only %2 of its %3 synced entries are "
                                           "in it")
                                .arg(QDir::toNativeSeparators(dataPath))
                                .arg(found)
                                .arg(syncedCount);
    }
    if (!summary.guard.isEmpty() && !options.yes)
        return summary;
    if (options.dryRun)
        return summary;

    // The data file, saved once; the server's side of each conflict first, so that it is kept as the
    // newest version.
    std::vector<Entry> entries;
    const auto build = [&](bool withServerTexts) {
        std::vector<Entry> out;
        for (std::size_t p = 0; p < result.size(); ++p) {
            if (!result[p] || (onlyBlank && !appended.empty()))
                continue;
            out.push_back(*result[p]);
        }
        if (withServerTexts) {
            // Positions shift as deleted entries drop out: find each by its local text instead.
            for (const auto& [position, serverEntry] : serverTexts) {
                const Entry& localText = *result[std::size_t(position)];
                for (Entry& e : out)
                    if (e == localText) {
                        e = serverEntry;
                        break;
                    }
            }
        }
        out.insert(out.end(), appended.begin(), appended.end());
        return out;
    };
    entries = build(false);
    const bool tableChanged = entries != table.entries();
    if (tableChanged || !serverTexts.empty()) {
        if (!serverTexts.empty()) {
            const std::vector<Entry> withServer = build(true);
            if (const Result<> saved =
                    DataFile::save(dataPath, withServer.empty() ? DataTable() : DataTable(withServer));
                !saved)
                return fail(saved.error());
        }
        Result<DataFile::FileState> saved =
            DataFile::saveFile(dataPath, entries.empty() ? DataTable() : DataTable(entries));
        if (!saved)
            return fail(saved.error());
        fileBefore = *saved;
        for (Summary::Conflict& conflict : summary.conflicts)
            conflict.version = 1;
    }
    lock.reset();

    // Nothing came: the state's cards stay as they are (a whole address book's cards are not
    // rewritten to note the time). With nothing to go either, and the data file the one the state
    // knows, it is only marked synced; else it is saved once, after the cards written, as what goes
    // out is met again should the sync end early (see below).
    const auto sameAside = [&] {
        return std::equal(nextAside.begin(), nextAside.end(), state.serverOnly.begin(), state.serverOnly.end(),
                          [](const SyncState::Aside& a, const SyncState::Aside& b) {
                              return a.href == b.href && a.reason == b.reason;
                          });
    };
    // The data file's identity only tells whether to look for a replaced file (the guards above):
    // noting a new one can wait for the save after the cards.
    const bool cardsAsTheyWere = fetched.empty() && removedThere.empty() && !tableChanged && serverTexts.empty() &&
                                 nextCards.size() == state.cards.size() && changes.syncToken == state.syncToken &&
                                 state.lastSync.isValid() && sameAside();
    const bool sameFile = fileBefore.size == state.fileSize &&
                          fileBefore.modifiedNs / 1000000 == state.fileModifiedMs &&
                          fileBefore.inode == state.fileInode;
    const QDateTime syncedAt = QDateTime::currentDateTimeUtc();
    if (cardsAsTheyWere && sameFile && pushes.empty() && !options.accountChanged) {
        if (const Result<> marked = markSynced(dataPath, syncedAt); !marked)
            return fail(marked.error());
        state.lastSync = syncedAt;
        return summary;
    }
    state.lastSync = syncedAt;
    state.fileSize = fileBefore.size;
    state.fileModifiedMs = fileBefore.modifiedNs / 1000000;
    state.fileInode = fileBefore.inode;
    if (!cardsAsTheyWere) {
        state.cards = std::move(nextCards);
        state.serverOnly = std::move(nextAside);
        state.syncToken = changes.syncToken;
        if (const Result<> saved = saveState(dataPath, state); !saved)
            return fail(saved.error());
    }

    // Then the server, one card at a time. The state is saved again at most once a second, as a full
    // table's state takes a while to write: a sync that ends early resumes from there, and what it
    // wrote since is met again as a card already there (a new one, whose name comes from its UID,
    // is refused by If-None-Match and paired on the next listing; a changed one is refused by
    // If-Match and found equal; a deleted one is gone), so nothing is written twice.
    QElapsedTimer sinceSaved;
    sinceSaved.start();
    bool unsaved = cardsAsTheyWere && (!sameFile || options.accountChanged);
    // A sync stopped by the server or the network keeps what it did write.
    const auto stopped = [&](const QString& reason) -> Failure {
        if (unsaved)
            (void)saveState(dataPath, state);
        return fail(reason);
    };
    shown.total = qsizetype(pushes.size());
    shown.written = 0;
    report();
    const auto findCard = [&](const QString& href) {
        return std::find_if(state.cards.begin(), state.cards.end(),
                            [&](const SyncedCard& c) { return c.href == href; });
    };
    // A card that holds an answer the server has not stored yet.
    const auto storedEtag = [&](const QString& href, QByteArray etag,
                                QByteArray& data) -> std::variant<QByteArray, DavError> {
        if (!etag.isEmpty())
            return etag;
        DavResult<std::vector<RemoteCard>> again = client.fetch(book, {href});
        if (auto* e = std::get_if<DavError>(&again))
            return *e;
        for (RemoteCard& card : std::get<std::vector<RemoteCard>>(again)) {
            if (!card.problem.isEmpty()) {
                DavError e;
                e.message = QStringLiteral("Storing the card %1: %2").arg(href, card.problem);
                return e;
            }
            data = card.data;
            return card.etag;
        }
        return QByteArray();
    };
    for (const Push& push : pushes) {
        switch (push.kind) {
        case Push::Kind::New: {
            QString uid = push.uid;
            const QString href = DavClient::hrefFor(book, cardFileName(uid));
            const QUrl url = DavClient::urlOf(book, href);
            QByteArray data = newCard(push.entry, uid);
            DavResult<QByteArray> put = client.put(url, data, QByteArray());
            if (auto* e = std::get_if<DavError>(&put)) {
                // A card of that name is there already (written by a sync that ended before it could
                // note it, and changed since): the next full listing pairs it.
                if (e->kind != DavError::Kind::Precondition)
                    return stopped(errorText(*e));
                summary.plan << QStringLiteral("already on the server, paired on the next sync: %1")
                                    .arg(quoted(shownName(push.entry)));
                state.syncToken.clear();
                summary.changedMeanwhile = true;
                break;
            }
            auto etag = storedEtag(href, std::get<QByteArray>(put), data);
            if (auto* e = std::get_if<DavError>(&etag))
                return stopped(errorText(*e));
            state.cards.push_back({href, std::get<QByteArray>(etag), uid, data, push.entry});
            ++summary.pushedNew;
            break;
        }
        case Push::Kind::Change: {
            auto card = findCard(push.href);
            if (card == state.cards.end())
                break;
            QByteArray data = patchCard(card->serverCard, card->entry, push.entry);
            DavResult<QByteArray> put = client.put(DavClient::urlOf(book, card->href), data, card->etag);
            if (auto* e = std::get_if<DavError>(&put)) {
                // Changed on the server meanwhile: the next sync reads it again and merges.
                if (e->kind == DavError::Kind::Precondition) {
                    summary.plan << QStringLiteral("changed on the server meanwhile, merged on the next sync: %1")
                                        .arg(quoted(shownName(push.entry)));
                    state.syncToken.clear();
                    summary.changedMeanwhile = true;
                    break;
                }
                return stopped(errorText(*e));
            }
            auto etag = storedEtag(card->href, std::get<QByteArray>(put), data);
            if (auto* e = std::get_if<DavError>(&etag))
                return stopped(errorText(*e));
            card->etag = std::get<QByteArray>(etag);
            card->serverCard = data;
            card->entry = push.entry;
            ++summary.pushedChanged;
            break;
        }
        case Push::Kind::Delete: {
            auto card = findCard(push.href);
            if (card == state.cards.end())
                break;
            DavResult<std::monostate> removed = client.remove(DavClient::urlOf(book, card->href), card->etag);
            if (auto* e = std::get_if<DavError>(&removed)) {
                if (e->kind == DavError::Kind::Precondition) {
                    summary.plan << QStringLiteral("changed on the server meanwhile, brought back on the next sync: %1")
                                        .arg(quoted(shownName(push.entry)));
                    state.syncToken.clear();
                    summary.changedMeanwhile = true;
                    break;
                }
                if (e->kind != DavError::Kind::NotFound)
                    return stopped(errorText(*e));
            }
            state.cards.erase(card);
            ++summary.pushedDeleted;
            break;
        }
        }
        ++shown.written;
        report();
        unsaved = true;
        if (sinceSaved.hasExpired(1000)) {
            if (const Result<> saved = saveState(dataPath, state); !saved)
                return fail(saved.error());
            unsaved = false;
            sinceSaved.start();
        }
    }

    // The token was given before these writes, and a server need not report a card made and deleted
    // since it (another program's deletion of a card we just made would go unseen). Moved on only
    // when everything since it is our own.
    if (!pushes.empty() && !state.syncToken.isEmpty()) {
        DavResult<Changes> since = client.changes(book, state.syncToken);
        if (const Changes* ours = std::get_if<Changes>(&since); ours && !ours->complete) {
            QHash<QString, QByteArray> etagByKey;
            for (const SyncedCard& card : state.cards)
                etagByKey.insert(keyOf(card.href), card.etag);
            bool onlyOurs = ours->outside == 0 && ours->unsafe == 0;
            for (const RemoteCard& card : ours->changed) {
                const auto known = etagByKey.constFind(keyOf(card.href));
                onlyOurs = onlyOurs && known != etagByKey.cend() && *known == card.etag && card.problem.isEmpty();
            }
            for (const QString& href : ours->removed)
                onlyOurs = onlyOurs && !etagByKey.contains(keyOf(href));
            if (onlyOurs) {
                state.syncToken = ours->syncToken;
                unsaved = true;
            }
        }
    }
    if (unsaved)
        if (const Result<> saved = saveState(dataPath, state); !saved)
            return fail(saved.error());
    return summary;
}

} // namespace carddav
