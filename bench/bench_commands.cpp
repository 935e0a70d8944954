// Each command at the table's limit of 32,767 entries, through the code the program runs, beside a
// baseline of the least work the same job needs. Prints Google Benchmark's report, then one table:
// command, median, baseline median, ratio.

#include "core/textmatch.h"
#include "interchange/sortorder.h"
#include "storage/datafile.h"
#include "storage/recordformat.h"
#include "tests/directory.h"
#include "ui/controls.h"
#include "ui/entrywindow.h"
#include "ui/findwindow.h"
#include "ui/mainwindow.h"
#include "ui/session.h"

#include <QApplication>
#include <QCollator>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSaveFile>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Shared state for every benchmark, built once in main before any of them runs. Members are
// initialized in declaration order, so `directory` must stay declared above `beyond1252`, whose
// initializer copies it.
struct Fixture {
    QTemporaryDir dir;
    std::vector<Entry> directory = generateDirectory(DataTable::MaxEntries);
    // The same entries, each with a few characters stored as references.
    std::vector<Entry> beyond1252 = [this] {
        std::vector<Entry> entries = directory;
        addCharactersBeyondWindows1252(entries);
        return entries;
    }();
    QString beyond1252Path;
    std::unique_ptr<Session> beyond1252Session;
    std::vector<Entry> shuffled;
    std::vector<Entry> sorted;
    QString filePath;
    std::unique_ptr<Session> session;
    // Made on the first call to shownWindow and then kept. Every benchmark that uses the window
    // shares its list and selection, so each one resets them itself.
    std::unique_ptr<MainWindow> window;

    Fixture() {
        filePath = dir.filePath(QStringLiteral("Vellora.dat"));
        // The second table goes in a subfolder, so that both files can keep the name Vellora.dat.
        beyond1252Path = dir.filePath(QStringLiteral("beyond1252/Vellora.dat"));
        // The subfolder is made first so the save below has a folder to write into.
        QDir().mkpath(QFileInfo(beyond1252Path).absolutePath());
        beyond1252Session = std::make_unique<Session>(beyond1252Path);
        beyond1252Session->table() = DataTable(beyond1252);
        // Both files are written before any benchmark reads them. A failed save is fatal, because
        // the load benchmarks would otherwise time a failure.
        if (const Result<SaveOutcome> s = beyond1252Session->save(); !s)
            qFatal("%s", qPrintable(s.error()));
        session = std::make_unique<Session>(filePath);
        resetTable();
        if (const Result<SaveOutcome> s = session->save(); !s)
            qFatal("%s", qPrintable(s.error()));
        // Read once the way the program starts.
        if (const Result<> s = session->load(); !s)
            qFatal("%s", qPrintable(s.error()));
        shuffled = directory;
        // The fixed seed gives the same shuffled order on every run, so medians from different
        // runs compare.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        sorted = directory;
        // This is already in the order sortEntries makes by nameLess, so sort_sorted times the
        // sort of a sorted table.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry& a, const Entry& b) { return nameLess(a.Name, b.Name); });
    }

    // Replaces the session's table with a fresh one built from `rows`. Benchmarks that change the
    // table call it to start from a known state.
    void resetTable(const std::vector<Entry>& rows) { session->table() = DataTable(rows); }
    void resetTable() { resetTable(directory); }

    MainWindow& shownWindow() {
        if (!window) {
            window = std::make_unique<MainWindow>(*session);
            if (!window->loadAtStart())
                qFatal("cannot load the benchmark directory");
            window->show();
            // Lets the window lay itself out and paint before any timing starts.
            QApplication::processEvents();
        }
        return *window;
    }
};

// Points at main's Fixture only while the benchmarks run. Every benchmark dereferences it.
Fixture* fixture = nullptr;

QStringList names(const std::vector<Entry>& entries) {
    QStringList out;
    out.reserve(qsizetype(entries.size()));
    for (const Entry& e : entries)
        out.append(e.Name);
    return out;
}

