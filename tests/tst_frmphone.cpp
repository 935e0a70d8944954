/*
 * Drives the phone directory's main window and its entry, find and about windows through their
 * widgets, menu actions, keys and mouse, and checks the list rows, the details box, the global
 * Directory table and the bytes of the data file on disk. init gives every test a fresh
 * DataFolder, and a test may write entries into it before start() builds the window and runs
 * Form_Load. cleanup marks Directory saved and destroys the window before the folder, so that no
 * save prompt blocks teardown. A MessageBoxAnswerer, created just before the step that may open a
 * box, gives scripted answers and records each box shown, which is how the close, save, conflict
 * and error dialogs are checked. Directory and EditMode are globals that the window changes and
 * the tests read directly.
 */
#include "storage/datafilelock.h"
#include "storage/versions.h"
#include "ui/frmfind.h"
#include "ui/frmnewname.h"
#include "ui/frmphone.h"
#include "ui/frmsplashvellora.h"
#include "ui/twips.h"
#include "uitest.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

using namespace modVellora;

namespace {

// The delete, close and save tests depend on these exact names and details.
const std::vector<Entry> ABC = {{"A", "a details"}, {"B", "b details"}, {"C", "c details"}};

// Reads the list's row texts in display order, for comparison with the expected names or with
// tableNames().
QStringList listRows(const frmPhone& w) {
    QStringList rows;
    for (int i = 0; i < w.lstNames->count(); ++i)
        rows << w.lstNames->rowText(i);
    return rows;
}

// Reads the names from the global Directory, so a test can check that the table changed in step
// with the list.
QStringList tableNames() {
    QStringList names;
    for (const Entry& e : Directory.entries())
        names << e.Name;
    return names;
}

// The next widget that Tab moves to.
QWidget* nextTabStop(QWidget* w) {
    // Walks the focus chain from the next widget on and skips every widget that Tab cannot reach.
    // The do-while means the starting widget itself is never returned.
    do
        w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
}

// Returns the action texts in menu order with their & mnemonics, so the accelerators are compared
// as well.
QStringList captions(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

} // namespace

class TestFrmPhone : public QObject {
    Q_OBJECT

    std::unique_ptr<DataFolder> m_data;
    // cleanup destroys this before m_data, so the window is gone before its data folder.
    std::unique_ptr<frmPhone> m_window;

    // Starts the main window on the given directory, as the program does; false (and the test
    // failed) when it could not load. A message box about it is answered, so nothing waits.
    bool start(const std::vector<Entry>& entries = {}) {
        // With no entries, the folder is left as it is. That means no file on a first start, or a
        // file that the test wrote itself beforehand.
        if (!entries.empty())
            m_data->writeEntries(entries);
        m_window = std::make_unique<frmPhone>();
        // The answerer exists before Form_Load, so any box that the load raises is closed at once.
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        // qVerify is called directly because QVERIFY returns from a void function and start() must
        // return bool. A failure is still recorded against this line.
        if (!QTest::qVerify(m_window->Form_Load(), "Form_Load()", "the window could not load its directory", __FILE__,
                            __LINE__))
            return false;
        m_window->show();
        return true;
    }

    // Returns whatever entry window the main window holds after the command; the caller checks it
    // when that matters.
    frmNewName* openEntryWindow(QAction* command) {
        command->trigger();
        return m_window->entryWindow();
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }
    // Each test gets its own folder, so no file carries over from an earlier test.
    void init() {
        m_data = std::make_unique<DataFolder>();
        QVERIFY(m_data->isValid());
    }
    void cleanup() {
        if (m_window) {
            Directory.markSaved(); // no prompt while tearing down
            m_window.reset();
        }
        m_data.reset();
    }

    // With no data file, the list shows one blank row, selected. Form_Load creates the file, and
    // the table starts clean.
    void firstStartShowsOneEmptyRow() {
        QVERIFY(start());
        frmPhone& w = *m_window;
        QCOMPARE(listRows(w), QStringList{""});
        QCOMPARE(w.lstNames->currentRow(), 0);
        QCOMPARE(w.txtDisplay->text(), QString());
        QVERIFY(QFile::exists(m_data->filePath()));
        QCOMPARE(Directory.isDirty(), false);
    }

    void layout() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QCOMPARE(w.windowTitle(), QString("My Vellora"));
        // The client area has a fixed pixel size, while the controls are placed in twips through
        // twipsRect.
        QCOMPARE(w.centralWidget()->size(), QSize(544, 325));
        // A minimum equal to the maximum keeps the window from being resized; the next checks drop
        // the minimize and maximize buttons but keep the close box.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(w.lstNames->geometry(), twipsRect(120, 480, 2775, 3960));
        QCOMPARE(w.txtDisplay->geometry(), twipsRect(3240, 480, 4575, 3975));
        QCOMPARE(w.Label1->text(), QString("NAMES"));
        QCOMPARE(w.Label1->pos(), QPoint(64, 8));
        QCOMPARE(w.Label2->text(), QString("DISPLAY"));
        QCOMPARE(w.Label2->pos(), QPoint(304, 8));
        QVERIFY(w.txtDisplay->font().bold());
        QCOMPARE(w.txtDisplay->font().pointSizeF(), 9.75);
        QVERIFY(!w.lstNames->font().bold());
        QCOMPARE(w.lstNames->palette().color(QPalette::Base), QColor(192, 255, 255));
        QCOMPARE(w.txtDisplay->palette().color(QPalette::Base), QColor(192, 255, 255));
        QCOMPARE(w.focusWidget(), w.lstNames);
        // Tab goes from the list straight to the details box.
        QCOMPARE(nextTabStop(w.lstNames), static_cast<QWidget*>(w.txtDisplay));

