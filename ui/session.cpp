/*
 * Keeps the directory in memory as a table, with a list of undoable steps and the file state last
 * read or written. load reads the file and signals fileReloaded, apply runs edits on the table and
 * records each run as a step holding the table as it was before, and undo puts that table back.
 * save writes only when the file still matches the known state, under the data file lock, and
 * otherwise hands back what is there now. mergeAndSave replays the recorded steps on another
 * program's version of the file and writes the result. The entriesChanged, fileReloaded and
 * undoStateChanged signals tell the views which row to show and whether Undo is possible.
 */
#include "ui/session.h"

#include "interchange/sortorder.h"
#include "storage/datafilelock.h"
#include "storage/location.h"

#include <QDir>
#include <QHash>

#include <algorithm>

Session::Session(QString dataFilePath, QObject* parent) : QObject(parent), m_dataFilePath(std::move(dataFilePath)) {}

Result<> Session::load() {
    if (const Result<> created = DataFile::createIfMissing(m_dataFilePath); !created)
        return fail(created.error());
    Result<DataFile::LoadedFile> loaded = DataFile::loadFile(m_dataFilePath);
    if (!loaded)
        return fail(loaded.error());
    // Taken before m_table is replaced, so rowOfSelected can look for the same entry in the
    // freshly read table.
    const std::optional<Entry> selected = selectedEntry();
    // The changed flag of the table being replaced carries over to the new one.
    const bool dirty = m_table.isDirty();
    m_table = std::move(loaded->table);
    if (dirty)
        m_table.markChanged();
    m_known = loaded->state;
    // A negative value means the file was read to its end; otherwise it is the entry at which the
    // file stops.
    m_truncatedAt = loaded->truncatedAt;
    forgetSteps();
    emit fileReloaded(rowOfSelected(selected));
    emit undoStateChanged();
    return {};
}

Result<SaveOutcome> Session::save(const DataFile::FileState* replacing) {
    const Result<DataFileLock> lock = DataFileLock::acquire(m_dataFilePath, m_lockWait);
    if (!lock)
        return fail(lock.error());
    // Check against the caller's state when one is given, else the state last read or saved; with
    // neither, the file is written without a check.
    const DataFile::FileState* expected = replacing ? replacing : m_known ? &*m_known : nullptr;
    if (expected) {
        const Result<DataFile::FileState> now = DataFile::stateNow(m_dataFilePath, *expected);
        if (!now)
            return fail(DataFile::fileError(QStringLiteral("write"), m_dataFilePath, now.error()));
        // Nothing is written: the caller gets false and the file's present state, and can then ask
        // the user what to do.
        if (!now->sameContent(*expected))
            return SaveOutcome{false, *now, {}};
    }
    QString warning;
    const Result<DataFile::FileState> written = DataFile::saveFile(m_dataFilePath, m_table, &warning);
    if (!written)
        return fail(written.error());
    m_known = *written;
    m_table.markSaved();
    forgetSteps();
    emit undoStateChanged();
    return SaveOutcome{true, *written, warning};
}

std::optional<Entry> Session::selectedEntry() const {
    // A row of -1, or one past the end, gives no entry.
    return m_selectedRow >= 0 && m_selectedRow < m_table.count() ? std::optional(m_table[m_selectedRow]) : std::nullopt;
}

// Finds `selected` by exact match, then by name alone; if neither finds it, the old row is kept
// within range. For example, with 3 entries and row 5 selected this gives 2, and with an empty
// table it gives 0.
qint32 Session::rowOfSelected(const std::optional<Entry>& selected) const {
    const auto& entries = m_table.entries();
    auto at = entries.end();
    if (selected) {
        at = std::find(entries.begin(), entries.end(), *selected);
        // Another program or the server may have changed its details; its name still finds it.
        if (at == entries.end())
            at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.Name == selected->Name; });
    }
    return at != entries.end() ? qint32(at - entries.begin())
                               : std::clamp(m_selectedRow, 0, std::max(0, m_table.count() - 1));
}

