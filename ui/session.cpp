#include "ui/session.h"

#include "storage/datafilelock.h"
#include "storage/location.h"

Session::Session(QString dataFilePath) : m_dataFilePath(std::move(dataFilePath)) {}

Result<> Session::load() {
    if (const Result<> created = DataFile::createIfMissing(m_dataFilePath); !created)
        return fail(created.error());
    Result<DataFile::LoadedFile> loaded = DataFile::loadFile(m_dataFilePath);
    if (!loaded)
        return fail(loaded.error());
    const bool dirty = m_table.isDirty();
    m_table = std::move(loaded->table);
    if (dirty)
        m_table.markChanged();
    m_known = loaded->state;
    m_truncatedAt = loaded->truncatedAt;
    return {};
}

Result<SaveOutcome> Session::save(const DataFile::FileState* replacing) {
    const Result<DataFileLock> lock = DataFileLock::acquire(m_dataFilePath, m_lockWait);
    if (!lock)
        return fail(lock.error());
    const DataFile::FileState* expected = replacing ? replacing : m_known ? &*m_known : nullptr;
    if (expected) {
        const Result<DataFile::FileState> now = DataFile::stateNow(m_dataFilePath, *expected);
        if (!now)
            return fail(DataFile::fileError(QStringLiteral("write"), m_dataFilePath, now.error()));
        if (!now->sameContent(*expected))
            return SaveOutcome{false, *now, {}};
    }
    QString warning;
    const Result<DataFile::FileState> written = DataFile::saveFile(m_dataFilePath, m_table, &warning);
    if (!written)
        return fail(written.error());
    m_known = *written;
    m_table.markSaved();
    return SaveOutcome{true, *written, warning};
}
