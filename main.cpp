#include "datafile.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellora"));
    const FileStatus status = LoadDataFile();
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(status.error));
        return 1;
    }
    std::printf("%s: %d entries\n", qPrintable(DataFile::path()), modVellora::EntryCount());
    return 0;
}
