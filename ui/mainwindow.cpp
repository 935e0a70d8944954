/*
 * Builds the main window: the names list and details box at fixed positions, the File and Help
 * menus with their shortcuts, and the wiring between them and the Session. Commands change the
 * directory through Session::apply or undo. The session's entriesChanged, fileReloaded and
 * selectionWanted signals then refill the list and move the selection, so the list follows the
 * table instead of being edited by hand. Each secondary window is held in a QPointer, created once
 * and then raised by showInFront, and when it is destroyed the focus is taken back. Saving loops
 * until the file is written or the user cancels, asking what to do when another program changed
 * the file, and closing first settles the entry window and any unsaved changes.
 */
#include "ui/mainwindow.h"

#include "helpconfig.h"
#include "ui/aboutwindow.h"
#include "ui/birthdayswindow.h"
#include "ui/exportwindow.h"
#include "ui/findwindow.h"
#include "ui/helpfile.h"
#include "ui/importwindow.h"
#include "ui/session.h"
#include "ui/syncwindow.h"
#include "ui/twips.h"
#include "ui/versionswindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// The fixed background that tintBackground gives both the list and the details box.
const QColor LightCyan(192, 255, 255);

// The list and the details box were laid out as black on light cyan. A theme's own text colour on
// that fixed background can vanish (a dark theme's is light grey), so the text colour is fixed with
// it, in every colour group.
void tintBackground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Text, Qt::black);
    w->setPalette(p);
}

// A theme's selection colours are chosen for its own background, not for the cyan, and some pairs
// are too faint to read (white on a light blue): the selected row is white on navy under every theme.
void fixSelection(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Highlight, QColor(0, 0, 128));
    p.setColor(QPalette::HighlightedText, Qt::white);
    w->setPalette(p);
}

// The local files among those dragged that the import reads by their name: vCard and CSV.
QStringList importableFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        // toLocalFile gives an empty path for a URL that is not a local file, and the check below
        // drops it.
        const QString path = url.toLocalFile();
        // The suffix is compared in lower case, so A.VCF counts too. Other files in the same drop
        // are left out, and the drop is refused only when nothing is left.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (!path.isEmpty() && (suffix == u"vcf" || suffix == u"vcard" || suffix == u"csv"))
            files << path;
    }
    return files;
}

} // namespace

