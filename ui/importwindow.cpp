/*
 * Shows the import preview dialog. An ImportReading thread plans the import against a copy of the
 * session's table, reporting progress, and hands back an ImportPreview that the dialog lays out as
 * a tree of groups per file, with a summary and messages. Each reading is tagged with the window's
 * generation count, so anything an abandoned reading still sends is dropped; a change of encoding
 * starts a fresh reading the same way. Import becomes possible only for a plan that adds
 * something, read every file to its end, and has no refusals or has the others box ticked; it then
 * applies every planned contact as one batch of edits through the session.
 */
#include "ui/importwindow.h"

#include "ui/controls.h"
#include "ui/session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringDecoder>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

// One reading of the files, on a thread of its own against its own copy of the directory (the entries
// share their text with the session's), so that a file of millions of cards leaves the window free.
// After stop() it ends within a chunk of the file, reporting nothing more.
class ImportReading : public QThread {
    Q_OBJECT

public:
    // The table is taken by value, so later changes to the session's table do not reach a reading
    // that has already started.
    ImportReading(DataTable table, QStringList files, interchange::ImportOptions options, QObject* parent)
        : QThread(parent), m_table(std::move(table)), m_files(std::move(files)), m_options(std::move(options)) {}

    // Only sets a flag. The progress callback in run returns false once the flag is set, and that
    // return value is what planImport is given to stop on.
    void stop() { m_stop = true; }
    // Set before previewReady() is emitted, and read only once it arrives.
    std::shared_ptr<const ImportPreview> result;

signals:
    // Emitted on the reading thread and received by a lambda on the window, so each update is
    // queued to the window's thread.
    void progressed(int percent);
    void previewReady();

protected:
    void run() override {
        // Starts below any real percentage, so the first report, even one of 0, is passed on.
        int shown = -1;
        const auto progress = [&](qint64 read, qint64 total) {
            // read is capped at total, so the value never exceeds 100, and the division is done in
            // integers: 3 of 8 bytes gives 300 / 8 = 37. A total of 0 or less always reports 0.
            const int percent = total > 0 ? int(std::min(read, total) * 100 / total) : 0;
            // Every chunk is told; the window hears of whole percents only.
            if (percent != shown)
                emit progressed(shown = percent);
            return !m_stop.load();
        };
        auto preview = std::make_shared<ImportPreview>();
        preview->plan = interchange::planImport(m_table, m_files, m_options, progress);
        // A cancelled plan leaves result unset and emits no preview; finished still fires, and the
        // thread deletes itself.
        if (preview->plan.cancelled)
            return;
        // A skipped contact names its equal by its row once the plan is applied: in the directory, or
        // among the contacts added before it.
        DataTable after = m_table;
        // The plan is applied only to this throwaway copy. When applying fails, each skipped row
        // is looked up in the table as it was read instead.
        const bool applied = bool(interchange::applyImport(preview->plan, after));
        for (const interchange::ImportFilePlan& file : preview->plan.files) {
            // One name per skipped contact the plan lists, in the same order, so showPreview can
            // index equalNames[i][k] alongside file.skipped[k].
            std::vector<QString> names;
            for (const interchange::SkippedContact& skipped : file.skipped) {
                const DataTable& in = applied ? after : m_table;
                // A row outside the table gives an empty name instead of an entry.
                names.push_back(skipped.row >= 0 && skipped.row < in.count() ? in[skipped.row].Name : QString());
            }
            preview->equalNames.push_back(std::move(names));
        }
        // Stored before the signal, so the window finds it set when previewReady arrives.
        result = std::move(preview);
        emit previewReady();
    }

private:
    // None of these change after construction; m_stop is the only member written from another
    // thread, hence the atomic.
    const DataTable m_table;
    const QStringList m_files;
    const interchange::ImportOptions m_options;
    std::atomic<bool> m_stop = false;
};

namespace {

// Gives plural(1, "contact", "contacts") as "1 contact" and plural(3, …) as "3 contacts"; zero
// takes the many form.
QString plural(qsizetype n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1StringView(n == 1 ? one : many));
}

QString shownFile(const QString& file) {
    return QDir::toNativeSeparators(file);
}

// The text is repeated as the tooltip, so a long path or reason that is cut at the column's width
// can still be read whole.
QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& text) {
    auto* item = new QTreeWidgetItem(parent, {text});
    item->setToolTip(0, text);
    return item;
}

