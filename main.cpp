#include "frmphone.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora"));

    frmPhone window;
    if (!window.Form_Load())
        return 1;
    centerOnScreen(&window);
    window.show();
    return QApplication::exec();
}