namespace {

// Row of the first entry equal to `entry`, or -1 when none is.
qint32 findEntry(const DataTable& table, const Entry& entry) {
    const auto& entries = table.entries();
    const auto at = std::find(entries.begin(), entries.end(), entry);
    return at == entries.end() ? -1 : qint32(at - entries.begin());
}

// The entries of `from` that `to` does not hold, each as many times as it is missing there.
std::vector<Entry> missingFrom(const DataTable& to, const DataTable& from) {
    // Counts how often each Name and Display pair occurs in `to`; other fields are not compared.
    // If `to` holds A twice and `from` holds it three times, one A is returned.
    QHash<std::pair<QString, QString>, int> left;
    for (const Entry& entry : to.entries())
        ++left[{entry.Name, entry.Display}];
    std::vector<Entry> missing;
    for (const Entry& entry : from.entries()) {
        if (int& n = left[{entry.Name, entry.Display}]; n > 0)
            --n;
        else
            missing.push_back(entry);
    }
    return missing;
}

// Puts the entries in `order` (rows of the table as it is) and returns where `row` went, 0 for none.
// The last index keeps its tag and the changed flag stays as it was: an order alone is no change, as
// with Sort.
qint32 reorder(DataTable& table, const std::vector<qint32>& order, qint32 row) {
    std::vector<Entry> entries;
    entries.reserve(order.size());
    for (const qint32 from : order)
        entries.push_back(table[from]);
    const bool changed = table.isDirty();
    Result<DataTable> reordered = DataTable::fromParts(table.lastIndex(), std::move(entries));
    Q_ASSERT(reordered);
    table = std::move(*reordered);
    if (changed)
        table.markChanged();
    // For example, order {2, 0, 1} with row 0 gives 1, because old row 0 is now in place 1.
    const auto at = std::find(order.begin(), order.end(), row);
    return at == order.end() ? 0 : qint32(at - order.begin());
}

} // namespace

// Runs the edits in order and returns the row the last one touched, or -1 when there are none.
// Live, each Remove or Replace must find its old entry at its recorded row; replayed on another
// table, the entry is looked up by value instead. A failure returns partway, leaving `table`
// partly changed, so the callers run this on a table they can throw away or restore.
Result<qint32> Session::perform(DataTable& table, std::vector<TableEdit>& edits, bool live) {
    qint32 row = -1;
    for (TableEdit& edit : edits) {
        qint32 at = -1;
        if (edit.kind == TableEdit::Kind::Remove || edit.kind == TableEdit::Kind::Replace) {
            if (!live)
                at = findEntry(table, edit.old);
            else if (edit.row >= 0 && edit.row < table.count() && table[edit.row] == edit.old)
                at = edit.row;
            else
                return fail(QStringLiteral("\u201C%1\u201D is no longer where it was in the directory.")
                                .arg(edit.old.Name.left(40)));
        }
        switch (edit.kind) {
        case TableEdit::Kind::Add: {
            const Result<qint32> added = table.add(edit.entry);
            if (!added)
                return fail(added.error());
            row = *added;
            break;
        }
        case TableEdit::Kind::Remove:
            // Removed on both sides: already gone.
            if (at >= 0) {
                table.removeEntry(qint16(at));
                row = at;
            }
            break;
        case TableEdit::Kind::Replace: {
            // Replaced here and changed or removed by the other program: what was typed here comes in
            // as a new entry rather than being dropped.
            if (at < 0) {
                const Result<qint32> added = table.add(edit.entry);
                if (!added)
                    return fail(added.error());
                row = *added;
            } else if (const Result<> replaced = table.replaceEntry(at, edit.entry); !replaced) {
                return fail(replaced.error());
            } else {
                row = at;
            }
            break;
        }
        case TableEdit::Kind::Sort:
            table.sortEntries();
            row = 0;
            break;
        case TableEdit::Kind::SortBySurname:
            // A replay has no selected row to follow, so `reorder` gets -1 and returns 0.
            row = reorder(table, interchange::surnameOrder(table), live ? edit.row : -1);
            break;
        case TableEdit::Kind::Whole:
            if (live) {
                // Keeps the table being replaced inside the edit, so a later replay can work out
                // which entries the restore removed and which it brought back.
                edit.replacedTable = std::make_shared<const DataTable>(table);
                table = *edit.table;
                table.markChanged();
            } else {
                // Another program's file: only what the restore changed is done again on it.
                for (const Entry& gone : missingFrom(*edit.table, *edit.replacedTable)) {
                    if (const qint32 at = findEntry(table, gone); at >= 0)
                        table.removeEntry(qint16(at));
                }
                for (const Entry& back : missingFrom(*edit.replacedTable, *edit.table)) {
                    if (const Result<qint32> added = table.add(back); !added)
                        return fail(added.error());
                }
            }
            row = 0;
            break;
        }
    }
    return row;
}

