#include "storage/versions.h"

#include "storage/datafile.h"
#include "storage/datafilelock.h"
#include "storage/fsutil.h"
#include "storage/recordformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFile {
namespace {

constexpr qint64 Day = 24 * 60 * 60 * 1000;
constexpr qint64 AllKeptFor = Day;
constexpr qint64 DailyFor = 31 * Day;
constexpr qint64 MonthlyFor = 365 * Day;

const QString TimeFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzz");

// A file in the versions folder that is a version, by its name.
struct Named {
    QDateTime replaced;
    int sequence = 0;
    QString fileName;

    bool newerThan(const Named& other) const {
        return replaced != other.replaced ? replaced > other.replaced : sequence > other.sequence;
    }
};

QString versionName(const QDateTime& replaced, int sequence) {
    return QStringLiteral("%1Z-%2.dat")
        .arg(replaced.toUTC().toString(TimeFormat))
        .arg(sequence, 4, 10, QLatin1Char('0'));
}

// The versions in the folder, newest first. Anything not named as a version is no version: a copy
// that was cut off lies under a temporary name.
std::vector<Named> listNamed(const QString& folder) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d)-(\\d\\d)-(\\d\\d)\\.(\\d{3})Z-(\\d{4,9})\\.dat$"));
    std::vector<Named> found;
    // Names alone, without looking at each file: QDir would look at every one on every save. The
    // folder itself is never reached through a link.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return found;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir))
        names << QFile::decodeName(entry->d_name);
    ::closedir(dir);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        auto part = [&m](int i) { return m.capturedView(i).toInt(); };
        // Read field by field: parsing the text as a date would consult the local time zone each time.
        const QDate date(part(1), part(2), part(3));
        const QTime time(part(4), part(5), part(6), part(7));
        if (!date.isValid() || !time.isValid())
            continue;
        found.push_back({QDateTime(date, time, Qt::UTC), part(8), name});
    }
    std::sort(found.begin(), found.end(), [](const Named& a, const Named& b) { return a.newerThan(b); });
    return found;
}

Result<> makeFolder(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0)
        return {};
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    return fail(
        QStringLiteral("Its versions folder %1 cannot be made: %2.")
            .arg(QDir::toNativeSeparators(folder),
                 err == EEXIST ? QStringLiteral("something else of that name is in the way") : fsutil::errnoText(err)));
}

// Where the file system cannot link a file into the versions folder (no hard links at all, or the
// folder on another file system), the version is a copy. It is written under a temporary name and
// renamed once complete, so that a copy cut off is never taken for a version.
Result<> copyInto(int fromFd, const QString& to) {
    struct stat st {};
    if (::fstat(fromFd, &st) != 0)
        return fail(fsutil::errnoText(errno));
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(out.errorString());
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fromFd, buffer.data(), std::size_t(buffer.size()), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            out.cancelWriting();
            return fail(fsutil::errnoText(err));
        }
        if (got == 0)
            break;
        if (!fsutil::writeAll(out, QByteArrayView(buffer.constData(), got))) {
            const QString why = out.errorString();
            out.cancelWriting();
            return fail(why);
        }
        at += got;
    }
    // The copy is as private as the file it copies (a link would share its mode).
    ::fchmod(out.handle(), st.st_mode & 07777);
    if (!out.commit())
        return fail(out.errorString());
    // The copy keeps the time its content was written, as a link would.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0);
    return {};
}