// Each iteration re-reads the file that the Fixture constructor saved.
void load(benchmark::State& state) {
    for (auto _ : state) {
        const Result<> s = fixture->session->load();
        benchmark::DoNotOptimize(s);
    }
}

// Load, save and search of the table whose entries hold characters stored as references, beside
// the plain table's (load, save, find_no_match).
void load_beyond_1252(benchmark::State& state) {
    for (auto _ : state) {
        const Result<> s = fixture->beyond1252Session->load();
        benchmark::DoNotOptimize(s);
    }
}

void save_beyond_1252(benchmark::State& state) {
    // Restores the full table, so the timed saves always write the same entries, whatever ran
    // before.
    fixture->beyond1252Session->table() = DataTable(fixture->beyond1252);
    for (auto _ : state) {
        const Result<SaveOutcome> s = fixture->beyond1252Session->save();
        benchmark::DoNotOptimize(s);
    }
}

void search_beyond_1252(benchmark::State& state) {
    // The table and matcher are built outside the loop, so only findEntry is timed. The text is
    // the one find_no_match searches for.
    const DataTable table(fixture->beyond1252);
    const TextMatcher matcher(QStringLiteral("Xylophone"));
    for (auto _ : state)
        benchmark::DoNotOptimize(findEntry(table, matcher, 0));
}

void search_plain(benchmark::State& state) {
    const DataTable table(fixture->directory);
    const TextMatcher matcher(QStringLiteral("Xylophone"));
    for (auto _ : state)
        benchmark::DoNotOptimize(findEntry(table, matcher, 0));
}

// A phone number that no entry holds, searched by its digits: every number in every entry is read
// beside the text, against search_plain's text alone.
void search_digits(benchmark::State& state) {
    const DataTable table(fixture->directory);
    const TextMatcher matcher(QStringLiteral("+44 20 7946 0000"));
    for (auto _ : state)
        benchmark::DoNotOptimize(findEntry(table, matcher, 0));
}

// The least a load needs: the whole file read at once, then each entry taken as two
// length-prefixed Latin-1 texts, name then details. It reads exactly MaxEntries entries, the count
// the Fixture saved.
void load_baseline(benchmark::State& state) {
    for (auto _ : state) {
        QFile file(fixture->filePath);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        // Skips the 14-byte header, the same length save_baseline writes.
        const char* p = bytes.constData() + 14;
        std::vector<Entry> entries(DataTable::MaxEntries);
        auto text = [&p]() {
            // The length is two bytes, low byte first: 0x2C then 0x01 gives 300, and p then moves
            // on by 302.
            const int n = quint8(p[0]) | quint8(p[1]) << 8;
            QString s = QString::fromLatin1(p + 2, n);
            p += 2 + n;
            return s;
        };
        for (Entry& e : entries) {
            e.Name = text();
            e.Display = text();
        }
        benchmark::DoNotOptimize(entries);
    }
}

void save(benchmark::State& state) {
    fixture->resetTable();
    for (auto _ : state) {
        const Result<SaveOutcome> s = fixture->session->save();
        benchmark::DoNotOptimize(s);
    }
}

void save_baseline(benchmark::State& state) {
    const QString path = fixture->dir.filePath("baseline.dat");
    for (auto _ : state) {
        // The explicit length of 14 keeps the literal's embedded zero bytes, which would otherwise
        // end it early.
        QByteArray out("-09/22/00-\x02\x00\xFE\x7F", 14);
        for (const Entry& e : fixture->directory) {
            for (const QString* t : {&e.Name, &e.Display}) {
                const QByteArray b = t->toLatin1();
                // Low byte then high byte, as load_baseline reads them: a text of 300 bytes gets
                // 0x2C, 0x01.
                const char len[2] = {char(b.size() & 0xFF), char(b.size() >> 8)};
                out.append(len, 2);
                out.append(b);
            }
        }
        std::FILE* f = std::fopen(qPrintable(path), "wb");
        std::fwrite(out.constData(), 1, std::size_t(out.size()), f);
        std::fclose(f);
    }
}