// The step copies the table before the edits run, and that copy is what undo brings back. If an
// edit fails partway, the copy is put back and nothing is recorded. A non-negative `landOn`
// replaces the row the edits reached as the row the step records.
Result<qint32> Session::apply(const QString& description, std::vector<TableEdit> edits, qint32 landOn) {
    Step step{description, std::move(edits), m_table, -1};
    const Result<qint32> row = perform(m_table, step.edits, true);
    if (!row) {
        m_table = std::move(step.before);
        return fail(row.error());
    }
    step.row = landOn >= 0 ? landOn : *row;
    // Where the list goes: the entry the step touched, except that a sort starts again from the top, a
    // sort by surname stays on the selected entry where it went, and a delete moves up to the entry
    // before it.
    qint32 shown = step.row;
    if (!step.edits.empty() && step.edits.back().kind == TableEdit::Kind::Sort)
        shown = 0;
    else if (!step.edits.empty() && step.edits.back().kind == TableEdit::Kind::SortBySurname)
        shown = *row;
    else if (!step.edits.empty() && step.edits.back().kind == TableEdit::Kind::Remove)
        shown = std::max(*row - 1, 0);
    m_steps.push_back(std::move(step));
    emit entriesChanged(shown);
    emit undoStateChanged();
    // The recorded row is returned, which can differ from the row the list was sent to.
    return m_steps.back().row;
}

qint32 Session::undo() {
    // -1 means there was nothing to undo and no signal is sent.
    if (m_steps.empty())
        return -1;
    Step step = std::move(m_steps.back());
    m_steps.pop_back();
    m_table = std::move(step.before);
    const qint32 row = std::clamp(step.row, 0, m_table.count() - 1);
    emit entriesChanged(row);
    emit undoStateChanged();
    return row;
}

// `seen` is the file state the user was shown when asked what to do about the other program's
// changes.
Result<SaveOutcome> Session::mergeAndSave(const DataFile::FileState& seen) {
    const Result<DataFileLock> lock = DataFileLock::acquire(m_dataFilePath, m_lockWait);
    if (!lock)
        return fail(lock.error());
    const QString file = QDir::toNativeSeparators(m_dataFilePath);
    if (!seen.exists)
        return fail(QStringLiteral("Cannot merge with %1: another program deleted it.").arg(file));
    const Result<DataFile::LoadedFile> theirs = DataFile::loadFile(m_dataFilePath);
    if (!theirs)
        return fail(theirs.error());
    // The file changed again after the user was asked; it is left unwritten, and the new state
    // goes back so the caller can ask again.
    if (!theirs->state.sameContent(seen))
        return SaveOutcome{false, theirs->state, {}};
    // Merging onto what is left of a cut-off file would write the cut for good.
    if (theirs->truncatedAt >= 0)
        return fail(QStringLiteral("Cannot merge with %1: it ends early, inside entry %2 of %3. Save Anyway keeps "
                                   "it as a version, from which vellora-cli restore brings entries back.")
                        .arg(file)
                        .arg(theirs->truncatedAt + 1)
                        .arg(theirs->table.count()));
    // The steps are replayed on a copy of the file's table, oldest first, so a failed replay
    // leaves both this window's table and the file as they were.
    DataTable merged = theirs->table;
    for (Step& step : m_steps) {
        if (const Result<qint32> done = perform(merged, step.edits, false); !done)
            return fail(QStringLiteral("Cannot merge your changes with %1:\n%2").arg(file, done.error()));
    }
    QString warning;
    const Result<DataFile::FileState> written = DataFile::saveFile(m_dataFilePath, merged, &warning);
    if (!written)
        return fail(written.error());
    // Taken before the merged table replaces this window's table, so the same entry can be
    // selected again within the merged table.
    const std::optional<Entry> selected = selectedEntry();
    m_table = std::move(merged);
    m_table.markSaved();
    m_known = *written;
    forgetSteps();
    emit entriesChanged(rowOfSelected(selected));
    emit undoStateChanged();
    return SaveOutcome{true, *written, warning};
}