MainWindow::MainWindow(Session& session, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      helpViewer(QStringLiteral(VELLORA_HELP_VIEWER)), helpFile(HelpFile::defaultPath()), m_session(session) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("My Vellora"));
    setWindowIcon(programIcon());
    setFont(defaultFont());

    auto* client = new QWidget(this);
    // The client area has a fixed size, and the window's own fixed size is built from it at the
    // end of the constructor.
    client->setFixedSize(twips(8160), twips(4875));
    setCentralWidget(client);

    const QFont bold = uiFont("MS Sans Serif", 9.75, true);
    namesLabel = autoSizeLabel(client, "namesLabel", QStringLiteral("NAMES"), 960, 120, bold);
    detailsLabel = autoSizeLabel(client, "detailsLabel", QStringLiteral("DISPLAY"), 4560, 120, bold);

    namesList = new ListBox(client);
    namesList->setObjectName(QStringLiteral("namesList"));
    namesList->setGeometry(twipsRect(120, 480, 2775, 3960));
    namesList->setAccessibleName(QStringLiteral("Names"));
    tintBackground(namesList, LightCyan);
    // Only the list gets the fixed selection colours; the details box keeps the theme's.
    fixSelection(namesList);

    detailsBox = new TextBox(client);
    detailsBox->setObjectName(QStringLiteral("detailsBox"));
    detailsBox->setGeometry(twipsRect(3240, 480, 4575, 3975));
    detailsBox->setFont(bold);
    detailsBox->setAccessibleName(QStringLiteral("Display"));
    tintBackground(detailsBox, LightCyan);

    // Tab moves from the list to the details box.
    setTabOrder(namesList, detailsBox);

    auto addItem = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1StringView(name));
        return action;
    };
    fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    newAction = addItem(fileMenu, "newAction", QStringLiteral("&New"));
    saveAction = addItem(fileMenu, "saveAction", QStringLiteral("&Save"));
    editAction = addItem(fileMenu, "editAction", QStringLiteral("&Edit"));
    sortAction = addItem(fileMenu, "sortAction", QStringLiteral("&Sort"));
    deleteAction = addItem(fileMenu, "deleteAction", QStringLiteral("&Delete"));
    fileMenu->addSeparator();
    sortBySurnameAction = addItem(fileMenu, "sortBySurnameAction", QStringLiteral("S&ort by Surname"));
    fileMenu->addSeparator();
    undoAction = addItem(fileMenu, "undoAction", QStringLiteral("&Undo"));
    fileMenu->addSeparator();
    findAction = addItem(fileMenu, "findAction", QStringLiteral("&Find\u2026"));
    findNextAction = addItem(fileMenu, "findNextAction", QStringLiteral("Find Ne&xt"));
    findPreviousAction = addItem(fileMenu, "findPreviousAction", QStringLiteral("Find Pre&vious"));
    fileMenu->addSeparator();
    importAction = addItem(fileMenu, "importAction", QStringLiteral("&Import\u2026"));
    exportAction = addItem(fileMenu, "exportAction", QStringLiteral("Expor&t\u2026"));
    fileMenu->addSeparator();
    versionsAction = addItem(fileMenu, "versionsAction", QStringLiteral("Ve&rsions\u2026"));
    birthdaysAction = addItem(fileMenu, "birthdaysAction", QStringLiteral("&Birthdays\u2026"));
    fileMenu->addSeparator();
    syncNowAction = addItem(fileMenu, "syncNowAction", QStringLiteral("S&ync Now"));
    syncAccountAction = addItem(fileMenu, "syncAccountAction", QStringLiteral("Sync &Account\u2026"));
    helpMenu = menuBar()->addMenu(QStringLiteral("Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    helpAction = addItem(helpMenu, "helpAction", QStringLiteral("&Help"));
    aboutAction = addItem(helpMenu, "aboutAction", QStringLiteral("&About "));
    // The keys desktop users expect, shown beside the items.
    newAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    editAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    helpAction->setShortcut(QKeySequence(Qt::Key_F1));
    findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    findNextAction->setShortcut(QKeySequence(Qt::Key_F3));
    findPreviousAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    importAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    syncNowAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    for (QAction* item : {newAction, saveAction, editAction, undoAction, helpAction, findAction, findNextAction,
                          findPreviousAction, importAction, syncNowAction})
        item->setShortcutVisibleInContextMenu(true);
    // Find Next and Find Previous stay disabled until setLastSearch gets a non-empty text.
    findNextAction->setEnabled(false);
    findPreviousAction->setEnabled(false);

    connect(namesList, &ListBox::currentRowChanged, this, &MainWindow::onNameSelected);
    // Both signals carry the row to show, and showEntries refills the list and selects that row.
    connect(&m_session, &Session::entriesChanged, this, &MainWindow::showEntries);
    connect(&m_session, &Session::fileReloaded, this, &MainWindow::showEntries);
    // selectionWanted also carries a line of the details to bring into view, as selectEntry shows.
    connect(&m_session, &Session::selectionWanted, this, &MainWindow::selectEntry);
    connect(&m_session, &Session::undoStateChanged, this, &MainWindow::updateUndo);
    // Enter or a double-click on a row does what File > Edit does.
    connect(namesList, &QAbstractItemView::activated, this, &MainWindow::onFileEdit);
    connect(newAction, &QAction::triggered, this, &MainWindow::onFileNew);
    connect(saveAction, &QAction::triggered, this, &MainWindow::onFileSave);
    connect(editAction, &QAction::triggered, this, &MainWindow::onFileEdit);
    connect(sortAction, &QAction::triggered, this, &MainWindow::onFileSort);
    connect(sortBySurnameAction, &QAction::triggered, this, &MainWindow::onFileSortBySurname);
    connect(deleteAction, &QAction::triggered, this, &MainWindow::onFileDelete);
    connect(undoAction, &QAction::triggered, this, &MainWindow::onFileUndo);
    // Called once so that Undo starts in the session's current state, before any undoStateChanged
    // arrives.
    updateUndo();
    connect(helpAction, &QAction::triggered, this, &MainWindow::onHelp);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::onAbout);
    connect(findAction, &QAction::triggered, this, &MainWindow::showFindWindow);
    connect(findNextAction, &QAction::triggered, this, &MainWindow::findNext);
    connect(findPreviousAction, &QAction::triggered, this, &MainWindow::findPrevious);
    connect(importAction, &QAction::triggered, this, &MainWindow::onFileImport);
    connect(exportAction, &QAction::triggered, this, &MainWindow::onFileExport);
    // Accepted only for drags that hold vCard or CSV files; see dragEnterEvent.
    setAcceptDrops(true);
    m_sync = new SyncController(*this, m_session, *this);
    connect(syncNowAction, &QAction::triggered, this, &MainWindow::onFileSyncNow);
    connect(syncAccountAction, &QAction::triggered, this, &MainWindow::onFileSyncAccount);
    connect(versionsAction, &QAction::triggered, this, &MainWindow::showVersionsWindow);
    connect(birthdaysAction, &QAction::triggered, this, &MainWindow::showBirthdaysWindow);

    // The window's fixed size is the client area plus the menu bar's height, so the window cannot
    // be resized.
    setFixedSize(client->width(), menuBar()->sizeHint().height() + client->height());
    // The list starts with the keyboard, so the arrow keys move through the names at once.
    namesList->setFocus();
}

