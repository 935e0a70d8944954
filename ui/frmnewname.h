#pragma once

#include "ui/controls.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class frmPhone;

// The window in which an entry is typed. Its Save always adds the typed entry at the end of the
// directory, for New and for Edit alike; it works on the main window's list and details directly.
class frmNewName : public QWidget {
    Q_OBJECT

public:
    // The initial details of a new entry: labelled lines for the user to fill in (102 characters).
    static const QString DetailsTemplate;

    explicit frmNewName(frmPhone& main);

    // Opening: fills the window for EditMode; runs once per New or Edit.
    void Form_Load();
    // Whether its texts differ from what it opened with.
    bool hasTyping() const;

    QLabel* Label1;
    QLineEdit* txtName;
    QLabel* Label2;
    TextBox* txtDisplay;
    QPushButton* cmdSave;
    QPushButton* cmdCancel;

public slots:
    void cmdSave_Click();
    void cmdCancel_Click();

private:
    QString m_openedName;
    QString m_openedDisplay;
    frmPhone& m_frmPhone;
};
