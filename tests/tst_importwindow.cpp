#include "ui/importwindow.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "uitest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>

#include <functional>

using Entries = std::vector<Entry>;
Q_DECLARE_METATYPE(Entries)

namespace {

const std::vector<Entry> ABC = {{"A", "a details"}, {"B", "b details"}, {"C", "c details"}};

QByteArray card(const QByteArray& lines) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
}

// Ann, Ann again (a duplicate of the first), a card with a line that is no property (refused), and
// Bob with a photo, which the directory has no place for.
const QByteArray Mixed = card("FN:Ann\r\nTEL;TYPE=CELL:555-0100\r\n") + card("FN:Ann\r\nTEL;TYPE=CELL:555-0100\r\n") +
                         card("FN:Broken\r\nthis line has no colon\r\n") +
                         card("FN:Bob\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\nEMAIL:bob@example.org\r\n");
const QByteArray Clean = card("FN:Ann\r\nTEL;TYPE=CELL:555-0100\r\n") + card("FN:Bob\r\nEMAIL:bob@example.org\r\n");

QStringList names(const DataTable& table) {
    QStringList out;
    for (const Entry& e : table.entries())
        out << e.Name;
    return out;
}

// The tree as lines, children indented, so that a failure shows the whole preview.
QStringList treeLines(const QTreeWidget* tree) {
    QStringList out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        out << QString(depth * 2, u' ') + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return out;
}

} // namespace

class TestImportWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_f->data.path() + u'/' + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // The preview of these files, once their reading is done.
    ImportWindow* preview(const QStringList& files) {
        m_f->window->importFiles(files);
        ImportWindow* w = m_f->window->importWindow();
        if (w && !QTest::qWaitFor([w] { return !w->isReading(); }, 20000))
            return nullptr;
        return w;
    }
    // A file of the same bytes over and over after a head: large enough that reading it takes a while.
    QString writeRepeated(const QString& name, const QByteArray& head, const QByteArray& unit, int repeats) {
        const QString path = m_f->data.path() + u'/' + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
            qFatal("cannot write %s", qPrintable(path));
        const int perChunk = std::max(1, int((1 << 20) / unit.size()));
        const QByteArray chunk = unit.repeated(perChunk);
        for (int done = 0; done < repeats; done += perChunk) {
            const QByteArray bytes = repeats - done >= perChunk ? chunk : unit.repeated(repeats - done);
            if (f.write(bytes) != bytes.size())
                qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    // Every reading the window started has ended and what it reported has arrived: a reading is
    // deleted only after its last report.
    static bool settled(ImportWindow* w) { return !w->isReading() && w->findChildren<QThread*>().isEmpty(); }
    // Counts the previews the window's one reading going on delivers: none once it was told to stop.
    static std::unique_ptr<QSignalSpy> watchReading(ImportWindow* w) {
        const QList<QThread*> readings = w->findChildren<QThread*>();
        if (readings.size() != 1)
            return nullptr;
        return std::make_unique<QSignalSpy>(readings.front(), SIGNAL(previewReady()));
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->data.isValid());
    }
    void cleanup() { m_f.reset(); }

    // What the file holds, each kind named with its place, and the refused contact holding the import
    // back until the user agrees to leave it out.
    void previewNamesWhatEachContactBecomes() {
        QVERIFY(m_f->start(ABC));
        const QString file = writeFile("mixed.vcf", Mixed);
        ImportWindow* w = preview({file});
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QVERIFY(w->progressBar->isHidden());
        QCOMPARE(w->summaryLabel->text(), QString("2 contacts to add, 1 already present (skipped), 1 refused."));
        const QStringList lines = treeLines(w->planTree);
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[0], QDir::toNativeSeparators(file) + ": 2 to add, 1 already present, 1 refused");
        QCOMPARE(lines.mid(1, 3), (QStringList{"  To add: 2 contacts", "    Ann", "    Bob"}));
        QCOMPARE(lines.mid(4, 2),
                 (QStringList{"  Already present, skipped: 1 contact", "    card 2 (line 6): equals \u201CAnn\u201D"}));
        QCOMPARE(lines[6], QString("  Refused: 1 contact"));
        QCOMPARE(lines[7], QString("    card 3 (line 14): a line without a colon: \"this line has no colon\""));
        QCOMPARE(lines.mid(8),
                 (QStringList{"  Left out, as the directory has no place for them: 1 property", "    1 PHOTO"}));
        // Not a CSV file: no encoding to choose.
        QVERIFY(w->encodingBox->isHidden());

        QVERIFY(w->othersCheck->isVisible());
        QVERIFY(!w->importButton->isEnabled());
        w->othersCheck->setChecked(true);
        QVERIFY(w->importButton->isEnabled());
        QCOMPARE(w->importButton->text(), QString("&Import 2 contacts"));
        w->importButton->click();
        QTRY_VERIFY(!m_f->window->importWindow());
        QCOMPARE(names(m_f->session.table()), (QStringList{"A", "B", "C", "Ann", "Bob"}));
    }

    // The contacts come in as one step that Undo takes back whole, unsaved, the first of them
    // selected; a new directory's blank entry gives way to them.
    void importIsOneUndoableStep_data() {
        QTest::addColumn<Entries>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("selected");
        QTest::newRow("after the entries") << ABC << QStringList{"A", "B", "C", "Ann", "Bob"} << 3;
        QTest::newRow("new directory") << Entries{} << QStringList{"Ann", "Bob"} << 0;
    }
    void importIsOneUndoableStep() {
        QFETCH(Entries, before);
        QFETCH(QStringList, after);
        QFETCH(int, selected);
        QVERIFY(m_f->start(before));
        const DataTable original = m_f->session.table();
        const QByteArray onDisk = m_f->data.bytes();
        ImportWindow* w = preview({writeFile("clean.vcf", Clean)});
        QVERIFY(w);
        QVERIFY(w->othersCheck->isHidden());
        QVERIFY(w->importButton->isEnabled());
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_VERIFY(!m_f->window->importWindow());

        QCOMPARE(names(m_f->session.table()), after);
        QCOMPARE(m_f->window->namesList->count(), after.size());
        QCOMPARE(m_f->window->namesList->currentRow(), selected);
        QCOMPARE(m_f->window->detailsBox->text(), m_f->session.table()[selected].Display);
        QVERIFY(m_f->session.table().isDirty());
        QCOMPARE(m_f->data.bytes(), onDisk);
        QVERIFY(m_f->window->undoAction->isEnabled());
        QCOMPARE(m_f->session.undoDescription(), QString("Import"));

        m_f->window->undoAction->trigger();
        QCOMPARE(m_f->session.table().entries(), original.entries());
        QVERIFY(!m_f->window->undoAction->isEnabled());
    }

    // Cancel adds nothing, whatever the preview showed.
    void cancelAddsNothing() {
        QVERIFY(m_f->start(ABC));
        ImportWindow* w = preview({writeFile("clean.vcf", Clean)});
        QVERIFY(w);
        w->cancelButton->click();
        QTRY_VERIFY(!m_f->window->importWindow());
        QCOMPARE(names(m_f->session.table()), (QStringList{"A", "B", "C"}));
        QVERIFY(!m_f->session.table().isDirty());
    }

    // A file that cannot be read adds nothing, and says which and why.
    void unreadableFileAddsNothing() {
        QVERIFY(m_f->start(ABC));
        const QString missing = m_f->data.path() + "/gone.vcf";
        ImportWindow* w = preview({writeFile("clean.vcf", Clean), missing});
        QVERIFY(w);
        QVERIFY(w->messageLabel->isVisible());
        QVERIFY2(w->messageLabel->text().contains("Cannot open " + QDir::toNativeSeparators(missing)),
                 qPrintable(w->messageLabel->text()));
        QVERIFY(!w->importButton->isEnabled());
    }

    // A CSV file whose bytes are no text in the encodings told from the bytes: the user names its
    // encoding, and the file is read again in it.
    void encodingInDoubtIsChosen() {
        QVERIFY(m_f->start(ABC));
        const QByteArray name = "\x8E\x52\x81\x40\x93\x63";
        ImportWindow* w = preview({writeFile("japanese.csv", "Name,E-mail\r\n" + name + ",yamada@example.jp\r\n")});
        QVERIFY(w);
        QVERIFY(w->encodingBox->isVisible());
        QVERIFY2(w->messageLabel->text().contains("Choose the file's encoding"), qPrintable(w->messageLabel->text()));
        const int shiftJis = w->encodingBox->findData(QByteArray("Shift_JIS"));
        if (shiftJis < 0)
            QSKIP("this system's Qt has no Shift_JIS");
        QSignalSpy planned(w, &ImportWindow::planned);
        w->encodingBox->setCurrentIndex(shiftJis);
        QVERIFY(planned.wait(20000));
        QVERIFY(w->messageLabel->isHidden());
        QCOMPARE(w->preview()->plan.addCount(), 1);
        QCOMPARE(w->preview()->plan.files[0].toAdd[0].Name, QStringDecoder("Shift_JIS").decode(name));
        QVERIFY(w->importButton->isEnabled());
    }

    // A CSV file in an encoding uchardet finds is read in it, and the preview says so where it names
    // the file and where the encoding is chosen; every encoding stays on offer, and one chosen wins.
    void detectedEncodingIsShown_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("detected"); // as uchardet names it; "" for none
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QByteArray>("chosen"); // then chosen from the box, and read again
        const auto fixture = [](const char* name) {
            QFile f(QFINDTESTDATA(QStringLiteral("fixtures/") + QLatin1StringView(name)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTest::newRow("Thunderbird's export in Shift_JIS")
            << fixture("thunderbird-shift-jis.csv") << "SHIFT_JIS"
            << QStringList{"山田 太郎", "鈴木 花子", "佐藤 健一", "高橋 美咲"} << QByteArray("Shift_JIS");
        QTest::newRow("Outlook's export in Windows-1251")
            << fixture("outlook-windows-1251.csv") << "WINDOWS-1251"
            << QStringList{"Иван Сергеевич Петров", "Мария Смирнова", "Алёна Фёдорова"} << QByteArray("KOI8-R");
        QTest::newRow("plain Western text in Windows-1252")
            << fixture("outlook-semicolons.txt") << "" << QStringList{"José Müller"} << QByteArray();
    }
    void detectedEncodingIsShown() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, detected);
        QFETCH(QStringList, added);
        QFETCH(QByteArray, chosen);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(m_f->start(ABC));
        const QString file = writeFile("in.csv", bytes);
        ImportWindow* w = preview({file});
        QVERIFY(w);
        QVERIFY2(w->messageLabel->isHidden(), qPrintable(w->messageLabel->text()));
        QStringList names;
        for (const Entry& e : w->preview()->plan.files[0].toAdd)
            names << e.Name;
        QCOMPARE(names, added);
        const QString counts = QDir::toNativeSeparators(file) +
                               QStringLiteral(": %1 to add, 0 already present, 0 refused").arg(added.size());
        QCOMPARE(w->planTree->topLevelItem(0)->text(0), detected.isEmpty() ? counts : counts + "; read as " + detected);
        QVERIFY(w->encodingBox->isVisible());
        QCOMPARE(w->encodingBox->currentIndex(), 0);
        QCOMPARE(w->encodingBox->itemText(0),
                 detected.isEmpty() ? QString("Told from the bytes (UTF-8, UTF-16, Windows-1252 or detected)")
                                    : "Told from the bytes: " + detected);
        if (chosen.isEmpty())
            return;
        // The choice offered as before: the encodings this system's Qt decodes.
        const int index = w->encodingBox->findData(chosen);
        if (index < 0)
            QSKIP("this system's Qt cannot decode the encoding to choose");
        QSignalSpy planned(w, &ImportWindow::planned);
        w->encodingBox->setCurrentIndex(index);
        QVERIFY(planned.wait(20000));
        QCOMPARE(w->planTree->topLevelItem(0)->text(0).contains("read as"), false);
        QStringList again;
        for (const Entry& e : w->preview()->plan.files[0].toAdd)
            again << e.Name;
        QCOMPARE(again.size(), added.size());
        QCOMPARE(again == added, chosen == "Shift_JIS");
    }

    // One card repeated through tens of megabytes, as a phone's export gone wrong: the reading goes on
    // while the window's own thread runs (the bar moves as the test's event loop turns), Import waits
    // for its end, and Cancel stops it and closes, adding nothing.
    void largeFileIsReadWithProgressAndCancel() {
        QVERIFY(m_f->start(ABC));
        const QString file = writeRepeated("repeated.vcf", {}, card("FN:Ann\r\nTEL;TYPE=CELL:555-0100\r\n"), 600'000);
        m_f->window->importFiles({file});
        ImportWindow* w = m_f->window->importWindow();
        QVERIFY(w);
        QVERIFY(w->isReading());
        QCOMPARE(w->summaryLabel->text(), "Reading " + QDir::toNativeSeparators(file) + "\u2026");
        QVERIFY(w->progressBar->isVisible());
        QCOMPARE(w->planTree->topLevelItemCount(), 0);
        QVERIFY(!w->importButton->isEnabled());
        QCOMPARE(w->importButton->text(), QString("&Import"));

        QTRY_VERIFY(w->progressBar->value() > 0);
        const int first = w->progressBar->value();
        QTRY_VERIFY(w->progressBar->value() > first);
        QVERIFY2(w->isReading(), "the file was read before the test could cancel: make it larger");
        QVERIFY(w->progressBar->value() < 100);
        const auto delivered = watchReading(w);
        QVERIFY(delivered && delivered->isValid());
        w->cancelButton->click();
        QVERIFY(!w->isReading());
        QTRY_VERIFY(!m_f->window->importWindow());
        // The window waited for its reading as it went: stopped, not read on to its end.
        QCOMPARE(delivered->count(), 0);
        QCOMPARE(names(m_f->session.table()), (QStringList{"A", "B", "C"}));
        QVERIFY(!m_f->session.table().isDirty());
        QVERIFY(m_f->window->importAction->isEnabled());
    }

    // A reading abandoned for another (the encoding changed) is never shown, neither when its result
    // was already on its way nor when it is stopped halfway: the window shows the last reading, once.
    void abandonedReadingNeverLands_data() {
        QTest::addColumn<int>("repeats");
        QTest::addColumn<QByteArray>("tried"); // an encoding chosen first, whose reading is abandoned
        QTest::newRow("read, its preview on its way") << 1 << QByteArray();
        QTest::newRow("halfway through a large file") << 1'000'000 << QByteArray("ISO-8859-1");
    }
    void abandonedReadingNeverLands() {
        QFETCH(int, repeats);
        QFETCH(QByteArray, tried);
        QVERIFY(m_f->start(ABC));
        const QByteArray name = "\x8E\x52\x81\x40\x93\x63";
        const QString file = writeRepeated("japanese.csv", "Name,E-mail\r\n", name + ",yamada@example.jp\r\n", repeats);
        ImportWindow* w = nullptr;
        if (tried.isEmpty()) {
            // The first reading ends while the window's thread is held: its preview waits in the queue.
            m_f->window->importFiles({file});
            w = m_f->window->importWindow();
            QVERIFY(w);
            const QList<QThread*> readings = w->findChildren<QThread*>();
            QCOMPARE(readings.size(), 1);
            QVERIFY(readings.front()->wait(20000));
        } else {
            w = preview({file});
        }
        QVERIFY(w);
        const int shiftJis = w->encodingBox->findData(QByteArray("Shift_JIS"));
        if (shiftJis < 0)
            QSKIP("this system's Qt has no Shift_JIS");
        QSignalSpy planned(w, &ImportWindow::planned);
        std::unique_ptr<QSignalSpy> delivered;
        if (!tried.isEmpty()) {
            QTRY_VERIFY(settled(w));
            w->encodingBox->setCurrentIndex(w->encodingBox->findData(tried));
            delivered = watchReading(w);
            QVERIFY(delivered && delivered->isValid());
            QTRY_VERIFY(w->progressBar->value() > 0);
            QVERIFY2(w->isReading(), "the file was read before the test could change the encoding: make it larger");
        }
        QVERIFY(w->isReading());
        w->encodingBox->setCurrentIndex(shiftJis);
        QTRY_VERIFY_WITH_TIMEOUT(settled(w), 20000);
        // Stopped where it stood rather than read on in vain.
        if (delivered)
            QCOMPARE(delivered->count(), 0);

        QCOMPARE(planned.count(), 1);
        QVERIFY(w->progressBar->isHidden());
        const interchange::ImportPlan& plan = w->preview()->plan;
        QCOMPARE(plan.addCount(), 1);
        QCOMPARE(plan.files[0].toAdd[0].Name, QStringDecoder("Shift_JIS").decode(name));
        QCOMPARE(plan.files[0].skippedCount, repeats - 1);
        QCOMPARE(w->summaryLabel->text(),
                 QString("1 contact to add, %1 already present (skipped), 0 refused.").arg(repeats - 1));
    }

    // Each group lists its first few hundred contacts and one item counting the rest, so that a file of
    // millions of cards costs no item for each; the summary counts them all and Import adds every one.
    void longGroupsAreCutShortAndImportAddsAll_data() {
        QTest::addColumn<int>("beyond");
        QTest::newRow("at the limit") << 0;
        QTest::newRow("beyond it") << 7;
    }
    void longGroupsAreCutShortAndImportAddsAll() {
        QFETCH(int, beyond);
        QVERIFY(m_f->start(ABC));
        const int count = int(ImportWindow::ShownPerGroup) + beyond;
        QByteArray bytes;
        QStringList added;
        for (int i = 0; i < count; ++i) {
            bytes += card("FN:Person " + QByteArray::number(i) + "\r\n");
            added << QStringLiteral("Person %1").arg(i);
        }
        for (int i = 0; i < count; ++i)
            bytes += card("FN:Person 0\r\n");
        for (int i = 0; i < count; ++i)
            bytes += card("FN:Broken\r\nno colon\r\n");
        const QString file = writeFile("many.vcf", bytes);
        ImportWindow* w = preview({file});
        QVERIFY(w);
        QCOMPARE(w->summaryLabel->text(),
                 QString("%1 contacts to add, %1 already present (skipped), %1 refused.").arg(count));
        QCOMPARE(w->planTree->topLevelItemCount(), 1);
        const QTreeWidgetItem* top = w->planTree->topLevelItem(0);
        QCOMPARE(
            top->text(0),
            QString("%1: %2 to add, %2 already present, %2 refused").arg(QDir::toNativeSeparators(file)).arg(count));
        QCOMPARE(top->childCount(), 3);
        // Cards of 4 lines to add, then as many skipped, then cards of 5 lines refused at their fourth.
        const int last = int(ImportWindow::ShownPerGroup) - 1;
        const QStringList groups = {QString("To add: %1 contacts").arg(count),
                                    QString("Already present, skipped: %1 contacts").arg(count),
                                    QString("Refused: %1 contacts").arg(count)};
        const QStringList lastListed = {
            QString("Person %1").arg(last),
            QString("card %1 (line %2): equals \u201CPerson 0\u201D").arg(count + last + 1).arg(4 * (count + last) + 1),
            QString("card %1 (line %2): a line without a colon: \"no colon\"")
                .arg(2 * count + last + 1)
                .arg(8 * count + 5 * last + 4)};
        for (int g = 0; g < 3; ++g) {
            const QTreeWidgetItem* group = top->child(g);
            QCOMPARE(group->text(0), groups[g]);
            QCOMPARE(group->childCount(), int(ImportWindow::ShownPerGroup) + (beyond > 0 ? 1 : 0));
            QCOMPARE(group->child(last)->text(0), lastListed[g]);
            if (beyond > 0)
                QCOMPARE(group->child(last + 1)->text(0), QString("\u2026 and %1 more").arg(beyond));
        }

        w->othersCheck->setChecked(true);
        QCOMPARE(w->importButton->text(), QString("&Import %1 contacts").arg(count));
        w->importButton->click();
        QTRY_VERIFY(!m_f->window->importWindow());
        QCOMPARE(names(m_f->session.table()), QStringList({"A", "B", "C"}) + added);
    }

    // vCard and CSV files dropped on the main window open the same preview; other files are not taken.
    void droppedFilesArePreviewed_data() {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("previewed");
        QTest::newRow("vcard and csv") << QStringList{"a.vcf", "notes.txt", "b.CSV"} << QStringList{"a.vcf", "b.CSV"};
        QTest::newRow("nothing importable") << QStringList{"notes.txt", "photo.jpg"} << QStringList{};
    }
    void droppedFilesArePreviewed() {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, previewed);
        QVERIFY(m_f->start(ABC));
        QVERIFY(m_f->window->acceptDrops());
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& name : dropped)
            urls << QUrl::fromLocalFile(writeFile(name, Clean));
        data.setUrls(urls);
        const QPoint at = m_f->window->rect().center();

        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_f->window.get(), &enter);
        QCOMPARE(enter.isAccepted(), !previewed.isEmpty());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_f->window.get(), &drop);
        ImportWindow* w = m_f->window->importWindow();
        QCOMPARE(w != nullptr, !previewed.isEmpty());
        if (!w)
            return;
        QTRY_VERIFY(!w->isReading());
        QStringList files;
        for (const auto& file : w->preview()->plan.files)
            files << QFileInfo(file.file).fileName();
        QCOMPARE(files, previewed);
    }
};

QTEST_MAIN(TestImportWindow)
#include "tst_importwindow.moc"