MainWindow::~MainWindow() {
    // The entry and about windows are made without a parent, so nothing else deletes them;
    // deleting a QPointer that a window's earlier deletion has already cleared does nothing.
    delete m_entryWindow;
    delete m_aboutWindow;
    delete m_findWindow;
    delete m_versionsWindow;
    delete m_birthdaysWindow;
}

EntryWindow* MainWindow::entryWindow() const {
    return m_entryWindow;
}

AboutWindow* MainWindow::aboutWindow() const {
    return m_aboutWindow;
}

FindWindow* MainWindow::findWindow() const {
    return m_findWindow;
}

ImportWindow* MainWindow::importWindow() const {
    return m_importWindow;
}

ExportWindow* MainWindow::exportWindow() const {
    return m_exportWindow;
}

VersionsWindow* MainWindow::versionsWindow() const {
    return m_versionsWindow;
}

BirthdaysWindow* MainWindow::birthdaysWindow() const {
    return m_birthdaysWindow;
}

bool MainWindow::loadAtStart() {
    // The box is given no parent window; returning false ends the program without the file being
    // touched.
    if (const Result<> loaded = m_session.load(); !loaded) {
        QMessageBox::critical(nullptr, QStringLiteral("My Vellora"),
                              loaded.error() + QStringLiteral("\n\nMy Vellora closes and leaves the file as it is."));
        return false;
    }
    // truncatedAt is below 0 for a whole file; otherwise it is the 0-based row of the first
    // incomplete entry, so at 4 in a table of 10 the message reads "entry 5 of 10".
    if (const qint32 at = m_session.truncatedAt(); at >= 0) {
        const DataTable& table = m_session.table();
        // Loading on keeps what the file does hold; the file as it is stays as a version when the first
        // save replaces it.
        QMessageBox::warning(
            nullptr, QStringLiteral("My Vellora"),
            QStringLiteral("%1 ends early: entry %2 of %3 (\u201C%4\u201D) is the first that is incomplete, and "
                           "what is missing of it and of any entry after it shows as empty.\n\nThe file as it "
                           "is now is kept as a version when you next save.")
                .arg(QDir::toNativeSeparators(m_session.dataFilePath()), QString::number(at + 1),
                     QString::number(table.count()), table[at].Name.left(40)));
    }
    return true;
}

void MainWindow::refillList() {
    const DataTable& table = m_session.table();
    QStringList names;
    names.reserve(table.count());
    for (const Entry& entry : table.entries())
        names.append(entry.Name);
    namesList->setRows(names);
    // setRows may move or clear the current row, so the session is told whichever row the list now
    // reports.
    m_session.setSelectedRow(namesList->currentRow());
}

