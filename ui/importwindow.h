#pragma once

#include "interchange/importplan.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class Session;
class ImportReading;

// What the preview shows of one reading of the files: the plan, and the name of the entry each
// skipped contact equals.
struct ImportPreview {
    interchange::ImportPlan plan;
    // Per file, per skipped contact the plan lists: the equal entry's name.
    std::vector<std::vector<QString>> equalNames;
};

// File > Import… and files dropped on the main window: what the files hold, read on a thread of its
// own with the progress shown, before anything is added. Import adds the contacts as one step that
// File > Undo takes back, unsaved until File > Save. Contacts that cannot be stored are left out only
// when the user says so; a file that could not be read to its end adds nothing.
class ImportWindow : public QDialog {
    Q_OBJECT

public:
    ImportWindow(Session& session, QStringList files, QWidget* parent);
    ~ImportWindow() override;

    // The items the tree lists in each group of each file; one more says how many are not listed. A
    // file of millions of cards would otherwise take an item, and its memory, for each.
    static constexpr qsizetype ShownPerGroup = 500;

    QLabel* summaryLabel;
    QProgressBar* progressBar;
    // File errors, an encoding in doubt, a full directory.
    QLabel* messageLabel;
    QTreeWidget* planTree;
    QLabel* encodingLabel;
    QComboBox* encodingBox;
    QCheckBox* othersCheck;
    QPushButton* importButton;
    QPushButton* cancelButton;

    bool isReading() const { return m_reading != nullptr; }
    // The preview shown; none while the files are read.
    const ImportPreview* preview() const { return m_preview.get(); }

public slots:
    // Adds what the preview shows, the first entry added to be shown, and closes.
    void onImport();
    // Stops the reading, if one goes on, and closes: nothing is added.
    void reject() override;

signals:
    // A reading of the files ended and its preview shows.
    void planned();

private:
    // Reads the files (again, once the encoding changed), stopping a reading that goes on, and shows
    // what they hold once read.
    void readFiles();
    // The reading going on is stopped, and what it would still report is never shown.
    void abandonReading();
    void showPreview(std::shared_ptr<const ImportPreview> preview);
    void updateImportButton();

    Session& m_session;
    QStringList m_files;
    std::shared_ptr<const ImportPreview> m_preview;
    ImportReading* m_reading = nullptr;
    // Counts the readings started and abandoned: a report of any but the current one is dropped, even
    // one already on its way when its reading was abandoned.
    int m_generation = 0;
};
