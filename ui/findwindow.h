#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class MainWindow;
class Session;

// The Find window: a text, searched for in the names and details of the directory, ignoring case
// and accents, from the row after the selected one. A row found is selected in the main window, so
// its details show as a click would show them. Modeless, beside the main window.
class FindWindow : public QWidget {
    Q_OBJECT

public:
    FindWindow(MainWindow& main, const Session& session);

    QLabel* findLabel;
    QLineEdit* findEdit;
    QPushButton* findNextButton;
    QPushButton* findPreviousButton;
    QPushButton* closeButton;
    QLabel* statusLabel;

public slots:
    // Selects the next (previous) matching row; says so in the window when there is none.
    void findNext();
    void findPrevious();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void find(bool backwards);

    MainWindow& m_main;
    const Session& m_session;
};