void MainWindow::updateUndo() {
    undoAction->setEnabled(m_session.canUndo());
    const QString what = m_session.undoDescription();
    // An empty description clears the status tip and leaves a plain "Undo" tooltip.
    undoAction->setStatusTip(what.isEmpty() ? QString() : QStringLiteral("Undo %1").arg(what));
    undoAction->setToolTip(what.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo %1").arg(what));
}

void MainWindow::showEntries(qint32 row) {
    refillList();
    // The row is clamped into the table: row 9 in a table of 5 selects row 4, and any row in an
    // empty table becomes 0.
    namesList->setCurrentRow(std::clamp(row, 0, std::max(0, m_session.table().count() - 1)));
    namesList->scrollTo(namesList->currentIndex());
    // Called directly so the details refresh even when the row number is unchanged and
    // currentRowChanged does not fire.
    onNameSelected();
}

void MainWindow::selectEntry(qint32 row, qint32 line) {
    namesList->setCurrentRow(row);
    namesList->scrollTo(namesList->currentIndex());
    // Selecting the row showed its details from the top; a line further down is brought into view.
    if (line >= 0)
        detailsBox->showLine(line);
}

void MainWindow::onNameSelected() {
    const int row = namesList->currentRow();
    // The session is told the row before the range check, so a row outside the table is recorded
    // as well.
    m_session.setSelectedRow(row);
    // Emptying the list reports "no row"; there is nothing to show for it.
    if (row < 0 || row >= m_session.table().count())
        return;
    detailsBox->setText(m_session.table()[row].Display);
}

void MainWindow::onFileNew() {
    showEntryWindow(EntryWindow::Mode::New);
}

bool MainWindow::onFileSave() {
    // Not every window manager gives the focus back to a window kept out of the taskbar when a message
    // box above it closes; with two copies of the program open it may go to the other one.
    const auto focusBack = qScopeGuard([this] {
        // Skipped while the window is hidden or a modal dialog is still open, so that dialog keeps
        // the focus.
        if (isVisible() && QApplication::activeModalWidget() == nullptr)
            activateWindow();
    });
    // agreed is the on-disk state the user answered about, and the next save or merge is given it;
    // it is empty on the first pass.
    std::optional<DataFile::FileState> agreed;
    bool merge = false;
    for (;;) {
        // The first pass is a plain save; after Merge the loop calls mergeAndSave, and after Save
        // Anyway it calls save with the agreed state.
        const Result<SaveOutcome> saved =
            merge ? m_session.mergeAndSave(*agreed) : m_session.save(agreed ? &*agreed : nullptr);
        if (!saved) {
            QMessageBox::warning(this, QStringLiteral("My Vellora"),
                                 saved.error() + QStringLiteral("\n\nYour changes are not saved yet."));
            return false;
        }
        // A save that did not write reports the file's state in onDisk, which the question below
        // describes to the user.
        if (saved->written) {
            if (!saved->warning.isEmpty())
                QMessageBox::warning(this, QStringLiteral("My Vellora"),
                                     QStringLiteral("The directory is saved.\n\n") + saved->warning);
            return true;
        }
        // Asked again if the file changes once more while the question is open.
        const OnChangedFile answer = askAboutChangedFile(saved->onDisk);
        if (answer == OnChangedFile::Cancel)
            return false;
        // The choice is made again on each pass, so Merge followed by a further change asks anew
        // and may end in Save Anyway.
        merge = answer == OnChangedFile::Merge;
        agreed = saved->onDisk;
    }
}

MainWindow::OnChangedFile MainWindow::askAboutChangedFile(const DataFile::FileState& onDisk) {
    const QString file = QDir::toNativeSeparators(m_session.dataFilePath());
    const QString text =
        onDisk.exists
            ? QStringLiteral("%1 was changed by another program since My Vellora last read or saved it.\n\nMerge "
                             "adds your changes since then to what the other program wrote, and saves that.\n\n"
                             "Save Anyway writes your directory over it; what the other program wrote is kept as a "
                             "version, and vellora-cli diff shows what it had.")
                  .arg(file)
            : QStringLiteral("%1 was deleted by another program since My Vellora last read or saved it.\n\nSave "
                             "anyway?")
                  .arg(file);
    // A deleted file leaves nothing to merge with.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Data File Changed"), text,
                    onDisk.exists ? QMessageBox::Apply | QMessageBox::Save | QMessageBox::Cancel
                                  : QMessageBox::Save | QMessageBox::Cancel,
                    this);
    // Save is relabelled in both cases, and Apply stands for Merge.
    box.button(QMessageBox::Save)->setText(QStringLiteral("Save &Anyway"));
    if (onDisk.exists) {
        box.button(QMessageBox::Apply)->setText(QStringLiteral("&Merge"));
        // Nothing is lost by merging, so it is what Enter does.
        box.setDefaultButton(QMessageBox::Apply);
    } else {
        // With the file gone, Enter does nothing drastic and Cancel is the default.
        box.setDefaultButton(QMessageBox::Cancel);
    }
    box.setEscapeButton(QMessageBox::Cancel);
    // Escape, closing the box and Cancel all end in the default branch.
    switch (box.exec()) {
    case QMessageBox::Apply:
        return OnChangedFile::Merge;
    case QMessageBox::Save:
        return OnChangedFile::SaveAnyway;
    default:
        return OnChangedFile::Cancel;
    }
}

