// Reading and writing the sync state of a full table (32,767 cards), which every sync does at least
// once each, however little changed: what the state's format costs a sync that has nothing to do.

#include "interchange/details.h"
#include "sync/cardpatch.h"
#include "sync/syncstate.h"
#include "tests/directory.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

const carddav::SyncState& fullState() {
    static const carddav::SyncState state = [] {
        carddav::SyncState s;
        s.server = QUrl(QStringLiteral("http://127.0.0.1:5232/"));
        s.addressBook = QUrl(QStringLiteral("http://127.0.0.1:5232/ann/contacts/"));
        s.user = QStringLiteral("ann");
        s.syncToken = QStringLiteral("http://radicale.org/ns/sync/0123456789abcdef0123456789abcdef");
        s.lastSync = QDateTime::currentDateTimeUtc();
        for (const Entry& entry : generateDirectory(32767)) {
            const QString uid = interchange::uidOf(entry);
            s.cards.push_back({QStringLiteral("/ann/contacts/%1.vcf").arg(uid.mid(9)),
                               "\"" + QByteArray::number(qHash(uid), 16) + "\"", uid, carddav::newCard(entry, uid),
                               entry});
        }
        return s;
    }();
    return state;
}

void save_state(benchmark::State& state) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("Vellora.dat"));
    for (auto _ : state)
        if (!carddav::saveState(data, fullState()))
            state.SkipWithError("the state was not saved");
}

void load_state(benchmark::State& state) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("Vellora.dat"));
    if (!carddav::saveState(data, fullState()))
        state.SkipWithError("the state was not saved");
    for (auto _ : state) {
        const Result<carddav::SyncState> loaded = carddav::loadState(data);
        if (!loaded || loaded->cards.size() != fullState().cards.size())
            state.SkipWithError("the state did not come back");
    }
}

} // namespace

BENCHMARK(save_state)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(load_state)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
