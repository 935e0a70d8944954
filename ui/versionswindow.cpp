/*
 * Lists the saved versions of the data file and shows how the chosen one differs from the
 * directory the session holds. Choosing a row in the versions list reads that version's file once
 * into m_version and diffs it against the session's table into m_diff. The changes list and the
 * lines box are views of that m_diff. Session signals only mark the difference out of date; it is
 * rebuilt when the window is next activated. Both restores go through Session::apply as undoable
 * edits and then diff the same version again against the changed directory.
 */
#include "ui/versionswindow.h"

#include "storage/datafile.h"
#include "storage/versions.h"
#include "ui/controls.h"
#include "ui/session.h"

#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// The kind and index stored on each changes-list row say which of m_diff's three vectors, and
// which element of it, the row shows.
enum ChangeKind { Removed, Added, Changed };
constexpr int KindRole = Qt::UserRole;
constexpr int IndexRole = Qt::UserRole + 1;
// Used on the versions list only, so it does not meet IndexRole, which is used on the changes list
// only.
constexpr int NumberRole = Qt::UserRole + 1;
constexpr int DamagedRole = Qt::UserRole + 2;

QString when(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Line breaks become spaces so the name fits one row; a later entry of the same name gets its
// count, e.g. ("Ann", 2) gives "Ann (#2 of that name)".
QString shownName(const QString& name, int occurrence) {
    const QString shown = QString(name).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return occurrence == 1 ? shown : QStringLiteral("%1 (#%2 of that name)").arg(shown).arg(occurrence);
}

// Each CRLF-separated line of the details gets the mark and a space, e.g. ('-', "a\r\nb") gives "-
// a\n- b"; empty details still give one line, "- ".
QString markedLines(QChar mark, const QString& details) {
    QStringList lines;
    for (const QString& line : details.split(QStringLiteral("\r\n")))
        lines << QStringLiteral("%1 %2").arg(mark, line);
    return lines.join(u'\n');
}

} // namespace

VersionsWindow::VersionsWindow(Session& session, QWidget* parent) : QWidget(parent, Qt::Window), m_session(session) {
    setObjectName(QStringLiteral("versionsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Versions"));
    setWindowIcon(programIcon());
    setFont(defaultFont());

    auto* versionsLabel = new QLabel(QStringLiteral("&Versions kept by saves:"), this);
    versionsList = new QTreeWidget(this);
    versionsList->setObjectName(QStringLiteral("versionsList"));
    versionsList->setAccessibleName(QStringLiteral("Versions"));
    versionsList->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Replaced"), QStringLiteral("Entries")});
    versionsList->setRootIsDecorated(false);
    versionsList->setAllColumnsShowFocus(true);
    versionsLabel->setBuddy(versionsList);

    auto* changesLabel = new QLabel(QStringLiteral("&Differences from the version to the directory:"), this);
    changesList = new QTreeWidget(this);
    changesList->setObjectName(QStringLiteral("changesList"));
    changesList->setAccessibleName(QStringLiteral("Differences"));
    changesList->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("Name")});
    changesList->setRootIsDecorated(false);
    changesList->setAllColumnsShowFocus(true);
    changesLabel->setBuddy(changesList);

    auto* linesLabel = new QLabel(QStringLiteral("&Lines (- in the version only, + in the directory only):"), this);
    linesBox = new QPlainTextEdit(this);
    linesBox->setObjectName(QStringLiteral("linesBox"));
    linesBox->setAccessibleName(QStringLiteral("Lines"));
    linesBox->setReadOnly(true);
    linesBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    linesBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    linesLabel->setBuddy(linesBox);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);

    restoreEntryButton = new QPushButton(QStringLiteral("Restore &Entry"), this);
    restoreEntryButton->setObjectName(QStringLiteral("restoreEntryButton"));
    restoreWholeButton = new QPushButton(QStringLiteral("Restore &Whole Version\u2026"), this);
    restoreWholeButton->setObjectName(QStringLiteral("restoreWholeButton"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));

    // Minimum sizes are in average character widths, so with a 7-pixel width the lists are at
    // least 308 by 168 pixels.
    const int em = fontMetrics().averageCharWidth();
    versionsList->setMinimumSize(em * 44, em * 24);
    changesList->setMinimumSize(em * 44, em * 24);
    linesBox->setMinimumSize(em * 48, em * 24);

    auto* grid = new QGridLayout(this);
    grid->addWidget(versionsLabel, 0, 0);
    grid->addWidget(versionsList, 1, 0);
    grid->addWidget(changesLabel, 2, 0);
    grid->addWidget(changesList, 3, 0);
    grid->addWidget(linesLabel, 0, 1);
    // The lines box spans rows 1 to 3 of the right column, beside the versions list, its label and
    // the changes list.
    grid->addWidget(linesBox, 1, 1, 3, 1);
    grid->addWidget(statusLabel, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(restoreEntryButton);
    buttons->addWidget(restoreWholeButton);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 6, 0, 1, 2);
    setTabOrder(versionsList, changesList);
    setTabOrder(changesList, linesBox);

    connect(versionsList, &QTreeWidget::currentItemChanged, this, &VersionsWindow::versionChosen);
    connect(changesList, &QTreeWidget::currentItemChanged, this, [this] {
        showLines();
        updateButtons();
    });
    connect(restoreEntryButton, &QPushButton::clicked, this, &VersionsWindow::restoreEntry);
    connect(restoreWholeButton, &QPushButton::clicked, this, &VersionsWindow::restoreWholeVersion);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The difference is made again when the window next comes to the front.
    connect(&session, &Session::entriesChanged, this, [this] { m_outOfDate = true; });
    // A reload is marked the same way as an edit, since either can make the shown difference
    // stale.
    connect(&session, &Session::fileReloaded, this, [this] { m_outOfDate = true; });
    updateButtons();
    // Fills the list and compares the first version while the window is built, so it opens with a
    // difference already shown.
    refreshVersions();
    versionsList->setFocus();
}

