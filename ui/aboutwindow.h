#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QSvgWidget;

// The About panel: the product's name, version and maker over a picture, on pure blue. It has no
// title bar, so its own button is the way to close it.
class AboutWindow : public QWidget {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QFrame* frame;
    QSvgWidget* picture;
    QLabel* productNameLabel;
    QLabel* versionLabel;
    QLabel* companyLabel;
    QLabel* copyrightLabel;
    QPushButton* okButton;

    // Width of the fixed border drawn around the client area; the window manager draws none for a
    // window without a title bar.
    static constexpr int BorderWidth = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
