#pragma once

#include "core/datatable.h"
#include "sync/davclient.h"
#include "sync/syncstore.h"

#include <QSet>
#include <QStringList>

#include <vector>

// A sync worked out on values, without a server or a file: what to fetch once the server has listed
// its cards, then what the data file, the state and the server are to become. The I/O of it is
// syncOnce() (engine.h).
namespace carddav {

// What a sync does once its plan is made, and what it found.
struct Summary {
    int pulledNew = 0, pulledChanged = 0, pulledDeleted = 0;
    int pushedNew = 0, pushedChanged = 0, pushedDeleted = 0;
    int merged = 0;
    struct Conflict {
        QString name;       // the entry, as it is now
        int version = 0;    // the version of the data file that holds the server's text
        QString serverName; // the entry's name in that version (what `restore --entry` takes)
    };
    std::vector<Conflict> conflicts;
    struct Aside {
        QString what; // the card's name or href
        QString reason;
    };
    std::vector<Aside> serverOnly;
    std::vector<QString> transliterated; // names of entries whose text was transliterated
    int outsideHrefs = 0;                // hrefs of the server's listing that name no card of the book, ignored
    int unsafeHrefs = 0;                 // hrefs holding control characters or steps up ("../"), ignored
    // A write found its card changed on the server since it was read (412): the next sync reads it
    // again and merges; runSync() runs that sync at once.
    bool changedMeanwhile = false;
    QString guard;    // non-empty: stopped before changing anything, and why
    QStringList plan; // lines of the plan (dry run, or a guard tripped)
};

// What to ask the server for, once it has listed what changed.
struct FetchPlan {
    QStringList hrefs;                // cards to fetch: changed there, or kept aside and tried again
    QSet<QString> listed;             // keys of every card the listing names
    QSet<QString> removed;            // keys of known cards gone from the server
    std::vector<RemoteCard> unusable; // listed with what cannot be sent back: not fetched
};

// `known`: the state's cards, every one for a complete listing, else at least those the listing
// names (the others cannot be in it).
FetchPlan planFetch(const QUrl& book, const Changes& changes, const std::vector<KnownCard>& known,
                    const std::vector<AsideCard>& aside);

// A card from the server as the entry it becomes here.
struct RemoteEntry {
    RemoteCard card;
    QString key;
    QString uid;
    Entry entry;
    bool transliterated = false;
    QString unusable; // why the card cannot be stored here; empty when it can
};

RemoteEntry readCard(const QUrl& book, RemoteCard card);

// What is to be written to the server once the data file is saved.
struct Push {
    enum class Kind { New, Change, Delete } kind;
    Entry entry;  // New, Change: the entry as it is to stand on the server; Delete: as it was
    Entry base;   // Change: the entry the card's row holds once the pull is recorded (the patch's base)
    QString uid;  // New, Change: the card's UID
    QString key;  // Change, Delete: the card's row in the state
    QString href; // Change, Delete
};

struct SyncInput {
    QString dataPath; // for the guards' words
    DataTable table;  // the data file as it is
    bool fileExists = true;
    bool fileReplaced = false;        // not the file the last sync saved (a new file, or changed)
    std::vector<SyncedCard> synced;   // every card of the state
    std::vector<RemoteEntry> fetched; // cards read from the server, and those it cannot use
    QSet<QString> removed;            // keys of synced cards gone from the server
};

struct SyncPlan {
    std::vector<Entry> table; // the data file to be
    bool tableChanged = false;
    std::vector<Entry> serverVersion; // with the server's text of each conflict, saved first; empty without
    PullRecord pull;                  // the state after the pull (no token, no file identity yet)
    std::vector<Push> pushes;
    Summary summary; // counts of the pull, conflicts, cards aside, plan lines, guard
};

SyncPlan planSync(const SyncInput& input);

} // namespace carddav
