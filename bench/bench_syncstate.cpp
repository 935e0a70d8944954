// The sync state of a full table (32,767 cards) in its database: what a first sync writes at once, what
// a sync reads when the server lists every card (places), or when the entries changed (cards), and
// what each card written to the server costs (one row in a transaction of its own).

#include "interchange/details.h"
#include "sync/cardpatch.h"
#include "sync/davhref.h"
#include "sync/syncstore.h"
#include "tests/directory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

const QUrl Book(QStringLiteral("http://127.0.0.1:5232/ann/contacts/"));

const carddav::PullRecord& fullPull() {
    static const carddav::PullRecord pull = [] {
        carddav::PullRecord p;
        p.syncToken = QStringLiteral("http://radicale.org/ns/sync/0123456789abcdef0123456789abcdef");
        p.time = QDateTime::currentDateTimeUtc();
        for (const Entry& entry : generateDirectory(32767)) {
            const QString uid = interchange::uidOf(entry);
            const QString href = QStringLiteral("/ann/contacts/%1.vcf").arg(uid.mid(9));
            p.written.push_back(
                {{{carddav::hrefKey(Book, href), href, "\"" + QByteArray::number(qHash(uid), 16) + "\""}, uid, entry},
                 carddav::newCard(entry, uid)});
        }
        return p;
    }();
    return pull;
}

// A state of a full table in a folder of its own.
struct FullState {
    QTemporaryDir dir;
    QString data = dir.filePath(QStringLiteral("Vellora.dat"));
    std::optional<carddav::SyncStore> store;

    explicit FullState(benchmark::State& state) {
        Result<carddav::SyncStore> opened = carddav::SyncStore::open(data, carddav::SyncStore::Access::ReadWrite);
        if (!opened || !opened->recordPull(fullPull()))
            state.SkipWithError("the state was not written");
        else
            store.emplace(std::move(*opened));
    }
};

void first_pull(benchmark::State& state) {
    for (auto _ : state)
        FullState full(state);
}

void places(benchmark::State& state) {
    FullState full(state);
    for (auto _ : state)
        if (!full.store || full.store->places()->size() != fullPull().written.size())
            state.SkipWithError("the places did not come back");
}

void cards(benchmark::State& state) {
    FullState full(state);
    for (auto _ : state)
        if (!full.store || full.store->cards()->size() != fullPull().written.size())
            state.SkipWithError("the cards did not come back");
}

void one_card_written(benchmark::State& state) {
    FullState full(state);
    carddav::PullRecord::Row row = fullPull().written[100];
    int n = 0;
    for (auto _ : state) {
        row.card.place.etag = QByteArray::number(++n);
        if (!full.store || !full.store->recordWritten(row))
            state.SkipWithError("the card was not written");
    }
}

} // namespace

BENCHMARK(first_pull)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(places)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(cards)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(one_card_written)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    // Qt SQL finds its SQLite driver through the application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
