#include "interchange/importplan.h"
#include "ui/exportwindow.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "uitest.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>

namespace {

// A name and details that only an exact round trip gives back: a label of its own, a line no field
// takes, a birthday, characters beyond Windows-1252.
const std::vector<Entry> Directory = {
    {"Ann", "Home Phone: 555-0100"},
    {"Łukasz Żółć", "Address: ul. Długa 5\nCity: Gdańsk\nDate of Birth: 03/04/1980\nHobby: sailing\n\nmet at the "
                    "harbour; \"call\" after 6"},
    {"Zed", "E-mail: zed@example.org"},
};

// Answers the save-file question with this path.
QString g_chosen;
QString chosen(QWidget*, const QString&, const QString&) {
    return g_chosen;
}

} // namespace

class TestExportWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;

    ExportWindow* open(int selectedRow) {
        if (!m_f->start(Directory))
            return nullptr;
        m_f->window->namesList->setCurrentRow(selectedRow);
        m_f->window->exportAction->trigger();
        ExportWindow* w = m_f->window->exportWindow();
        if (w)
            w->chooseFile = chosen;
        return w;
    }
    // The file read back by the import, into a new directory.
    std::vector<Entry> readBack(const QString& path) {
        const DataTable empty(std::vector<Entry>{Entry{}});
        const interchange::ImportPlan plan = interchange::planImport(empty, {path}, {});
        std::vector<Entry> out;
        for (const auto& file : plan.files)
            out.insert(out.end(), file.toAdd.begin(), file.toAdd.end());
        return out;
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->data.isValid());
    }
    void cleanup() { m_f.reset(); }

    // The file, imported into an empty directory, gives back the entry (or every entry) whole, in
    // each format.
    void exportReadsBackExactly_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("selectedOnly");
        QTest::addColumn<QString>("file");
        for (const auto& [index, name, ext] :
             {std::tuple{0, "vCard 3.0", "vcf"}, std::tuple{1, "vCard 4.0", "vcf"}, std::tuple{2, "CSV", "csv"}}) {
            QTest::addRow("%s, selected entry", name) << index << true << QString("out.%1").arg(ext);
            QTest::addRow("%s, whole directory", name) << index << false << QString("out.%1").arg(ext);
        }
    }
    void exportReadsBackExactly() {
        QFETCH(int, format);
        QFETCH(bool, selectedOnly);
        QFETCH(QString, file);
        ExportWindow* w = open(1);
        QVERIFY(w);
        QVERIFY(w->selectedButton->text().contains(QString("\u201C%1\u201D").arg(Directory[1].Name)));
        w->formatBox->setCurrentIndex(format);
        (selectedOnly ? w->selectedButton : w->wholeButton)->setChecked(true);
        g_chosen = m_f->data.path() + u'/' + file;
        w->exportButton->click();
        QTRY_VERIFY(!m_f->window->exportWindow());
        const std::vector<Entry> expected = selectedOnly ? std::vector<Entry>{Directory[1]} : Directory;
        QCOMPARE(readBack(g_chosen), expected);
        // Exporting changes nothing in the directory.
        QVERIFY(!m_f->session.table().isDirty());
    }

    // A file that cannot be written is named with the reason; the window stays for another try, and
    // the old file at that place stays whole.
    void failedWriteIsNamed() {
        ExportWindow* w = open(0);
        QVERIFY(w);
        // A folder where the temporary file must go: the write fails even as root.
        QVERIFY(QDir(m_f->data.path()).mkpath("blocked/out.vcf"));
        g_chosen = m_f->data.path() + "/blocked/out.vcf";
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        w->exportButton->click();
        QCOMPARE(answerer.seen().count, 1);
        QVERIFY2(answerer.seen().text.startsWith("Cannot write " + QDir::toNativeSeparators(g_chosen) + ":\n"),
                 qPrintable(answerer.seen().text));
        QVERIFY(m_f->window->exportWindow());
    }

    // A named pipe or a device is written into, not replaced.
    void deviceIsWrittenInto() {
        ExportWindow* w = open(0);
        QVERIFY(w);
        g_chosen = "/dev/null";
        w->exportButton->click();
        QTRY_VERIFY(!m_f->window->exportWindow());
        QVERIFY(QFileInfo("/dev/null").exists() && !QFileInfo("/dev/null").isFile());
    }
};

QTEST_MAIN(TestExportWindow)
#include "tst_exportwindow.moc"