        QCOMPARE(captions(w.mnuFile), (QStringList{"&New", "&Save", "&Edit", "&Sort", "&Delete"}));
        // The trailing space in "&About " and the Help menu title without & are both checked as
        // they stand.
        QCOMPARE(captions(w.mnuHelp), (QStringList{"&Help", "&About "}));
        QCOMPARE(w.menuBar()->actions().size(), 2);
        QCOMPARE(w.mnuFile->title(), QString("&File"));
        QCOMPARE(w.mnuHelp->title(), QString("Help"));

        // Each label shows its whole text.
        for (const QLabel* label : {w.Label1, w.Label2})
            QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    }

    // At start the first row is selected, so its details are already shown.
    void selectingARowShowsItsDetails() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QCOMPARE(w.txtDisplay->text(), QString("a details"));
        w.lstNames->setCurrentRow(2);
        QCOMPARE(w.txtDisplay->text(), QString("c details"));
        // Clicks the centre of row 1's visual rectangle, as a user would.
        QTest::mouseClick(w.lstNames->viewport(), Qt::LeftButton, {},
                          w.lstNames->visualRect(w.lstNames->model()->index(1, 0)).center());
        QCOMPARE(w.lstNames->currentRow(), 1);
        QCOMPARE(w.txtDisplay->text(), QString("b details"));
        // Ctrl+click cannot leave the list without a selected row.
        QTest::mouseClick(w.lstNames->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          w.lstNames->visualRect(w.lstNames->model()->index(1, 0)).center());
        QCOMPARE(w.lstNames->selectionModel()->selectedRows().size(), 1);
        // The rows are not editable in place.
        QTest::mouseDClick(w.lstNames->viewport(), Qt::LeftButton, {},
                           w.lstNames->visualRect(w.lstNames->model()->index(1, 0)).center());
        // A double-click opens no in-place editor, and the row text stays unchanged.
        QVERIFY(!w.lstNames->findChild<QLineEdit*>());
        QCOMPARE(w.lstNames->rowText(1), QString("B"));
    }

    // After a delete, the row before the deleted one is selected, or row 0 if the first row went.
    // For example, deleting row 2 of A, B, C selects row 1 (B), and deleting row 1 selects row 0
    // (A).
    void deleteRow_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first") << 0 << QStringList{"B", "C"} << 0 << "b details";
        QTest::newRow("middle") << 1 << QStringList{"A", "C"} << 0 << "a details";
        QTest::newRow("last") << 2 << QStringList{"A", "B"} << 1 << "b details";
    }
    void deleteRow() {
        QFETCH(int, row);
        QFETCH(QStringList, rows);
        QFETCH(int, selected);
        QFETCH(QString, shown);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(row);
        w.mnuFileDelete->trigger();
        QCOMPARE(listRows(w), rows);
        QCOMPARE(tableNames(), rows);
        QCOMPARE(w.lstNames->currentRow(), selected);
        QCOMPARE(w.txtDisplay->text(), shown);
        QCOMPARE(Directory.isDirty(), true);
    }

    // Deleting the last entry leaves one default Entry in the table rather than an empty table,
    // which matches the blank row of a first start.
    void deleteTheOnlyEntryLeavesOneBlankRow() {
        QVERIFY(start({{"Solo", "details"}}));
        frmPhone& w = *m_window;
        w.mnuFileDelete->trigger();
        QCOMPARE(listRows(w), QStringList{""});
        QCOMPARE(Directory.entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(w.lstNames->currentRow(), 0);
        QCOMPARE(w.txtDisplay->text(), QString());
        QCOMPARE(Directory.isDirty(), true);
    }

    // The sort puts the empty name first and upper case before lower case, so b, B, a, "" become
    // "", B, a, b. It selects row 0, which shows "4".
    void sortThenCloseIsQuietAndKeepsTheFile() {
        m_data->writeEntries({{"b", "1"}, {"B", "2"}, {"a", "3"}, {"", "4"}});
        const QByteArray before = m_data->bytes();
        QVERIFY(start());
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(3);
        w.mnuFilesort->trigger();
        QCOMPARE(listRows(w), (QStringList{"", "B", "a", "b"}));
        QCOMPARE(w.lstNames->currentRow(), 0);
        QCOMPARE(w.txtDisplay->text(), QString("4"));
        // Sorting does not mark the table dirty, so closing asks nothing and the file keeps its
        // unsorted bytes.
        QCOMPARE(Directory.isDirty(), false);

        // Yes would save if a box appeared. No box and unchanged bytes prove that none did.
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        QVERIFY(w.close());
        QCOMPARE(answerer.seen().count, 0);
        QCOMPARE(m_data->bytes(), before);
    }

    void saveThenCloseIsQuiet() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.mnuFileDelete->trigger();
        w.mnuFileSave->trigger();
        QCOMPARE(Directory.isDirty(), false);
        // Cancel would stop the close if any prompt appeared, so a successful close shows that a
        // saved table needs no prompt.
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        QVERIFY(w.close());
        QCOMPARE(answerer.seen().count, 0);
        QCOMPARE(m_data->entries(), (std::vector<Entry>{{"B", "b details"}, {"C", "c details"}}));
    }

    // Yes saves and closes, No closes without saving, and Cancel keeps the window open with the
    // table still dirty.
    void closePrompt_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
        QTest::newRow("no") << int(QMessageBox::No) << true << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
    }
    void closePrompt() {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        const QByteArray before = m_data->bytes();
        w.lstNames->setCurrentRow(0);
        w.mnuFileDelete->trigger();

        MessageBoxAnswerer answerer{QMessageBox::StandardButton(answer)};
        QCOMPARE(w.close(), closed);
        const SeenMessageBox& seen = answerer.seen();
        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.text, QString("Save Changes?"));
        QCOMPARE(seen.title, QString("Exit"));
        QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(seen.defaultButton, QMessageBox::Yes);
        QCOMPARE(seen.icon, QMessageBox::NoIcon);

        QCOMPARE(w.isVisible(), !closed);
        QCOMPARE(Directory.isDirty(), !saved);
        // The file bytes change exactly when the answer saved.
        QCOMPARE(m_data->bytes() != before, saved);
        if (saved)
            QCOMPARE(m_data->entries(), (std::vector<Entry>{{"B", "b details"}, {"C", "c details"}}));
        if (!closed) {
            // Everything unsaved is still there, and the next close asks again.
            QCOMPARE(listRows(w), (QStringList{"B", "C"}));
            // The same Cancel answers the second prompt, so the window stays open and the box
            // count reaches two.
            QVERIFY(!w.close());
            QCOMPARE(answerer.seen().count, 2);
        }
    }

    // A save can fail from the menu or from Yes in the close prompt; either way the failure must
    // be shown.
    void failedSaveIsShownAndNothingIsLost_data() {
        QTest::addColumn<bool>("viaClosePrompt");
        QTest::newRow("File > Save") << false;
        QTest::newRow("Yes in the close prompt") << true;
    }
    void failedSaveIsShownAndNothingIsLost() {
        QFETCH(bool, viaClosePrompt);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.mnuFileDelete->trigger();
        // A folder standing where the file goes makes the save fail, for root too.
        QVERIFY(QFile::remove(m_data->filePath()));
        // The folder now stands at the data file's path, so writing the file there must fail.
        QVERIFY(QDir(m_data->path()).mkpath("Vellora.dat/x"));

        MessageBoxAnswerer answerer(QMessageBox::Yes);
        if (viaClosePrompt)
            QVERIFY(!w.close());
        else
            w.mnuFileSave->trigger();
        // Through the close prompt there are two boxes, "Save Changes?" and then the error;
        // through the menu there is only the error. Either way the window stays with the unsaved
        // list.
        QCOMPARE(answerer.seen().count, viaClosePrompt ? 2 : 1);
        QVERIFY2(answerer.seen().text.contains(m_data->filePath()), qPrintable(answerer.seen().text));
        QVERIFY2(answerer.seen().text.contains("directory"), qPrintable(answerer.seen().text));
        QCOMPARE(Directory.isDirty(), true);
        QVERIFY(w.isVisible());
        QCOMPARE(listRows(w), (QStringList{"B", "C"}));
    }

    // Each row changes, deletes or rewrites the file behind the window's back before the save.
    // Rewriting the same bytes must not count as a change, so -1 there means no box is expected.
    void fileChangedByAnotherProgramIsNotOverwrittenUnasked_data() {
        QTest::addColumn<bool>("viaClosePrompt");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("written");
        QTest::newRow("save anyway") << false << "other entries" << int(QMessageBox::Save) << true;
        QTest::newRow("cancel") << false << "other entries" << int(QMessageBox::Cancel) << false;
        QTest::newRow("close prompt, save anyway") << true << "other entries" << int(QMessageBox::Save) << true;
        QTest::newRow("close prompt, cancel") << true << "other entries" << int(QMessageBox::Cancel) << false;
        QTest::newRow("deleted, save anyway") << false << "deleted" << int(QMessageBox::Save) << true;
        QTest::newRow("same bytes saved again asks nothing") << false << "same bytes" << -1 << true;
    }
    void fileChangedByAnotherProgramIsNotOverwrittenUnasked() {
        QFETCH(bool, viaClosePrompt);
        QFETCH(QString, meanwhile);
        QFETCH(int, answer);
        QFETCH(bool, written);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.mnuFileDelete->trigger();
        const std::vector<Entry> ours = {{"B", "b details"}, {"C", "c details"}};

        const std::vector<Entry> theirs = {{"A", "a details"}, {"B", "b details"}, {"C", "c details"}, {"D", "new"}};
        if (meanwhile == "other entries")
            m_data->writeEntries(theirs);
        else if (meanwhile == "same bytes")
            m_data->writeEntries(ABC);
        else
            QVERIFY(QFile::remove(m_data->filePath()));
        // Records what the other program left on disk, or an empty array when it deleted the file.
        const QByteArray onDisk = QFile::exists(m_data->filePath()) ? m_data->bytes() : QByteArray();
        // Records the count of kept versions, to show later whether the save kept a copy of what
        // was on disk.
        const std::size_t versionsBefore = DataFile::versions(m_data->filePath())->size();

        // Answers are given in order: the close prompt's Yes first, then the answer to the
        // conflict box.
        QList<QMessageBox::StandardButton> answers;
        if (viaClosePrompt)
            answers << QMessageBox::Yes;
        // With no box expected, Cancel is queued anyway, so an unexpected box would stop the save
        // and the test would fail.
        answers << (answer < 0 ? QMessageBox::Cancel : QMessageBox::StandardButton(answer));
        MessageBoxAnswerer answerer(answers);
        if (viaClosePrompt)
            QCOMPARE(w.close(), written);
        else
            QCOMPARE(w.mnuFileSave_Click(), written);

        const SeenMessageBox& seen = answerer.seen();
        // For example, the close prompt followed by save anyway gives 1 + 1 = 2 boxes; same bytes
        // through the menu gives 0.
        QCOMPARE(seen.count, (viaClosePrompt ? 1 : 0) + (answer < 0 ? 0 : 1));
        if (answer >= 0) {
            QCOMPARE(seen.title, QString("Data File Changed"));
            QVERIFY2(seen.text.contains(m_data->filePath()), qPrintable(seen.text));
            QVERIFY2(seen.text.contains(meanwhile == "deleted" ? "was deleted by another program"
                                                               : "was changed by another program"),
                     qPrintable(seen.text));
            QCOMPARE(seen.buttons, QMessageBox::Save | QMessageBox::Cancel);
            // Cancel is the default button, so only an explicit Save overwrites another program's
            // file.
            QCOMPARE(seen.defaultButton, QMessageBox::Cancel);
            QCOMPARE(seen.icon, QMessageBox::Warning);
        }
        QCOMPARE(Directory.isDirty(), !written);
        // The window hides only when the save went through the close prompt.
        QCOMPARE(w.isVisible(), !(viaClosePrompt && written));
        const Result<std::vector<DataFile::Version>> history = DataFile::versions(m_data->filePath());
        if (!written) {
            // Nothing written, nothing kept: the other program's file stands as it left it.
            QCOMPARE(m_data->bytes(), onDisk);
            QCOMPARE(history->size(), versionsBefore);
            QCOMPARE(listRows(w), (QStringList{"B", "C"}));
            return;
        }
        QCOMPARE(m_data->entries(), ours);
        // What the other program wrote is kept, so nothing of it is lost without the user being told.
        if (meanwhile == "other entries") {
            // Exactly one version is added, and version 1 holds the other program's entries.
            QCOMPARE(history->size(), versionsBefore + 1);
            QCOMPARE(DataFile::loadVersion(m_data->filePath(), 1)->entries(), theirs);
        }
    }

    void lockHeldTooLongIsReported() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.mnuFileDelete->trigger();
        // The lock is taken with no wait and held until the test ends, so the save below finds it
        // taken.
        const Result<DataFileLock> held = DataFileLock::acquire(m_data->filePath(), std::chrono::milliseconds(0));
        QVERIFY(held);
        const auto wait = DataFileLockWait;
        // The shorter wait makes the save give up after 50 ms. It is restored before any check
        // that might return early, so later tests get the normal wait.
        DataFileLockWait = std::chrono::milliseconds(50);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        const bool saved = w.mnuFileSave_Click();
        DataFileLockWait = wait;
        QVERIFY(!saved);
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.startsWith("Cannot write " + m_data->filePath()),
                 qPrintable(answerer.seen().text));
        QVERIFY2(answerer.seen().text.contains("is writing it"), qPrintable(answerer.seen().text));
        QCOMPARE(Directory.isDirty(), true);
    }

    // Cut counts are bytes taken off a 56-byte file. Cutting 42 leaves 14 bytes, only the stamp
    // and index, which is not reported; cutting 27 leaves 29, one byte into entry 2; cutting 3
    // leaves 53, inside entry 3.
    void fileThatEndsEarlyIsReportedAtStart_data() {
        QTest::addColumn<int>("cut"); // bytes cut off the end of the file
        QTest::addColumn<QString>("told");
        QTest::newRow("inside the last entry's details") << 3 << "entry 3 of 3 (\u201CC\u201D)";
        QTest::newRow("inside the second entry's name") << 27 << "entry 2 of 3";
        QTest::newRow("after the index") << 42 << "";
        QTest::newRow("whole") << 0 << "";
    }
    void fileThatEndsEarlyIsReportedAtStart() {
        QFETCH(int, cut);
        QFETCH(QString, told);
        m_data->writeEntries(ABC);
        const QByteArray whole = m_data->bytes();
        QCOMPARE(whole.size(), 56); // 14 of stamp and index, 3 * 14 of entries
        const QByteArray cutOff = whole.left(whole.size() - cut);
        m_data->writeBytes(cutOff);

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        m_window = std::make_unique<frmPhone>();
        QVERIFY(m_window->Form_Load());
        // A box appears only when an entry was cut short.
        QCOMPARE(answerer.seen().count, told.isEmpty() ? 0 : 1);
        if (told.isEmpty())
            return;
        QVERIFY2(answerer.seen().text.startsWith(m_data->filePath() + " ends early: " + told),
                 qPrintable(answerer.seen().text));
        // Reporting the short file does not rewrite it at load.
        QCOMPARE(m_data->bytes(), cutOff);

        // The first save keeps the file as it was.
        Directory.markChanged();
        // The table is marked changed so that the save writes. The oldest kept version must then
        // be the short file, byte for byte.
        QVERIFY(m_window->mnuFileSave_Click());
        const Result<std::vector<DataFile::Version>> history = DataFile::versions(m_data->filePath());
        QFile kept(history->front().path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), cutOff);
    }

    void damagedFileAtStartIsReportedAndLeftAlone() {
        // These bytes are not a readable file. Form_Load must fail, report the path, and leave the
        // bytes as they were.
        const QByteArray damaged = QByteArray("-09/22/00-") + QByteArray::fromHex("0700");
        m_data->writeBytes(damaged);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        frmPhone w;
        QVERIFY(!w.Form_Load());
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.contains(m_data->filePath()), qPrintable(answerer.seen().text));
        QVERIFY2(answerer.seen().text.contains("damaged"), qPrintable(answerer.seen().text));
        QCOMPARE(m_data->bytes(), damaged);
    }

    // Typing in the main details box shows at once but does not touch Directory. Edit picks up the
    // typed text, and reselecting the row reloads the stored details.
    void typingInTheMainDetailsIsDroppedBySelectionButTakenByEdit() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.txtDisplay->moveCursor(QTextCursor::End);
        QTest::keyClicks(w.txtDisplay, " typed");
        QCOMPARE(w.txtDisplay->text(), QString("a details typed"));

        w.mnuFileEdit->trigger();
        QCOMPARE(w.entryWindow()->txtDisplay->text(), QString("a details typed"));
        QCOMPARE(w.entryWindow()->txtName->text(), QString("A"));
        // Cancel here keeps the Edit window from storing the typed text.
        w.entryWindow()->cmdCancel->click();

        w.lstNames->setCurrentRow(1);
        w.lstNames->setCurrentRow(0);
        QCOMPARE(w.txtDisplay->text(), QString("a details"));
        QCOMPARE(Directory[0].Display, QString("a details"));
    }

    void newEntry() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileNew);
        QVERIFY(entry);
        // The global EditMode reports the mode that the entry window was opened in.
        QCOMPARE(EditMode, QString("New"));
        QCOMPARE(entry->windowTitle(), QString("New Phone Number & Address"));
        QCOMPARE(entry->txtName->text(), QString());
        QCOMPARE(entry->txtDisplay->text(), frmNewName::DetailsTemplate);
        QCOMPARE(frmNewName::DetailsTemplate.size(), 102);
        QCOMPARE(entry->focusWidget(), entry->txtName);

        QTest::keyClicks(entry->txtName, "Al");
        entry->txtDisplay->moveCursor(QTextCursor::Start);
        QTest::keyClicks(entry->txtDisplay, "Note");
        // Return in the details box inserts a CR LF, and Escape does not close the window.
        QTest::keyClick(entry->txtDisplay, Qt::Key_Return);
        QTest::keyClick(entry->txtDisplay, Qt::Key_Escape);
        QVERIFY(entry->isVisible());
        entry->cmdSave->click();

        const QString expected = "Note\r\n" + frmNewName::DetailsTemplate;
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C", "Al"}));
        QCOMPARE(w.lstNames->currentRow(), 3);
        QCOMPARE(w.txtDisplay->text(), expected);
        QCOMPARE(Directory.entries().back(), (Entry{"Al", expected}));
        // The last index is a VT_I2-tagged 3, the row of the appended entry.
        QCOMPARE(Directory.lastIndex(), TaggedNumber::fromParts(VT_I2, 3));
        QCOMPARE(Directory.isDirty(), true);
        // The entry window is deleted after its save, so the QPointer turns null.
        QTRY_VERIFY(!entry);
    }

    // An empty name is not refused; Save with nothing typed appends a blank row holding the
    // template.
    void newWithEmptyNameAddsAnEmptyRow() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        openEntryWindow(w.mnuFileNew)->cmdSave->click();
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C", ""}));
        QCOMPARE(Directory.entries().back(), (Entry{"", frmNewName::DetailsTemplate}));
    }

    // Edit never changes the entry in place: the original C stays at row 2, and the changed copy
    // is appended and selected.
    void editAppendsAChangedCopy() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(2);
        frmNewName* entry = openEntryWindow(w.mnuFileEdit);
        QCOMPARE(EditMode, QString("Edit"));
        QCOMPARE(entry->windowTitle(), QString("Edit Phone Number or Address"));
        QCOMPARE(entry->txtName->text(), QString("C"));
        entry->txtName->setText("Cy");
        entry->cmdSave->click();
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C", "Cy"}));
        QCOMPARE(Directory[2], (Entry{"C", "c details"}));
        QCOMPARE(Directory[3], (Entry{"Cy", "c details"}));
        QCOMPARE(w.lstNames->currentRow(), 3);
    }

    // Saving an Edit without changes appends an exact duplicate, so the count becomes 3.
    void editWithoutChangeDuplicatesByteForByte() {
        // A no-break space, a bare line feed and a trailing CR: nothing about them may change.
        const Entry odd{"N\u00A0B", "x\u00A0y\nz\r\n\r\nw\r"};
        QVERIFY(start({{"A", "a"}, odd}));
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(1);
        openEntryWindow(w.mnuFileEdit)->cmdSave->click();
        QCOMPARE(Directory.count(), 3);
        QCOMPARE(Directory[2], odd);
    }

    void editedTextKeepsNoBreakSpacesAndTurnsNewLinesIntoCrLf() {
        QVERIFY(start({{"A", "x\u00A0y"}}));
        frmPhone& w = *m_window;
        frmNewName* entry = openEntryWindow(w.mnuFileEdit);
        entry->txtDisplay->moveCursor(QTextCursor::End);
        QTest::keyClick(entry->txtDisplay, Qt::Key_Return);
        QTest::keyClicks(entry->txtDisplay, "1");
        QTest::keyClick(entry->txtDisplay, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(entry->txtDisplay, "2");
        // Return and Shift+Return both insert CR LF, and the no-break space is kept.
        QCOMPARE(entry->txtDisplay->text(), QString("x\u00A0y\r\n1\r\n2"));
    }

    void newWhileOpenKeepsTheTyping() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileNew);
        entry->txtName->setText("half typed");
        // With the New window open, Edit returns the same window and sets EditMode to Edit, but
        // keeps the New title, the template and the typing.
        QCOMPARE(openEntryWindow(w.mnuFileEdit), entry.data());
        QCOMPARE(EditMode, QString("Edit"));
        QCOMPARE(entry->windowTitle(), QString("New Phone Number & Address"));
        QCOMPARE(entry->txtName->text(), QString("half typed"));
        QCOMPARE(entry->txtDisplay->text(), frmNewName::DetailsTemplate);
    }

    void cancelAndCloseBoxChangeNothing_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("cmdCancel") << false;
        QTest::newRow("close box") << true;
    }
    void cancelAndCloseBoxChangeNothing() {
        QFETCH(bool, closeBox);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileNew);
        entry->txtName->setText("Zed");
        if (closeBox)
            entry->close();
        else
            entry->cmdCancel->click();
        // Cancel and the close box both delete the window without adding anything or marking the
        // table dirty.
        QTRY_VERIFY(!entry);
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C"}));
        QCOMPARE(Directory.count(), 3);
        QCOMPARE(Directory.isDirty(), false);

        // Opened again, it starts afresh.
        entry = openEntryWindow(w.mnuFileNew);
        QCOMPARE(entry->txtName->text(), QString());
    }

    void entryWindowLayout() {
        QVERIFY(start());
        frmPhone& w = *m_window;
        frmNewName* entry = openEntryWindow(w.mnuFileNew);
        // The entry window's controls are placed in twips, like the main window's.
        QCOMPARE(entry->size(), QSize(508, 361));
        QCOMPARE(entry->txtName->geometry(), twipsRect(1920, 120, 5535, 375));
        QCOMPARE(entry->txtDisplay->geometry(), twipsRect(1920, 720, 5535, 4215));
        QCOMPARE(entry->cmdSave->geometry(), twipsRect(360, 1680, 1095, 495));
        QCOMPARE(entry->cmdCancel->geometry(), twipsRect(360, 2400, 1095, 495));
        QCOMPARE(entry->cmdSave->text(), QString("&Save"));
        QCOMPARE(entry->cmdCancel->text(), QString("&Cancel"));
        QCOMPARE(entry->Label1->text(), QString("Name"));
        QCOMPARE(entry->Label2->text(), QString("Display"));
        QVERIFY(entry->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(!entry->cmdSave->isDefault() && !entry->cmdCancel->isDefault());
        // The Tab order runs name, details, Save, Cancel.
        QCOMPARE(nextTabStop(entry->txtName), static_cast<QWidget*>(entry->txtDisplay));
        QCOMPARE(nextTabStop(entry->txtDisplay), static_cast<QWidget*>(entry->cmdSave));
        QCOMPARE(nextTabStop(entry->cmdSave), static_cast<QWidget*>(entry->cmdCancel));
    }

    // Characters that cannot be stored are named by their code point, details of 32768 characters
    // are refused, and a full table is reported by its entry count.
    void entryWindowRefusesWhatCannotBeStored_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("reason");
        QTest::newRow("greek name") << "\u03A9"
                                    << "" << false << "U+03A9";
        QTest::newRow("emoji in details") << "Al" << QString::fromUcs4(U"\U0001F4DE") << false << "U+1F4DE";
        QTest::newRow("details too long") << "Al" << QString(32768, 'x') << false << "32768 characters";
        QTest::newRow("table full") << "Al"
                                    << "" << true << "32,767 entries";
    }
    void entryWindowRefusesWhatCannotBeStored() {
        QFETCH(QString, name);
        QFETCH(QString, details);
        QFETCH(bool, full);
        QFETCH(QString, reason);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        if (full) {
            // Fills the table to MaxEntries default entries and refills the list so that it
            // matches.
            Directory = DataTable(std::vector<Entry>(DataTable::MaxEntries));
            w.RefillList();
            w.lstNames->setCurrentRow(0);
        }
        // Snapshot of the table, compared after the refused save to show that nothing changed.
        const DataTable before = Directory;
        const int rowsBefore = w.lstNames->count();
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileNew);
        entry->txtName->setText(name);
        entry->txtDisplay->setText(details);

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        entry->cmdSave->click();
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.contains(reason), qPrintable(answerer.seen().text));
        // After the refusal the entry window stays open with the name as typed.
        QVERIFY(entry && entry->isVisible());
        QCOMPARE(entry->txtName->text(), name);
        QVERIFY(Directory == before);
        QCOMPARE(w.lstNames->count(), rowsBefore);
        QCOMPARE(Directory.isDirty(), false);
    }

    void helpStartsTheViewerWithTheFileAsOneArgument() {
        QVERIFY(start());
        frmPhone& w = *m_window;
        const QString viewer = QDir(m_data->path()).filePath("viewer.sh");
        const QString record = QDir(m_data->path()).filePath("args.txt");
        QFile script(viewer);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script records its argument count and then each argument, each followed by |. It
        // writes a temporary file and renames it, so the test never reads half a record.
        script.write(
            QString("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
        script.close();
        // Without the execute permission the viewer could not be started.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        w.helpViewer = viewer;
        QVERIFY(QDir(m_data->path()).mkpath("my help"));
        // The space in the help path tests that it arrives as one argument: the expected record is
        // "1|path|".
        w.helpFile = QDir(m_data->path()).filePath("my help/User Guide.html");
        QFile guide(w.helpFile);
        QVERIFY(guide.open(QIODevice::WriteOnly));
        guide.close();

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w.mnuHelpHelp->trigger();
        // The viewer runs as a separate process, so the test waits for its record to appear.
        QTRY_VERIFY(QFile::exists(record));
        QFile args(record);
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), ("1|" + w.helpFile + "|").toUtf8());
        QCOMPARE(answerer.seen().count, 0);
    }

    void helpThatCannotBeShownIsReported_data() {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<bool>("guideThere");
        QTest::addColumn<QString>("named");
        // The first row has no viewer program at all. In the second, the viewer exists but the
        // guide does not, and the box must name whichever is missing.
        QTest::newRow("no viewer") << "no-such-help-viewer-here" << true << "no-such-help-viewer-here";
        QTest::newRow("no guide") << "true" << false << "not-installed/guide.html";
    }
    void helpThatCannotBeShownIsReported() {
        QFETCH(QString, viewer);
        QFETCH(bool, guideThere);
        QFETCH(QString, named);
        QVERIFY(start());
        frmPhone& w = *m_window;
        w.helpViewer = viewer;
        // A guide stripped from a minimal installation is named, rather than handed to a viewer that
        // fails out of sight.
        w.helpFile = guideThere ? m_data->filePath() : QDir(m_data->path()).filePath("not-installed/guide.html");
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w.mnuHelpHelp->trigger();
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.contains(named), qPrintable(answerer.seen().text));
        QVERIFY(w.isVisible());
    }

    // Closing the main window also closes the entry and about windows. Their deletion can come
    // later, so the test waits for each QPointer to turn null.
    void closingTheMainWindowClosesTheOthers() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileNew);
        w.mnuHelpAbout->trigger();
        QPointer<frmSplashVellora> about = w.aboutWindow();
        QVERIFY(entry && about);
        QVERIFY(w.close());
        QTRY_VERIFY(!entry);
        QTRY_VERIFY(!about);
    }

    // The search ignores accents and case, starts at the row after the selected one, wraps at the
    // end, and looks in names and details alike. For example, "KOLN" from row 0 finds Köln at row
    // 2, reported as "row 3 of 4".
    void findWindow_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<int>("found"); // -1: nothing, the selection stays
        QTest::addColumn<QString>("status");
        QTest::newRow("accents and case") << "KOLN" << 0 << false << 2 << "Found in row 3 of 4.";
        QTest::newRow("from the row after the selected one") << "koln" << 2 << false << 3 << "Found in row 4 of 4.";
        QTest::newRow("wraps at the end") << "koln" << 3 << false << 2 << "Found in row 3 of 4.";
        QTest::newRow("previous") << "koln" << 3 << true << 2 << "Found in row 3 of 4.";
        QTest::newRow("in a phone number") << "0199" << 0 << false << 1 << "Found in row 2 of 4.";
        QTest::newRow("in a name") << "jose" << 0 << false << 2 << "Found in row 3 of 4.";
        QTest::newRow("no match") << "paris" << 1 << false << -1 << "No entry contains \u201Cparis\u201D.";
    }
    void findWindow() {
        QFETCH(QString, text);
        QFETCH(int, selected);
        QFETCH(bool, previous);
        QFETCH(int, found);
        QFETCH(QString, status);
        QVERIFY(start({{"Anna", "City: Bonn"},
                       {"Ben", "Cell Phone: 555-0199"},
                       {"Jos\u00E9", "City: K\u00F6ln"},
                       {"Carla", "City: Koln"}}));
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(selected);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w.showFindWindow();
        QPointer<frmFind> find = w.findWindow();
        QVERIFY(find);
        QCOMPARE(find->focusWidget(), find->txtFind);
        QTest::keyClicks(find->txtFind, text);
        if (previous)
            find->cmdFindPrevious->click();
        else
            QTest::keyClick(find->txtFind, Qt::Key_Return);
        // When nothing is found, the selection stays where it was; either way, the details box
        // shows the selected entry.
        QCOMPARE(w.lstNames->currentRow(), found < 0 ? selected : found);
        QCOMPARE(w.txtDisplay->text(), Directory[w.lstNames->currentRow()].Display);
        QCOMPARE(find->lblStatus->text(), status);
        // Nothing found is said in the window, never in a box.
        QCOMPARE(answerer.seen().count, 0);
        // Escape closes the find window.
        QTest::keyClick(find->txtFind, Qt::Key_Escape);
        QTRY_VERIFY(!find);
    }

    void findAgainWithF3() {
        QVERIFY(start({{"Anna", "Bonn"}, {"Ben", "Bonn"}, {"Carl", "Paris"}}));
        frmPhone& w = *m_window;
        // Key clicks go to the active window, so the test waits until the main window is active.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Before any search F3 does nothing.
        QTest::keyClick(&w, Qt::Key_F3);
        QVERIFY(!w.findWindow());
        QCOMPARE(w.lstNames->currentRow(), 0);
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.findWindow());
        QTest::keyClicks(w.findWindow()->txtFind, "bonn");
        QTest::keyClick(w.findWindow()->txtFind, Qt::Key_Return);
        QCOMPARE(w.lstNames->currentRow(), 1);
        w.findWindow()->close();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // F3 repeats "bonn" forward from row 1: Paris at row 2 does not match, so the search wraps
        // to Anna at row 0. Shift+F3 then goes back from row 0 to Ben at row 1.
        QTest::keyClick(&w, Qt::Key_F3);
        QCOMPARE(w.lstNames->currentRow(), 0);
        QTest::keyClick(&w, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(w.lstNames->currentRow(), 1);
    }

    void shortcuts() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QCOMPARE(w.mnuFileNew->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(w.mnuFileSave->shortcut(), QKeySequence("Ctrl+S"));
        QCOMPARE(w.mnuFileEdit->shortcut(), QKeySequence("Ctrl+E"));
        QCOMPARE(w.mnuHelpHelp->shortcut(), QKeySequence("F1"));
        QVERIFY(w.mnuFileDelete->shortcut().isEmpty());
        QVERIFY(w.mnuFilesort->shortcut().isEmpty());
        QVERIFY(w.mnuHelpAbout->shortcut().isEmpty());
        QVERIFY(QTest::qWaitForWindowActive(&w));

        w.mnuFileDelete->trigger();
        // Ctrl+S saves the delete, so the file holds B and C and the table is clean.
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(Directory.isDirty(), false);
        QCOMPARE(m_data->entries(), (std::vector<Entry>{{"B", "b details"}, {"C", "c details"}}));

        QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(w.entryWindow());
        QCOMPARE(EditMode, QString("New"));
        w.entryWindow()->close();
        QTRY_VERIFY(!w.entryWindow());
        // After the entry window closes, focus is given back to the main window, so Ctrl+E reaches
        // it.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(w.entryWindow());
        QCOMPARE(EditMode, QString("Edit"));
    }

    void enterOrDoubleClickOnARowEdits_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("Enter") << false;
        QTest::newRow("double-click") << true;
    }
    void enterOrDoubleClickOnARowEdits() {
        QFETCH(bool, doubleClick);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(1);
        if (doubleClick) {
            const QPoint row = w.lstNames->visualRect(w.lstNames->model()->index(1, 0)).center();
            // A single click comes before the double-click, as when a user double-clicks.
            QTest::mouseClick(w.lstNames->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseDClick(w.lstNames->viewport(), Qt::LeftButton, {}, row);
        } else
            QTest::keyClick(w.lstNames, Qt::Key_Return);
        QVERIFY(w.entryWindow());
        QCOMPARE(EditMode, QString("Edit"));
        QCOMPARE(w.entryWindow()->txtName->text(), QString("B"));
    }

    // While New is typing, the first box asks whether to add the entry, and "Save Changes?"
    // follows only when the entry is saved. Cancel in either box keeps the window open, and the
    // file changes only when both answers save.
    void closeWithTypingInTheEntryWindow_data() {
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QStringList>("saved"); // the names in the file afterwards
        QTest::addColumn<int>("boxes");
        QTest::newRow("save it, then save the directory")
            << QList{QMessageBox::Save, QMessageBox::Yes} << true << QStringList{"A", "B", "C", "Al"} << 2;
        QTest::newRow("save it, then do not save the directory")
            << QList{QMessageBox::Save, QMessageBox::No} << true << QStringList{"A", "B", "C"} << 2;
        QTest::newRow("discard it") << QList{QMessageBox::Discard} << true << QStringList{"A", "B", "C"} << 1;
        QTest::newRow("cancel") << QList{QMessageBox::Cancel} << false << QStringList{"A", "B", "C"} << 1;
        QTest::newRow("save it, then cancel")
            << QList{QMessageBox::Save, QMessageBox::Cancel} << false << QStringList{"A", "B", "C"} << 2;
    }
    void closeWithTypingInTheEntryWindow() {
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(bool, closed);
        QFETCH(QStringList, saved);
        QFETCH(int, boxes);
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileNew);
        QTest::keyClicks(entry->txtName, "Al");

        MessageBoxAnswerer answerer(answers);
        QCOMPARE(w.close(), closed);
        QCOMPARE(answerer.seen().count, boxes);
        QCOMPARE(answerer.seen().texts.first(), QString("Add the entry you are typing to the directory?"));
        if (boxes > 1)
            QCOMPARE(answerer.seen().texts[1], QString("Save Changes?"));
        QStringList inFile;
        for (const Entry& e : m_data->entries())
            inFile << e.Name;
        QCOMPARE(inFile, saved);
        if (!closed) {
            QVERIFY(w.isVisible());
            // After a cancelled close, the main window becomes active again.
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&w));
        }
        // The typing is kept when the close is cancelled before anything was decided.
        if (answers.first() == QMessageBox::Cancel)
            QCOMPARE(entry->txtName->text(), QString("Al"));
    }

    // An Edit window with no typing closes with the main window and asks nothing.
    void untouchedEntryWindowJustCloses() {
        QVERIFY(start(ABC));
        frmPhone& w = *m_window;
        w.lstNames->setCurrentRow(2);
        QPointer<frmNewName> entry = openEntryWindow(w.mnuFileEdit);
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        QVERIFY(w.close());
        QCOMPARE(answerer.seen().count, 0);
        QTRY_VERIFY(!entry);
    }
};

// This creates the application object and runs each private slot as a test.
QTEST_MAIN(TestFrmPhone)
#include "tst_frmphone.moc"