// Two full tables that differ only in the last entry's details, by as many bytes: every save replaces
// the other, keeps a version, and must compare the whole file to find that it differs.
const DataTable& alternate(int turn) {
    // The statics are built on the first call, once the fixture exists, and are then shared by
    // every repetition.
    static const DataTable first(fixture->directory);
    static const DataTable second = [] {
        std::vector<Entry> entries = fixture->directory;
        QString& last = entries.back().Display;
        // Flips the last character of the last entry's details: "…x" becomes "…y", and any other
        // last character becomes "x". The two tables therefore differ by one character.
        last[last.size() - 1] = last.back() == u'x' ? u'y' : u'x';
        return DataTable(entries);
    }();
    // Odd turns give the second table and even turns the first, so successive saves always replace
    // a differing file.
    return turn % 2 ? second : first;
}

// A save that keeps the version it replaces (and prunes the history, which fills up to its 200).
void save_version(benchmark::State& state) {
    // Its own folder keeps the versions that each save keeps apart from the other benchmarks'
    // files.
    const QString path = fixture->dir.filePath(QStringLiteral("versioned/Vellora.dat"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    int turn = 0;
    for (auto _ : state) {
        const Result<> s = DataFile::save(path, alternate(turn++));
        if (!s)
            qFatal("%s", qPrintable(s.error()));
    }
}

// The same saves as the program made them before it kept versions: temporary file, rename, folder
// synced.
void save_version_baseline(benchmark::State& state) {
    const QString path = fixture->dir.filePath(QStringLiteral("unversioned/Vellora.dat"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    int turn = 0;
    for (auto _ : state) {
        // QSaveFile writes to a temporary file, and commit() renames it over `path`.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !RecordFormat::write(file, alternate(turn++)) ||
            !file.commit())
            qFatal("cannot write %s", qPrintable(path));
        // The folder is opened and synced so that the rename itself reaches the disk.
        const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
        ::fsync(fd);
        ::close(fd);
    }
}

// The table is rebuilt with timing paused, so only sortEntries is timed. Without the rebuild,
// every iteration after the first would sort the table the previous one had already sorted.
void sortWith(benchmark::State& state, const std::vector<Entry>& input) {
    for (auto _ : state) {
        state.PauseTiming();
        fixture->resetTable(input);
        state.ResumeTiming();
        fixture->session->table().sortEntries();
    }
}
void sort_shuffled(benchmark::State& state) {
    sortWith(state, fixture->shuffled);
}
void sort_sorted(benchmark::State& state) {
    sortWith(state, fixture->sorted);
}

void sortBaselineWith(benchmark::State& state, const std::vector<Entry>& input) {
    const QStringList source = names(input);
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is paused for the same reason: each timed sort gets the unsorted input afresh.
        std::vector<QString> plain(source.begin(), source.end());
        state.ResumeTiming();
        // Uses the same comparator as sortEntries' reference order, on the names alone.
        std::stable_sort(plain.begin(), plain.end(), [](const QString& a, const QString& b) { return nameLess(a, b); });
        benchmark::DoNotOptimize(plain);
    }
}
void sort_shuffled_baseline(benchmark::State& state) {
    sortBaselineWith(state, fixture->shuffled);
}
void sort_sorted_baseline(benchmark::State& state) {
    sortBaselineWith(state, fixture->sorted);
}

// File > Sort by Surname's order: each entry's name parts read from its details and its keys made
// once, then sorted.
void sort_surname(benchmark::State& state) {
    const DataTable table(fixture->shuffled);
    for (auto _ : state)
        benchmark::DoNotOptimize(interchange::surnameOrder(table));
}

// The least a collated sort needs: one key per name, then the keys sorted.
void sort_surname_baseline(benchmark::State& state) {
    const QStringList source = names(fixture->shuffled);
    for (auto _ : state) {
        // The collator is made inside the loop, so its set-up counts as part of the work, as it
        // does for surnameOrder.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(std::size_t(source.size()));
        for (const QString& name : source)
            keys.push_back(collator.sortKey(name));
        std::vector<qint32> rows(keys.size());
        std::iota(rows.begin(), rows.end(), 0);
        // Row indexes are sorted by their keys rather than moving the keys. Stability keeps equal
        // names in input order.
        std::stable_sort(rows.begin(), rows.end(), [&](qint32 a, qint32 b) { return keys[a].compare(keys[b]) < 0; });
        benchmark::DoNotOptimize(rows);
    }
}

// Each iteration refills the full list, selects the first row and lets the view process its
// events, all within the timed part.
void fill_list(benchmark::State& state) {
    fixture->resetTable();
    MainWindow& w = fixture->shownWindow();
    for (auto _ : state) {
        w.refillList();
        w.namesList->setCurrentRow(0);
        QApplication::processEvents();
    }
}

void fill_list_baseline(benchmark::State& state) {
    const QStringList rows = names(fixture->directory);
    QStringListModel model;
    QListView view;
    // Uniform item sizes let the view skip measuring every row, the cheapest setup a list view
    // has.
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(185, 264);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        model.setStringList(rows);
        view.setCurrentIndex(model.index(0));
        QApplication::processEvents();
    }
}

// Before each timed delete, the full table, the list and the first-row selection are restored with
// timing paused. Every delete therefore starts from the same state.
void delete_row_0(benchmark::State& state) {
    MainWindow& w = fixture->shownWindow();
    for (auto _ : state) {
        state.PauseTiming();
        fixture->resetTable();
        w.refillList();
        w.namesList->setCurrentRow(0);
        QApplication::processEvents();
        state.ResumeTiming();
        w.onFileDelete();
        QApplication::processEvents();
    }
    fixture->session->table().markSaved();
}

void entry_save(benchmark::State& state) {
    MainWindow& w = fixture->shownWindow();
    // One entry short of DataTable::MaxEntries, so the new entry saved in each iteration stays
    // within the limit.
    std::vector<Entry> oneShort(fixture->directory.begin(), fixture->directory.end() - 1);
    for (auto _ : state) {
        state.PauseTiming();
        fixture->resetTable(oneShort);
        w.refillList();
        w.namesList->setCurrentRow(0);
        w.onFileNew();
        EntryWindow* entry = w.entryWindow();
        entry->nameEdit->setText(QStringLiteral("Zimmermann, Zoe"));
        QApplication::processEvents();
        state.ResumeTiming();
        entry->saveButton->click();
        QApplication::processEvents();
        state.PauseTiming();
        // Deferred deletions posted during the save run with timing paused. Their cost is left
        // out, and they do not pile up across iterations.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    fixture->session->table().markSaved();
}

// Find at the table's limit, searching for what no entry holds: every name and every details
// text is looked at.
void find_no_match(benchmark::State& state) {
    // All the setup, including typing the search text, happens before the loop. Only findNext and
    // the events it posts are timed.
    fixture->resetTable();
    MainWindow& w = fixture->shownWindow();
    w.refillList();
    w.namesList->setCurrentRow(0);
    w.showFindWindow();
    w.findWindow()->findEdit->setText(QStringLiteral("Xylophone"));
    QApplication::processEvents();
    for (auto _ : state) {
        w.findWindow()->findNext();
        QApplication::processEvents();
    }
    w.findWindow()->close();
    QApplication::processEvents();
}

// A plain case-insensitive scan of the same texts, without accents folded.
void find_no_match_baseline(benchmark::State& state) {
    const QString needle = QStringLiteral("Xylophone");
    for (auto _ : state) {
        bool found = false;
        for (const Entry& e : fixture->directory)
            found = found || e.Name.contains(needle, Qt::CaseInsensitive) ||
                    e.Display.contains(needle, Qt::CaseInsensitive);
        benchmark::DoNotOptimize(found);
    }
}

// Collects the medians, then prints them side by side with their baselines.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only the median aggregate of each benchmark, keyed by function name. It still hands
    // every run to the console reporter, so the usual report is printed as well.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Pairs each benchmark with its baseline. "save" goes beside "save_baseline". A name ending in
    // "_beyond_1252" goes beside the name without those 12 characters, so "load_beyond_1252" pairs
    // with "load". Both search_beyond_1252 and search_digits go beside search_plain. A name with
    // no partner, such as delete_row_0, prints dashes.
    void printTable() const {
        std::printf("\n%-16s %12s %16s %8s\n", "command", "median ms", "baseline ms", "ratio");
        // The std::map prints the rows in name order, not in registration order.
        for (const auto& [name, median] : m_medians) {
            if (name.ends_with("_baseline"))
                continue;
            // A table with characters beyond Windows-1252 is measured beside the plain one.
            const std::string plain =
                name.ends_with("_beyond_1252") ? name.substr(0, name.size() - 12) : name + "_baseline";
            const bool searchBesidePlain = name == "search_beyond_1252" || name == "search_digits";
            const auto base = m_medians.find(searchBesidePlain ? std::string("search_plain") : plain);
            if (base != m_medians.end())
                std::printf("%-16s %12.2f %16.2f %8.2f\n", name.c_str(), median, base->second, median / base->second);
            else
                std::printf("%-16s %12.2f %16s %8s\n", name.c_str(), median, "-", "-");
        }
        // States the cost of keeping versions directly. For example, 12.0 ms against 10.0 ms
        // prints "adds 2.00 ms … (20.0 %)".
        const auto kept = m_medians.find("save_version");
        const auto plain = m_medians.find("save_version_baseline");
        if (kept != m_medians.end() && plain != m_medians.end())
            std::printf("keeping a version adds %.2f ms to a save of a full table (%.1f %%)\n",
                        kept->second - plain->second, 100 * (kept->second - plain->second) / plain->second);
    }

private:
    // Medians in milliseconds, the unit VELLORA_BENCH sets.
    std::map<std::string, double> m_medians;
};

} // namespace