void VersionsWindow::refreshVersions() {
    const QString dataPath = m_session.dataFilePath();
    // On failure the old rows are cleared and only the error is shown; m_path and m_version are
    // left as they were.
    const Result<std::vector<DataFile::Version>> listed = DataFile::versions(dataPath);
    if (!listed) {
        versionsList->clear();
        statusLabel->setText(listed.error());
        return;
    }
    const QString chosen = m_path;
    QTreeWidgetItem* keep = nullptr;
    // The blocker lasts to the end of the function, so neither the clear, the refill nor
    // setCurrentItem calls versionChosen; it is called by hand below when needed.
    const QSignalBlocker quiet(versionsList);
    versionsList->clear();
    for (const DataFile::Version& v : *listed) {
        // Something named like a version that is none (a folder, a link) is never opened.
        if (!v.skipped.isEmpty())
            continue;
        QString entries = v.entries < 0 ? QStringLiteral("damaged") : QString::number(v.entries);
        // truncatedAt counts from zero, so a value of 4 reads "ends early at 5".
        if (v.entries >= 0 && v.truncatedAt >= 0)
            entries += QStringLiteral(", ends early at %1").arg(v.truncatedAt + 1);
        auto* item = new QTreeWidgetItem(versionsList, {QString::number(v.number), when(v.replaced), entries});
        // Qt::UserRole holds the path, which versionChosen reads back and which matches the
        // previous choice across a renumbering.
        item->setData(0, Qt::UserRole, v.path);
        item->setData(0, NumberRole, v.number);
        item->setData(0, DamagedRole, v.entries < 0);
        item->setTextAlignment(0, Qt::AlignRight);
        if (v.path == chosen)
            keep = item;
    }
    for (int column = 0; column < versionsList->columnCount(); ++column)
        versionsList->resizeColumnToContents(column);
    // Every version may have been skipped or none kept yet; the chosen version and its difference
    // are dropped so the restore buttons turn off.
    if (versionsList->topLevelItemCount() == 0) {
        statusLabel->setText(QStringLiteral("%1 has no versions yet: each save keeps the file it replaces.")
                                 .arg(QDir::toNativeSeparators(dataPath)));
        m_path.clear();
        m_version.reset();
        changesList->clear();
        showLines();
        updateButtons();
        return;
    }
    versionsList->setCurrentItem(keep ? keep : versionsList->topLevelItem(0));
    // A new choice, or a version never read, needs a fresh read; a kept version that is read
    // already is diffed again only when the directory changed.
    if (!keep || !m_version)
        versionChosen();
    else if (m_outOfDate)
        compare(false);
}

void VersionsWindow::versionChosen() {
    QTreeWidgetItem* item = versionsList->currentItem();
    m_path = item ? item->data(0, Qt::UserRole).toString() : QString();
    // Dropping the read table first makes compare(true) read the new path and keeps the buttons
    // off if that read fails.
    m_version.reset();
    m_diff = {};
    changesList->clear();
    showLines();
    if (item)
        compare(true);
    updateButtons();
}