bool linksUnsupported(int err) {
    return err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// The versions in the folder by name and kind, numbered, newest first; none is opened. Only regular
// files are versions: anything else of such a name is listed with the reason, never opened (a named
// pipe would hold the reader up for good).
Result<std::vector<Version>> listed(const QString& dataPath) {
    const QString folder = versionsFolder(dataPath);
    if (versionsFolderIsLink(dataPath))
        return fail(QStringLiteral("The versions folder %1 is a symbolic link, which is never followed: remove the "
                                   "link (and move the versions it points to into a folder of that name).")
                        .arg(QDir::toNativeSeparators(folder)));
    std::vector<Version> out;
    int number = 0;
    for (const Named& named : listNamed(folder)) {
        Version v;
        v.replaced = named.replaced;
        v.path = QDir(folder).filePath(named.fileName);
        struct stat st {};
        if (::lstat(QFile::encodeName(v.path).constData(), &st) != 0)
            v.skipped = fsutil::errnoText(errno);
        else if (S_ISLNK(st.st_mode))
            v.skipped = QStringLiteral("It is a symbolic link, which is not followed here.");
        else if (!S_ISREG(st.st_mode))
            v.skipped = fsutil::notARegularFile(st.st_mode);
        else
            v.number = ++number;
        out.push_back(std::move(v));
    }
    return out;
}

// What a listed version holds: its size, its entries and where it ends early. Every record is gone
// through, so this is for the versions a person looks at, not for finding one.
void describe(Version& v) {
    QFile file;
    if (const Result<> opened = openForReading(file, v.path, false); !opened) {
        v.entries = -1;
        return;
    }
    v.bytes = file.size();
    const Result<RecordFormat::ReadSummary> read = RecordFormat::scan(file);
    v.entries = read ? read->lastIndex.toInt32() + 1 : -1;
    v.truncatedAt = read ? read->truncatedAt : -1;
}

Result<Version> numbered(const QString& dataPath, int number) {
    Result<std::vector<Version>> all = listed(dataPath);
    if (!all)
        return fail(all.error());
    for (Version& v : *all) {
        if (v.number == number) {
            describe(v);
            return std::move(v);
        }
    }
    const auto count = std::count_if(all->begin(), all->end(), [](const Version& v) { return v.number > 0; });
    return fail(QStringLiteral("There is no version %1 of %2: its history holds %3.")
                    .arg(QString::number(number), QDir::toNativeSeparators(dataPath),
                         count == 0   ? QStringLiteral("no versions")
                         : count == 1 ? QStringLiteral("only version 1")
                                      : QStringLiteral("versions 1 to %1").arg(count)));
}

} // namespace

QString versionsFolder(const QString& dataPath) {
    return resolvedPath(dataPath) + QStringLiteral(".versions");
}

