#include "core/leaksuppressions.h"
#include "storage/location.h"
#include "sync/secret.h"
#include "ui/controls.h"
#include "ui/mainwindow.h"
#include "ui/session.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

int main(int argc, char* argv[]) {
    // Before anything else can start a program that would inherit it (the help viewer among them).
    std::optional<QString> environmentPassword = carddav::takePasswordFromEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora"));
    installFontSubstitutions();

    // Files to import, as the desktop hands them over when the user opens them with the program: taken
    // as they were named, before the program moves to its data file's folder.
    QStringList files;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        const QString path = argument.startsWith(QLatin1StringView("file:")) ? QUrl(argument).toLocalFile() : argument;
        if (!path.isEmpty())
            files << QFileInfo(path).absoluteFilePath();
    }

    Session session(DataFile::defaultPath());
    session.setEnvironmentPassword(std::move(environmentPassword));
    // The program has always worked in the folder of its data file.
    QDir::setCurrent(QFileInfo(session.dataFilePath()).absolutePath());

    MainWindow window(session);
    if (!window.loadAtStart())
        return 1;
    centerOnScreen(&window);
    window.show();
    // Window managers may not focus a new window that is kept out of the taskbar by themselves.
    window.activateWindow();
    // Once the main window is up, so that the preview opens over it.
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.importFiles(files); });
    return QApplication::exec();
}
