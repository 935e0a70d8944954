#include "ui/frmphone.h"

#include "core/modvellora.h"
#include "core/textmatch.h"
#include "helpconfig.h"
#include "storage/directoryfile.h"
#include "ui/frmfind.h"
#include "ui/frmnewname.h"
#include "ui/frmsplashvellora.h"
#include "ui/helpfile.h"
#include "ui/twips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>

#include <optional>

using namespace modVellora;

namespace {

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

} // namespace

frmPhone::frmPhone(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      helpViewer(QStringLiteral(VELLORA_HELP_VIEWER)), helpFile(HelpFile::defaultPath()) {
    setObjectName(QStringLiteral("frmPhone"));
    setWindowTitle(QStringLiteral("My Vellora"));
    setWindowIcon(programIcon());
    setFont(defaultFont());

    auto* client = new QWidget(this);
    client->setFixedSize(twips(8160), twips(4875));
    setCentralWidget(client);

    const QFont bold = uiFont("MS Sans Serif", 9.75, true);
    Label1 = autoSizeLabel(client, "Label1", QStringLiteral("NAMES"), 960, 120, bold);
    Label2 = autoSizeLabel(client, "Label2", QStringLiteral("DISPLAY"), 4560, 120, bold);

    lstNames = new ListBox(client);
    lstNames->setObjectName(QStringLiteral("lstNames"));
    lstNames->setGeometry(twipsRect(120, 480, 2775, 3960));
    lstNames->setAccessibleName(QStringLiteral("Names"));
    tintBackground(lstNames, LightCyan);
    fixSelection(lstNames);

    txtDisplay = new TextBox(client);
    txtDisplay->setObjectName(QStringLiteral("txtDisplay"));
    txtDisplay->setGeometry(twipsRect(3240, 480, 4575, 3975));
    txtDisplay->setFont(bold);
    txtDisplay->setAccessibleName(QStringLiteral("Display"));
    tintBackground(txtDisplay, LightCyan);

    setTabOrder(lstNames, txtDisplay);

    auto addItem = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1StringView(name));
        return action;
    };
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFileNew = addItem(mnuFile, "mnuFileNew", QStringLiteral("&New"));
    mnuFileSave = addItem(mnuFile, "mnuFileSave", QStringLiteral("&Save"));
    mnuFileEdit = addItem(mnuFile, "mnuFileEdit", QStringLiteral("&Edit"));
    mnuFilesort = addItem(mnuFile, "mnuFilesort", QStringLiteral("&Sort"));
    mnuFileDelete = addItem(mnuFile, "mnuFileDelete", QStringLiteral("&Delete"));
    mnuHelp = menuBar()->addMenu(QStringLiteral("Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpHelp = addItem(mnuHelp, "mnuHelpHelp", QStringLiteral("&Help"));
    mnuHelpAbout = addItem(mnuHelp, "mnuHelpAbout", QStringLiteral("&About "));
    // The keys desktop users expect, shown beside the items.
    mnuFileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    mnuFileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFileEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    mnuHelpHelp->setShortcut(QKeySequence(Qt::Key_F1));
    for (QAction* item : {mnuFileNew, mnuFileSave, mnuFileEdit, mnuHelpHelp})
        item->setShortcutVisibleInContextMenu(true);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
            &frmPhone::showFindWindow);
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this, &frmPhone::findNext);
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
            &frmPhone::findPrevious);

    connect(lstNames, &ListBox::currentRowChanged, this, &frmPhone::lstNames_Click);
    // Enter or a double-click on a row does what File > Edit does.
    connect(lstNames, &QAbstractItemView::activated, this, &frmPhone::mnuFileEdit_Click);
    connect(mnuFileNew, &QAction::triggered, this, &frmPhone::mnuFileNew_Click);
    connect(mnuFileSave, &QAction::triggered, this, &frmPhone::mnuFileSave_Click);
    connect(mnuFileEdit, &QAction::triggered, this, &frmPhone::mnuFileEdit_Click);
    connect(mnuFilesort, &QAction::triggered, this, &frmPhone::mnuFilesort_Click);
    connect(mnuFileDelete, &QAction::triggered, this, &frmPhone::mnuFileDelete_Click);
    connect(mnuHelpHelp, &QAction::triggered, this, &frmPhone::mnuHelpHelp_Click);
    connect(mnuHelpAbout, &QAction::triggered, this, &frmPhone::mnuHelpAbout_Click);

    setFixedSize(client->width(), menuBar()->sizeHint().height() + client->height());
    lstNames->setFocus();
}

frmPhone::~frmPhone() {
    delete m_frmNewName;
    delete m_frmSplashVellora;
    delete m_frmFind;
}

