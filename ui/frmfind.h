#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class frmPhone;

// The Find window: a text, searched for in the names and details of the directory, ignoring case
// and accents, from the row after the selected one. A row found is selected in the main window, so
// its details show as a click would show them. Modeless, beside the main window.
class frmFind : public QWidget {
    Q_OBJECT

public:
    explicit frmFind(frmPhone& main);

    QLabel* lblFind;
    QLineEdit* txtFind;
    QPushButton* cmdFindNext;
    QPushButton* cmdFindPrevious;
    QPushButton* cmdClose;
    QLabel* lblStatus;

public slots:
    // Selects the next (previous) matching row; says so in the window when there is none.
    void cmdFindNext_Click();
    void cmdFindPrevious_Click();
    void cmdClose_Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void find(bool backwards);

    frmPhone& m_frmPhone;
};
