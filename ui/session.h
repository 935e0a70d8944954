#pragma once

#include "core/datatable.h"
#include "core/result.h"
#include "storage/datafile.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// How a save ended when it did not fail.
struct SaveOutcome {
    // False when another program wrote the data file (or deleted it) since this session last read or
    // wrote it: nothing was written, and the directory is still marked changed.
    bool written = false;
    // The data file as it is on disk now.
    DataFile::FileState onDisk;
    // What the user should know of a save that succeeded all the same (no version could be kept).
    QString warning;
};

// One thing done to the table, told so that it can be done again on another copy of the directory:
// a merge replays it on the file as another program left it, where rows no longer mean the same, so
// an entry is found again by its text.
struct TableEdit {
    enum class Kind { Add, Remove, Replace, Sort, SortBySurname, Whole };
    Kind kind = Kind::Add;
    // Remove and Replace: the entry's position in this session's table when the edit was made.
    // SortBySurname: the selected entry's, so that the step lands where the sort took it.
    qint32 row = -1;
    // Remove and Replace: the entry as it was.
    Entry old;
    // Add and Replace: the entry as it is now.
    Entry entry;
    // Whole: the table that takes the place of the whole directory (a version put back), and the
    // directory it replaced, kept when the edit is made. A merge replays it as what it changed: the
    // entries it took away are removed and the ones it brought back are appended, so that what the
    // other program wrote since stays.
    std::shared_ptr<const DataTable> table;
    std::shared_ptr<const DataTable> replacedTable;

    static TableEdit added(Entry entry) { return {Kind::Add, -1, {}, std::move(entry), {}, {}}; }
    static TableEdit removed(qint32 row, Entry old) { return {Kind::Remove, row, std::move(old), {}, {}, {}}; }
    static TableEdit replaced(qint32 row, Entry old, Entry entry) {
        return {Kind::Replace, row, std::move(old), std::move(entry), {}, {}};
    }
    static TableEdit sorted() { return {Kind::Sort, -1, {}, {}, {}, {}}; }
    // In the order of interchange::surnameOrder(); a merge sorts the other program's file so too.
    static TableEdit sortedBySurname(qint32 selectedRow) { return {Kind::SortBySurname, selectedRow, {}, {}, {}, {}}; }
    static TableEdit whole(DataTable table) {
        return {Kind::Whole, -1, {}, {}, std::make_shared<const DataTable>(std::move(table)), {}};
    }
};

