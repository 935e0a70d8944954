#pragma once

#include "core/datatable.h"
#include "core/result.h"
#include "sync/davclient.h"
#include "sync/syncstate.h"

#include <functional>

// One two-way sync of the data file with one address book. The data file is read, changed and saved
// under its lock, never held across network traffic; one save per sync.
namespace carddav {

struct SyncOptions {
    bool dryRun = false; // print the plan, change nothing on either side
    bool yes = false;    // go on past the guards (mass deletion, emptied book, replaced file)
    // The server, user, pin or CA file differ from what the state file holds: the state is saved
    // even when the sync finds nothing else to do.
    bool accountChanged = false;
    Limits limits; // of what the server may send (runSync())
};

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
    // again and merges; the command runs that sync at once.
    bool changedMeanwhile = false;
    QString guard;    // non-empty: stopped before changing anything, and why
    QStringList plan; // lines of the plan (dry run, or a guard tripped)
};

struct Progress {
    qsizetype fetched = 0, written = 0, total = 0;
};

// Syncs the data file at dataPath with the address book in state.addressBook, through client. The
// state is saved (saveState()) after the data file when the pull changed it, every second while
// cards are written to the server and at the end, so that an interrupted sync resumes without
// duplicates; a sync with nothing to do only marks it synced (markSynced()). `state` is left as
// saved.
Result<Summary> syncOnce(const QString& dataPath, DavClient& client, SyncState& state, const SyncOptions& options,
                         const std::function<void(const Progress&)>& progress = {});

} // namespace carddav
