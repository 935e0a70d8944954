#pragma once

#include "core/datatable.h"
#include "core/tablediff.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Session;

// The versions that saves have kept of the data file, newest first, as vellora-cli history lists
// them. Choosing one shows what differs between it and the directory as the window holds it, as
// vellora-cli diff shows it; an entry of it, or the whole of it, can be put back as an unsaved change
// that File > Undo takes back. Modeless, beside the main window.
class VersionsWindow : public QWidget {
    Q_OBJECT

public:
    VersionsWindow(Session& session, QWidget* parent);

    // Columns: number (1 the newest), when a save replaced it, entries ("damaged" when its index
    // cannot be read). Each row holds the version's path in Qt::UserRole.
    QTreeWidget* versionsList;
    // What differs, an entry a row: removed, added or changed from the chosen version to the directory.
    QTreeWidget* changesList;
    // The chosen difference's detail lines, marked - (only in the version) and + (only in the directory).
    QPlainTextEdit* linesBox;
    QLabel* statusLabel;
    QPushButton* restoreEntryButton;
    QPushButton* restoreWholeButton;
    QPushButton* closeButton;

public slots:
    // Lists the versions again from their headers, keeping the chosen one where it is still there.
    void refreshVersions();
    // Appends the chosen entry as it was in the chosen version.
    void restoreEntry();
    // Asks, then puts the chosen version in the place of the whole directory.
    void restoreWholeVersion();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void versionChosen();
    // Reads the chosen version (unless it is read already) and compares it with the directory as it
    // is now.
    void compare(bool readAgain);
    void showDifference();
    void showLines();
    void updateButtons();
    // The version's own copy of the chosen row of the differences; none for an added entry.
    std::optional<Entry> chosenEntry() const;
    QString chosenVersionName() const;

    Session& m_session;
    // The chosen version, once read, and its difference with the directory.
    QString m_path;
    std::optional<DataTable> m_version;
    qint32 m_truncatedAt = -1;
    TableDiff m_diff;
    // The directory changed since the difference was made.
    bool m_outOfDate = false;
    // What was just done, said above the difference that follows it.
    QString m_note;
};
