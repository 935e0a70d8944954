#include "sync/run.h"

#include "core/shellword.h"

namespace carddav {

namespace {

// How the client reaches the server for this state: its address book once known, else the server's
// address to look for one from.
ServerSettings serverSettings(const SyncState& state, const QString& password, const Limits& limits) {
    ServerSettings settings;
    settings.limits = limits;
    settings.url = state.addressBook.isEmpty() ? state.server : state.addressBook;
    settings.user = state.user;
    settings.password = password;
    settings.caFile = state.caFile;
    settings.pin = state.pin;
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
    total.changedMeanwhile = round.changedMeanwhile;
    total.outsideHrefs = round.outsideHrefs;
    total.unsafeHrefs = round.unsafeHrefs;
}

} // namespace

QStringList summaryLines(const Summary& summary, const QString& dataPath, bool defaultDataFile) {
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

SyncOutcome runSync(const QString& dataPath, SyncState& state, const QString& password, const SyncOptions& options,
                    const std::function<void(const Progress&)>& progress) {
    DavClient client(serverSettings(state, password, options.limits));

    if (state.addressBook.isEmpty()) {
        DavResult<std::vector<AddressBook>> books = client.discover();
        if (auto* e = std::get_if<DavError>(&books))
            return SyncFailure{SyncFailure::Kind::Server, std::move(*e), {}, {}};
        std::vector<AddressBook>& found = std::get<std::vector<AddressBook>>(books);
        if (found.empty())
            return SyncFailure{SyncFailure::Kind::NoAddressBook, {}, {}, {}};
        if (found.size() > 1)
            return SyncFailure{SyncFailure::Kind::ManyAddressBooks, {}, std::move(found), {}};
        state.addressBook = found.front().url;
    }

    Result<Summary> result = syncOnce(dataPath, client, state, options, progress);
    for (int round = 0; round < 3 && result && result->changedMeanwhile && !options.dryRun; ++round) {
        Result<Summary> again = syncOnce(dataPath, client, state, options, progress);
        if (!again || !again->guard.isEmpty()) {
            result = std::move(again);
            break;
        }
        addRound(*result, *again);
    }
    if (!result)
        return SyncFailure{SyncFailure::Kind::Sync, {}, {}, result.error()};
    return std::move(*result);
}

} // namespace carddav
