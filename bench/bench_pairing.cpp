// Pairing the entries of a full table (32,767 entries) with those the last sync left, as a sync
// does before it looks at the server: unchanged but shuffled (the baseline: every entry pairs by
// its text), one in a hundred edited, every entry renamed, every entry edited. Candidates are found
// by shared traits, so the last two stay far from the cost of scoring all pairs.

#include "sync/pairing.h"
#include "tests/directory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

const std::vector<Entry>& synced() {
    static const std::vector<Entry> entries = generateDirectory(32767);
    return entries;
}

// The synced entries with `edit` applied to those it picks, shuffled as a sort would.
std::vector<Entry> changed(const std::function<void(int, Entry&)>& edit) {
    std::vector<Entry> now = synced();
    for (int i = 0; i < int(now.size()); ++i)
        edit(i, now[std::size_t(i)]);
    std::shuffle(now.begin(), now.end(), std::mt19937(5));
    return now;
}

void run(benchmark::State& state, const std::vector<Entry>& now) {
    for (auto _ : state) {
        const carddav::Pairing pairing = carddav::pairEntries(synced(), now);
        benchmark::DoNotOptimize(pairing.syncedOf.data());
    }
}

void pair_unchanged_shuffled(benchmark::State& state) {
    static const std::vector<Entry> now = changed([](int, Entry&) {});
    run(state, now);
}

void pair_one_percent_edited(benchmark::State& state) {
    static const std::vector<Entry> now = changed([](int i, Entry& e) {
        if (i % 100 == 0)
            e.Display.replace(QStringLiteral("Cell Phone: "), QStringLiteral("Cell Phone: 1-"));
        else if (i % 100 == 50)
            e.Name += QStringLiteral(" Jr.");
    });
    run(state, now);
}

void pair_all_renamed(benchmark::State& state) {
    static const std::vector<Entry> now =
        changed([](int, Entry& e) { e.Name = e.Name.section(u',', 1).trimmed() + u' ' + e.Name.section(u',', 0, 0); });
    run(state, now);
}

void pair_all_edited(benchmark::State& state) {
    static const std::vector<Entry> now = changed(
        [](int, Entry& e) { e.Display.replace(QStringLiteral("Cell Phone: "), QStringLiteral("Cell Phone: 1-")); });
    run(state, now);
}

} // namespace

BENCHMARK(pair_unchanged_shuffled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(pair_one_percent_edited)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(pair_all_renamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(pair_all_edited)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