void VersionsWindow::compare(bool readAgain) {
    if (m_path.isEmpty())
        return;
    // compare(false) reuses the table in memory when there is one, so after a restore only the
    // diff is made again.
    if (readAgain || !m_version) {
        Result<DataFile::LoadedFile> loaded = DataFile::loadFile(m_path, false);
        if (!loaded) {
            m_version.reset();
            m_diff = {};
            changesList->clear();
            // On a read failure the status gives the loader's error and the restore buttons are
            // turned off.
            statusLabel->setText(loaded.error() + QStringLiteral("\nThis version cannot be restored; choose another."));
            showLines();
            updateButtons();
            return;
        }
        m_truncatedAt = loaded->truncatedAt;
        m_version = std::move(loaded->table);
    }
    // The diff runs from the version to the directory: removed means only in the version, added
    // only in the directory.
    m_diff = diffTables(*m_version, m_session.table());
    m_outOfDate = false;
    showDifference();
}

void VersionsWindow::showDifference() {
    changesList->clear();
    QList<QTreeWidgetItem*> items;
    // Rows are built off the list and added in one call; the index is the element's place within
    // its own kind's vector.
    auto add = [&](ChangeKind kind, const QString& what, const QString& name, int occurrence, int index) {
        auto* item = new QTreeWidgetItem({what, shownName(name, occurrence)});
        item->setData(0, KindRole, kind);
        item->setData(0, IndexRole, index);
        items << item;
    };
    for (std::size_t i = 0; i < m_diff.removed.size(); ++i)
        add(Removed, QStringLiteral("removed"), m_diff.removed[i].entry.Name, m_diff.removed[i].occurrence, int(i));
    for (std::size_t i = 0; i < m_diff.added.size(); ++i)
        add(Added, QStringLiteral("added"), m_diff.added[i].entry.Name, m_diff.added[i].occurrence, int(i));
    for (std::size_t i = 0; i < m_diff.changed.size(); ++i)
        add(Changed, QStringLiteral("changed"), m_diff.changed[i].name, m_diff.changed[i].occurrence, int(i));
    changesList->addTopLevelItems(items);
    changesList->resizeColumnToContents(0);
    // Making the first row current fires currentItemChanged, so the lambda from the constructor
    // shows its lines and updates the buttons.
    if (!items.isEmpty())
        changesList->setCurrentItem(items.first());

    QString text = m_diff.isEmpty() ? QStringLiteral("%1 holds what the directory holds.").arg(chosenVersionName())
                                    : QStringLiteral("From %1 to the directory: %2 removed, %3 added, %4 changed.")
                                          .arg(chosenVersionName())
                                          .arg(m_diff.removed.size())
                                          .arg(m_diff.added.size())
                                          .arg(m_diff.changed.size());
    // The note of a restore is shown once, above the counts of the diff made right after it, then
    // cleared.
    if (!m_note.isEmpty())
        text = m_note + u'\n' + text;
    m_note.clear();
    // The same zero-based count as in the list, so truncatedAt 9 says entry 10 and all after it
    // are blank.
    if (m_truncatedAt >= 0)
        text +=
            QStringLiteral(" It ends early: entry %1 and every one after it are blank in it.").arg(m_truncatedAt + 1);
    statusLabel->setText(text);
    // Called again here because with no rows no current-item signal fires and the lines box must
    // be emptied.
    showLines();
    updateButtons();
}

void VersionsWindow::showLines() {
    QTreeWidgetItem* item = changesList->currentItem();
    if (!item) {
        linesBox->clear();
        return;
    }
    const std::size_t index = item->data(0, IndexRole).toUInt();
    switch (item->data(0, KindRole).toInt()) {
    case Removed:
        linesBox->setPlainText(markedLines(u'-', m_diff.removed[index].entry.Display));
        break;
    case Added:
        linesBox->setPlainText(markedLines(u'+', m_diff.added[index].entry.Display));
        break;
    // Changed rows show each detail line with its own mark, so one entry can mix - and + lines.
    default: {
        QStringList lines;
        for (const DetailLine& line : m_diff.changed[index].lines)
            lines << markedLines(line.kind == DetailLine::Removed ? u'-' : u'+', line.text);
        linesBox->setPlainText(lines.join(u'\n'));
    }
    }
}

