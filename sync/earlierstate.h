#pragma once

#include "core/result.h"
#include "sync/syncstore.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The state in the form versions before the SQLite one kept it: one file of lengths and raw bytes,
// rewritten whole at every sync. It is read once, to be carried over.
namespace carddav {

struct EarlierState {
    SyncAccount account;
    QString syncToken;
    QDateTime lastSync; // the later of what the file holds and its modification time
    FileIdentity file;
    std::vector<PullRecord::Row> cards; // keys left empty: the reader knows no book to make them
    std::vector<AsideCard> aside;
};

// Whether the file's first bytes are those of the earlier form.
bool isEarlierState(const QByteArray& head);

// The state the bytes hold; the reason (one sentence, without the file's name) when they hold none.
Result<EarlierState> readEarlierState(const QByteArray& bytes, const QDateTime& modified);

} // namespace carddav
