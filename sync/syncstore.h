#pragma once

#include "core/entry.h"
#include "core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

// What the last sync left, kept beside the data file (Vellora.dat.sync, beside the target of a
// symbolic link, like the lock and the versions): an SQLite database, private to its owner (0600),
// never opened through a link. A card's row changes in the transaction of the change it records, so
// a sync cut off anywhere goes on from there. No password is ever in it.
namespace carddav {

// The account a data file syncs with: as the user gave it, and the address book found there.
struct SyncAccount {
    QUrl server; // as the user gave it (--url), without a password
    QUrl addressBook;
    QString user;
    QByteArray pin; // an accepted certificate's SHA-256 (hex), or empty
    QString caFile;

    bool operator==(const SyncAccount&) const = default;
};

// The data file as the last sync saved it: a file replaced since (a restore, another directory)
// trips a guard, and an unchanged one needs no look at the entries.
struct FileIdentity {
    qint64 size = -1;
    qint64 modifiedMs = -1;
    quint64 inode = 0; // 0: no sync saved it yet

    bool operator==(const FileIdentity&) const = default;
};

// A card's place on the server as the last sync left it; key is its href's key (hrefKey()).
struct KnownCard {
    QString key;
    QString href; // as the server spelled it
    QByteArray etag;
};

// One card as it stood after the last sync: its place, its UID, and the entry it was. Its bytes as
// the server last sent them are read apart (SyncStore::serverCard()), for the cards a sync writes.
struct SyncedCard {
    KnownCard place;
    QString uid;
    Entry entry;
};

// A card that stays on the server only (a full table, a text over the limit), and why.
struct AsideCard {
    QString href;
    QString reason;

    bool operator==(const AsideCard&) const = default;
};

// What a sync read from the server and made of the state, written in one transaction.
struct PullRecord {
    struct Row {
        SyncedCard card;
        QByteArray serverCard;
    };
    std::vector<Row> written;         // cards new or changed on the server, as they now are
    std::vector<QString> forgotten;   // keys of cards gone from both sides
    std::vector<AsideCard> aside;     // every card kept on the server only, replacing those before
    std::optional<QString> syncToken; // when it moves on
    std::optional<FileIdentity> file; // the data file as this sync saved it, when it did
    QDateTime time;                   // of the sync (UTC)
};

// Vellora.dat.sync beside the data file (after following a symbolic link).
QString statePath(const QString& dataPath);

class SyncStore {
public:
    enum class Access {
        ReadOnly,  // a state that is not there reads as empty and is not made; nothing is written
        ReadWrite, // a state that is not there is made
    };

    // The state for the data file. A state in the form earlier versions wrote is carried over the
    // first time it is opened for writing (read as it is without). A damaged or foreign file is an
    // error naming it, and left as it is.
    static Result<SyncStore> open(const QString& dataPath, Access access);

    SyncStore(SyncStore&&) noexcept;
    SyncStore& operator=(SyncStore&&) noexcept;
    ~SyncStore();

    const QString& path() const;
    const SyncAccount& account() const;
    const QString& syncToken() const;
    // UTC; invalid before the first sync.
    const QDateTime& lastSync() const;
    const FileIdentity& file() const;

    Result<qsizetype> cardCount() const;
    // Every card's place: what a sync whose server lists every card compares.
    Result<std::vector<KnownCard>> places() const;
    // The place of the card with this key, if it is known.
    Result<std::optional<KnownCard>> place(const QString& key) const;
    // Every card with its entry, without the server's bytes.
    Result<std::vector<SyncedCard>> cards() const;
    // The card's bytes as the server last sent them; empty when it is not known.
    Result<QByteArray> serverCard(const QString& key) const;
    Result<std::vector<AsideCard>> aside() const;

    // A read-only store takes the account for this run and writes nothing.
    Result<> setAccount(const SyncAccount& account);
    Result<> recordPull(const PullRecord& record);
    // A card the server took (new or changed), as soon as it did.
    Result<> recordWritten(const PullRecord::Row& row);
    // A card deleted from the server, as soon as it was.
    Result<> recordDeleted(const QString& key);
    Result<> recordToken(const QString& token);
    // Notes a sync at `time`, whatever else it did.
    Result<> markSynced(const QDateTime& time);

private:
    struct Private;
    explicit SyncStore(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace carddav
