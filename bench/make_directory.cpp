// Writes a generated directory of COUNT entries as FOLDER/Vellora.dat:
//   make_directory [--beyond-1252] FOLDER [COUNT]
// --beyond-1252 gives every entry a few characters that Windows-1252 cannot hold, in place of as many
// of its own (a letter of the name, three of the details), so that the two kinds of table compare
// entry for entry.
#include "storage/datafile.h"
#include "tests/directory.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int first = 1;
    const bool beyond = argc > 1 && std::strcmp(argv[1], "--beyond-1252") == 0;
    if (beyond)
        ++first;
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: make_directory [--beyond-1252] FOLDER [COUNT]\n");
        return 2;
    }
    const int count = argc > first + 1 ? std::atoi(argv[first + 1]) : DataTable::MaxEntries;
    if (count < 1 || count > DataTable::MaxEntries) {
        std::fprintf(stderr, "make_directory: COUNT must be 1 to %d\n", DataTable::MaxEntries);
        return 2;
    }
    std::vector<Entry> entries = generateDirectory(count);
    if (beyond)
        addCharactersBeyondWindows1252(entries);
    const QString path = QDir(QString::fromLocal8Bit(argv[first])).filePath(QStringLiteral("Vellora.dat"));
    if (const Result<> saved = DataFile::save(path, DataTable(std::move(entries))); !saved) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.error()));
        return 1;
    }
    return 0;
}
