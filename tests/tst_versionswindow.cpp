/*
 * Tests the Versions window against a data file saved three times over, so that Middle and Oldest
 * are the earlier versions and Now is the directory the window opens. Each test gets a fresh
 * WindowFixture in init() and drops it in cleanup(), so no test sees another's files. open()
 * writes the three states, starts the main window, opens the Versions window and picks a version.
 * The tests then read the version list, the differences, the changed lines, the status text and
 * the restore buttons, and check that one undo brings the directory back to Now.
 */
#include "storage/versions.h"
#include "ui/controls.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "ui/versionswindow.h"
#include "uitest.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

// Lets Entry travel in QTest data columns, as restoreEntryAppendsItAndUndoTakesItBack_data() and
// QFETCH need.
Q_DECLARE_METATYPE(Entry)

namespace {

// Collects the text of column c from each top-level row, top to bottom, and gives an empty list
// when there are no rows.
QStringList column(const QTreeWidget* list, int c) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

// Entry names in table order, so the order after an undo can be compared at a glance.
QStringList names(const DataTable& table) {
    QStringList out;
    for (const Entry& e : table.entries())
        out << e.Name;
    return out;
}

// The oldest version: Al with two lines, Bea; then Al and Cy; the data file as the window opens it:
// Al with its second line changed, Cy, Di.
const std::vector<Entry> Oldest = {{"Al", "12 Elm St\r\nHome Phone: 555-0101"}, {"Bea", "Bea's\r\ndetails"}};
const std::vector<Entry> Middle = {{"Al", "12 Elm St\r\nHome Phone: 555-0101"}, {"Cy", "cy"}};
const std::vector<Entry> Now = {{"Al", "12 Elm St\r\nHome Phone: 555-0199"}, {"Cy", "cy"}, {"Di", "di"}};

} // namespace

class TestVersionsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;
    // A QPointer turns null if the Versions window is deleted, which open() checks before using
    // it.
    QPointer<VersionsWindow> m_versions;

    DataTable& directory() { return m_f->session.table(); }

    // The main window on Now, with Middle and Oldest as versions 1 and 2, and its Versions window
    // once it has listed them and read version `chosen`.
    // `junk`: something that only looks like a version is there too, older than all.
    bool open(int chosen, bool junk = false) {
        // The order matters: the last write, Now, is what the window loads, and the two before it
        // are the versions it lists.
        m_f->data.writeEntries(Oldest);
        m_f->data.writeEntries(Middle);
        m_f->data.writeEntries(Now);
        if (junk) {
            // A file whose name follows the version pattern but carries an early timestamp, so it
            // lists after the real versions as row 3.
            QFile file(DataFile::versionsFolder(m_f->data.filePath()) + "/2020-01-02T03-04-05.000Z-0001.dat");
            if (!file.open(QIODevice::WriteOnly) || file.write("not a data file") < 0)
                return false;
        }
        if (!m_f->start())
            return false;
        m_f->window->versionsAction->trigger();
        m_versions = m_f->window->versionsWindow();
        // Fails when the window did not open or listed no versions, so later steps never index an
        // empty list.
        if (!m_versions || m_versions->versionsList->topLevelItemCount() == 0)
            return false;
        choose(chosen);
        return true;
    }
    // Version numbers start at 1, as column 0 shows them, so number 1 is row 0.
    void choose(int number) {
        m_versions->versionsList->setCurrentItem(m_versions->versionsList->topLevelItem(number - 1));
    }
    // Selects the first difference whose kind (column 0) and name (column 1) both match, and fails
    // the test if there is none.
    void chooseChange(const QString& kind, const QString& name) {
        const QTreeWidget* list = m_versions->changesList;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(0) == kind && list->topLevelItem(i)->text(1) == name) {
                m_versions->changesList->setCurrentItem(list->topLevelItem(i));
                return;
            }
        }
        QFAIL(qPrintable(kind + " " + name + " is not among the differences"));
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }
    // Each test gets its own temporary folder and session, so earlier saves never show up as extra
    // versions.
    void init() {
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->data.isValid());
    }
    void cleanup() { m_f.reset(); }

    void listedNewestFirstWithTheirCounts() {
        // Something that only looks like a version: listed as damaged, never restored.
        QVERIFY(open(1, true));
        const QTreeWidget* list = m_versions->versionsList;
        QCOMPARE(column(list, 0), (QStringList{"1", "2", "3"}));
        // Middle and Oldest both hold 2 entries; the junk file cannot be read, so it shows
        // "damaged" instead of a count.
        QCOMPARE(column(list, 2), (QStringList{"2", "2", "damaged"}));
        const QStringList when = column(list, 1);
        // The times are compared as text, newest first; the first two may be equal because they
        // were saved moments apart.
        QVERIFY2(when[0] >= when[1] && when[1] > when[2], qPrintable(when.join(", ")));
        QVERIFY(when[2].startsWith("2020-01-0"));

        choose(3);
        QCOMPARE(m_versions->changesList->topLevelItemCount(), 0);
        QVERIFY2(m_versions->statusLabel->text().contains("cannot be restored"),
                 qPrintable(m_versions->statusLabel->text()));
        QVERIFY(!m_versions->restoreEntryButton->isEnabled());
        QVERIFY(!m_versions->restoreWholeButton->isEnabled());
    }

    // From the version to the directory, as vellora-cli diff shows it.
    void differenceOfTheChosenVersion() {
        QVERIFY(open(2));
        const QTreeWidget* changes = m_versions->changesList;
        // Version 2 is Oldest. Bea is only in Oldest, so it is "removed"; Cy and Di are only in
        // Now, so they are "added"; Al's phone line differs, so Al is "changed".
        QCOMPARE(column(changes, 0), (QStringList{"removed", "added", "added", "changed"}));
        QCOMPARE(column(changes, 1), (QStringList{"Bea", "Cy", "Di", "Al"}));
        QVERIFY2(m_versions->statusLabel->text().contains("1 removed, 2 added, 1 changed"),
                 qPrintable(m_versions->statusLabel->text()));
        chooseChange("changed", "Al");
        // Only the differing line shows; the shared "12 Elm St" line is left out, and the \r\n
        // breaks become separate lines.
        QCOMPARE(m_versions->linesBox->toPlainText(), QString("- Home Phone: 555-0101\n+ Home Phone: 555-0199"));
        chooseChange("removed", "Bea");
        QCOMPARE(m_versions->linesBox->toPlainText(), QString("- Bea's\n- details"));
        // Only in the directory: nothing to take back from the version.
        chooseChange("added", "Di");
        QCOMPARE(m_versions->linesBox->toPlainText(), QString("+ di"));
        QVERIFY(!m_versions->restoreEntryButton->isEnabled());
        QVERIFY(m_versions->restoreWholeButton->isEnabled());
    }

    void restoreEntryAppendsItAndUndoTakesItBack_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Entry>("restored");
        QTest::newRow("removed since") << "removed"
                                       << "Bea" << Oldest[1];
        QTest::newRow("changed since: the version's copy") << "changed"
                                                           << "Al" << Oldest[0];
    }
    // Restoring an entry appends the version's copy as row 4 and leaves the data file alone. One
    // undo returns the directory to Now and marks it clean.
    void restoreEntryAppendsItAndUndoTakesItBack() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(Entry, restored);
        QVERIFY(open(2));
        chooseChange(kind, name);
        QVERIFY(m_versions->restoreEntryButton->isEnabled());
        QTest::mouseClick(m_versions->restoreEntryButton, Qt::LeftButton);
        // 3 + 1 = 4 in both rows: a changed Al is not replaced, and the version's copy goes after
        // the current one.
        QCOMPARE(directory().count(), 4);
        QCOMPARE(directory()[3], restored);
        QVERIFY(directory().isDirty());
        QCOMPARE(m_f->window->namesList->count(), 4);
        QCOMPARE(m_f->window->namesList->currentRow(), 3);
        QCOMPARE(m_f->window->undoAction->toolTip(), QString("Undo Restore Entry"));
        // Compared again with the directory as it now is; the file is not written yet.
        QVERIFY2(m_versions->statusLabel->text().contains("is back as row 4"),
                 qPrintable(m_versions->statusLabel->text()));
        if (kind == "removed")
            QVERIFY(!column(m_versions->changesList, 1).contains("Bea"));
        QCOMPARE(m_f->data.entries(), Now);

        m_f->window->undoAction->trigger();
        QCOMPARE(directory().entries(), Now);
        QVERIFY(!directory().isDirty());
        QCOMPARE(m_f->window->namesList->count(), 3);
    }

    // Restoring the whole version asks first. No changes nothing, and Yes puts Oldest's 2 entries
    // in place of Now's 3 without writing the file.
    void restoreWholeVersionAsksFirstAndUndoTakesItBack() {
        QVERIFY(open(2));
        {
            MessageBoxAnswerer no(QMessageBox::No);
            QTest::mouseClick(m_versions->restoreWholeButton, Qt::LeftButton);
            QCOMPARE(no.seen().count, 1);
            QCOMPARE(no.seen().title, QString("Restore Whole Version"));
            QVERIFY2(no.seen().text.contains("with 2 entries, in the place of the whole directory of 3 entries"),
                     qPrintable(no.seen().text));
            QCOMPARE(no.seen().defaultButton, QMessageBox::No);
        }
        QCOMPARE(directory().entries(), Now);
        // Declining leaves the undo history empty, so nothing was recorded.
        QVERIFY(!m_f->session.canUndo());
        {
            MessageBoxAnswerer yes(QMessageBox::Yes);
            QTest::mouseClick(m_versions->restoreWholeButton, Qt::LeftButton);
            QCOMPARE(yes.seen().count, 1);
        }
        QCOMPARE(directory().entries(), Oldest);
        QVERIFY(directory().isDirty());
        QCOMPARE(m_f->window->namesList->count(), 2);
        QCOMPARE(m_f->window->detailsBox->text(), Oldest[0].Display);
        // The directory now equals the chosen version, so no differences remain.
        QCOMPARE(m_versions->changesList->topLevelItemCount(), 0);
        QCOMPARE(m_f->data.entries(), Now);

        // Once it is the directory, there is nothing left to restore from it.
        {
            MessageBoxAnswerer none(QMessageBox::Yes);
            QTest::mouseClick(m_versions->restoreWholeButton, Qt::LeftButton);
            // A count of 0 means no question was shown, since there was nothing to restore.
            QCOMPARE(none.seen().count, 0);
        }
        QVERIFY(m_versions->statusLabel->text().contains("already holds"));

        // One undo takes back the whole replacement, with the names in their earlier order.
        m_f->window->undoAction->trigger();
        QCOMPARE(directory().entries(), Now);
        QCOMPARE(names(directory()), (QStringList{"Al", "Cy", "Di"}));
        QVERIFY(!directory().isDirty());
        QCOMPARE(m_f->window->namesList->count(), 3);
    }
};

// Builds the application and runs each private slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestVersionsWindow)
#include "tst_versionswindow.moc"