// The window program's run on one data file: the directory the windows show and change, the entry the
// main window has selected, and what the session knows of the file it came from. main() owns it and
// hands it to the main window, which hands it to the other windows. The windows change the directory
// only through it, and it signals what changed.
class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(QString dataFilePath, QObject* parent = nullptr);

    // Changes go through apply(), so that each can be undone and merged; a test may set a table
    // outright.
    DataTable& table() { return m_table; }
    const DataTable& table() const { return m_table; }
    const QString& dataFilePath() const { return m_dataFilePath; }

    // Replaces the table with the data file's content, creating an empty file when there is none.
    // Leaves the changed flag as it was. A damaged or unreadable file, or anything that is not a
    // regular file, leaves the table and the file as they were. Remembers the file as it was read, so
    // that a save can tell whether another program wrote it since. Signals fileReloaded().
    Result<> load();

    // Where the data file as last loaded ended early: the position of its first incomplete entry, or
    // -1 when it held every entry in full.
    qint32 truncatedAt() const { return m_truncatedAt; }

    // Writes the table to the data file, replacing it only once the new content is safely on disk;
    // marks the table saved only then. Holds the data file's lock while it checks and writes. Writes
    // only when the file on disk is still what this session last read or wrote, or else exactly
    // `replacing`: the file as another program left it, which the user agreed to replace. Once written,
    // there is nothing left to undo (undoStateChanged()).
    Result<SaveOutcome> save(const DataFile::FileState* replacing = nullptr);

    // Makes the edits, in order, as one step that Undo takes back whole (a typed entry; a delete; an
    // import of many entries). Remove and Replace must name an entry as it stands at that row.
    // Refuses as the table does (full, a text too long), changing nothing. Returns the row the step
    // touched, where Undo lands: the last edit's row, an added entry's new row, or `landOn` when given
    // (the first of many added; where the selection was before a sort). Signals entriesChanged().
    Result<qint32> apply(const QString& description, std::vector<TableEdit> edits, qint32 landOn = -1);

    // Whether there is a step since the last load or save to undo, and what it was ("Delete").
    bool canUndo() const { return !m_steps.empty(); }
    QString undoDescription() const { return m_steps.empty() ? QString() : m_steps.back().description; }
    // Puts the table back as it was before the last step, changed flag and all; returns the row that
    // step touched, within the table as it now is, and signals entriesChanged() with it. Nothing to
    // undo: -1.
    qint32 undo();

    // The file as another program left it, with this session's steps since it last read or wrote the
    // file done again on top, then written: added entries appended; removed entries removed (the
    // first equal in name and details, if still there); replaced entries replaced where found and
    // appended where not, so nothing typed here is lost; a sort sorts, by name or by surname. The
    // merged table becomes this session's, saved. Refuses a file that cannot be read, ends early or
    // would overflow, writing nothing. Like save(), writes only when the file is still `seen`: the
    // file the user agreed to merge with. Signals entriesChanged() once written.
    Result<SaveOutcome> mergeAndSave(const DataFile::FileState& seen);

    // The row the main window has selected, -1 for none: where Find starts, what Edit and Export take.
    // The main window keeps it up to date. When the file is read again or merged, the entry there is
    // looked for in the new table.
    qint32 selectedRow() const { return m_selectedRow; }
    void setSelectedRow(qint32 row) { m_selectedRow = row; }
    // Asks for the entry at `row` to be selected, its details shown from `line` (from 0) when given.
    void select(qint32 row, qint32 line = -1) { emit selectionWanted(row, line); }

    // VELLORA_PASSWORD as the program took it from the environment at start (sync/secret.h): the
    // password Sync Now uses before the keyring's.
    const std::optional<QString>& environmentPassword() const { return m_environmentPassword; }
    void setEnvironmentPassword(std::optional<QString> password) { m_environmentPassword = std::move(password); }

    // How long a save waits while another program holds the data file's lock (storage/datafilelock.h).
    std::chrono::milliseconds lockWait() const { return m_lockWait; }
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }

signals:
    // The entries changed: a step made or undone, or a merge saved. `row` is the entry to show: the
    // one the step touched (the first of many added), the first after a sort, the one above a removed
    // entry, or the selected entry where the merge put it.
    void entriesChanged(qint32 row);
    // The table was read from the data file again (at start, after a sync); `row` is where the entry
    // that was selected is now, or the row nearest to where it was.
    void fileReloaded(qint32 row);
    // A window wants the entry at `row` selected, its details shown from `line` (-1: from the top).
    void selectionWanted(qint32 row, qint32 line);
    // What Undo takes back changed: a step made or undone, or all of them gone with a load or a save.
    void undoStateChanged();

private:
    std::optional<QString> m_environmentPassword;

    // One undoable step. The table before it is kept whole: entries share their text with the table
    // (QString is implicitly shared), so a copy costs the entry records and no text. The steps go at
    // every save, so they never outlive the changes they hold.
    struct Step {
        QString description;
        std::vector<TableEdit> edits;
        DataTable before;
        qint32 row = -1;
    };
    // Does the edits on `table`; `live` edits name rows of this session's table, replayed ones are
    // found by their text.
    static Result<qint32> perform(DataTable& table, std::vector<TableEdit>& edits, bool live);
    void forgetSteps() { m_steps.clear(); }
    // The entry at the selected row, if the row holds one.
    std::optional<Entry> selectedEntry() const;
    // Where the entry that was selected is in the table as it is now (after a reload or a merge).
    qint32 rowOfSelected(const std::optional<Entry>& selected) const;

    DataTable m_table;
    // Since the last load or save, oldest first: what Undo takes back and what a merge replays.
    std::vector<Step> m_steps;
    QString m_dataFilePath;
    // The data file as this session last read or wrote it; none before the first load or save.
    std::optional<DataFile::FileState> m_known;
    qint32 m_truncatedAt = -1;
    qint32 m_selectedRow = -1;
    std::chrono::milliseconds m_lockWait = std::chrono::seconds(2);
};
