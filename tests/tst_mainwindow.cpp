/*
 * Drives the main window through its actions, menus, keys, mouse and child windows, and after each
 * step checks the list rows, the details box, the session's DataTable and the bytes of the data
 * file. Each test gets a fresh WindowFixture in init() and drops it in cleanup(), so no window,
 * table or file state passes between tests. MessageBoxAnswerer is set up before a step that may
 * raise boxes, supplies the answers given to it and reports what the boxes showed, including how
 * many appeared. Several tests write the data file behind the window's back to exercise the
 * changed-file prompt, merging, kept versions and load errors. Entry and Find windows are reached
 * through the main window's accessors and held in QPointer so their closing can be waited for.
 */
#include "storage/datafilelock.h"
#include "storage/versions.h"
#include "ui/aboutwindow.h"
#include "ui/entrywindow.h"
#include "ui/findwindow.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "uitest.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>

namespace {

// Three entries with one-letter names and matching details, so after a delete, edit or merge the
// expected rows can be written out by hand.
const std::vector<Entry> ABC = {{"A", "a details"}, {"B", "b details"}, {"C", "c details"}};

// Reads the text shown in each row; tests compare it with tableNames() to show that the list and
// the table agree.
QStringList listRows(const MainWindow& w) {
    QStringList rows;
    for (int i = 0; i < w.namesList->count(); ++i)
        rows << w.namesList->rowText(i);
    return rows;
}

// Names in table order.
QStringList tableNames(const DataTable& table) {
    QStringList names;
    for (const Entry& e : table.entries())
        names << e.Name;
    return names;
}

// The next widget that Tab moves to.
QWidget* nextTabStop(QWidget* w) {
    // Steps at least once before testing, so the widget passed in is not returned unless the focus
    // chain comes back to it; widgets without Tab focus, such as labels, are skipped.
    do
        w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
}

// Separators carry empty text, which is why the expected menu captions contain empty strings.
QStringList captions(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;

    // The table the window edits, owned by the fixture's session; tests read it and, in a few
    // places, replace it outright.
    DataTable& directory() { return m_f->session.table(); }

    // Returns whatever entry window the main window holds after the trigger, which may be one that
    // was already open rather than a new one.
    EntryWindow* openEntryWindow(QAction* command) {
        command->trigger();
        return m_f->window->entryWindow();
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        // Stops the test before start() when the fixture's data reports itself invalid.
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->data.isValid());
    }
    // Destroying the fixture destroys the window it holds.
    void cleanup() { m_f.reset(); }

    // Starting with no entries writes the file, shows a single empty row selected, and leaves the
    // table clean, so closing would not prompt.
    void firstStartShowsOneEmptyRow() {
        QVERIFY(m_f->start());
        MainWindow& w = *m_f->window;
        QCOMPARE(listRows(w), QStringList{""});
        QCOMPARE(w.namesList->currentRow(), 0);
        QCOMPARE(w.detailsBox->text(), QString());
        QVERIFY(QFile::exists(m_f->data.filePath()));
        QCOMPARE(directory().isDirty(), false);
    }

    // The arrangement itself is checked in tst_layout.
    void titleTextsMenusAndColours() {
        // A window whose minimum size equals its maximum cannot be resized.
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QCOMPARE(w.windowTitle(), QString("My Vellora"));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(w.namesLabel->text(), QString("NAMES"));
        QCOMPARE(w.detailsLabel->text(), QString("DISPLAY"));
        QVERIFY(w.detailsBox->font().bold());
        QVERIFY(!w.namesList->font().bold());
        // Both boxes share the same base colour, checked by exact RGB value.
        QCOMPARE(w.namesList->palette().color(QPalette::Base), QColor(192, 255, 255));
        QCOMPARE(w.detailsBox->palette().color(QPalette::Base), QColor(192, 255, 255));
        QCOMPARE(w.focusWidget(), w.namesList);
        // Tab from the names list goes straight to the details box.
        QCOMPARE(nextTabStop(w.namesList), static_cast<QWidget*>(w.detailsBox));

        // New, Save, Edit, Sort and Delete first, as they always were; the other commands after separators.
        QCOMPARE(captions(w.fileMenu), (QStringList{"&New",
                                                    "&Save",
                                                    "&Edit",
                                                    "&Sort",
                                                    "&Delete",
                                                    "",
                                                    "S&ort by Surname",
                                                    "",
                                                    "&Undo",
                                                    "",
                                                    "&Find\u2026",
                                                    "Find Ne&xt",
                                                    "Find Pre&vious",
                                                    "",
                                                    "&Import\u2026",
                                                    "Expor&t\u2026",
                                                    "",
                                                    "Ve&rsions\u2026",
                                                    "&Birthdays\u2026",
                                                    "",
                                                    "S&ync Now",
                                                    "Sync &Account\u2026"}));
        // The first separator comes right after the five original commands, at index 5.
        QVERIFY(w.fileMenu->actions()[5]->isSeparator());
        // The About caption keeps its trailing space and is matched exactly.
        QCOMPARE(captions(w.helpMenu), (QStringList{"&Help", "&About "}));
        QCOMPARE(w.menuBar()->actions().size(), 2);
        QCOMPARE(w.fileMenu->title(), QString("&File"));
        QCOMPARE(w.helpMenu->title(), QString("Help"));
    }

