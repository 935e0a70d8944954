#include "storage/location.h"
#include "ui/controls.h"
#include "ui/mainwindow.h"
#include "ui/session.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora"));
    installFontSubstitutions();

    Session session(DataFile::defaultPath());
    // The program has always worked in the folder of its data file.
    QDir::setCurrent(QFileInfo(session.dataFilePath()).absolutePath());

    MainWindow window(session);
    if (!window.loadAtStart())
        return 1;
    centerOnScreen(&window);
    window.show();
    // Window managers may not focus a new window that is kept out of the taskbar by themselves.
    window.activateWindow();
    return QApplication::exec();
}
