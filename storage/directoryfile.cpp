#include "storage/directoryfile.h"

#include "core/modvellora.h"
#include "storage/datafile.h"
#include "storage/location.h"

#include <chrono>
#include <future>

QString DataFilePath;

namespace {

// Everything a load does but installing the table, so that it can run on a worker thread: it
// touches no shared state.
Result<DataTable> readForStartup(const QString& path) {
    if (const Result<> created = DataFile::createIfMissing(path); !created)
        return fail(created.error());
    return DataFile::load(path);
}

std::future<Result<DataTable>> g_startedLoad;

} // namespace

void StartLoadingDataFile() {
    g_startedLoad = std::async(std::launch::async, readForStartup, DataFilePath);
}

bool StartedLoadIsRead() {
    return g_startedLoad.valid() && g_startedLoad.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Result<> LoadDataFile() {
    Result<DataTable> table = g_startedLoad.valid() ? g_startedLoad.get() : readForStartup(DataFilePath);
    if (!table)
        return fail(table.error());
    const bool dirty = modVellora::Directory.IsDirty();
    modVellora::Directory = std::move(*table);
    if (dirty)
        modVellora::Directory.markChanged();
    return {};
}

Result<> SaveDataFile() {
    if (const Result<> saved = DataFile::save(DataFilePath, modVellora::Directory); !saved)
        return saved;
    modVellora::Directory.markSaved();
    return {};
}
