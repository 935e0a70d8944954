#pragma once

#include "sync/davclient.h"
#include "sync/engine.h"
#include "sync/syncstore.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// A whole sync as the user asks for one, from vellora-cli or from the window program (on a worker
// thread): the server's address book found when it is not known yet, then syncOnce(), and again
// while the server changed cards as they were written. And what both programs share around it: the
// server's address as typed, where the password comes from, and the words for progress and outcome.
namespace carddav {

// The server's address as a person types or pastes it.
struct TypedServer {
    QUrl url;                        // https:// added when no scheme was given; without user name and password
    QString user;                    // the user name the address held, if any
    std::optional<QString> password; // the password the address held: for this sync only, never kept
    bool valid = false;              // an http(s) address with a host
};

TypedServer readServerAddress(const QString& typed);

// Whether `server` would be another server than the one the data file is synced with, which would see
// every entry as new.
bool isSecondServer(const SyncAccount& account, qsizetype syncedCards, const QUrl& server);

// Where a sync's password comes from, in this order: one given for this run (a password file, the
// address, a window's field), VELLORA_PASSWORD as the program took it at start, the desktop keyring.
// Nothing: the program asks the person. An empty key asks no keyring.
struct FoundPassword {
    enum class From { Given, Environment, Keyring };
    QString password;
    From from = From::Given;
};
std::optional<FoundPassword> findPassword(const std::optional<QString>& given,
                                          const std::optional<QString>& environment, const QString& keyringKey);

// "read 200 of 3000 cards", "written 5 of 12 cards"; empty while there is nothing to count.
QString progressText(const Progress& progress);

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
// the default one), the cards left on the server only, the entries transliterated, the hrefs ignored.
QStringList summaryLines(const Summary& summary, const QString& dataPath, bool defaultDataFile);

// What a sync that met a server changing cards while they were written says last.
QString changedMeanwhileText();

// Syncs the data file at dataPath with the account's server, with this password. The address book is
// found when the account names none. A card changed on the server while it was written is read again
// and merged by another round, three at most against a server that keeps changing; the summary is that
// of every round. A guard that stops a later round, or its failure, is the outcome. Unless it is a dry
// run, the account (with the address book found) is kept in the state once the sync is done.
SyncOutcome runSync(const QString& dataPath, SyncAccount& account, const QString& password, const SyncOptions& options,
                    const std::function<void(const Progress&)>& progress = {});

} // namespace carddav