std::optional<Entry> VersionsWindow::chosenEntry() const {
    QTreeWidgetItem* item = changesList->currentItem();
    if (!item || !m_version)
        return std::nullopt;
    const std::size_t index = item->data(0, IndexRole).toUInt();
    switch (item->data(0, KindRole).toInt()) {
    case Removed:
        return m_diff.removed[index].entry;
    // Changed rows keep only the name and its occurrence, so the version's entry is found by
    // counting entries of that name, e.g. occurrence 2 returns the second one.
    case Changed: {
        const ChangedEntry& changed = m_diff.changed[index];
        int seen = 0;
        for (const Entry& entry : m_version->entries()) {
            if (entry.Name == changed.name && ++seen == changed.occurrence)
                return entry;
        }
        return std::nullopt;
    }
    default:
        // Only in the directory: the version has nothing of it to give back.
        return std::nullopt;
    }
}

QString VersionsWindow::chosenVersionName() const {
    const QTreeWidgetItem* item = versionsList->currentItem();
    return item ? QStringLiteral("version %1 (%2)").arg(item->text(0), item->text(1)) : QString();
}

void VersionsWindow::updateButtons() {
    const bool ready = bool(m_version);
    // The entry button needs a row that the version can give back, so it stays off for added rows
    // and with an empty changes list.
    restoreEntryButton->setEnabled(ready && chosenEntry().has_value());
    restoreWholeButton->setEnabled(ready);
}

void VersionsWindow::restoreEntry() {
    const std::optional<Entry> entry = chosenEntry();
    if (!entry)
        return;
    // Added as a new row; the session returns its zero-based index, shown one higher in the note.
    const Result<qint32> row = m_session.apply(QStringLiteral("Restore Entry"), {TableEdit::added(*entry)});
    if (!row) {
        QMessageBox::warning(this, QStringLiteral("Restore Entry"),
                             QStringLiteral("Cannot restore \u201C%1\u201D from %2:\n%3\n\nThe directory is as it was.")
                                 .arg(entry->Name.left(40), chosenVersionName(), row.error()));
        return;
    }
    m_note = QStringLiteral("\u201C%1\u201D from %2 is back as row %3; File > Save keeps it.")
                 .arg(entry->Name.left(40), chosenVersionName())
                 .arg(*row + 1);
    // The version in memory is diffed again against the directory that now holds the restored
    // entry, and the note goes above that diff.
    compare(false);
}

void VersionsWindow::restoreWholeVersion() {
    if (!m_version)
        return;
    // A version equal to the directory would make an edit that changes nothing, so the question is
    // not asked.
    if (*m_version == m_session.table()) {
        statusLabel->setText(QStringLiteral("The directory already holds what %1 holds.").arg(chosenVersionName()));
        return;
    }
    QString text = QStringLiteral("Put %1, with %2 entries, in the place of the whole directory of %3 entries?\n\n"
                                  "File > Undo takes it back, and nothing is written until you save.")
                       .arg(chosenVersionName())
                       .arg(m_version->count())
                       .arg(m_session.table().count());
    if (m_truncatedAt >= 0)
        text += QStringLiteral("\n\nThis version ends early: entry %1 and every one after it come back blank.")
                    .arg(m_truncatedAt + 1);
    QMessageBox question(QMessageBox::Question, QStringLiteral("Restore Whole Version"), text,
                         QMessageBox::Yes | QMessageBox::No, this);
    question.button(QMessageBox::Yes)->setText(QStringLiteral("&Restore"));
    // No is the default so that Enter does not replace the whole directory.
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes)
        return;
    const Result<qint32> row =
        m_session.apply(QStringLiteral("Restore Whole Version"), {TableEdit::whole(*m_version)}, 0);
    if (!row) {
        QMessageBox::warning(this, QStringLiteral("Restore Whole Version"),
                             QStringLiteral("Cannot restore %1:\n%2\n\nThe directory is as it was.")
                                 .arg(chosenVersionName(), row.error()));
        return;
    }
    m_note = QStringLiteral("%1 is now the directory; File > Save keeps it, File > Undo takes it back.")
                 .arg(chosenVersionName());
    compare(false);
}

// Versions are listed again each time the window is activated, which also rebuilds a difference
// marked out of date.
bool VersionsWindow::event(QEvent* event) {
    // The directory or the versions may have changed while another window was in front (a save makes
    // a version and renumbers the rest).
    if (event->type() == QEvent::WindowActivate)
        refreshVersions();
    return QWidget::event(event);
}

void VersionsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape alone closes the window, which the WA_DeleteOnClose attribute then deletes; Escape
    // with a modifier goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
