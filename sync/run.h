#pragma once

#include "sync/davclient.h"
#include "sync/engine.h"
#include "sync/syncstate.h"

#include <functional>
#include <variant>
#include <vector>

// A whole sync as the user asks for one, from vellora-cli or from the window program (on a worker
// thread): the server's address book found when it is not known yet, then syncOnce(), and again
// while the server changed cards as they were written.
namespace carddav {

// Why a sync ended before it was done, for the caller to put in its own words.
struct SyncFailure {
    enum class Kind {
        Server,           // the server could not be asked for its address books (`server`)
        NoAddressBook,    // the address given leads to none
        ManyAddressBooks, // it leads to several (`books`): the user must pick one
        Sync,             // the sync itself failed (`reason`)
    };
    Kind kind = Kind::Sync;
    DavError server;
    std::vector<AddressBook> books;
    QString reason;
};

using SyncOutcome = std::variant<Summary, SyncFailure>;

// The summary of a sync as both programs show it, one line each: pulled, pushed, merged, the conflicts
// kept with the vellora-cli command that restores the server's text (naming the data file unless it is
// the default one), the cards left on the server only and the entries transliterated.
QStringList summaryLines(const Summary& summary, const QString& dataPath, bool defaultDataFile);

// Syncs the data file at dataPath with the server that `state` (as loadState() gave it, with the
// server, user, pin and CA file the user chose) names, with this password. A card changed on the
// server while it was written is read again and merged by another round, three at most against a
// server that keeps changing; the summary is that of every round. A guard that stops a later round,
// or its failure, is the outcome. `state` is left as saved, its address book found.
SyncOutcome runSync(const QString& dataPath, SyncState& state, const QString& password, const SyncOptions& options,
                    const std::function<void(const Progress&)>& progress = {});

} // namespace carddav
