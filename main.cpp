#include "allocator.h"
#include "storage/directoryfile.h"
#include "storage/location.h"
#include "ui/controls.h"
#include "ui/frmphone.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora"));
    installFontSubstitutions();

    DataFilePath = DataFile::defaultPath();
    // The program has always worked in the folder of its data file.
    QDir::setCurrent(QFileInfo(DataFilePath).absolutePath());

    // The directory is read while the windows are being built; the main window's start-up takes it.
    prepareAllocatorForStartupRead();
    // The texts take some three times the file's bytes in memory.
    StartLoadingDataFile([](qint64 fileBytes) { preferLargePages(std::size_t(fileBytes) * 3); });
    frmPhone window;
    const bool loaded = window.Form_Load();
    settleAllocatorAfterStartup();
    if (!loaded)
        return 1;
    centerOnScreen(&window);
    window.show();
    // Window managers may not focus a new window that is kept out of the taskbar by themselves.
    window.activateWindow();
    return QApplication::exec();
}
