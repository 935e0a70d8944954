#pragma once

#include "core/result.h"
#include "sync/davclient.h"
#include "sync/plan.h"
#include "sync/syncstore.h"

#include <functional>

// One two-way sync of the data file with one address book: the server listed and the cards it
// changed fetched, then the plan (plan.h) made and applied. The data file is read, changed and saved
// under its lock, never held across network traffic; one save per sync.
namespace carddav {

struct SyncOptions {
    bool dryRun = false; // make the plan, change nothing on either side
    bool yes = false;    // go on past the guards (mass deletion, emptied book, replaced file)
    Limits limits;       // of what the server may send (runSync())
};

struct Progress {
    qsizetype fetched = 0, written = 0, total = 0;
};

// Syncs the data file at dataPath with the address book of store's account, through client. The
// state's rows change as the changes they record are made: the pull in one transaction once the data
// file is saved, then each card as the server takes it, so that an interrupted sync resumes without
// duplicates.
Result<Summary> syncOnce(const QString& dataPath, DavClient& client, SyncStore& store, const SyncOptions& options,
                         const std::function<void(const Progress&)>& progress = {});

} // namespace carddav