frmNewName* frmPhone::entryWindow() const {
    return m_frmNewName;
}

frmSplashVellora* frmPhone::aboutWindow() const {
    return m_frmSplashVellora;
}

frmFind* frmPhone::findWindow() const {
    return m_frmFind;
}

bool frmPhone::Form_Load() {
    if (const Result<> loaded = LoadDataFile(); !loaded) {
        QMessageBox::critical(nullptr, QStringLiteral("My Vellora"),
                              loaded.error() + QStringLiteral("\n\nMy Vellora closes and leaves the file as it is."));
        return false;
    }
    RefillList();
    lstNames->setCurrentRow(0);
    if (const qint32 at = DataFileTruncatedAt(); at >= 0) {
        // Loading on keeps what the file does hold; the file as it is stays as a version when the first
        // save replaces it.
        QMessageBox::warning(
            nullptr, QStringLiteral("My Vellora"),
            QStringLiteral("%1 ends early: entry %2 of %3 (\u201C%4\u201D) is the first that is incomplete, and "
                           "what is missing of it and of any entry after it shows as empty.\n\nThe file as it "
                           "is now is kept as a version when you next save.")
                .arg(QDir::toNativeSeparators(DataFilePath), QString::number(at + 1),
                     QString::number(Directory.count()), Directory[at].Name.left(40)));
    }
    return true;
}

void frmPhone::RefillList() {
    QStringList names;
    names.reserve(Directory.count());
    for (const Entry& entry : Directory.entries())
        names.append(entry.Name);
    lstNames->setRows(names);
}

void frmPhone::lstNames_Click() {
    const int row = lstNames->currentRow();
    // Emptying the list reports "no row"; there is nothing to show for it.
    if (row < 0 || row >= Directory.count())
        return;
    txtDisplay->setText(Directory[row].Display);
}

void frmPhone::mnuFileNew_Click() {
    EditMode = QStringLiteral("New");
    showEntryWindow();
}

bool frmPhone::mnuFileSave_Click() {
    // Not every window manager gives the focus back to a window kept out of the taskbar when a message
    // box above it closes; with two copies of the program open it may go to the other one.
    const auto focusBack = qScopeGuard([this] {
        if (isVisible() && QApplication::activeModalWidget() == nullptr)
            activateWindow();
    });
    std::optional<DataFile::FileState> agreed;
    for (;;) {
        const Result<SaveOutcome> saved = SaveDataFile(agreed ? &*agreed : nullptr);
        if (!saved) {
            QMessageBox::warning(this, QStringLiteral("My Vellora"),
                                 saved.error() + QStringLiteral("\n\nYour changes are not saved yet."));
            return false;
        }
        if (saved->written)
            return true;
        // Asked again if the file changes once more while the question is open.
        if (!confirmReplacing(saved->onDisk))
            return false;
        agreed = saved->onDisk;
    }
}