    void selectingARowShowsItsDetails() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        // At start the first row is selected, so its details show.
        QCOMPARE(w.detailsBox->text(), QString("a details"));
        w.namesList->setCurrentRow(2);
        QCOMPARE(w.detailsBox->text(), QString("c details"));
        QTest::mouseClick(w.namesList->viewport(), Qt::LeftButton, {},
                          w.namesList->visualRect(w.namesList->model()->index(1, 0)).center());
        QCOMPARE(w.namesList->currentRow(), 1);
        QCOMPARE(w.detailsBox->text(), QString("b details"));
        // Ctrl+click cannot leave the list without a selected row.
        QTest::mouseClick(w.namesList->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          w.namesList->visualRect(w.namesList->model()->index(1, 0)).center());
        // Ctrl+click on the selected row, which in many list views would deselect it, still leaves
        // exactly one selected row.
        QCOMPARE(w.namesList->selectionModel()->selectedRows().size(), 1);
        // The rows are not editable in place.
        QTest::mouseDClick(w.namesList->viewport(), Qt::LeftButton, {},
                           w.namesList->visualRect(w.namesList->model()->index(1, 0)).center());
        // A double-click opens no line edit inside the list, and the row text stays as it was.
        QVERIFY(!w.namesList->findChild<QLineEdit*>());
        QCOMPARE(w.namesList->rowText(1), QString("B"));
    }

    // The selection moves to the row above the deleted one, or stays at row 0 when the first row
    // goes. For example, deleting B at row 1 leaves A and C with A selected.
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
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(row);
        w.deleteAction->trigger();
        QCOMPARE(listRows(w), rows);
        QCOMPARE(tableNames(directory()), rows);
        QCOMPARE(w.namesList->currentRow(), selected);
        QCOMPARE(w.detailsBox->text(), shown);
        // Every delete marks the table dirty, unlike a sort.
        QCOMPARE(directory().isDirty(), true);
    }

    // Deleting the only entry leaves one default Entry behind, so the list always keeps a row to
    // select, and the table is still marked dirty.
    void deleteTheOnlyEntryLeavesOneBlankRow() {
        QVERIFY(m_f->start({{"Solo", "details"}}));
        MainWindow& w = *m_f->window;
        w.deleteAction->trigger();
        QCOMPARE(listRows(w), QStringList{""});
        QCOMPARE(directory().entries(), std::vector<Entry>{Entry{}});
        QCOMPARE(w.namesList->currentRow(), 0);
        QCOMPARE(w.detailsBox->text(), QString());
        QCOMPARE(directory().isDirty(), true);
    }

    // The sort orders by code point, capitals before small letters: "b", "B", "a", "" become "",
    // "B", "a", "b". The selection follows the entry: "" was selected at row 3 and is at row 0
    // afterwards, still showing "4". Sorting does not mark the table dirty, so closing asks
    // nothing and the file keeps its bytes.
    void sortThenCloseIsQuietAndKeepsTheFile() {
        m_f->data.writeEntries({{"b", "1"}, {"B", "2"}, {"a", "3"}, {"", "4"}});
        const QByteArray before = m_f->data.bytes();
        QVERIFY(m_f->start());
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(3);
        w.sortAction->trigger();
        QCOMPARE(listRows(w), (QStringList{"", "B", "a", "b"}));
        QCOMPARE(w.namesList->currentRow(), 0);
        QCOMPARE(w.detailsBox->text(), QString("4"));
        QCOMPARE(directory().isDirty(), false);

        // Yes would save and change the bytes if a prompt appeared; the count of 0 shows none did.
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        QVERIFY(w.close());
        QCOMPARE(answerer.seen().count, 0);
        QCOMPARE(m_f->data.bytes(), before);
    }

    // After a save the table is clean, so closing asks nothing; a prompt answered with the
    // prepared Cancel would have kept the window open.
    void saveThenCloseIsQuiet() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.deleteAction->trigger();
        w.saveAction->trigger();
        QCOMPARE(directory().isDirty(), false);
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        QVERIFY(w.close());
        QCOMPARE(answerer.seen().count, 0);
        QCOMPARE(m_f->data.entries(), (std::vector<Entry>{{"B", "b details"}, {"C", "c details"}}));
    }

    // Yes saves and closes, No closes without saving, Cancel keeps the window open with its
    // changes.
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
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        const QByteArray before = m_f->data.bytes();
        w.namesList->setCurrentRow(0);
        w.deleteAction->trigger();

        // The data column holds an int, so the answer is cast back to a button.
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
        QCOMPARE(directory().isDirty(), !saved);
        // The bytes change exactly when the answer saved.
        QCOMPARE(m_f->data.bytes() != before, saved);
        if (saved)
            QCOMPARE(m_f->data.entries(), (std::vector<Entry>{{"B", "b details"}, {"C", "c details"}}));
        if (!closed) {
            // Everything unsaved is still there, and the next close asks again.
            QCOMPARE(listRows(w), (QStringList{"B", "C"}));
            // A second close asks again; Cancel is answered again, so the window stays open and
            // two boxes have been seen.
            QVERIFY(!w.close());
            QCOMPARE(answerer.seen().count, 2);
        }
    }

    // The save fails through the File menu and through Yes in the close prompt; both paths must
    // report it and keep the unsaved changes.
    void failedSaveIsShownAndNothingIsLost_data() {
        QTest::addColumn<bool>("viaClosePrompt");
        QTest::newRow("File > Save") << false;
        QTest::newRow("Yes in the close prompt") << true;
    }
    void failedSaveIsShownAndNothingIsLost() {
        QFETCH(bool, viaClosePrompt);
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.deleteAction->trigger();
        // A folder standing where the file goes makes the save fail, for root too.
        QVERIFY(QFile::remove(m_f->data.filePath()));
        QVERIFY(QDir(m_f->data.path()).mkpath("Vellora.dat/x"));

        MessageBoxAnswerer answerer(QMessageBox::Yes);
        if (viaClosePrompt)
            QVERIFY(!w.close());
        else
            w.saveAction->trigger();
        // Through the close prompt two boxes appear, Save Changes? and then the error; through
        // File > Save only the error appears. After the failure the close is refused.
        QCOMPARE(answerer.seen().count, viaClosePrompt ? 2 : 1);
        // The error names the data file's path and mentions that a directory is in the way.
        QVERIFY2(answerer.seen().text.contains(m_f->data.filePath()), qPrintable(answerer.seen().text));
        QVERIFY2(answerer.seen().text.contains("directory"), qPrintable(answerer.seen().text));
        QCOMPARE(directory().isDirty(), true);
        QVERIFY(w.isVisible());
        QCOMPARE(listRows(w), (QStringList{"B", "C"}));
    }

    // Apply is the Merge button and Save is Save Anyway. In the "same bytes" row no box is
    // expected; its answer of -1 becomes Cancel, which would leave nothing written and fail the
    // row if a box appeared.
    void fileChangedByAnotherProgramIsNotOverwrittenUnasked_data() {
        QTest::addColumn<bool>("viaClosePrompt");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("written");
        QTest::newRow("merge") << false << "other entries" << int(QMessageBox::Apply) << true;
        QTest::newRow("close prompt, merge") << true << "other entries" << int(QMessageBox::Apply) << true;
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
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.deleteAction->trigger();
        // What this window holds after deleting A.
        const std::vector<Entry> ours = {{"B", "b details"}, {"C", "c details"}};

        const std::vector<Entry> theirs = {{"A", "a details"}, {"B", "b details"}, {"C", "c details"}, {"D", "new"}};
        // The file is changed, rewritten with the bytes it already had, or deleted. The "same
        // bytes" row expects no prompt, so a file rewritten unchanged is not taken as changed.
        if (meanwhile == "other entries")
            m_f->data.writeEntries(theirs);
        else if (meanwhile == "same bytes")
            m_f->data.writeEntries(ABC);
        else
            QVERIFY(QFile::remove(m_f->data.filePath()));
        // Snapshot of the file before saving; empty when it was deleted.
        const QByteArray onDisk = QFile::exists(m_f->data.filePath()) ? m_f->data.bytes() : QByteArray();
        // Counted beforehand, so the test can show that Cancel keeps no new version and that
        // overwriting the other program's file keeps one.
        const std::size_t versionsBefore = DataFile::versions(m_f->data.filePath())->size();

        QList<QMessageBox::StandardButton> answers;
        if (viaClosePrompt)
            answers << QMessageBox::Yes;
        // Through the close prompt, Yes answers Save Changes? first, and the changed-file answer
        // follows it.
        answers << (answer < 0 ? QMessageBox::Cancel : QMessageBox::StandardButton(answer));
        MessageBoxAnswerer answerer(answers);
        if (viaClosePrompt)
            QCOMPARE(w.close(), written);
        else
            QCOMPARE(w.onFileSave(), written);

        const SeenMessageBox& seen = answerer.seen();
        // One box for the close prompt plus one for the changed file unless the bytes matched; for
        // example "close prompt, merge" expects 2 and "same bytes saved again asks nothing"
        // expects 0.
        QCOMPARE(seen.count, (viaClosePrompt ? 1 : 0) + (answer < 0 ? 0 : 1));
        if (answer >= 0) {
            QCOMPARE(seen.title, QString("Data File Changed"));
            QVERIFY2(seen.text.contains(m_f->data.filePath()), qPrintable(seen.text));
            QVERIFY2(seen.text.contains(meanwhile == "deleted" ? "was deleted by another program"
                                                               : "was changed by another program"),
                     qPrintable(seen.text));
            // A deleted file leaves nothing to merge with.
            if (meanwhile == "deleted") {
                QCOMPARE(seen.buttons, QMessageBox::Save | QMessageBox::Cancel);
                QCOMPARE(seen.defaultButton, QMessageBox::Cancel);
            } else {
                QCOMPARE(seen.buttons, QMessageBox::Apply | QMessageBox::Save | QMessageBox::Cancel);
                QCOMPARE(seen.defaultButton, QMessageBox::Apply);
                QCOMPARE(seen.buttonTexts[QMessageBox::Apply], QString("&Merge"));
            }
            QCOMPARE(seen.buttonTexts[QMessageBox::Save], QString("Save &Anyway"));
            QCOMPARE(seen.buttonTexts[QMessageBox::Cancel], QString("Cancel"));
            QCOMPARE(seen.icon, QMessageBox::Warning);
        }
        // The table is clean exactly when something was written.
        QCOMPARE(directory().isDirty(), !written);
        // The window is gone only when the close went through and wrote.
        QCOMPARE(w.isVisible(), !(viaClosePrompt && written));
        const Result<std::vector<DataFile::Version>> history = DataFile::versions(m_f->data.filePath());
        if (!written) {
            // Nothing written, nothing kept: the other program's file stands as it left it.
            QCOMPARE(m_f->data.bytes(), onDisk);
            QCOMPARE(history->size(), versionsBefore);
            QCOMPARE(listRows(w), (QStringList{"B", "C"}));
            return;
        }
        // A merge takes the other program's file and removes A from it, as this window did.
        const std::vector<Entry> merged = {{"B", "b details"}, {"C", "c details"}, {"D", "new"}};
        QCOMPARE(m_f->data.entries(), answer == QMessageBox::Apply ? merged : ours);
        // The list is checked only when the window did not close.
        if (!viaClosePrompt)
            QCOMPARE(listRows(w),
                     answer == QMessageBox::Apply ? (QStringList{"B", "C", "D"}) : (QStringList{"B", "C"}));
        // What the other program wrote is kept, so nothing of it is lost without the user being told.
        if (meanwhile == "other entries") {
            // One new version is kept, and the version loaded at index 1 holds the other program's
            // entries.
            QCOMPARE(history->size(), versionsBefore + 1);
            QCOMPARE(DataFile::loadVersion(m_f->data.filePath(), 1)->entries(), theirs);
        }
    }

    // A held lock makes the save give up after the session's wait and report that another program
    // is writing the file; the table stays dirty.
    void lockHeldTooLongIsReported() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.deleteAction->trigger();
        // The lock is taken with no wait and held until the test ends, so it is still held while
        // onFileSave runs.
        const Result<DataFileLock> held = DataFileLock::acquire(m_f->data.filePath(), std::chrono::milliseconds(0));
        QVERIFY(held);
        // A 50 ms wait keeps the test short while the lock cannot be had.
        m_f->session.setLockWait(std::chrono::milliseconds(50));
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        const bool saved = w.onFileSave();
        QVERIFY(!saved);
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.startsWith("Cannot write " + m_f->data.filePath()),
                 qPrintable(answerer.seen().text));
        QVERIFY2(answerer.seen().text.contains("is writing it"), qPrintable(answerer.seen().text));
        QCOMPARE(directory().isDirty(), true);
    }

    // With 14 bytes of stamp and index and 14 per entry, cutting 3 of 56 leaves 53, inside entry
    // 3. Cutting 27 leaves 29, one byte into entry 2. Cutting 42 leaves exactly the 14 of stamp
    // and index, and that is not reported.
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
        m_f->data.writeEntries(ABC);
        const QByteArray whole = m_f->data.bytes();
        QCOMPARE(whole.size(), 56); // 14 of stamp and index, 3 * 14 of entries
        const QByteArray cutOff = whole.left(whole.size() - cut);
        m_f->data.writeBytes(cutOff);

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        // The window is built directly, not through start(), so the result of loadAtStart can be
        // checked.
        m_f->window = std::make_unique<MainWindow>(m_f->session);
        // A file that ends early still loads and is reported, rather than refused.
        QVERIFY(m_f->window->loadAtStart());
        QCOMPARE(answerer.seen().count, told.isEmpty() ? 0 : 1);
        if (told.isEmpty())
            return;
        QVERIFY2(answerer.seen().text.startsWith(m_f->data.filePath() + " ends early: " + told),
                 qPrintable(answerer.seen().text));
        // Reporting it does not rewrite the file.
        QCOMPARE(m_f->data.bytes(), cutOff);

        // The first save keeps the file as it was.
        directory().markChanged();
        QVERIFY(m_f->window->onFileSave());
        const Result<std::vector<DataFile::Version>> history = DataFile::versions(m_f->data.filePath());
        QFile kept(history->front().path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), cutOff);
    }

    // A file that cannot be read is reported as damaged, loadAtStart returns false, and the file
    // is left byte for byte as it was.
    void damagedFileAtStartIsReportedAndLeftAlone() {
        const QByteArray damaged = QByteArray("-09/22/00-") + QByteArray::fromHex("0700");
        m_f->data.writeBytes(damaged);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        MainWindow w(m_f->session);
        QVERIFY(!w.loadAtStart());
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.contains(m_f->data.filePath()), qPrintable(answerer.seen().text));
        QVERIFY2(answerer.seen().text.contains("damaged"), qPrintable(answerer.seen().text));
        QCOMPARE(m_f->data.bytes(), damaged);
    }

    // Typing in the main details box changes only the box. Edit picks up the typed text, but
    // reselecting the row shows the table's text again, and the table never held the typing.
    void typingInTheMainDetailsIsDroppedBySelectionButTakenByEdit() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.detailsBox->moveCursor(QTextCursor::End);
        QTest::keyClicks(w.detailsBox, " typed");
        QCOMPARE(w.detailsBox->text(), QString("a details typed"));

        w.editAction->trigger();
        QCOMPARE(w.entryWindow()->detailsBox->text(), QString("a details typed"));
        QCOMPARE(w.entryWindow()->nameEdit->text(), QString("A"));
        w.entryWindow()->cancelButton->click();

        w.namesList->setCurrentRow(1);
        w.namesList->setCurrentRow(0);
        QCOMPARE(w.detailsBox->text(), QString("a details"));
        QCOMPARE(directory()[0].Display, QString("a details"));
    }

    // A new entry window opens with an empty name, the details template and focus in the name.
    void newEntry() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        QVERIFY(entry);
        QCOMPARE(entry->mode(), EntryWindow::Mode::New);
        QCOMPARE(entry->windowTitle(), QString("New Phone Number & Address"));
        QCOMPARE(entry->nameEdit->text(), QString());
        QCOMPARE(entry->detailsBox->text(), EntryWindow::DetailsTemplate);
        // The template's length is pinned, so any change to it fails here.
        QCOMPARE(EntryWindow::DetailsTemplate.size(), 102);
        QCOMPARE(entry->focusWidget(), entry->nameEdit);

        QTest::keyClicks(entry->nameEdit, "Al");
        entry->detailsBox->moveCursor(QTextCursor::Start);
        QTest::keyClicks(entry->detailsBox, "Note");
        // Return in the details box inserts a line break, which the expected text shows as CRLF;
        // Escape does not close the window.
        QTest::keyClick(entry->detailsBox, Qt::Key_Return);
        QTest::keyClick(entry->detailsBox, Qt::Key_Escape);
        QVERIFY(entry->isVisible());
        entry->saveButton->click();

        const QString expected = "Note\r\n" + EntryWindow::DetailsTemplate;
        // A saved new entry is appended at the end and selected.
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C", "Al"}));
        QCOMPARE(w.namesList->currentRow(), 3);
        QCOMPARE(w.detailsBox->text(), expected);
        QCOMPARE(directory().entries().back(), (Entry{"Al", expected}));
        QCOMPARE(directory().lastIndex(), TaggedNumber::fromParts(VT_I2, 3));
        QCOMPARE(directory().isDirty(), true);
        // The entry window goes away after the save; QTRY_VERIFY waits because the QPointer is
        // cleared only once the window is actually destroyed.
        QTRY_VERIFY(!entry);
    }

    // Names from any script are typed, listed, found and saved; the file holds codes for what
    // Windows-1252 cannot hold.
    void anyNameIsStoredAsTyped() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        // The name mixes letters beyond Latin-1 with one (U+00E1) that the file stores as a single
        // byte, as the expected bytes show.
        const QString name = QString::fromUcs4(U"\u0141ukasz Dvo\u0159\u00E1k \U0001F600");
        // The details end with a literal code written as text; in the file its ampersand becomes
        // "&#x26;", so on loading it stays text and is not turned into a character.
        const QString details = QString::fromUcs4(U"\u0391\u03B8\u03AE\u03BD\u03B1 \u5317\u4EAC &#x141;");
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        // Typed through an input method, as letters beyond the keyboard's are.
        QInputMethodEvent typed;
        typed.setCommitString(name);
        // An input method event delivers the committed text in one go, as an input method would
        // for characters the keyboard cannot type.
        QCoreApplication::sendEvent(entry->nameEdit, &typed);
        entry->detailsBox->setText(details);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        entry->saveButton->click();
        QCOMPARE(answerer.seen().count, 0);
        QCOMPARE(listRows(w).back(), name);
        QCOMPARE(w.detailsBox->text(), details);

        w.namesList->setCurrentRow(0);
        w.showFindWindow();
        QPointer<FindWindow> find = w.findWindow();
        // The search has no tonos and is in capitals, yet finds the Greek details of the new entry
        // at row 3.
        find->findEdit->setText(QString::fromUcs4(U"\u0391\u0398\u0397\u039D\u0391")); // without the tonos
        QTest::keyClick(find->findEdit, Qt::Key_Return);
        QCOMPARE(w.namesList->currentRow(), 3);
        QTest::keyClick(find->findEdit, Qt::Key_Escape);

        w.saveAction->trigger();
        QCOMPARE(directory().isDirty(), false);
        QVERIFY2(m_f->data.bytes().endsWith(QByteArray::fromHex("2300") + "&#x141;ukasz Dvo&#x159;\xE1k &#x1F600;" +
                                            QByteArray::fromHex("4100") +
                                            "&#x391;&#x3B8;&#x3AE;&#x3BD;&#x3B1; &#x5317;&#x4EAC; &#x26;#x141;"),
                 m_f->data.bytes().toHex().constData());
        // Reading the file back gives the name and details exactly as typed.
        QCOMPARE(m_f->data.entries().back(), (Entry{name, details}));
    }

    // Saving with the name left empty still adds a row, with the template as details.
    void newWithEmptyNameAddsAnEmptyRow() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        openEntryWindow(w.newAction)->saveButton->click();
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C", ""}));
        QCOMPARE(directory().entries().back(), (Entry{"", EntryWindow::DetailsTemplate}));
    }

    // Save in Edit mode adds a changed copy at the end and leaves the original at row 2 untouched.
    void editAppendsAChangedCopy() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(2);
        EntryWindow* entry = openEntryWindow(w.editAction);
        QCOMPARE(entry->mode(), EntryWindow::Mode::Edit);
        QCOMPARE(entry->windowTitle(), QString("Edit Phone Number or Address"));
        QCOMPARE(entry->nameEdit->text(), QString("C"));
        entry->nameEdit->setText("Cy");
        entry->saveButton->click();
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C", "Cy"}));
        QCOMPARE(directory()[2], (Entry{"C", "c details"}));
        QCOMPARE(directory()[3], (Entry{"Cy", "c details"}));
        QCOMPARE(w.namesList->currentRow(), 3);
    }

    // Saving without a change appends an exact copy; the odd characters test that neither the edit
    // box nor the save normalises text it was not asked to change.
    void editWithoutChangeDuplicatesByteForByte() {
        // A no-break space, a bare line feed and a trailing CR: nothing about them may change.
        const Entry odd{"N\u00A0B", "x\u00A0y\nz\r\n\r\nw\r"};
        QVERIFY(m_f->start({{"A", "a"}, odd}));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(1);
        openEntryWindow(w.editAction)->saveButton->click();
        QCOMPARE(directory().count(), 3);
        QCOMPARE(directory()[2], odd);
    }

    // Return and Shift+Return both become CRLF, and the no-break space survives the edit.
    void editedTextKeepsNoBreakSpacesAndTurnsNewLinesIntoCrLf() {
        QVERIFY(m_f->start({{"A", "x\u00A0y"}}));
        MainWindow& w = *m_f->window;
        EntryWindow* entry = openEntryWindow(w.editAction);
        entry->detailsBox->moveCursor(QTextCursor::End);
        QTest::keyClick(entry->detailsBox, Qt::Key_Return);
        QTest::keyClicks(entry->detailsBox, "1");
        QTest::keyClick(entry->detailsBox, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(entry->detailsBox, "2");
        QCOMPARE(entry->detailsBox->text(), QString("x\u00A0y\r\n1\r\n2"));
    }

    // Edit while a New window is open returns that same window, still in New mode, with its typing
    // and template intact.
    void newWhileOpenKeepsTheTyping() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        entry->nameEdit->setText("half typed");
        QCOMPARE(openEntryWindow(w.editAction), entry.data());
        QCOMPARE(entry->mode(), EntryWindow::Mode::New);
        QCOMPARE(entry->windowTitle(), QString("New Phone Number & Address"));
        QCOMPARE(entry->nameEdit->text(), QString("half typed"));
        QCOMPARE(entry->detailsBox->text(), EntryWindow::DetailsTemplate);
    }

    void cancelAndCloseBoxChangeNothing_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("cancelButton") << false;
        QTest::newRow("close box") << true;
    }
    // Cancel and the close box both discard the typing, add nothing and leave the table clean.
    void cancelAndCloseBoxChangeNothing() {
        QFETCH(bool, closeBox);
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        entry->nameEdit->setText("Zed");
        if (closeBox)
            entry->close();
        else
            entry->cancelButton->click();
        QTRY_VERIFY(!entry);
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C"}));
        QCOMPARE(directory().count(), 3);
        QCOMPARE(directory().isDirty(), false);

        // Opened again, it starts afresh.
        entry = openEntryWindow(w.newAction);
        QCOMPARE(entry->nameEdit->text(), QString());
    }

    // Neither button is the default, and Tab runs name, details, Save, Cancel.
    void entryWindowTextsAndKeys() {
        QVERIFY(m_f->start());
        MainWindow& w = *m_f->window;
        EntryWindow* entry = openEntryWindow(w.newAction);
        QCOMPARE(entry->saveButton->text(), QString("&Save"));
        QCOMPARE(entry->cancelButton->text(), QString("&Cancel"));
        QCOMPARE(entry->nameLabel->text(), QString("Name"));
        QCOMPARE(entry->detailsLabel->text(), QString("Display"));
        QVERIFY(entry->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(!entry->saveButton->isDefault() && !entry->cancelButton->isDefault());
        QCOMPARE(nextTabStop(entry->nameEdit), static_cast<QWidget*>(entry->detailsBox));
        QCOMPARE(nextTabStop(entry->detailsBox), static_cast<QWidget*>(entry->saveButton));
        QCOMPARE(nextTabStop(entry->saveButton), static_cast<QWidget*>(entry->cancelButton));
    }

    // A refused save names the reason in a box and keeps the window with its typing.
    void entryWindowRefusesWhatCannotBeStored_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("reason");
        QTest::newRow("details too long") << "Al" << QString(32768, 'x') << false << "can hold at most";
        // Fewer UTF-16 units than the limit, more bytes once each emoji is written as its code.
        QTest::newRow("emoji details too long")
            << "Al" << QString::fromUcs4(U"\U0001F4DE").repeated(4000) << false << "stored as codes";
        QTest::newRow("table full") << "Al"
                                    << "" << true << "32,767 entries";
    }
    void entryWindowRefusesWhatCannotBeStored() {
        QFETCH(QString, name);
        QFETCH(QString, details);
        QFETCH(bool, full);
        QFETCH(QString, reason);
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        if (full) {
            // A table filled to MaxEntries with default entries; the list is refilled so it
            // matches the new table.
            directory() = DataTable(std::vector<Entry>(DataTable::MaxEntries));
            w.refillList();
            w.namesList->setCurrentRow(0);
        }
        // A copy of the table, so the test can prove the refused save changed nothing.
        const DataTable before = directory();
        const int rowsBefore = w.namesList->count();
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        entry->nameEdit->setText(name);
        entry->detailsBox->setText(details);

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        entry->saveButton->click();
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.contains(reason), qPrintable(answerer.seen().text));
        // The entry window stays open, with the name as typed.
        QVERIFY(entry && entry->isVisible());
        QCOMPARE(entry->nameEdit->text(), name);
        QVERIFY(directory() == before);
        QCOMPARE(w.namesList->count(), rowsBefore);
        QCOMPARE(directory().isDirty(), false);
    }

    // Replace exists only in Edit mode: a New window has no such button. It sits below Cancel and
    // follows it in tab order.
    void replaceButtonIsEditsOnly() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        QVERIFY(!entry->replaceButton);
        entry->close();
        QTRY_VERIFY(!entry);
        entry = openEntryWindow(w.editAction);
        QCOMPARE(entry->replaceButton->text(), QString("&Replace"));
        QVERIFY(!entry->replaceButton->isDefault());
        QCOMPARE(nextTabStop(entry->cancelButton), static_cast<QWidget*>(entry->replaceButton));
        QVERIFY(entry->replaceButton->geometry().top() > entry->cancelButton->geometry().bottom());
    }

    // Replace puts the entry where B now is, not at the selected row: another row selected changes
    // nothing, and deleting A moves B, and so the replacement, to row 0.
    void replacePutsTheEntryInItsPlace_data() {
        QTest::addColumn<QString>("meanwhile"); // in the main window, while the entry window is open
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("row"); // where B is replaced
        QTest::newRow("nothing") << "nothing" << false << 1;
        QTest::newRow("another row selected") << "select" << false << 1;
        QTest::newRow("the row above deleted") << "delete above" << false << 0;
        // Save cannot add to a full table; Replace does not add.
        QTest::newRow("full table") << "nothing" << true << 1;
    }
    void replacePutsTheEntryInItsPlace() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, full);
        QFETCH(int, row);
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        if (full) {
            // A full table with ABC at its start, so B is still at row 1.
            std::vector<Entry> entries(DataTable::MaxEntries);
            std::copy(ABC.begin(), ABC.end(), entries.begin());
            directory() = DataTable(entries);
            w.refillList();
        }
        const int count = directory().count();
        w.namesList->setCurrentRow(1);
        QPointer<EntryWindow> entry = openEntryWindow(w.editAction);
        entry->nameEdit->setText("Bee");
        entry->detailsBox->setText("bee details");
        if (meanwhile == "select")
            w.namesList->setCurrentRow(2);
        else if (meanwhile == "delete above") {
            w.namesList->setCurrentRow(0);
            w.deleteAction->trigger();
        }
        const int countNow = directory().count();

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        // Alt+R reaches the Replace button only while the entry window is active.
        entry->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(entry));
        QTest::keyClick(entry, Qt::Key_R, Qt::AltModifier);
        QCOMPARE(answerer.seen().count, 0);
        QTRY_VERIFY(!entry);
        // The count is whatever it was just before Replace: Replace adds no row.
        QCOMPARE(directory().count(), countNow);
        QCOMPARE(directory()[row], (Entry{"Bee", "bee details"}));
        QCOMPARE(w.namesList->rowText(row), QString("Bee"));
        QCOMPARE(w.namesList->count(), countNow);
        QCOMPARE(w.namesList->currentRow(), row);
        QCOMPARE(w.detailsBox->text(), QString("bee details"));
        // Replace marks the table dirty and can be undone.
        QCOMPARE(directory().isDirty(), true);
        QVERIFY(w.undoAction->isEnabled());
        // In the full table a plain Save from an edit window is still refused with the table-full
        // message.
        if (full) {
            QCOMPARE(count, DataTable::MaxEntries);
            entry = openEntryWindow(w.editAction);
            entry->saveButton->click();
            QVERIFY2(answerer.seen().text.contains("32,767 entries"), qPrintable(answerer.seen().text));
        }
    }

    void replaceWhenTheEntryIsGone_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("save it as new") << int(QMessageBox::Save);
        QTest::newRow("cancel") << int(QMessageBox::Cancel);
    }
    // B is deleted while its edit window is open. Replace then asks, with Save as the default:
    // Save adds the entry at the end as new, Cancel keeps the window and its typing.
    void replaceWhenTheEntryIsGone() {
        QFETCH(int, answer);
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(1);
        QPointer<EntryWindow> entry = openEntryWindow(w.editAction);
        entry->nameEdit->setText("Bee");
        w.deleteAction->trigger();

        MessageBoxAnswerer answerer{QMessageBox::StandardButton(answer)};
        entry->replaceButton->click();
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.startsWith("\u201CB\u201D, which this window opened on, is no longer in the "
                                                 "directory"),
                 qPrintable(answerer.seen().text));
        QCOMPARE(answerer.seen().defaultButton, QMessageBox::Save);
        if (answer == QMessageBox::Save) {
            QTRY_VERIFY(!entry);
            QCOMPARE(listRows(w), (QStringList{"A", "C", "Bee"}));
        } else {
            QVERIFY(entry && entry->isVisible());
            QCOMPARE(entry->nameEdit->text(), QString("Bee"));
            QCOMPARE(listRows(w), (QStringList{"A", "C"}));
        }
    }

    // Sort by Surname, through its access key: one step that Undo takes back whole, with the selected
    // entry selected throughout; File > Sort still orders by code point.
    void sortBySurname() {
        // Sorting by surname puts "Cher", a single word, under that word, and "Anna Łukasz" after
        // "anna lopez" by surname.
        QVERIFY(m_f->start(
            {{"Zoe Adams", "1"}, {"anna lopez", "2"}, {"Cher", "3"}, {"Anna \u0141ukasz", "4"}, {"Bob Berg", "5"}}));
        MainWindow& w = *m_f->window;
        const QStringList asLoaded = listRows(w);
        // The one File item with O.
        for (const QAction* item : w.fileMenu->actions()) {
            if (item != w.sortBySurnameAction)
                QVERIFY2(!item->text().contains("&o", Qt::CaseInsensitive), qPrintable(item->text()));
        }
        w.namesList->setCurrentRow(3);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Alt+F opens the File menu; the menu closes once the item is chosen.
        QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(w.fileMenu->isVisible());
        QTest::keyClick(w.fileMenu, Qt::Key_O);
        QTRY_VERIFY(!w.fileMenu->isVisible());

        QCOMPARE(listRows(w), (QStringList{"Zoe Adams", "Bob Berg", "Cher", "anna lopez", "Anna \u0141ukasz"}));
        QCOMPARE(tableNames(directory()), listRows(w));
        // The selection follows the entry: "Anna Łukasz" moves from row 3 to row 4.
        QCOMPARE(w.namesList->currentRow(), 4);
        QCOMPARE(w.detailsBox->text(), QString("4"));
        // Sorting by surname, like Sort, does not mark the table dirty, yet Undo takes it back.
        QCOMPARE(directory().isDirty(), false);
        QCOMPARE(w.undoAction->toolTip(), QString("Undo Sort by Surname"));

        // One Undo restores the loaded order and the selection, then nothing is left to undo.
        w.undoAction->trigger();
        QCOMPARE(listRows(w), asLoaded);
        QCOMPARE(tableNames(directory()), asLoaded);
        QCOMPARE(w.namesList->currentRow(), 3);
        QCOMPARE(w.detailsBox->text(), QString("4"));
        QVERIFY(!w.undoAction->isEnabled());

        // File > Sort orders whole names by code point, small letters after capitals, and its Undo
        // tooltip replaces the surname one.
        w.sortAction->trigger();
        QCOMPARE(listRows(w), (QStringList{"Anna \u0141ukasz", "Bob Berg", "Cher", "Zoe Adams", "anna lopez"}));
        QCOMPARE(w.namesList->currentRow(), 0);
        QCOMPARE(w.undoAction->toolTip(), QString("Undo Sort"));
    }

    // New, Replace, Delete and Sort, each taken back by Ctrl+Z onto the entry it touched, back to the
    // file as loaded and no further.
    void undoStepByStep() {
        // Undo is disabled on a freshly loaded table.
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QVERIFY(!w.undoAction->isEnabled());
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        entry->nameEdit->setText("Al");
        entry->detailsBox->setText("al details");
        entry->saveButton->click();
        QTRY_VERIFY(!entry);
        QVERIFY(w.undoAction->isEnabled());
        w.namesList->setCurrentRow(1);
        entry = openEntryWindow(w.editAction);
        entry->nameEdit->setText("Bee");
        // Replace on B, then deleting A and sorting: four undoable steps in all, counting the New.
        entry->replaceButton->click();
        w.namesList->setCurrentRow(0);
        w.deleteAction->trigger();
        w.namesList->setCurrentRow(2);
        w.sortAction->trigger();
        QCOMPARE(listRows(w), (QStringList{"Al", "Bee", "C"}));

        struct After {
            QStringList rows;
            int selected;
            QString details;
        };
        // Undone newest first, so the expected states run from Sort back to New.
        const After afterEachUndo[] = {
            {{"Bee", "C", "Al"}, 2, "al details"},     // Sort: back on the entry selected before it
            {{"A", "Bee", "C", "Al"}, 0, "a details"}, // Delete: on the entry back in its place
            {{"A", "B", "C", "Al"}, 1, "b details"},   // Replace: on the entry as it was
            {{"A", "B", "C"}, 2, "c details"},         // New: on the row before the one taken away
        };
        // Ctrl+Z reaches the Undo action only while the main window is active.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (const After& after : afterEachUndo) {
            QVERIFY(w.undoAction->isEnabled());
            QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(listRows(w), after.rows);
            QCOMPARE(tableNames(directory()), after.rows);
            QCOMPARE(w.namesList->currentRow(), after.selected);
            QCOMPARE(w.detailsBox->text(), after.details);
        }
        QVERIFY(!w.undoAction->isEnabled());
        // Undoing every step leaves the table clean, and one more Ctrl+Z changes nothing.
        QCOMPARE(directory().isDirty(), false);
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(listRows(w), (QStringList{"A", "B", "C"}));

        // A save is as far back as Undo goes.
        w.deleteAction->trigger();
        QVERIFY(w.undoAction->isEnabled());
        QVERIFY(w.onFileSave());
        QVERIFY(!w.undoAction->isEnabled());
    }

    // Added on both sides, deleted here and replaced here: the other program's file with this
    // window's changes on top, in the file and in the list.
    void mergeWithAFileAnotherProgramChanged() {
        // Locally A stays, B is deleted, C is replaced by Cy keeping its details, and Al is added;
        // meanwhile the file gains Zo at the front.
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        entry->nameEdit->setText("Al");
        entry->detailsBox->setText("al details");
        entry->saveButton->click();
        QTRY_VERIFY(!entry);
        w.namesList->setCurrentRow(1);
        w.deleteAction->trigger();
        w.namesList->setCurrentRow(1);
        entry = openEntryWindow(w.editAction);
        QCOMPARE(entry->nameEdit->text(), QString("C"));
        entry->nameEdit->setText("Cy");
        entry->replaceButton->click();
        QCOMPARE(listRows(w), (QStringList{"A", "Cy", "Al"}));
        // The other program's file still holds B and C, the state this window loaded.
        m_f->data.writeEntries({{"Zo", "zo details"}, {"A", "a details"}, {"B", "b details"}, {"C", "c details"}});

        MessageBoxAnswerer answerer(QMessageBox::Apply);
        QVERIFY(w.onFileSave());
        QCOMPARE(answerer.seen().count, 1);
        // Merged: Zo from the other program, A unchanged, B gone, C replaced by Cy, and Al
        // appended.
        const std::vector<Entry> merged = {
            {"Zo", "zo details"}, {"A", "a details"}, {"Cy", "c details"}, {"Al", "al details"}};
        QCOMPARE(m_f->data.entries(), merged);
        QCOMPARE(directory().entries(), merged);
        QCOMPARE(listRows(w), (QStringList{"Zo", "A", "Cy", "Al"}));
        // Still on the entry that was selected, wherever the merge put it.
        QCOMPARE(w.namesList->currentRow(), 2);
        QCOMPARE(w.detailsBox->text(), QString("c details"));
        // The merge writes the file, so the table is clean and there is nothing left to undo.
        QCOMPARE(directory().isDirty(), false);
        QVERIFY(!w.undoAction->isEnabled());
        // The window knows the file it wrote: the next save asks nothing.
        w.deleteAction->trigger();
        QVERIFY(w.onFileSave());
        // The count stays at 1: the file written by the merge is now the one the window expects.
        QCOMPARE(answerer.seen().count, 1);
    }

    void helpStartsTheViewerWithTheFileAsOneArgument() {
        QVERIFY(m_f->start());
        MainWindow& w = *m_f->window;
        // A shell script stands in as the viewer: it records its argument count and each argument,
        // separated by "|", into a temporary file and then moves it into place, so the record
        // appears only once complete.
        const QString viewer = QDir(m_f->data.path()).filePath("viewer.sh");
        const QString record = QDir(m_f->data.path()).filePath("args.txt");
        QFile script(viewer);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            QString("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        w.helpViewer = viewer;
        QVERIFY(QDir(m_f->data.path()).mkpath("my help"));
        // The path contains a space, so the expected "1|path|" shows that it reaches the viewer as
        // one argument.
        w.helpFile = QDir(m_f->data.path()).filePath("my help/User Guide.html");
        QFile guide(w.helpFile);
        QVERIFY(guide.open(QIODevice::WriteOnly));
        guide.close();

        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w.helpAction->trigger();
        // The viewer runs in its own process, so the test waits for the record to appear.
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
        QTest::newRow("no viewer") << "no-such-help-viewer-here" << true << "no-such-help-viewer-here";
        // The program "true" stands in for a viewer that exists and succeeds, so only the missing
        // guide can trigger the report.
        QTest::newRow("no guide") << "true" << false << "not-installed/guide.html";
    }
    void helpThatCannotBeShownIsReported() {
        QFETCH(QString, viewer);
        QFETCH(bool, guideThere);
        QFETCH(QString, named);
        QVERIFY(m_f->start());
        MainWindow& w = *m_f->window;
        w.helpViewer = viewer;
        // A guide stripped from a minimal installation is named, rather than handed to a viewer that
        // fails out of sight.
        w.helpFile = guideThere ? m_f->data.filePath() : QDir(m_f->data.path()).filePath("not-installed/guide.html");
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w.helpAction->trigger();
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.contains(named), qPrintable(answerer.seen().text));
        // A failure to show help leaves the main window open.
        QVERIFY(w.isVisible());
    }

    // Closing the main window also destroys its open entry and About windows; an entry window
    // without typing raises no prompt.
    void closingTheMainWindowClosesTheOthers() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        w.aboutAction->trigger();
        QPointer<AboutWindow> about = w.aboutWindow();
        QVERIFY(entry && about);
        QVERIFY(w.close());
        QTRY_VERIFY(!entry);
        QTRY_VERIFY(!about);
    }

    // Matches ignore case and accents. The search starts at the row after the selected one, wraps
    // past the end, and status rows count from 1: found at row 2 reads "row 3 of 4".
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
        // A search finds text in the details as well as in the name.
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
        QVERIFY(m_f->start({{"Anna", "City: Bonn"},
                            {"Ben", "Cell Phone: 555-0199"},
                            {"Jos\u00E9", "City: K\u00F6ln"},
                            {"Carla", "City: Koln"}}));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(selected);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w.showFindWindow();
        QPointer<FindWindow> find = w.findWindow();
        QVERIFY(find);
        QCOMPARE(find->focusWidget(), find->findEdit);
        QTest::keyClicks(find->findEdit, text);
        if (previous)
            find->findPreviousButton->click();
        else
            QTest::keyClick(find->findEdit, Qt::Key_Return);
        // When nothing is found, the selection stays where it was.
        QCOMPARE(w.namesList->currentRow(), found < 0 ? selected : found);
        // The details box always shows the selected row's details after a search.
        QCOMPARE(w.detailsBox->text(), directory()[w.namesList->currentRow()].Display);
        QCOMPARE(find->statusLabel->text(), status);
        // Nothing found is said in the window, never in a box.
        QCOMPARE(answerer.seen().count, 0);
        // Escape closes the Find window.
        QTest::keyClick(find->findEdit, Qt::Key_Escape);
        QTRY_VERIFY(!find);
    }

    // Find Next and Find Previous stay disabled until a search has run, so F3 does nothing before
    // that. After "bonn" finds row 1, F3 wraps to row 0 and Shift+F3 goes back to row 1.
    void findAgainWithF3() {
        QVERIFY(m_f->start({{"Anna", "Bonn"}, {"Ben", "Bonn"}, {"Carl", "Paris"}}));
        MainWindow& w = *m_f->window;
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Before any search F3 does nothing, and the menu shows Find Next greyed out.
        QVERIFY(!w.findNextAction->isEnabled());
        QVERIFY(!w.findPreviousAction->isEnabled());
        QTest::keyClick(&w, Qt::Key_F3);
        QVERIFY(!w.findWindow());
        QCOMPARE(w.namesList->currentRow(), 0);
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.findWindow());
        QTest::keyClicks(w.findWindow()->findEdit, "bonn");
        QTest::keyClick(w.findWindow()->findEdit, Qt::Key_Return);
        QCOMPARE(w.namesList->currentRow(), 1);
        QVERIFY(w.findNextAction->isEnabled());
        QVERIFY(w.findPreviousAction->isEnabled());
        // The main window is activated again so that F3 reaches its actions.
        w.findWindow()->close();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F3);
        QCOMPARE(w.namesList->currentRow(), 0);
        QTest::keyClick(&w, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(w.namesList->currentRow(), 1);
    }

    // A row found shows where it matched: the line in the Find window, and the details box scrolled to
    // it, for Find in the window and for F3 alike.
    void findShowsWhereItMatched_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("withF3");
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("line"); // in the details; -1: the name matched
        QTest::addColumn<QString>("shown");
        QTest::newRow("digits find a formatted number far below")
            << "5550100" << 0 << false << 2 << 40 << "Home Phone: (217) 555-0100";
        QTest::newRow("a country code the entry does not have")
            << "+1 217 555 0100" << 0 << false << 2 << 40 << "Home Phone: (217) 555-0100";
        // The name "Ben" matches before the details do, so no details line is picked and the box
        // is expected at its first block.
        QTest::newRow("in the name, over a line of the details") << "ben" << 0 << false << 2 << -1 << "Ben";
        QTest::newRow("F3, the first of two lines") << "koln" << 1 << true << 3 << 25 << "Office: K\u00F6ln";
        QTest::newRow("Shift+F3") << "bonn" << 2 << true << 0 << 0 << "City: Bonn";
    }
    void findShowsWhereItMatched() {
        QFETCH(QString, text);
        QFETCH(int, selected);
        QFETCH(bool, withF3);
        QFETCH(int, found);
        QFETCH(int, line);
        QFETCH(QString, shown);
        // Builds count lines "Note i", with "at" at index where and, when given, "also" five lines
        // later, joined with CRLF.
        const auto lines = [](int count, const QString& at, int where, const QString& also = {}) {
            QStringList out;
            for (int i = 0; i < count; ++i)
                out << (i == where ? at : i == where + 5 && !also.isEmpty() ? also : QString("Note %1").arg(i));
            return out.join("\r\n");
        };
        QVERIFY(m_f->start({{"Anna", "City: Bonn"},
                            {"Jos\u00E9", "City: K\u00F6ln"},
                            {"Ben", "Note: ben's numbers\r\n" + lines(45, "Home Phone: (217) 555-0100", 39)},
                            {"Carl", lines(35, "Office: K\u00F6ln", 25, "Home: Koln")}}));
        MainWindow& w = *m_f->window;
        TextBox* details = w.detailsBox;
        w.namesList->setCurrentRow(selected);
        if (withF3) {
            w.setLastSearch(text);
            QVERIFY(QTest::qWaitForWindowActive(&w));
            // Shift is pressed when the expected row lies above the selected one, so the search
            // runs backwards to reach it.
            QTest::keyClick(&w, Qt::Key_F3, found < selected ? Qt::ShiftModifier : Qt::NoModifier);
        } else {
            w.showFindWindow();
            QTest::keyClicks(w.findWindow()->findEdit, text);
            QTest::keyClick(w.findWindow()->findEdit, Qt::Key_Return);
        }
        QCOMPARE(w.namesList->currentRow(), found);
        // A search through F3 still leaves a Find window to show the matched line in.
        QVERIFY(w.findWindow());
        QCOMPARE(w.findWindow()->matchLabel->text(), shown);
        // The line is inside the details box's view, which has no scroll bars for a person to use.
        const QRect view = details->viewport()->rect();
        QVERIFY(!details->verticalScrollBar()->isVisible());
        // A name match (line -1) is checked against the first block.
        const QTextBlock block = details->document()->findBlockByNumber(std::max(line, 0));
        QCOMPARE(block.text(), line < 0 ? QString("Note: ben's numbers") : shown);
        const QRect rect = details->cursorRect(QTextCursor(block));
        // The details box must have scrolled the matched line into view, since a user has no
        // scroll bar to reach it.
        QVERIFY2(view.contains(rect),
                 qPrintable(QString("line %1 at y %2, view height %3").arg(line).arg(rect.y()).arg(view.height())));
        // Nothing found says so, and shows no line.
        w.findWindow()->findEdit->setText("paris");
        // A search that finds nothing clears the matched line.
        w.findWindow()->findNext();
        QCOMPARE(w.findWindow()->matchLabel->text(), QString());
    }

    // A very long matched line is cut to fit, ending in an ellipsis, without widening the Find
    // window; the tooltip holds the whole line.
    void findShowsALongLineCutToItsWidth() {
        const QString longLine = "Note: " + QString(300, u'x') + " 555-0100";
        QVERIFY(m_f->start({{"Anna", longLine}}));
        MainWindow& w = *m_f->window;
        w.showFindWindow();
        FindWindow* find = w.findWindow();
        const int width = find->width();
        QTest::keyClicks(find->findEdit, "5550100");
        QTest::keyClick(find->findEdit, Qt::Key_Return);
        QCOMPARE(find->width(), width);
        QVERIFY(find->matchLabel->text().endsWith(u'\u2026'));
        QCOMPARE(find->matchLabel->toolTip(), longLine);
    }

    // Delete, Sort and About have no shortcut.
    void shortcuts() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QCOMPARE(w.newAction->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(w.saveAction->shortcut(), QKeySequence("Ctrl+S"));
        QCOMPARE(w.editAction->shortcut(), QKeySequence("Ctrl+E"));
        QCOMPARE(w.helpAction->shortcut(), QKeySequence("F1"));
        QCOMPARE(w.undoAction->shortcut(), QKeySequence("Ctrl+Z"));
        QVERIFY(w.deleteAction->shortcut().isEmpty());
        QVERIFY(w.sortAction->shortcut().isEmpty());
        QVERIFY(w.aboutAction->shortcut().isEmpty());
        QCOMPARE(w.findAction->shortcut(), QKeySequence("Ctrl+F"));
        QCOMPARE(w.findNextAction->shortcut(), QKeySequence("F3"));
        QCOMPARE(w.findPreviousAction->shortcut(), QKeySequence("Shift+F3"));
        // A key bound twice in one window is ambiguous, and then does nothing at all.
        QList<QKeySequence> keys;
        // Any key sequence bound to two actions fails here, naming the key.
        for (const QAction* action : w.findChildren<QAction*>()) {
            if (action->shortcut().isEmpty())
                continue;
            QVERIFY2(!keys.contains(action->shortcut()), qPrintable(action->shortcut().toString()));
            keys << action->shortcut();
        }
        // No QShortcut objects exist, so the loop over actions covers every key binding.
        QVERIFY(w.findChildren<QShortcut*>().isEmpty());
        QVERIFY(QTest::qWaitForWindowActive(&w));

        w.deleteAction->trigger();
        // Ctrl+S saves straight to the file and clears the dirty flag.
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(directory().isDirty(), false);
        QCOMPARE(m_f->data.entries(), (std::vector<Entry>{{"B", "b details"}, {"C", "c details"}}));

        QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(w.entryWindow());
        QCOMPARE(w.entryWindow()->mode(), EntryWindow::Mode::New);
        w.entryWindow()->close();
        QTRY_VERIFY(!w.entryWindow());
        // The main window is activated again after the entry window closes, so that Ctrl+E reaches
        // it.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(w.entryWindow());
        QCOMPARE(w.entryWindow()->mode(), EntryWindow::Mode::Edit);
    }

    void enterOrDoubleClickOnARowEdits_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("Enter") << false;
        QTest::newRow("double-click") << true;
    }
    void enterOrDoubleClickOnARowEdits() {
        QFETCH(bool, doubleClick);
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(1);
        if (doubleClick) {
            // The first click selects the row under the pointer; the double-click then opens it
            // for editing.
            const QPoint row = w.namesList->visualRect(w.namesList->model()->index(1, 0)).center();
            QTest::mouseClick(w.namesList->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseDClick(w.namesList->viewport(), Qt::LeftButton, {}, row);
        } else
            QTest::keyClick(w.namesList, Qt::Key_Return);
        QVERIFY(w.entryWindow());
        QCOMPARE(w.entryWindow()->mode(), EntryWindow::Mode::Edit);
        QCOMPARE(w.entryWindow()->nameEdit->text(), QString("B"));
    }

    // Typing in an entry window raises a first box asking whether to add it. Save adds it and then
    // asks Save Changes?; Discard drops it; Cancel at either box keeps the main window open. The
    // file gains Al only when both answers save.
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
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        QPointer<EntryWindow> entry = openEntryWindow(w.newAction);
        QTest::keyClicks(entry->nameEdit, "Al");

        MessageBoxAnswerer answerer(answers);
        QCOMPARE(w.close(), closed);
        QCOMPARE(answerer.seen().count, boxes);
        // The first box always asks about the typing in the entry window.
        QCOMPARE(answerer.seen().texts.first(), QString("Add the entry you are typing to the directory?"));
        if (boxes > 1)
            QCOMPARE(answerer.seen().texts[1], QString("Save Changes?"));
        QStringList inFile;
        for (const Entry& e : m_f->data.entries())
            inFile << e.Name;
        QCOMPARE(inFile, saved);
        if (!closed) {
            QVERIFY(w.isVisible());
            // After a cancelled close the main window becomes active again.
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&w));
        }
        // The typing is kept when the close is cancelled before anything was decided.
        if (answers.first() == QMessageBox::Cancel)
            QCOMPARE(entry->nameEdit->text(), QString("Al"));
    }

    // An edit window with nothing changed closes with the main window and asks nothing, so the
    // prepared Cancel is never used.
    void untouchedEntryWindowJustCloses() {
        QVERIFY(m_f->start(ABC));
        MainWindow& w = *m_f->window;
        w.namesList->setCurrentRow(2);
        QPointer<EntryWindow> entry = openEntryWindow(w.editAction);
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        QVERIFY(w.close());
        QCOMPARE(answerer.seen().count, 0);
        QTRY_VERIFY(!entry);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
