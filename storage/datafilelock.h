#pragma once

#include "core/result.h"

#include <QString>

#include <chrono>

// An advisory lock on the data file, so that two programs never interleave their writes: a program
// that reads, changes and saves the file holds it over all three, and the window program takes it for
// the moment it writes. It is a lock on a file beside the data file (Vellora.dat.lock, beside the
// target of a symbolic link); the system releases it when the process ends, however it ends.
//     Result<DataFileLock> lock = DataFileLock::acquire(path, std::chrono::seconds(5));
//     if (!lock)
//         return report(lock.error());
//     ... load, change, DataFile::save(path, table) ...
// Locks do not nest: a second lock on the same file waits for the first, even in the same process.
class DataFileLock {
public:
    // Takes the lock, waiting up to `wait` while another program holds it. Fails when the wait runs
    // out, naming the data file and the program that holds it, or when the lock file cannot be made.
    static Result<DataFileLock> acquire(const QString& dataPath, std::chrono::milliseconds wait);

    DataFileLock(DataFileLock&& other) noexcept;
    DataFileLock& operator=(DataFileLock&& other) noexcept;
    DataFileLock(const DataFileLock&) = delete;
    DataFileLock& operator=(const DataFileLock&) = delete;
    ~DataFileLock();

    // The data file it locks, as given to acquire().
    const QString& dataPath() const { return m_dataPath; }

    static QString lockFilePath(const QString& dataPath);

private:
    DataFileLock(QString dataPath, int fd) : m_dataPath(std::move(dataPath)), m_fd(fd) {}
    void release();

    QString m_dataPath;
    int m_fd = -1;
};