bool versionsFolderIsLink(const QString& dataPath) {
    struct stat st {};
    return ::lstat(QFile::encodeName(versionsFolder(dataPath)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::vector<Version>> versions(const QString& dataPath) {
    Result<std::vector<Version>> all = listed(dataPath);
    if (!all)
        return fail(all.error());
    for (Version& v : *all) {
        if (v.number > 0)
            describe(v);
    }
    return all;
}

Result<LoadedFile> loadVersionFile(const QString& dataPath, int number) {
    const Result<Version> version = numbered(dataPath, number);
    if (!version)
        return fail(version.error());
    return loadFile(version->path, false);
}

Result<DataTable> loadVersion(const QString& dataPath, int number) {
    Result<LoadedFile> loaded = loadVersionFile(dataPath, number);
    if (!loaded)
        return fail(loaded.error());
    return std::move(loaded->table);
}

std::vector<bool> retainedVersions(const std::vector<QDateTime>& newestFirst, const QDateTime& now,
                                   const QTimeZone& zone) {
    std::vector<bool> keep(newestFirst.size(), false);
    std::set<qint64> days;
    std::set<int> months;
    int kept = 0;
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
        const QDate date = newestFirst[i].toTimeZone(zone).date();
        // Newest first, so the first version seen of a day or a month is that day's or month's newest.
        const bool newestOfDay = days.insert(date.toJulianDay()).second;
        const bool newestOfMonth = months.insert(date.year() * 12 + date.month()).second;
        // A version from the future (the clock was set back) counts as recent.
        const qint64 age = newestFirst[i].msecsTo(now);
        const bool wanted =
            i == 0 || age < AllKeptFor || (age < DailyFor && newestOfDay) || (age < MonthlyFor && newestOfMonth);
        keep[i] = wanted && kept < MaxVersions - 1;
        kept += keep[i] ? 1 : 0;
    }
    return keep;
}

Result<QString> keepVersion(const QString& target, int oldFd, const QDateTime& now) {
    const QString folder = target + QStringLiteral(".versions");
    if (const Result<> made = makeFolder(folder); !made)
        return fail(made.error());
    const std::vector<Named> existing = listNamed(folder);
    // A newest version that is the file itself (the same inode) was made by a save that never got to
    // replace the file: it was killed or the system went down. That version is this save's own; a
    // second would only repeat it, and each such interruption would push the history past its limit.
    struct stat old {};
    if (!existing.empty() && ::fstat(oldFd, &old) == 0) {
        const QString newest = QDir(folder).filePath(existing.front().fileName);
        struct stat st {};
        if (::stat(QFile::encodeName(newest).constData(), &st) == 0 && st.st_dev == old.st_dev &&
            st.st_ino == old.st_ino)
            return newest;
    }
    // Names must sort by age even when the clock was set back since the newest version.
    QDateTime replaced = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch(), Qt::UTC);
    int sequence = 1;
    if (!existing.empty() && existing.front().replaced >= replaced) {
        replaced = existing.front().replaced;
        sequence = existing.front().sequence + 1;
    }
    const QByteArray from = QFile::encodeName(target);
    for (int attempt = 0; attempt < 100; ++attempt, ++sequence) {
        const QString path = QDir(folder).filePath(versionName(replaced, sequence));
        if (::link(from.constData(), QFile::encodeName(path).constData()) == 0)
            return path;
        const int err = errno;
        // Another program kept a version in the same millisecond.
        if (err == EEXIST)
            continue;
        if (linksUnsupported(err)) {
            if (const Result<> copied = copyInto(oldFd, path); !copied)
                return fail(QStringLiteral("The version it replaces cannot be kept in %1: %2")
                                .arg(QDir::toNativeSeparators(folder), copied.error()));
            return path;
        }
        return fail(QStringLiteral("The version it replaces cannot be kept in %1: %2.")
                        .arg(QDir::toNativeSeparators(folder), fsutil::errnoText(err)));
    }
    return fail(QStringLiteral("The version it replaces cannot be kept in %1: no free name.")
                    .arg(QDir::toNativeSeparators(folder)));
}

void pruneVersions(const QString& target, const QDateTime& now) {
    const QString folder = target + QStringLiteral(".versions");
    if (versionsFolderIsLink(target))
        return;
    const std::vector<Named> existing = listNamed(folder);
    std::vector<QDateTime> times;
    times.reserve(existing.size());
    for (const Named& named : existing)
        times.push_back(named.replaced);
    const std::vector<bool> keep = retainedVersions(times, now);
    for (std::size_t i = 0; i < existing.size(); ++i) {
        if (!keep[i])
            QFile::remove(QDir(folder).filePath(existing[i].fileName));
    }
}

Result<Version> version(const QString& dataPath, int number) {
    return numbered(dataPath, number);
}

Result<bool> restoreVersion(const DataFileLock& lock, int number, QString* warning) {
    const Result<DataTable> table = loadVersion(lock.dataPath(), number);
    if (!table)
        return fail(table.error());
    // A save killed after it kept its version but before it replaced the file leaves a newest version
    // that is the file itself.
    if (QFileInfo::exists(lock.dataPath())) {
        const Result<DataTable> current = load(lock.dataPath());
        if (current && *current == *table)
            return false;
    }
    if (const Result<> saved = save(lock.dataPath(), *table, warning); !saved)
        return fail(saved.error());
    return true;
}

Result<qint32> restoreEntry(const DataFileLock& lock, int number, const QString& name, int occurrence,
                            QString* warning) {
    const Result<DataTable> version = loadVersion(lock.dataPath(), number);
    if (!version)
        return fail(version.error());
    const Entry* found = nullptr;
    int seen = 0;
    for (const Entry& entry : version->entries()) {
        if (entry.Name == name && ++seen == occurrence) {
            found = &entry;
            break;
        }
    }
    if (!found)
        return fail(QStringLiteral("Version %1 of %2 has %3 called \u201C%4\u201D.")
                        .arg(QString::number(number), QDir::toNativeSeparators(lock.dataPath()),
                             seen == 0   ? QStringLiteral("no entry")
                             : seen == 1 ? QStringLiteral("only one entry")
                                         : QStringLiteral("only %1 entries").arg(seen),
                             name));
    return restoreEntry(lock, number, *found, warning);
}

Result<qint32> restoreEntry(const DataFileLock& lock, int number, const Entry& entry, QString* warning) {
    Result<DataTable> current = load(lock.dataPath());
    if (!current)
        return fail(current.error());
    const Result<qint32> added = current->add(entry);
    if (!added)
        return fail(QStringLiteral("Cannot restore \u201C%1\u201D from version %2: %3")
                        .arg(entry.Name, QString::number(number), added.error()));
    if (const Result<> saved = save(lock.dataPath(), *current, warning); !saved)
        return fail(saved.error());
    return *added;
}

} // namespace DataFile
