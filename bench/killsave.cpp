// The writer that scripts/killsave kills at random moments: two full tables, saved in turn over
// FOLDER/Vellora.dat the way every writing program saves (lock, read, change, save).
//   killsave FOLDER prepare    writes the two tables as FOLDER/a.dat and FOLDER/b.dat, and a.dat's
//                              content as FOLDER/Vellora.dat
//   killsave FOLDER loop       saves them over Vellora.dat in turn until killed; prints "ready" first
//   killsave FOLDER halves     writes two tables of half the limit as FOLDER/a.dat and FOLDER/b.dat,
//                              for an import of b's contacts into a
#include "tests/directory.h"
#include "storage/datafile.h"
#include "storage/datafilelock.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

int failWith(const QString& reason) {
    std::fprintf(stderr, "killsave: %s\n", qPrintable(reason));
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("killsave"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 ||
        (args[2] != QLatin1String("prepare") && args[2] != QLatin1String("loop") && args[2] != QLatin1String("halves"))) {
        std::fprintf(stderr, "usage: killsave FOLDER prepare|loop|halves\n");
        return 2;
    }
    const QDir folder(args[1]);
    const QString path = folder.filePath(QStringLiteral("Vellora.dat"));
    const QString a = folder.filePath(QStringLiteral("a.dat"));
    const QString b = folder.filePath(QStringLiteral("b.dat"));

    if (args[2] == QLatin1String("halves")) {
        const int half = DataTable::MaxEntries / 2;
        for (const auto& [file, seed] : {std::pair{a, 1u}, std::pair{b, 2u}}) {
            if (const Result<> saved = DataFile::save(file, DataTable(generateDirectory(half, seed))); !saved)
                return failWith(saved.error());
        }
        return 0;
    }
    if (args[2] == QLatin1String("prepare")) {
        const DataTable first(generateDirectory(DataTable::MaxEntries, 1));
        const DataTable second(generateDirectory(DataTable::MaxEntries, 2));
        for (const auto& [file, table] : {std::pair{a, &first}, std::pair{b, &second}, std::pair{path, &first}}) {
            if (const Result<> saved = DataFile::save(file, *table); !saved)
                return failWith(saved.error());
        }
        return 0;
    }

    const Result<DataTable> first = DataFile::load(a);
    const Result<DataTable> second = DataFile::load(b);
    if (!first || !second)
        return failWith(first ? second.error() : first.error());
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const Result<DataFileLock> lock = DataFileLock::acquire(path, std::chrono::seconds(10));
        if (!lock)
            return failWith(lock.error());
        const Result<DataTable> current = DataFile::load(path);
        if (!current)
            return failWith(current.error());
        const DataTable& next = *current == *first ? *second : *first;
        if (const Result<> saved = DataFile::save(path, next); !saved)
            return failWith(saved.error());
    }
}
