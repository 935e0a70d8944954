#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class Session;

// File > Export…: the directory, or the selected entry, written as vCard 3.0 or 4.0 or as CSV to a
// file the user names, exactly as vellora-cli export writes it.
class ExportWindow : public QDialog {
    Q_OBJECT

public:
    ExportWindow(const Session& session, QWidget* parent);

    QComboBox* formatBox;
    QRadioButton* wholeButton;
    QRadioButton* selectedButton;
    QPushButton* exportButton;
    QPushButton* cancelButton;

    // Where to write: asks with a save-file dialog unless a test sets this.
    QString (*chooseFile)(QWidget* parent, const QString& suggested, const QString& filter) = nullptr;

public slots:
    // Asks for the file and writes it; a failure names the file and the reason and leaves the window
    // open, so that another place can be chosen.
    void onExport();

private:
    const Session& m_session;
};
