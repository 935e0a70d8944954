#include "datafile.h"
#include "frmphone.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora"));
    // The directory is read while the windows are being built; the main window's start-up takes it.
    StartLoadingDataFile();

    frmPhone window;
    if (!window.Form_Load())
        return 1;
    centerOnScreen(&window);
    window.show();
    // Window managers may not focus a new window that is kept out of the taskbar by themselves.
    window.activateWindow();
    return QApplication::exec();
}
