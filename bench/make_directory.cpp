// Writes a generated directory of COUNT entries as FOLDER/Vellora.dat:
//   make_directory FOLDER [COUNT]
#include "datafile.h"
#include "directory.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_directory FOLDER [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : modVellora::MaxEntries;
    DataFile::useFolder(QString::fromLocal8Bit(argv[1]));
    modVellora::Entries = generateDirectory(count);
    modVellora::LastIndex = TaggedNumber::fromParts(VT_I2, count - 1);
    const FileStatus status = SaveDataFile();
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(status.error));
        return 1;
    }
    return 0;
}