// How many of a group's `count` items the tree lists.
qsizetype listed(qsizetype count) {
    // With ShownPerGroup at 500, a group of 1200 lists 500 items and a group of 30 lists all 30.
    return std::min(count, ImportWindow::ShownPerGroup);
}

// The item after the `shown` ones of a group's `count` that counts the others, if any.
void addMore(QTreeWidgetItem* group, qsizetype count, qsizetype shown) {
    // For the group of 1200, this adds "… and 700 more"; a group with nothing unlisted gets no
    // extra item.
    if (count > shown)
        addItem(group, QStringLiteral("\u2026 and %1 more").arg(count - shown));
}

// The encoding box's first choice, naming the encodings uchardet found ("SHIFT_JIS"), if any.
QString toldFromTheBytes(const QStringList& detected) {
    // The empty list gives the general wording that the box starts with before any reading.
    if (detected.isEmpty())
        return QStringLiteral("Told from the bytes (UTF-8, UTF-16, Windows-1252 or detected)");
    return QStringLiteral("Told from the bytes: %1").arg(detected.join(QStringLiteral(", ")));
}

} // namespace

// The window holds a reference to the session, which must outlive it; the first reading starts at
// the end of the constructor.
ImportWindow::ImportWindow(Session& session, QStringList files, QWidget* parent)
    : QDialog(parent), m_session(session), m_files(std::move(files)) {
    setObjectName(QStringLiteral("importWindow"));
    setWindowTitle(QStringLiteral("Import"));
    // The preview is made against the directory as it is now: nothing may change it meanwhile.
    setWindowModality(Qt::WindowModal);
    // Closing deletes the window, which clears the main window's QPointer to it, so the next
    // import builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);

    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    summaryLabel->setWordWrap(true);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setAccessibleName(QStringLiteral("Reading"));
    // Shown only while a reading is going on.
    progressBar->hide();
    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until a preview has something to say.
    messageLabel->hide();

    planTree = new QTreeWidget(this);
    planTree->setObjectName(QStringLiteral("planTree"));
    planTree->setHeaderHidden(true);
    planTree->setAccessibleName(QStringLiteral("What the files hold"));
    planTree->header()->setStretchLastSection(true);

    encodingLabel = new QLabel(QStringLiteral("&Encoding of CSV files:"), this);
    encodingBox = new QComboBox(this);
    encodingBox->setObjectName(QStringLiteral("encodingBox"));
    encodingLabel->setBuddy(encodingBox);
    // The first choice carries an empty encoding; readFiles passes that on as the options'
    // encoding.
    encodingBox->addItem(toldFromTheBytes({}), QByteArray());
    // The encodings contact exports come in; those this system's Qt cannot decode are not offered.
    for (const char* name :
         {"UTF-8", "UTF-16", "windows-1252", "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "windows-1250", "windows-1251",
          "KOI8-R", "Shift_JIS", "EUC-JP", "GB18030", "Big5", "EUC-KR", "IBM850", "macintosh"}) {
        // QStringDecoder is not valid for a name this build of Qt has no codec for, so such names
        // are left out of the box.
        if (QStringDecoder(name).isValid())
            encodingBox->addItem(QLatin1StringView(name), QByteArray(name));
    }
    // Each change of choice reads the files again. Renaming item 0 later in showPreview does not
    // change the index, so it starts no reading.
    connect(encodingBox, &QComboBox::currentIndexChanged, this, &ImportWindow::readFiles);
    auto* encodingRow = new QHBoxLayout;
    encodingRow->addWidget(encodingLabel);
    encodingRow->addWidget(encodingBox, 1);
    // Both stay hidden until a preview shows a CSV file or a chosen encoding.
    encodingLabel->hide();
    encodingBox->hide();

    othersCheck = new QCheckBox(QStringLiteral("Import the &others, leaving those refused out"), this);
    othersCheck->setObjectName(QStringLiteral("othersCheck"));
    othersCheck->hide();
    // Ticking the box only re-checks the button; the files are not read again.
    connect(othersCheck, &QCheckBox::toggled, this, &ImportWindow::updateImportButton);

    importButton = new QPushButton(QStringLiteral("&Import"), this);
    importButton->setObjectName(QStringLiteral("importButton"));
    importButton->setDefault(true);
    // Disabled until a preview allows an import.
    importButton->setEnabled(false);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(importButton, &QPushButton::clicked, this, &ImportWindow::onImport);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(othersCheck);
    buttons->addStretch(1);
    buttons->addWidget(importButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    layout->addWidget(progressBar);
    layout->addWidget(messageLabel);
    layout->addWidget(planTree, 1);
    layout->addLayout(encodingRow);
    layout->addLayout(buttons);
    resize(560, 420);

    // The first reading uses the box's first choice.
    readFiles();
}

ImportWindow::~ImportWindow() {
    // Even an abandoned reading is stopped and waited for: no thread outlives the window and the
    // program with it.
    for (ImportReading* reading : findChildren<ImportReading*>(Qt::FindDirectChildrenOnly)) {
        // The stopped thread returns at its next progress report, and only then does wait return.
        // findChildren also finds readings that were abandoned but not yet deleted, since each
        // keeps the window as its parent.
        reading->stop();
        reading->wait();
    }
}

void ImportWindow::readFiles() {
    // Any earlier reading is stopped and its generation retired before the new one starts.
    abandonReading();
    // The preview is dropped before updateImportButton runs, so Import is disabled and loses its
    // count while reading.
    m_preview.reset();
    planTree->clear();
    messageLabel->hide();
    othersCheck->hide();
    updateImportButton();
    progressBar->setValue(0);
    progressBar->show();
    // One file is named; several are counted.
    summaryLabel->setText(m_files.size() == 1 ? QStringLiteral("Reading %1\u2026").arg(shownFile(m_files.front()))
                                              : QStringLiteral("Reading %1 files\u2026").arg(m_files.size()));

    interchange::ImportOptions options;
    options.encoding = encodingBox->currentData().toByteArray();
    // The plan keeps details of at most as many skipped contacts per file as the tree lists, while
    // skippedCount still counts them all.
    options.skippedListed = ShownPerGroup;
    // With the window as parent, the destructor can find the reading and wait for it.
    auto* reading = new ImportReading(m_session.table(), m_files, options, this);
    m_reading = reading;
    // Copied into the lambdas, which compare it with m_generation on arrival; abandonReading may
    // have raised m_generation by then.
    const int generation = m_generation;
    // The thread object deletes itself once run ends, whether it was finished, cancelled or
    // abandoned; m_reading is cleared before that, by previewReady or by abandonReading.
    connect(reading, &QThread::finished, reading, &QObject::deleteLater);
    connect(reading, &ImportReading::progressed, this, [this, generation](int percent) {
        if (generation == m_generation)
            progressBar->setValue(percent);
    });
    // The reading is deleted only once it has finished, after this arrives.
    connect(reading, &ImportReading::previewReady, this, [this, generation, reading] {
        if (generation != m_generation)
            return;
        m_reading = nullptr;
        // The preview is shared, so it stays with the window after the thread object is deleted.
        showPreview(reading->result);
    });
    reading->start();
}

void ImportWindow::abandonReading() {
    // Raising the count first makes every report the old reading has already queued fail the
    // generation check in readFiles' lambdas.
    ++m_generation;
    if (m_reading) {
        // Not waited for here: the thread ends at its next progress report and deletes itself, so
        // the window stays responsive.
        m_reading->stop();
        m_reading = nullptr;
    }
}

void ImportWindow::reject() {
    // Cancel or Escape stops the reading before the dialog closes and is deleted.
    abandonReading();
    QDialog::reject();
}

void ImportWindow::showPreview(std::shared_ptr<const ImportPreview> preview) {
    m_preview = std::move(preview);
    progressBar->hide();
    const interchange::ImportPlan& plan = m_preview->plan;

    planTree->clear();
    // skippedCount counts every skipped contact, not only the ones the plan lists.
    qsizetype skipped = 0;
    bool csv = false;
    QStringList detected; // the encodings uchardet found, each once
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const interchange::ImportFilePlan& file = plan.files[i];
        skipped += file.skippedCount;
        // A file not read as cards is taken as CSV, and one such file is enough to offer the
        // encoding box.
        csv = csv || !file.cards;
        // Reads, for example, "a.csv: 3 to add, 1 already present, 0 refused", with "; read as"
        // and the encoding appended when one was detected.
        QString reading = QStringLiteral("%1: %2 to add, %3 already present, %4 refused")
                              .arg(shownFile(file.file))
                              .arg(file.toAdd.size())
                              .arg(file.skippedCount)
                              .arg(file.refused.size());
        // An encoding uchardet found, as the command line's summary says it.
        if (!file.detectedEncoding.isEmpty()) {
            reading += QStringLiteral("; read as ") + file.detectedEncoding;
            // Each encoding is recorded once, however many files were read with it.
            if (!detected.contains(file.detectedEncoding))
                detected << file.detectedEncoding;
        }
        auto* top = new QTreeWidgetItem(planTree, {reading});
        if (!file.toAdd.empty()) {
            auto* group = addItem(
                top, QStringLiteral("To add: %1").arg(plural(qsizetype(file.toAdd.size()), "contact", "contacts")));
            const qsizetype count = qsizetype(file.toAdd.size());
            for (qsizetype k = 0; k < listed(count); ++k)
                addItem(group, file.toAdd[std::size_t(k)].Name);
            addMore(group, count, listed(count));
        }
        if (file.skippedCount > 0) {
            auto* group = addItem(
                top,
                QStringLiteral("Already present, skipped: %1").arg(plural(file.skippedCount, "contact", "contacts")));
            // Bounded both by the group limit and by how many skipped contacts the plan kept
            // details for; equalNames[i] has exactly one name for each of those.
            const qsizetype shown = std::min(listed(file.skippedCount), qsizetype(file.skipped.size()));
            for (qsizetype k = 0; k < shown; ++k) {
                const interchange::SkippedContact& s = file.skipped[std::size_t(k)];
                // Each line gives the contact's place in the file and the name of the entry it
                // equals, cut to 80 characters.
                addItem(group, QStringLiteral("%1: equals \u201C%2\u201D")
                                   .arg(interchange::importPlace(file.cards, s.number, s.line),
                                        m_preview->equalNames[i][std::size_t(k)].left(80)));
            }
            // The remainder is counted from skippedCount, so contacts that were counted but never
            // listed still appear in "… and N more".
            addMore(group, file.skippedCount, shown);
        }
        if (!file.refused.empty()) {
            auto* group = addItem(
                top, QStringLiteral("Refused: %1").arg(plural(qsizetype(file.refused.size()), "contact", "contacts")));
            const qsizetype count = qsizetype(file.refused.size());
            for (qsizetype k = 0; k < listed(count); ++k) {
                const interchange::RefusedContact& r = file.refused[std::size_t(k)];
                addItem(group,
                        QStringLiteral("%1: %2").arg(interchange::importPlace(file.cards, r.number, r.line), r.reason));
            }
            addMore(group, count, listed(count));
        }
        if (!file.leftOut.empty()) {
            // The header sums the occurrences, while the items list properties: for two properties
            // left out 3 and 2 times, the header says "5 properties" and the items read "3 …" and
            // "2 …".
            int count = 0;
            for (const auto& [property, n] : file.leftOut)
                count += n;
            auto* group = addItem(top, QStringLiteral("Left out, as the directory has no place for them: %1")
                                           .arg(plural(count, "property", "properties")));
            qsizetype shown = 0;
            // At most ShownPerGroup of leftOut's keys are listed, in leftOut's own order, each
            // preceded by its count.
            for (auto it = file.leftOut.begin(); it != file.leftOut.end() && shown < ShownPerGroup; ++it, ++shown)
                addItem(group, QStringLiteral("%1 %2").arg(it->second).arg(it->first));
            // The remainder counts properties, not occurrences.
            addMore(group, qsizetype(file.leftOut.size()), shown);
        }
        if (file.linesBeforeHeader > 0)
            addItem(top, QStringLiteral("%1 before the header on line %2 passed over")
                             .arg(plural(file.linesBeforeHeader, "line", "lines"))
                             .arg(file.linesBeforeHeader + 1));
        top->setExpanded(true);
        // Groups of more than 50 items start collapsed, so a large file does not fill the view;
        // smaller groups start open.
        for (int c = 0; c < top->childCount(); ++c)
            top->child(c)->setExpanded(top->child(c)->childCount() <= 50);
    }

    // The add and refused totals come from the plan, while skipped is the sum computed above.
    const qsizetype adding = plan.addCount();
    const qsizetype refused = plan.refusedCount();
    summaryLabel->setText(QStringLiteral("%1 to add, %2 already present (skipped), %3 refused.")
                              .arg(plural(adding, "contact", "contacts"))
                              .arg(skipped)
                              .arg(refused));

    QStringList messages;
    for (const interchange::ImportMessage& m : plan.messages) {
        switch (m.kind) {
        case interchange::ImportMessage::Kind::FileError:
            // For example, "Cannot" followed by the action and the file, with the error text on
            // the next line.
            messages << QStringLiteral("Cannot %1 %2:\n%3").arg(m.action, shownFile(m.file), m.text);
            break;
        case interchange::ImportMessage::Kind::EncodingInDoubt:
            messages << QStringLiteral("%1: some bytes are not text in the encoding read, so some letters may be "
                                       "wrong. Choose the file's encoding below and look at the names again.")
                            .arg(shownFile(m.file));
            break;
        case interchange::ImportMessage::Kind::EncodingIgnored:
        case interchange::ImportMessage::Kind::Said:
            // Said: the refusals, listed in the tree; the encoding is offered for CSV files only.
            break;
        }
    }
    // A file read short blocks the import outright; updateImportButton checks fileTrouble as well.
    if (plan.fileTrouble)
        messages << QStringLiteral("Nothing is imported while a file cannot be read to its end: what else it holds "
                                   "is not known. Check the file, or import the others without it.");
    if (plan.full)
        messages << QStringLiteral("The directory can hold %1 entries: the contacts beyond that are not read. "
                                   "Remove entries first, or import fewer contacts.")
                        .arg(DataTable::MaxEntries);
    messageLabel->setText(messages.join(QStringLiteral("\n\n")));
    // The messages label takes space only when there is something to say.
    messageLabel->setVisible(!messages.isEmpty());

    // What the bytes told, where the choice shows; the encoding stays on offer once chosen, so that
    // another can be tried.
    if (encodingBox->currentIndex() == 0)
        encodingBox->setItemText(0, toldFromTheBytes(detected));
    // The box stays shown after an encoding is chosen, even with no CSV file, so the user can go
    // back to the first choice.
    const bool offerEncoding = csv || encodingBox->currentIndex() > 0;
    encodingLabel->setVisible(offerEncoding);
    encodingBox->setVisible(offerEncoding);
    // The others box is of no use while a file fails, since nothing can be imported then.
    othersCheck->setVisible(refused > 0 && !plan.fileTrouble);
    updateImportButton();
    // Emitted after every widget shows the new plan.
    emit planned();
}