void MainWindow::onFileEdit() {
    showEntryWindow(EntryWindow::Mode::Edit);
}

void MainWindow::onFileSort() {
    // Undo lands on the entry that was selected before the sort.
    const Result<qint32> sorted =
        m_session.apply(QStringLiteral("Sort"), {TableEdit::sorted()}, std::max(namesList->currentRow(), 0));
    // A sort is not expected to fail; the result is checked only in debug builds.
    Q_ASSERT(sorted);
}

void MainWindow::onFileSortBySurname() {
    // With no row selected, row 0 is used both for the sort and as the row to show.
    const qint32 selected = std::max(namesList->currentRow(), 0);
    const Result<qint32> sorted =
        m_session.apply(QStringLiteral("Sort by Surname"), {TableEdit::sortedBySurname(selected)}, selected);
    Q_ASSERT(sorted);
}

void MainWindow::onFileDelete() {
    // A row out of range, including no row at all, leaves the directory untouched.
    const int a = namesList->currentRow();
    if (a < 0 || a >= m_session.table().count())
        return;
    // Removing marks the directory changed.
    const Result<qint32> removed =
        m_session.apply(QStringLiteral("Delete"), {TableEdit::removed(a, m_session.table()[a])});
    Q_ASSERT(removed);
}

void MainWindow::onFileUndo() {
    m_session.undo();
}

void MainWindow::onHelp() {
    // A packager may strip the documentation, or point the help at a web address; a local guide that
    // is not there is named here, since the viewer would fail out of sight.
    if (!helpFile.contains(QLatin1StringView("://")) && !QFileInfo(helpFile).isFile()) {
        QMessageBox::warning(this, QStringLiteral("My Vellora"),
                             QStringLiteral("The user guide %1 is not there: it may not have been installed.")
                                 .arg(QDir::toNativeSeparators(helpFile)));
        return;
    }
    // The file name goes to the viewer as one argument, through no shell, so a path with spaces
    // arrives whole.
    QProcess viewer;
    viewer.setProgram(helpViewer);
    viewer.setArguments({helpFile});
    // The viewer runs on its own, and only a failure to start it is reported, not the viewer's own
    // errors.
    if (!viewer.startDetached()) {
        QMessageBox::warning(
            this, QStringLiteral("My Vellora"),
            QStringLiteral("Cannot start the help viewer \u201C%1\u201D:\n%2").arg(helpViewer, viewer.errorString()));
    }
}

// Creates the window through make only when the pointer is empty, and only then watches for its
// destruction; every call un-minimises, shows and raises it, so a second Ctrl+F raises the
// existing Find window instead of opening another.
template <typename Window, typename Make> Window* MainWindow::showInFront(QPointer<Window>& window, Make make) {
    if (!window) {
        window = make();
        takeFocusBackAfter(window);
    }
    // Clears only the minimised flag, so a maximised window stays maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void MainWindow::onAbout() {
    // About has no parent and is centred on the screen rather than placed by this window.
    showInFront(m_aboutWindow, [] {
        auto* about = new AboutWindow;
        centerOnScreen(about);
        return about;
    });
}

