#pragma once

#include "core/entry.h"
#include "core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <vector>

// What the last sync left, kept beside the data file (Vellora.dat.sync, beside the target of a
// symbolic link, like the lock and the versions) and written crash-safe (a temporary file renamed
// over the old one, 0600). The data file's bytes never change for it. No password is ever in it.
namespace carddav {

// One card as it stood after the last sync: where it is on the server, and the entry it was.
struct SyncedCard {
    QString href;
    QByteArray etag;
    QString uid;
    QByteArray serverCard; // the card's bytes as last read from (or written to) the server
    Entry entry;           // the entry as last synced (name and details)
};

struct SyncState {
    QUrl server;      // as the user gave it (--url)
    QUrl addressBook; // as discovered
    QString user;
    QByteArray pin; // an accepted certificate's SHA-256 (hex), or empty
    QString caFile;
    QString syncToken;
    // UTC; invalid before the first. A sync that changed nothing does not rewrite the state but
    // marks it (markSynced()), so that it is the later of what the file holds and its modification
    // time.
    QDateTime lastSync;
    // The data file as the last sync saved it (size, modification time, inode): a file replaced
    // since (a restore, another directory) trips a guard.
    qint64 fileSize = -1;
    qint64 fileModifiedMs = -1;
    quint64 fileInode = 0;
    std::vector<SyncedCard> cards;
    // Cards that stay on the server only (a full table, a text over the limit), with the reason.
    struct Aside {
        QString href;
        QString reason;
    };
    std::vector<Aside> serverOnly;
};

// Vellora.dat.sync beside the data file (after following a symbolic link).
QString statePath(const QString& dataPath);

// The state for the data file; an empty SyncState (no server) when there is none yet. A damaged
// state file is an error naming it (never silently replaced).
Result<SyncState> loadState(const QString& dataPath);

// Writes the state crash-safe: the old state stays whole until the new one is completely on disk.
Result<> saveState(const QString& dataPath, const SyncState& state);

// Notes a sync at `time` that found nothing to change, without rewriting the cards of a whole
// address book: the state file's modification time moves on, and a state that was synced before
// reads back with lastSync at `time`.
Result<> markSynced(const QString& dataPath, const QDateTime& time);

} // namespace carddav
