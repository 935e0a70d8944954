#include "sync/plan.h"

#include "interchange/details.h"
#include "interchange/transliterate.h"
#include "interchange/vcard.h"
#include "sync/davhref.h"
#include "sync/linemerge.h"
#include "sync/pairing.h"

#include <QDir>
#include <QHash>

#include <optional>
#include <unordered_map>

namespace carddav {

namespace {

QString quoted(const QString& text) {
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

QString shownName(const Entry& entry) {
    return entry.Name.isEmpty() ? QStringLiteral("(no name)") : entry.Name;
}

bool tooMany(qsizetype deleted, qsizetype synced) {
    return deleted > 20 && deleted * 10 > synced;
}

QString tableFull() {
    return QStringLiteral("the data file holds no more than %1 entries").arg(DataTable::MaxEntries);
}

struct EntryHash {
    std::size_t operator()(const Entry& entry) const { return qHashMulti(0, entry.Name, entry.Display); }
};

PullRecord::Row rowOf(const RemoteEntry& remote) {
    return {{{remote.key, remote.card.href, remote.card.etag}, remote.uid, remote.entry}, remote.card.data};
}

// The plan as it is worked out, step by step.
struct Draft {
    const SyncInput& in;
    // The entries that take part (blank ones stay where they are), and where they stand in the table.
    std::vector<Entry> now;
    std::vector<qint32> positionOfNow;
    Pairing pairing;
    // The table to be, by position: nullopt where an entry goes.
    std::vector<std::optional<Entry>> result;
    std::vector<Entry> appended;
    std::vector<std::pair<qint32, Entry>> serverTexts; // the server's text of each conflict, by position
    std::vector<const RemoteEntry*> newThere;
    std::vector<bool> newThereTaken;
    qsizetype deletedHere = 0, deletedThere = 0;
    SyncPlan plan;

    explicit Draft(const SyncInput& input) : in(input) {}

    void aside(const RemoteEntry& remote, const QString& reason) {
        const QString what = remote.entry.Name.isEmpty() ? remote.card.href : remote.entry.Name;
        plan.summary.serverOnly.push_back({what, reason});
        plan.pull.aside.push_back({remote.card.href, reason});
        plan.summary.plan << QStringLiteral("stays on the server only: %1 (%2)").arg(quoted(what), reason);
    }
    void say(const char* what, const Entry& entry) {
        plan.summary.plan << QStringLiteral("%1: %2").arg(QLatin1StringView(what), quoted(shownName(entry)));
    }
    void pushNew(const Entry& entry, const QString& uid) {
        plan.pushes.push_back({Push::Kind::New, entry, {}, uid, {}, {}});
    }
    // A change to a synced card, whose row holds `base` once the pull is recorded.
    void pushChange(const Entry& entry, const Entry& base, const SyncedCard& card) {
        plan.pushes.push_back({Push::Kind::Change, entry, base, card.uid, card.place.key, card.place.href});
    }
    void pushDelete(const SyncedCard& card) {
        plan.pushes.push_back({Push::Kind::Delete, card.entry, card.entry, {}, card.place.key, card.place.href});
    }
};

void takeLocalEntries(Draft& d) {
    const DataTable& table = d.in.table;
    for (qint32 p = 0; p < table.count(); ++p) {
        if (!isBlank(table[p])) {
            d.now.push_back(table[p]);
            d.positionOfNow.push_back(p);
        }
    }
    std::vector<Entry> synced;
    synced.reserve(d.in.synced.size());
    for (const SyncedCard& card : d.in.synced)
        synced.push_back(card.entry);
    d.pairing = pairEntries(synced, d.now);
    d.result.assign(table.entries().begin(), table.entries().end());
}

// A synced card gone from the server: its entry goes too, unless it changed here.
void decideGoneThere(Draft& d, const SyncedCard& base, const std::optional<Entry>& local, qint32 position) {
    d.plan.pull.forgotten.push_back(base.place.key);
    if (!local)
        return;
    if (*local != base.entry) {
        // The change wins and goes back as a new card.
        d.pushNew(*local, base.uid);
        d.say("push again (deleted on the server, changed here)", *local);
    } else {
        d.result[std::size_t(position)].reset();
        ++d.plan.summary.pulledDeleted;
        d.say("delete here", *local);
    }
}

// A synced entry deleted here: its card goes too, unless it changed there.
void decideGoneHere(Draft& d, const SyncedCard& base, const RemoteEntry* remote) {
    if (remote && remote->entry != base.entry) {
        // The change wins and comes back.
        d.appended.push_back(remote->entry);
        d.plan.pull.written.push_back(rowOf(*remote));
        ++d.plan.summary.pulledNew;
        d.say("bring back (deleted here, changed on the server)", remote->entry);
        return;
    }
    if (remote)
        d.plan.pull.written.push_back(rowOf(*remote));
    d.pushDelete(base);
    d.say("delete on the server", base.entry);
}

// A synced entry that is on both sides: what changed where goes the other way; both changed, the
// lines merge, or the text here wins and the server's is kept as a version.
void decideOnBothSides(Draft& d, const SyncedCard& base, const Entry& local, const RemoteEntry* remote,
                       qint32 position) {
    const bool changedHere = local != base.entry;
    const bool changedThere = remote && remote->entry != base.entry;
    if (remote) {
        // A card the server rewrote without changing what it says is taken as it now stands.
        PullRecord::Row row = rowOf(*remote);
        if (!changedThere)
            row.card.entry = base.entry;
        d.plan.pull.written.push_back(std::move(row));
    }
    if (changedThere && remote->transliterated)
        d.plan.summary.transliterated.push_back(remote->entry.Name);
    if (!changedThere) {
        if (changedHere) {
            d.pushChange(local, base.entry, base);
            d.say("change on the server", local);
        }
        return;
    }
    if (!changedHere || local == remote->entry) {
        if (local != remote->entry) {
            d.result[std::size_t(position)] = remote->entry;
            ++d.plan.summary.pulledChanged;
            d.say("change here", remote->entry);
        }
        return;
    }
    // The state keeps the server's side as the base, so that what is left to write goes out on the
    // next sync should this one end early.
    if (std::optional<Entry> merged = mergeEntry(base.entry, local, remote->entry)) {
        d.result[std::size_t(position)] = *merged;
        d.pushChange(*merged, remote->entry, base);
        ++d.plan.summary.merged;
        d.say("merge both sides' changes", *merged);
    } else {
        d.serverTexts.push_back({position, remote->entry});
        d.pushChange(local, remote->entry, base);
        d.plan.summary.conflicts.push_back({local.Name, 0, remote->entry.Name});
        d.say("conflict, the text here wins and the server's is kept as a version", local);
    }
}

void decideSynced(Draft& d, const QHash<QString, const RemoteEntry*>& fetched) {
    for (std::size_t i = 0; i < d.in.synced.size(); ++i) {
        const SyncedCard& base = d.in.synced[i];
        const int nowIndex = d.pairing.nowOf[i];
        const std::optional<Entry> local = nowIndex >= 0 ? std::optional(d.now[std::size_t(nowIndex)]) : std::nullopt;
        const qint32 position = nowIndex >= 0 ? d.positionOfNow[std::size_t(nowIndex)] : -1;
        const RemoteEntry* remote = fetched.value(base.place.key);
        const bool goneThere = d.in.removed.contains(base.place.key);
        d.deletedHere += !local;
        d.deletedThere += goneThere;
        if (remote && !remote->unusable.isEmpty()) {
            // Changed there into something the data file cannot hold: the entry stays as it was here,
            // the card as it is there, and the state as it was, or the entry would go out again as new.
            d.aside(*remote, remote->unusable);
        } else if (goneThere) {
            decideGoneThere(d, base, local, position);
        } else if (!local) {
            decideGoneHere(d, base, remote);
        } else {
            decideOnBothSides(d, base, *local, remote, position);
        }
    }
}

// What an entry new here and a card new there must both say to be one person: an entry imported
// from a card keeps that card's UID as a "UID:" line, which the same person's card made elsewhere
// (a phone's, under a UID of its own) cannot have. The line break that came before that line, when it
// was added at the end, goes with it.
Entry personOf(const Entry& entry) {
    QString details = interchange::detailsWithoutUid(entry.Display);
    while (details.endsWith(QStringLiteral("\r\n")))
        details.chop(2);
    return {entry.Name, std::move(details)};
}

// Entries new here and cards new there that say the same are one (also a card a sync wrote and
// could not note before it ended): the server's card and its UID stay, and the entry takes the
// card's text. The other entries go out as new cards; where one line differs, they are two people.
void pairNew(Draft& d, const QSet<QString>& syncedKeys) {
    for (const RemoteEntry& remote : d.in.fetched)
        if (!syncedKeys.contains(remote.key))
            d.newThere.push_back(&remote);
    d.newThereTaken.assign(d.newThere.size(), false);
    std::unordered_map<Entry, std::vector<std::size_t>, EntryHash> newThereByText;
    for (std::size_t k = 0; k < d.newThere.size(); ++k)
        if (d.newThere[k]->unusable.isEmpty())
            newThereByText[personOf(d.newThere[k]->entry)].push_back(k);
    for (std::size_t n = 0; n < d.now.size(); ++n) {
        if (d.pairing.syncedOf[n] >= 0)
            continue;
        const Entry& entry = d.now[n];
        const auto same = newThereByText.find(personOf(entry));
        if (same == newThereByText.end() || same->second.empty()) {
            d.pushNew(entry, interchange::uidOf(entry));
            d.say("new on the server", entry);
            continue;
        }
        const std::size_t k = same->second.front();
        same->second.erase(same->second.begin());
        d.newThereTaken[k] = true;
        const RemoteEntry& remote = *d.newThere[k];
        d.plan.pull.written.push_back(rowOf(remote));
        if (entry != remote.entry) {
            d.result[std::size_t(d.positionOfNow[n])] = remote.entry;
            ++d.plan.summary.pulledChanged;
            d.say("same person as a card new on the server, which keeps its UID", remote.entry);
        }
    }
}

// How many entries the table keeps of those it has (a new directory's one blank entry gives way).
qsizetype keptEntries(const Draft& d) {
    if (d.in.table.count() == 1 && isBlank(d.in.table[0]))
        return 0;
    qsizetype kept = 0;
    for (const std::optional<Entry>& entry : d.result)
        kept += entry.has_value();
    return kept;
}

// The cards new there come in while the table has room; the others stay on the server only.
void takeNewThere(Draft& d) {
    const qsizetype kept = keptEntries(d);
    for (std::size_t k = 0; k < d.newThere.size(); ++k) {
        if (d.newThereTaken[k])
            continue;
        const RemoteEntry& remote = *d.newThere[k];
        if (!remote.unusable.isEmpty()) {
            d.aside(remote, remote.unusable);
            continue;
        }
        if (kept + qsizetype(d.appended.size()) >= DataTable::MaxEntries) {
            d.aside(remote, tableFull());
            continue;
        }
        d.appended.push_back(remote.entry);
        d.plan.pull.written.push_back(rowOf(remote));
        if (remote.transliterated)
            d.plan.summary.transliterated.push_back(remote.entry.Name);
        ++d.plan.summary.pulledNew;
        d.say("new here", remote.entry);
    }
    // What came back from a deletion here was appended without a look at the limit.
    while (kept + qsizetype(d.appended.size()) > DataTable::MaxEntries) {
        const Entry dropped = d.appended.back();
        d.appended.pop_back();
        --d.plan.summary.pulledNew;
        // Its row is among the last written.
        auto& written = d.plan.pull.written;
        const auto it = std::find_if(written.rbegin(), written.rend(),
                                     [&](const PullRecord::Row& row) { return row.card.entry == dropped; });
        if (it != written.rend()) {
            d.plan.summary.serverOnly.push_back({dropped.Name, tableFull()});
            d.plan.pull.aside.push_back({it->card.place.href, tableFull()});
            written.erase(std::next(it).base());
        }
    }
}

// Nothing is changed on either side until the person has seen the plan.
QString guardOf(const Draft& d) {
    const qsizetype synced = qsizetype(d.in.synced.size());
    const QString file = QDir::toNativeSeparators(d.in.dataPath);
    if (tooMany(d.deletedHere, synced))
        return QStringLiteral("%1 of the %2 synced entries were deleted here").arg(d.deletedHere).arg(synced);
    if (tooMany(d.deletedThere, synced))
        return QStringLiteral("%1 of the %2 synced cards were deleted on the server").arg(d.deletedThere).arg(synced);
    if (synced > 0 && d.deletedThere == synced && d.newThere.empty())
        return QStringLiteral("the address book on the server is empty");
    if (synced > 0 && !d.in.fileExists)
        return QStringLiteral("%1 is gone since the last sync, which would delete its %2 cards on the server")
            .arg(file)
            .arg(synced);
    if (synced > 0 && d.in.fileReplaced) {
        // Every save makes a new file, so a new file alone says nothing; one in which most of what was
        // synced cannot be found again is another directory (a restore, a copy put in its place).
        const auto found = std::count_if(d.pairing.nowOf.begin(), d.pairing.nowOf.end(), [](int n) { return n >= 0; });
        if (found * 2 < synced)
            return QStringLiteral("%1 was replaced since the last sync: only %2 of its %3 synced entries are in it")
                .arg(file)
                .arg(found)
                .arg(synced);
    }
    return {};
}

// The table to be; with the server's text in place of each conflict's, the version saved first.
std::vector<Entry> buildTable(const Draft& d, bool withServerTexts) {
    const bool blankGoes = d.in.table.count() == 1 && isBlank(d.in.table[0]) && !d.appended.empty();
    std::vector<std::optional<Entry>> result = d.result;
    if (withServerTexts)
        for (const auto& [position, serverEntry] : d.serverTexts)
            result[std::size_t(position)] = serverEntry;
    std::vector<Entry> out;
    out.reserve(result.size() + d.appended.size());
    for (const std::optional<Entry>& entry : result)
        if (entry && !blankGoes)
            out.push_back(*entry);
    out.insert(out.end(), d.appended.begin(), d.appended.end());
    return out;
}

} // namespace

FetchPlan planFetch(const QUrl& book, const Changes& changes, const std::vector<KnownCard>& known,
                    const std::vector<AsideCard>& aside) {
    FetchPlan plan;
    QHash<QString, const KnownCard*> knownByKey;
    for (const KnownCard& card : known)
        knownByKey.insert(card.key, &card);
    QSet<QString> asked;
    for (const RemoteCard& card : changes.changed) {
        const QString key = hrefKey(book, card.href);
        plan.listed.insert(key);
        if (!card.problem.isEmpty()) {
            plan.unusable.push_back(card);
            asked.insert(key);
            continue;
        }
        // Our own writes come back in the listing with the ETag we already hold.
        const KnownCard* was = knownByKey.value(key);
        if (was && was->etag == card.etag)
            continue;
        plan.hrefs << card.href;
        asked.insert(key);
    }
    // Cards kept on the server only are tried again: the table may have room now.
    for (const AsideCard& card : aside) {
        const QString key = hrefKey(book, card.href);
        if (!asked.contains(key) && (!changes.complete || plan.listed.contains(key))) {
            plan.hrefs << card.href;
            asked.insert(key);
        }
    }
    if (changes.complete) {
        for (const KnownCard& card : known)
            if (!plan.listed.contains(card.key))
                plan.removed.insert(card.key);
    } else {
        for (const QString& href : changes.removed)
            if (const QString key = hrefKey(book, href); knownByKey.contains(key))
                plan.removed.insert(key);
    }
    return plan;
}

RemoteEntry readCard(const QUrl& book, RemoteCard card) {
    RemoteEntry remote;
    remote.key = hrefKey(book, card.href);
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

SyncPlan planSync(const SyncInput& input) {
    Draft d(input);
    takeLocalEntries(d);
    QHash<QString, const RemoteEntry*> fetched;
    for (const RemoteEntry& remote : input.fetched)
        fetched.insert(remote.key, &remote);
    QSet<QString> syncedKeys;
    for (const SyncedCard& card : input.synced)
        syncedKeys.insert(card.place.key);
    decideSynced(d, fetched);
    pairNew(d, syncedKeys);
    takeNewThere(d);
    d.plan.summary.guard = guardOf(d);
    d.plan.table = buildTable(d, false);
    d.plan.tableChanged = d.plan.table != input.table.entries();
    if (!d.serverTexts.empty())
        d.plan.serverVersion = buildTable(d, true);
    return std::move(d.plan);
}

} // namespace carddav