void MainWindow::showFindWindow() {
    showInFront(m_findWindow, [this] {
        auto* find = new FindWindow(m_session, this);
        // Each search goes to setLastSearch, which enables F3 and Shift+F3.
        connect(find, &FindWindow::searched, this, &MainWindow::setLastSearch);
        // A new Find window starts from the last text searched, selected so that typing replaces
        // it.
        find->findEdit->setText(m_lastSearch);
        find->findEdit->selectAll();
        find->adjustSize();
        placeBeside(find);
        return find;
    })->findEdit->setFocus();
}

void MainWindow::placeBeside(QWidget* window) {
    const QRect main = frameGeometry();
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    const QSize size = window->frameGeometry().size();
    // Tried in this order, each 8 pixels clear of the main window: right, left, below, above.
    const QPoint candidates[] = {{main.right() + 8, main.top()},
                                 {main.left() - 8 - size.width(), main.top()},
                                 {main.left(), main.bottom() + 8},
                                 {main.left(), main.top() - 8 - size.height()}};
    // Where no side has room, to the right as far as the screen allows, over the main window.
    QPoint at = candidates[0];
    // For example, with a 1920-pixel-wide screen, a 400-pixel window and the main window's right
    // edge at 1700, x becomes min(1708, 1520) = 1520.
    if (screen.isValid())
        at = {std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())),
              std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height()))};
    // The first candidate lying wholly on the screen wins; with no screen known, the first
    // candidate is used.
    for (const QPoint& candidate : candidates) {
        if (!screen.isValid() || screen.contains(QRect(candidate, size))) {
            at = candidate;
            break;
        }
    }
    window->move(at);
}

void MainWindow::showVersionsWindow() {
    showInFront(m_versionsWindow, [this] {
        auto* versions = new VersionsWindow(m_session, this);
        versions->adjustSize();
        // Too wide to sit beside the main window on most screens: in the middle, over it.
        centerOnScreen(versions);
        return versions;
    });
}

void MainWindow::showBirthdaysWindow() {
    showInFront(m_birthdaysWindow, [this] {
        auto* birthdays = new BirthdaysWindow(m_session, this);
        birthdays->adjustSize();
        placeBeside(birthdays);
        return birthdays;
    });
}

void MainWindow::findNext() {
    findAgain(false);
}

void MainWindow::findPrevious() {
    findAgain(true);
}

void MainWindow::onFileSyncNow() {
    m_sync->syncNow();
}

void MainWindow::onFileSyncAccount() {
    m_sync->editAccount();
}

void MainWindow::setLastSearch(const QString& text) {
    m_lastSearch = text;
    findNextAction->setEnabled(!text.isEmpty());
    findPreviousAction->setEnabled(!text.isEmpty());
}

void MainWindow::findAgain(bool backwards) {
    // Before any search, F3 and Shift+F3 do nothing.
    if (m_lastSearch.isEmpty())
        return;
    // A closed Find window is opened again to search from.
    if (!m_findWindow)
        showFindWindow();
    // The search is for the last text searched, not for whatever the box holds now.
    m_findWindow->findEdit->setText(m_lastSearch);
    backwards ? m_findWindow->findPrevious() : m_findWindow->findNext();
}

void MainWindow::onFileImport() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // An empty list means the dialog was cancelled, and nothing is imported.
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Import"), folder,
        QStringLiteral("vCard and CSV files (*.vcf *.vcard *.csv);;vCard files (*.vcf *.vcard);;CSV files "
                       "(*.csv);;All files (*)"));
    if (!files.isEmpty())
        importFiles(files);
}

void MainWindow::importFiles(const QStringList& files) {
    if (files.isEmpty())
        return;
    // One preview at a time: it is made against the directory as it stands; files given while it is
    // open bring it to the front.
    showInFront(m_importWindow, [&] { return new ImportWindow(m_session, files, this); });
}

