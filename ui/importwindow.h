#pragma once

#include "interchange/importplan.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class MainWindow;
class Session;

// What the preview shows of one reading of the files: the plan, and the name of the entry each
// skipped contact equals.
struct ImportPreview {
    interchange::ImportPlan plan;
    // Per file, per skipped contact: the equal entry's name.
    std::vector<std::vector<QString>> equalNames;
};

// File > Import… and files dropped on the main window: what the files hold, shown before anything is
// added. Import adds the contacts as one step that File >
// Undo takes back, unsaved until File > Save. Contacts that cannot be stored are left out only when
// the user says so; a file that could not be read to its end adds nothing.
class ImportWindow : public QDialog {
    Q_OBJECT

public:
    ImportWindow(MainWindow& main, Session& session, QStringList files);
    ~ImportWindow() override;

    QLabel* summaryLabel;
    // File errors, an encoding in doubt, a full directory.
    QLabel* messageLabel;
    QTreeWidget* planTree;
    QLabel* encodingLabel;
    QComboBox* encodingBox;
    QCheckBox* othersCheck;
    QPushButton* importButton;
    QPushButton* cancelButton;

    // The preview shown.
    const ImportPreview* preview() const { return m_preview.get(); }

public slots:
    // Adds what the preview shows, selects the first entry added in the main window, and closes.
    void onImport();

private:
    // Reads the files again (the encoding changed) and shows what they hold.
    void readFiles();
    void showPreview(std::shared_ptr<const ImportPreview> preview);
    void updateImportButton();

    MainWindow& m_main;
    Session& m_session;
    QStringList m_files;
    std::shared_ptr<const ImportPreview> m_preview;
};