bool frmPhone::confirmReplacing(const DataFile::FileState& onDisk) {
    const QString file = QDir::toNativeSeparators(DataFilePath);
    const QString text =
        onDisk.exists
            ? QStringLiteral("%1 was changed by another program since My Vellora last read or saved it.\n\nSave "
                             "anyway? What the other program wrote is kept as a version, and vellora-cli diff "
                             "shows what it had.")
                  .arg(file)
            : QStringLiteral("%1 was deleted by another program since My Vellora last read or saved it.\n\nSave "
                             "anyway?")
                  .arg(file);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Data File Changed"), text,
                    QMessageBox::Save | QMessageBox::Cancel, this);
    box.button(QMessageBox::Save)->setText(QStringLiteral("Save &Anyway"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Save;
}

void frmPhone::mnuFileEdit_Click() {
    EditMode = QStringLiteral("Edit");
    showEntryWindow();
}

void frmPhone::mnuFilesort_Click() {
    Directory.sortEntries();
    RefillList();
    lstNames->setCurrentRow(0);
}

void frmPhone::mnuFileDelete_Click() {
    const int a = lstNames->currentRow();
    if (a < 0)
        return;
    // Removing marks the directory changed.
    Directory.removeEntry(qint16(a));
    RefillList();
    lstNames->setCurrentRow(a > 0 ? a - 1 : 0);
}

void frmPhone::mnuHelpHelp_Click() {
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
    if (!viewer.startDetached()) {
        QMessageBox::warning(
            this, QStringLiteral("My Vellora"),
            QStringLiteral("Cannot start the help viewer \u201C%1\u201D:\n%2").arg(helpViewer, viewer.errorString()));
    }
}

void frmPhone::mnuHelpAbout_Click() {
    if (!m_frmSplashVellora) {
        m_frmSplashVellora = new frmSplashVellora;
        takeFocusBackAfter(m_frmSplashVellora);
        centerOnScreen(m_frmSplashVellora);
    }
    m_frmSplashVellora->show();
    m_frmSplashVellora->raise();
    m_frmSplashVellora->activateWindow();
}

void frmPhone::showFindWindow() {
    if (!m_frmFind) {
        m_frmFind = new frmFind(*this);
        takeFocusBackAfter(m_frmFind);
        m_frmFind->txtFind->setText(lastSearch);
        m_frmFind->txtFind->selectAll();
        m_frmFind->adjustSize();
        // Beside the main window, where the screen has room: right, left, below, above.
        const QRect main = frameGeometry();
        const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
        const QSize size = m_frmFind->frameGeometry().size();
        const QPoint candidates[] = {{main.right() + 8, main.top()},
                                     {main.left() - 8 - size.width(), main.top()},
                                     {main.left(), main.bottom() + 8},
                                     {main.left(), main.top() - 8 - size.height()}};
        QPoint at = candidates[0];
        for (const QPoint& candidate : candidates) {
            if (!screen.isValid() || screen.contains(QRect(candidate, size))) {
                at = candidate;
                break;
            }
        }
        m_frmFind->move(at);
    }
    m_frmFind->show();
    m_frmFind->raise();
    m_frmFind->activateWindow();
    m_frmFind->txtFind->setFocus();
}

void frmPhone::findNext() {
    findAgain(false);
}

void frmPhone::findPrevious() {
    findAgain(true);
}

void frmPhone::findAgain(bool backwards) {
    if (lastSearch.isEmpty())
        return;
    if (!m_frmFind)
        showFindWindow();
    m_frmFind->txtFind->setText(lastSearch);
    backwards ? m_frmFind->cmdFindPrevious_Click() : m_frmFind->cmdFindNext_Click();
}

void frmPhone::showEntryWindow() {
    if (m_frmNewName) {
        m_frmNewName->showNormal();
        m_frmNewName->raise();
        m_frmNewName->activateWindow();
        return;
    }
    m_frmNewName = new frmNewName(*this);
    takeFocusBackAfter(m_frmNewName);
    m_frmNewName->Form_Load();
    centerOnScreen(m_frmNewName);
    m_frmNewName->show();
    m_frmNewName->activateWindow();
}

void frmPhone::takeFocusBackAfter(QWidget* window) {
    // Not every window manager gives the focus back to a window kept out of the taskbar when the
    // window above it goes; without the focus the menus' access keys would go nowhere.
    connect(window, &QObject::destroyed, this, [this] {
        if (isVisible() && !QApplication::activeWindow())
            activateWindow();
    });
}

void frmPhone::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        keepOutOfTaskbar(this);
    QMainWindow::showEvent(event);
}

bool frmPhone::settleEntryWindow() {
    if (!m_frmNewName || !m_frmNewName->hasTyping())
        return true;
    QMessageBox prompt(QMessageBox::NoIcon, QStringLiteral("Exit"),
                       QStringLiteral("Add the entry you are typing to the directory?"),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    prompt.setDefaultButton(QMessageBox::Save);
    const QString name = m_frmNewName->txtName->text();
    prompt.setInformativeText(name.isEmpty() ? QStringLiteral("The entry window holds typing not saved anywhere yet.")
                                             : QStringLiteral("The entry window holds “%1”, not saved "
                                                              "anywhere yet.")
                                                   .arg(name));
    switch (prompt.exec()) {
    case QMessageBox::Save:
        m_frmNewName->cmdSave_Click();
        // A refused entry keeps its window open, and the program with it.
        return !m_frmNewName || !m_frmNewName->isVisible();
    case QMessageBox::Discard:
        m_frmNewName->close();
        return true;
    default:
        return false;
    }
}

void frmPhone::takeFocusBack() {
    raise();
    activateWindow();
}

void frmPhone::closeEvent(QCloseEvent* event) {
    if (!settleEntryWindow()) {
        event->ignore();
        takeFocusBack();
        return;
    }
    if (Directory.isDirty()) {
        QMessageBox prompt(QMessageBox::NoIcon, QStringLiteral("Exit"), QStringLiteral("Save Changes?"),
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        prompt.setDefaultButton(QMessageBox::Yes);
        const int answer = prompt.exec();
        // Yes with a failed save keeps the window open, so the changes are not lost.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !mnuFileSave_Click())) {
            event->ignore();
            takeFocusBack();
            return;
        }
    }
    // The program ends with its main window; the other windows go with it.
    if (m_frmNewName)
        m_frmNewName->close();
    if (m_frmSplashVellora)
        m_frmSplashVellora->close();
    if (m_frmFind)
        m_frmFind->close();
    event->accept();
}