void MainWindow::onFileExport() {
    showInFront(m_exportWindow, [this] { return new ExportWindow(m_session, this); });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Accepted only when at least one dragged file is a vCard or CSV file.
    if (!importableFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList files = importableFiles(event->mimeData());
    if (files.isEmpty())
        return;
    // Only the importable files are passed on; others in the same drop are ignored.
    event->acceptProposedAction();
    importFiles(files);
}

void MainWindow::showEntryWindow(EntryWindow::Mode mode) {
    // The details as this window shows them, typing and all, are what Edit starts from.
    showInFront(m_entryWindow, [&] {
        // Mode and the details' text take effect only when the window is created, so Edit while a
        // New window is open raises that New window.
        auto* entry = new EntryWindow(m_session, mode, detailsBox->text());
        centerOnScreen(entry);
        return entry;
    });
}

void MainWindow::takeFocusBackAfter(QWidget* window) {
    // Not every window manager gives the focus back to a window kept out of the taskbar when the
    // window above it goes; without the focus the menus' access keys would go nowhere.
    connect(window, &QObject::destroyed, this, [this] {
        // Only when none of the program's windows is active, so focus the user moved elsewhere is
        // left alone.
        if (isVisible() && !QApplication::activeWindow())
            activateWindow();
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    // Only for shows the program itself makes, not for ones the window system reports.
    if (!event->spontaneous())
        keepOutOfTaskbar(this);
    QMainWindow::showEvent(event);
}

bool MainWindow::entryBeingTyped() const {
    // An entry window that exists but is hidden does not count as being typed in.
    return m_entryWindow && m_entryWindow->isVisible();
}

bool MainWindow::saveDirectory() {
    return onFileSave();
}

bool MainWindow::settleEntryWindow() {
    // With no entry window or no typing in it, the close goes on.
    if (!m_entryWindow || !m_entryWindow->hasTyping())
        return true;
    QMessageBox prompt(QMessageBox::NoIcon, QStringLiteral("Exit"),
                       QStringLiteral("Add the entry you are typing to the directory?"),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    prompt.setDefaultButton(QMessageBox::Save);
    // The prompt names the entry being typed when it has a name.
    const QString name = m_entryWindow->nameEdit->text();
    prompt.setInformativeText(name.isEmpty() ? QStringLiteral("The entry window holds typing not saved anywhere yet.")
                                             : QStringLiteral("The entry window holds “%1”, not saved "
                                                              "anywhere yet.")
                                                   .arg(name));
    switch (prompt.exec()) {
    case QMessageBox::Save:
        m_entryWindow->onSave();
        // A refused entry keeps its window open, and the program with it.
        return !m_entryWindow || !m_entryWindow->isVisible();
    case QMessageBox::Discard:
        // Closing the window throws the typing away.
        m_entryWindow->close();
        return true;
    default:
        return false;
    }
}

void MainWindow::takeFocusBack() {
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The entry window is settled before the save prompt, so an entry added there is part of what
    // is then saved.
    if (!settleEntryWindow()) {
        event->ignore();
        takeFocusBack();
        return;
    }
    // Only a changed directory asks about saving; an unchanged one closes at once.
    if (m_session.table().isDirty()) {
        QMessageBox prompt(QMessageBox::NoIcon, QStringLiteral("Exit"), QStringLiteral("Save Changes?"),
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        prompt.setDefaultButton(QMessageBox::Yes);
        const int answer = prompt.exec();
        // Yes with a failed save keeps the window open, so the changes are not lost.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !onFileSave())) {
            event->ignore();
            takeFocusBack();
            return;
        }
    }
    // The program ends with its main window; the other windows go with it.
    if (m_entryWindow)
        m_entryWindow->close();
    if (m_aboutWindow)
        m_aboutWindow->close();
    if (m_findWindow)
        m_findWindow->close();
    if (m_importWindow)
        m_importWindow->close();
    if (m_exportWindow)
        m_exportWindow->close();
    if (m_versionsWindow)
        m_versionsWindow->close();
    if (m_birthdaysWindow)
        m_birthdaysWindow->close();
    // Accepting ends the program with this window.
    event->accept();
}
