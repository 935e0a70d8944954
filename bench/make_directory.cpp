// Writes a generated directory of COUNT entries as FOLDER/Vellora.dat:
//   make_directory FOLDER [COUNT]
#include "tests/directory.h"
#include "storage/datafile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_directory FOLDER [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : DataTable::MaxEntries;
    if (count < 1 || count > DataTable::MaxEntries) {
        std::fprintf(stderr, "make_directory: COUNT must be 1 to %d\n", DataTable::MaxEntries);
        return 2;
    }
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("Vellora.dat"));
    if (const Result<> saved = DataFile::save(path, DataTable(generateDirectory(count))); !saved) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.error()));
        return 1;
    }
    return 0;
}
