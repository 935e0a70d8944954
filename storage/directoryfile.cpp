/*
 * Keeps the window program's directory in step with its data file. A start-up read may run ahead
 * on a worker thread through a future that LoadDataFile() later takes, and each load or save
 * records the file's state under the path it used, which SaveDataFile() checks under the lock.
 */
#include "storage/directoryfile.h"

#include "core/modvellora.h"
#include "storage/datafilelock.h"
#include "storage/location.h"

#include <QFileInfo>

#include <future>

QString DataFilePath;
std::chrono::milliseconds DataFileLockWait = std::chrono::seconds(2);

namespace {

// Everything a load does but installing the table, so that it can run on a worker thread: it
// touches no shared state.
Result<DataFile::LoadedFile> readForStartup(const QString& path,
                                            const std::function<void(qint64)>& prepareWorker = {}) {
    if (const Result<> created = DataFile::createIfMissing(path); !created)
        return fail(created.error());
    if (prepareWorker)
        prepareWorker(QFileInfo(path).size());
    return DataFile::loadFile(path);
}

std::future<Result<DataFile::LoadedFile>> g_startedLoad;

// The data file as this program last read or wrote it; for no other path.
QString g_knownPath;
DataFile::FileState g_known;
qint32 g_truncatedAt = -1;

} // namespace

void StartLoadingDataFile(std::function<void(qint64)> prepareWorker) {
    // std::async copies DataFilePath as it is now, so the worker reads that path even if the
    // variable changes later.
    g_startedLoad = std::async(std::launch::async, readForStartup, DataFilePath, std::move(prepareWorker));
}

bool StartedLoadIsRead() {
    return g_startedLoad.valid() && g_startedLoad.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Result<> LoadDataFile() {
    // get() leaves the future invalid, so only the first load after a start takes the worker's
    // result; later loads read on this thread.
    Result<DataFile::LoadedFile> loaded = g_startedLoad.valid() ? g_startedLoad.get() : readForStartup(DataFilePath);
    if (!loaded)
        return fail(loaded.error());
    const bool dirty = modVellora::Directory.isDirty();
    modVellora::Directory = std::move(loaded->table);
    if (dirty)
        modVellora::Directory.markChanged();
    g_knownPath = DataFilePath;
    g_known = loaded->state;
    g_truncatedAt = loaded->truncatedAt;
    return {};
}

qint32 DataFileTruncatedAt() {
    // Returns -1 once the path differs from the one last loaded, since the stored position belongs
    // to that other file.
    return g_knownPath == DataFilePath ? g_truncatedAt : -1;
}

Result<SaveOutcome> SaveDataFile(const DataFile::FileState* replacing) {
    const Result<DataFileLock> lock = DataFileLock::acquire(DataFilePath, DataFileLockWait);
    if (!lock)
        return fail(lock.error());
    // With no `replacing` state and no record for this path (nothing loaded or saved on it yet),
    // nothing is checked and the file is written as it is.
    const DataFile::FileState* expected = replacing ? replacing : g_knownPath == DataFilePath ? &g_known : nullptr;
    if (expected) {
        const Result<DataFile::FileState> now = DataFile::stateNow(DataFilePath, *expected);
        if (!now)
            return fail(DataFile::fileError(QStringLiteral("write"), DataFilePath, now.error()));
        // The lock is released on return, and the directory keeps its changed mark because
        // markSaved() is never reached.
        if (!now->sameContent(*expected))
            return SaveOutcome{false, *now};
    }
    const Result<DataFile::FileState> written = DataFile::saveFile(DataFilePath, modVellora::Directory);
    if (!written)
        return fail(written.error());
    g_knownPath = DataFilePath;
    // The written state becomes the record that the next save compares against.
    g_known = *written;
    modVellora::Directory.markSaved();
    return SaveOutcome{true, *written};
}
