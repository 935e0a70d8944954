#pragma once

#include "storage/datafile.h"
#include "ui/controls.h"

#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QMenu;
class frmFind;
class frmNewName;
class frmSplashVellora;

// The main window: the names on the left, the selected entry's details on the right, and every
// command in its menus. Its handlers act on the shared directory directly.
class frmPhone : public QMainWindow {
    Q_OBJECT

public:
    explicit frmPhone(QWidget* parent = nullptr);
    ~frmPhone() override;

    // Start-up: loads the data file, fills the list and selects row 0. A damaged or unreadable file is
    // reported to the user and false returned; the program then ends without touching the file. A file
    // that ends early loads as far as it goes, and the user is told where it ends.
    bool Form_Load();
    // Row i shows Entries[i].Name, for every entry.
    void RefillList();

    QLabel* Label1;
    QLabel* Label2;
    ListBox* lstNames;
    TextBox* txtDisplay;

    QMenu* mnuFile;
    QAction* mnuFileNew;
    QAction* mnuFileSave;
    QAction* mnuFileEdit;
    QAction* mnuFilesort;
    QAction* mnuFileDelete;
    QMenu* mnuHelp;
    QAction* mnuHelpHelp;
    QAction* mnuHelpAbout;

    // The help viewer is fixed when the program is built, and so is the guide it opens, by where the
    // program runs from (HelpFile::defaultPath()); a test may point them elsewhere.
    QString helpViewer;
    QString helpFile;

    // The text last searched for in the Find window; F3 and Shift+F3 search for it again.
    QString lastSearch;

    frmNewName* entryWindow() const;
    frmSplashVellora* aboutWindow() const;
    frmFind* findWindow() const;

public slots:
    void lstNames_Click();
    void mnuFileNew_Click();
    // Returns whether the file was written; a failure has been shown to the user. When another program
    // wrote the file since, the user chooses between saving anyway and not saving.
    bool mnuFileSave_Click();
    void mnuFileEdit_Click();
    void mnuFilesort_Click();
    void mnuFileDelete_Click();
    void mnuHelpHelp_Click();
    void mnuHelpAbout_Click();
    // Ctrl+F: the Find window, beside this one.
    void showFindWindow();
    // F3 and Shift+F3, once a search was made.
    void findNext();
    void findPrevious();

protected:
    void showEvent(QShowEvent* event) override;
    // The close prompt.
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks whether to write over what another program left in the data file.
    bool confirmReplacing(const DataFile::FileState& onDisk);
    void showEntryWindow();
    void findAgain(bool backwards);
    void takeFocusBackAfter(QWidget* window);
    // Asks about typing in the entry window before the program ends; false: stay open.
    bool settleEntryWindow();
    // After a prompt of the close was cancelled, the keyboard is this window's again.
    void takeFocusBack();

    QPointer<frmNewName> m_frmNewName;
    QPointer<frmSplashVellora> m_frmSplashVellora;
    QPointer<frmFind> m_frmFind;
};