void ImportWindow::updateImportButton() {
    // With no preview, which is the case while reading, Import is disabled and has no count in its
    // label.
    const interchange::ImportPlan* plan = m_preview ? &m_preview->plan : nullptr;
    // For a plan with 3 contacts to add and 1 refused, the button stays disabled until the others
    // box is ticked, and then reads "Import 3 contacts".
    const bool ready =
        plan && plan->addCount() > 0 && !plan->fileTrouble && (plan->refusedCount() == 0 || othersCheck->isChecked());
    importButton->setEnabled(ready);
    const qsizetype adding = plan ? plan->addCount() : 0;
    importButton->setText(plan && adding > 0 ? QStringLiteral("&Import %1").arg(plural(adding, "contact", "contacts"))
                                             : QStringLiteral("&Import"));
}

void ImportWindow::onImport() {
    // Checked again because a public slot can be called while the button is disabled or before a
    // preview exists.
    if (!importButton->isEnabled() || !m_preview)
        return;
    const interchange::ImportPlan& plan = m_preview->plan;
    const DataTable& table = m_session.table();
    std::vector<TableEdit> edits;
    // One added edit per contact, in file order and then in contact order within each file.
    edits.reserve(std::size_t(plan.addCount()));
    for (const interchange::ImportFilePlan& file : plan.files)
        for (const Entry& entry : file.toAdd)
            edits.push_back(TableEdit::added(entry));
    // A new directory's one blank entry gives way to the first contact, as applyImport() does.
    const bool blankStart = plan.blankStart && table.count() == 1 && table[0] == Entry{};
    if (blankStart)
        edits.front() = TableEdit::replaced(0, table[0], edits.front().entry);
    // The row to show after the import: 0 when the blank entry was replaced, otherwise the first
    // new row. A table of 7 entries shows row 7.
    const qint32 first = blankStart ? 0 : table.count();
    // All contacts go in as one step named Import, which a single undo takes back.
    const Result<qint32> applied = m_session.apply(QStringLiteral("Import"), std::move(edits), first);
    if (!applied) {
        QMessageBox::warning(this, QStringLiteral("Import"),
                             applied.error() + QStringLiteral("\n\nNothing was imported; the directory is as it was."));
        return;
    }
    // Accepting closes the dialog, and closing deletes it.
    accept();
}

#include "importwindow.moc"
