/*
 * Runs a whole sync for an account and holds the helpers both programs share around it. runSync
 * builds a DavClient from the account and finds the address book when none is stored. It then
 * opens the sync store, read-only for a dry run, and writes the account into it. It calls
 * syncOnce, then repeats it at most three more times while the running total reports cards changed
 * meanwhile, adding each round into the first. When no round moved the store's last-sync time, the
 * account it held before is put back. The other functions turn a typed address, password sources,
 * progress and a summary into values and text.
 */
#include "sync/run.h"

#include "core/shellword.h"
#include "sync/keyring.h"

namespace carddav {

namespace {

// How the client reaches the server for this account: its address book once known, else the
// server's address to look for one from.
ServerSettings serverSettings(const SyncAccount& account, const QString& password, const Limits& limits) {
    ServerSettings settings;
    // Before an address book is known, the server's address is where discover() starts from.
    settings.url = account.addressBook.isEmpty() ? account.server : account.addressBook;
    settings.user = account.user;
    settings.password = password;
    settings.caFile = account.caFile;
    settings.pin = account.pin;
    settings.limits = limits;
    return settings;
}

// The counts and lists of a later round added to those of the rounds before it; the cards kept on
// the server only, and whether a card changed meanwhile, are the later round's.
void addRound(Summary& total, const Summary& round) {
    total.pulledNew += round.pulledNew;
    total.pulledChanged += round.pulledChanged;
    total.pulledDeleted += round.pulledDeleted;
    total.pushedNew += round.pushedNew;
    total.pushedChanged += round.pushedChanged;
    total.pushedDeleted += round.pushedDeleted;
    total.merged += round.merged;
    total.conflicts.insert(total.conflicts.end(), round.conflicts.begin(), round.conflicts.end());
    total.serverOnly = round.serverOnly;
    total.transliterated.insert(total.transliterated.end(), round.transliterated.begin(), round.transliterated.end());
    // These fields are replaced, not added. Because changedMeanwhile is the last round's,
    // runSync's loop stops as soon as a round reports none.
    total.changedMeanwhile = round.changedMeanwhile;
    total.outsideHrefs = round.outsideHrefs;
    total.unsafeHrefs = round.unsafeHrefs;
}

// The address book of the account, found through the server when it names none yet.
std::optional<SyncFailure> findAddressBook(DavClient& client, SyncAccount& account) {
    // An address book already named is kept as it is, and discover() is never called.
    if (!account.addressBook.isEmpty())
        return std::nullopt;
    DavResult<std::vector<AddressBook>> books = client.discover();
    if (auto* e = std::get_if<DavError>(&books))
        return SyncFailure{SyncFailure::Kind::Server, std::move(*e), {}, {}};
    std::vector<AddressBook>& found = std::get<std::vector<AddressBook>>(books);
    // No book gives NoAddressBook. Several give ManyAddressBooks with the list, so the caller can
    // let the user pick. Only a single book is stored into the account, which the caller passed by
    // reference.
    if (found.empty())
        return SyncFailure{SyncFailure::Kind::NoAddressBook, {}, {}, {}};
    if (found.size() > 1)
        return SyncFailure{SyncFailure::Kind::ManyAddressBooks, {}, std::move(found), {}};
    account.addressBook = found.front().url;
    return std::nullopt;
}

SyncFailure failed(const QString& reason) {
    return SyncFailure{SyncFailure::Kind::Sync, {}, {}, reason};
}

} // namespace

TypedServer readServerAddress(const QString& typed) {
    const QString text = typed.trimmed();
    TypedServer server;
    server.url = QUrl(text.contains(QLatin1StringView("://")) ? text : QStringLiteral("https://") + text);
    server.user = server.url.userName();
    if (!server.url.password().isEmpty())
        server.password = server.url.password();
    server.url.setUserInfo(QString());
    server.valid = !text.isEmpty() && server.url.isValid() && !server.url.host().isEmpty() &&
                   (server.url.scheme() == u"https" || server.url.scheme() == u"http");
    return server;
}

// This is true only when the account already has a server, the new one differs from it, and the
// state holds synced cards. An account with no synced cards may change servers freely.
bool isSecondServer(const SyncAccount& account, qsizetype syncedCards, const QUrl& server) {
    return !account.server.isEmpty() && server != account.server && syncedCards > 0;
}

// The order is given, then environment, then keyring. An empty given string still counts as given,
// since only the optional's presence is tested. Null tells the caller to ask the person.
std::optional<FoundPassword> findPassword(const std::optional<QString>& given,
                                          const std::optional<QString>& environment, const QString& keyringKey) {
    if (given)
        return FoundPassword{*given, FoundPassword::From::Given};
    if (environment)
        return FoundPassword{*environment, FoundPassword::From::Environment};
    if (keyringKey.isEmpty())
        return std::nullopt;
    if (std::optional<QString> kept = passwordFromKeyring(keyringKey))
        return FoundPassword{*kept, FoundPassword::From::Keyring};
    return std::nullopt;
}

// The text switches to "written" once any card was written or every card was read. For example,
// fetched 3000 and written 0 of 3000 gives "written 0 of 3000 cards", while fetched 200 of 3000
// gives "read 200 of 3000 cards".
QString progressText(const Progress& p) {
    if (p.total == 0)
        return {};
    return p.written > 0 || p.fetched >= p.total ? QStringLiteral("written %1 of %2 cards").arg(p.written).arg(p.total)
                                                 : QStringLiteral("read %1 of %2 cards").arg(p.fetched).arg(p.total);
}

QString changedMeanwhileText() {
    return QStringLiteral("the server kept changing cards while they were written; the next sync merges them");
}

QStringList summaryLines(const Summary& summary, const QString& dataPath, bool defaultDataFile) {
    // The leading space lets it sit straight after the program name. It is empty for the default
    // data file, so the hint names the file only when it must.
    const QString fileOption = defaultDataFile ? QString() : QStringLiteral(" --file %1").arg(shellQuoted(dataPath));
    const auto restoreHint = [&](const Summary::Conflict& conflict) {
        return QStringLiteral("vellora-cli%1 restore %2 --entry %3")
            .arg(fileOption, QString::number(conflict.version), shellQuoted(conflict.serverName));
    };
    QStringList lines;
    lines << QStringLiteral("pulled: %1 new, %2 changed, %3 deleted")
                 .arg(summary.pulledNew)
                 .arg(summary.pulledChanged)
                 .arg(summary.pulledDeleted);
    lines << QStringLiteral("pushed: %1 new, %2 changed, %3 deleted")
                 .arg(summary.pushedNew)
                 .arg(summary.pushedChanged)
                 .arg(summary.pushedDeleted);
    if (summary.merged > 0)
        lines << QStringLiteral("merged: %1").arg(summary.merged);
    if (!summary.conflicts.empty()) {
        lines << QStringLiteral("conflicts kept (the text here went to the server; the server's is kept): %1")
                     .arg(summary.conflicts.size());
        for (const Summary::Conflict& conflict : summary.conflicts)
            lines << QStringLiteral("  %1: %2").arg(conflict.name, restoreHint(conflict));
    }
    if (!summary.serverOnly.empty()) {
        lines << QStringLiteral("on the server only: %1").arg(summary.serverOnly.size());
        for (const Summary::Aside& aside : summary.serverOnly)
            lines << QStringLiteral("  %1: %2").arg(aside.what, aside.reason);
    }
    if (!summary.transliterated.empty()) {
        lines << QStringLiteral(
                     "too long as codes, stored as the nearest plain letters (the server keeps the original): %1")
                     .arg(summary.transliterated.size());
        for (const QString& name : summary.transliterated)
            lines << QStringLiteral("  %1").arg(name);
    }
    // The count reads "1 href" for one and "N hrefs" for more.
    if (summary.outsideHrefs > 0)
        lines << QStringLiteral("%1 outside the address book ignored")
                     .arg(summary.outsideHrefs == 1 ? QStringLiteral("1 href")
                                                    : QStringLiteral("%1 hrefs").arg(summary.outsideHrefs));
    if (summary.unsafeHrefs > 0)
        lines << QStringLiteral("%1 holding control characters or \"..\" ignored")
                     .arg(summary.unsafeHrefs == 1 ? QStringLiteral("1 href")
                                                   : QStringLiteral("%1 hrefs").arg(summary.unsafeHrefs));
    return lines;
}

SyncOutcome runSync(const QString& dataPath, SyncAccount& account, const QString& password, const SyncOptions& options,
                    const std::function<void(const Progress&)>& progress) {
    // The client is built before the address book is found, so when the account names none, its
    // url is the server's address.
    DavClient client(serverSettings(account, password, options.limits));
    // A failure here returns before the store is opened, so the state is left untouched.
    if (std::optional<SyncFailure> failure = findAddressBook(client, account))
        return std::move(*failure);

    Result<SyncStore> store =
        SyncStore::open(dataPath, options.dryRun ? SyncStore::Access::ReadOnly : SyncStore::Access::ReadWrite);
    if (!store)
        return failed(store.error());
    // The account as this sync uses it, kept once the sync has written anything: a sync refused at
    // once (a wrong pin, a guard) leaves the account as it was.
    const SyncAccount before = store->account();
    // Compared after the rounds to tell whether any of them recorded a sync.
    const QDateTime lastSync = store->lastSync();
    if (const Result<> set = store->setAccount(account); !set)
        return failed(set.error());

    Result<Summary> result = syncOnce(dataPath, client, *store, options, progress);
    // For example, if round one reports changedMeanwhile and round two does not, round two is
    // added and the loop ends. A server that keeps changing cards gets four calls in all, and the
    // result still carries changedMeanwhile. A failed or guarded round replaces the whole result,
    // dropping earlier rounds' counts.
    for (int round = 0; round < 3 && result && result->changedMeanwhile && !options.dryRun; ++round) {
        Result<Summary> again = syncOnce(dataPath, client, *store, options, progress);
        if (!again || !again->guard.isEmpty()) {
            result = std::move(again);
            break;
        }
        addRound(*result, *again);
    }
    // The result of this setAccount is discarded, so the outcome stays that of the sync.
    if (store->lastSync() == lastSync)
        (void)store->setAccount(before);
    if (!result)
        return failed(result.error());
    return std::move(*result);
}

} // namespace carddav
