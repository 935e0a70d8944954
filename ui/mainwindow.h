#pragma once

#include "storage/datafile.h"
#include "ui/controls.h"
#include "ui/entrywindow.h"
#include "ui/synchost.h"

#include <QMainWindow>
#include <QPointer>

class AboutWindow;
class BirthdaysWindow;
class ExportWindow;
class FindWindow;
class ImportWindow;
class VersionsWindow;
class QAction;
class QLabel;
class QMenu;
class Session;
class SyncController;

// The main window: the names on the left, the selected entry's details on the right, and every
// command in its menus. It shows and changes the session's directory.
class MainWindow : public QMainWindow, private SyncHost {
    Q_OBJECT

public:
    explicit MainWindow(Session& session, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: loads the data file, fills the list and selects row 0. A damaged or unreadable file is
    // reported to the user and false returned; the program then ends without touching the file. A file
    // that ends early loads as far as it goes, and the user is told where it ends.
    bool loadAtStart();
    // Row i shows entry i's name, for every entry.
    void refillList();

    QLabel* namesLabel;
    QLabel* detailsLabel;
    ListBox* namesList;
    TextBox* detailsBox;

    QMenu* fileMenu;
    QAction* newAction;
    QAction* saveAction;
    QAction* editAction;
    QAction* sortAction;
    QAction* deleteAction;
    // After Delete and a separator: Sort by Surname, the order people file others in.
    QAction* sortBySurnameAction;
    // After another separator: Undo, and the Find window's commands with their keys.
    QAction* undoAction;
    QAction* findAction;
    QAction* findNextAction;
    QAction* findPreviousAction;
    // Then the files of other programs: vCard and CSV, in and out.
    QAction* importAction;
    QAction* exportAction;
    // Then the directory through time: its versions, and the birthdays it holds.
    QAction* versionsAction;
    QAction* birthdaysAction;
    // After them: Sync Now (Ctrl+Shift+S) and Sync Account…, the one CardDAV account the data file is
    // synced with, shared with vellora-cli sync.
    QAction* syncNowAction;
    QAction* syncAccountAction;
    QMenu* helpMenu;
    QAction* helpAction;
    QAction* aboutAction;

    // The help viewer is fixed when the program is built, and so is the guide it opens, by where the
    // program runs from (HelpFile::defaultPath()); a test may point them elsewhere.
    QString helpViewer;
    QString helpFile;

    // The text last searched for in the Find window; F3 and Shift+F3 search for it again. Find Next
    // and Find Previous are greyed out until there is one.
    const QString& lastSearch() const { return m_lastSearch; }
    void setLastSearch(const QString& text);

    EntryWindow* entryWindow() const;
    AboutWindow* aboutWindow() const;
    FindWindow* findWindow() const;
    ImportWindow* importWindow() const;
    ExportWindow* exportWindow() const;
    VersionsWindow* versionsWindow() const;
    BirthdaysWindow* birthdaysWindow() const;

public slots:
    void onFileNew();
    // Returns whether the file was written; a failure has been shown to the user. When another program
    // wrote the file since, the user chooses between merging this window's changes into it, saving
    // anyway and not saving.
    bool onFileSave();
    void onFileEdit();
    void onFileSort();
    // Orders the directory as interchange::surnameOrder() does, as one step Undo takes back; the
    // selected entry stays selected where it went.
    void onFileSortBySurname();
    void onFileDelete();
    // Takes back the last change since the file was last read or saved, and selects the entry it
    // touched.
    void onFileUndo();
    void onHelp();
    void onAbout();
    // Ctrl+F: the Find window, beside this one.
    void showFindWindow();
    // F3 and Shift+F3, once a search was made.
    void findNext();
    void findPrevious();
    // Ctrl+I: the files to import are chosen, then previewed.
    void onFileImport();
    // The preview of these files' contacts (vCard or CSV), from which the user imports them. What the
    // menu, a drop and the program's arguments come to.
    void importFiles(const QStringList& files);
    void onFileExport();
    // File > Sync Now: saves first, syncs on a worker thread, then shows the file as the sync left it.
    void onFileSyncNow();
    void onFileSyncAccount();
    void showVersionsWindow();
    void showBirthdaysWindow();

protected:
    void showEvent(QShowEvent* event) override;
    // The close prompt.
    void closeEvent(QCloseEvent* event) override;
    // vCard and CSV files dropped on the window are previewed for import.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onNameSelected();
    // The directory changed or was read again: the list shows it, on `row`.
    void showEntries(qint32 row);
    // A window asked for an entry: it is selected, its details shown from `line` when one is given.
    void selectEntry(qint32 row, qint32 line);
    // Undo is offered when there is a step to undo.
    void updateUndo();

    enum class OnChangedFile { Cancel, SaveAnyway, Merge };
    // Asks whether to merge with or write over what another program left in the data file.
    OnChangedFile askAboutChangedFile(const DataFile::FileState& onDisk);
    void showEntryWindow(EntryWindow::Mode mode);
    void findAgain(bool backwards);
    void takeFocusBackAfter(QWidget* window);
    // Beside the main window, where the screen has room: right, left, below, above.
    void placeBeside(QWidget* window);
    // Shows the window, made by `make` on first use, in front; the one already open when there is one.
    template <typename Window, typename Make> Window* showInFront(QPointer<Window>& window, Make make);
    // Asks about typing in the entry window before the program ends; false: stay open.
    bool settleEntryWindow();
    bool entryBeingTyped() const override;
    bool saveDirectory() override;
    // After a prompt of the close was cancelled, the keyboard is this window's again.
    void takeFocusBack();

    Session& m_session;
    QPointer<EntryWindow> m_entryWindow;
    QPointer<AboutWindow> m_aboutWindow;
    QPointer<FindWindow> m_findWindow;
    QPointer<ImportWindow> m_importWindow;
    QPointer<ExportWindow> m_exportWindow;
    QPointer<VersionsWindow> m_versionsWindow;
    QPointer<BirthdaysWindow> m_birthdaysWindow;
    QString m_lastSearch;
    SyncController* m_sync;
};