// Wall-clock time, since much of the work is file and window work off the CPU's own count. Each
// benchmark gets nine repetitions, and only their aggregates are reported, the median among them.
#define VELLORA_BENCH(fn)                                                                                              \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)

VELLORA_BENCH(load);
VELLORA_BENCH(load_baseline);
VELLORA_BENCH(save);
VELLORA_BENCH(save_baseline);
VELLORA_BENCH(load_beyond_1252);
VELLORA_BENCH(save_beyond_1252);
VELLORA_BENCH(search_plain);
VELLORA_BENCH(search_beyond_1252);
VELLORA_BENCH(search_digits);
VELLORA_BENCH(save_version);
VELLORA_BENCH(save_version_baseline);
VELLORA_BENCH(sort_shuffled);
VELLORA_BENCH(sort_shuffled_baseline);
VELLORA_BENCH(sort_sorted);
VELLORA_BENCH(sort_sorted_baseline);
VELLORA_BENCH(sort_surname);
VELLORA_BENCH(sort_surname_baseline);
VELLORA_BENCH(fill_list);
VELLORA_BENCH(fill_list_baseline);
VELLORA_BENCH(delete_row_0);
VELLORA_BENCH(entry_save);
VELLORA_BENCH(find_no_match);
VELLORA_BENCH(find_no_match_baseline);

int main(int argc, char* argv[]) {
    // Defaults to the offscreen platform so the benchmarks run without a display. A value that is
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFontSubstitutions();
    // Runs after QApplication has taken the Qt options out of argv, so Google Benchmark parses
    // only what remains.
    benchmark::Initialize(&argc, argv);
    // Built after the QApplication, because shownWindow creates widgets.
    Fixture f;
    fixture = &f;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed once, after every benchmark has reported its median.
    reporter.printTable();
    fixture = nullptr;
    fixture->session->table().markSaved();
    return 0;
}
