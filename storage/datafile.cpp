#include "datafile.h"

#include "cp1252.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstring>
#include <future>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace DataFile {
namespace {

constexpr qsizetype ReadChunk = 64 * 1024;
constexpr qsizetype WriteChunk = 1024 * 1024;

// Reads the file front to back in chunks. Past the end every byte reads as zero, which is how the
// file has always been read: a missing tag is VT_EMPTY and a missing length an empty text.
class Reader {
public:
    explicit Reader(QIODevice& device) : m_device(device) {}

    // The next n bytes, zero-filled past the end; a view into the chunk when they lie in it.
    // Returns nullopt on a read error (see error()).
    std::optional<QByteArrayView> take(qsizetype n) {
        if (m_buffer.size() - m_pos >= n) {
            QByteArrayView view(m_buffer.constData() + m_pos, n);
            m_pos += n;
            return view;
        }
        m_scratch.resize(n);
        char* dst = m_scratch.data();
        while (n > 0) {
            if (m_pos == m_buffer.size() && !refill())
                return std::nullopt;
            if (m_pos == m_buffer.size()) {
                std::memset(dst, 0, static_cast<std::size_t>(n));
                break;
            }
            const qsizetype part = std::min(n, m_buffer.size() - m_pos);
            std::memcpy(dst, m_buffer.constData() + m_pos, static_cast<std::size_t>(part));
            m_pos += part;
            dst += part;
            n -= part;
        }
        return QByteArrayView(m_scratch);
    }

    std::optional<quint16> takeU16() {
        const auto b = take(2);
        if (!b)
            return std::nullopt;
        return quint16(quint8((*b)[0]) | quint8((*b)[1]) << 8);
    }

    std::optional<qint32> takeI32() {
        const auto b = take(4);
        if (!b)
            return std::nullopt;
        return qint32(quint32(quint8((*b)[0])) | quint32(quint8((*b)[1])) << 8 | quint32(quint8((*b)[2])) << 16 |
                      quint32(quint8((*b)[3])) << 24);
    }

    QString error() const { return m_device.errorString(); }

    // Whether every byte of the device has been taken; from here on everything reads as zeros.
    bool exhausted() const { return m_atEnd && m_pos == m_buffer.size(); }

private:
    bool refill() {
        m_pos = 0;
        if (m_atEnd) {
            m_buffer.clear();
            return true;
        }
        m_buffer.resize(ReadChunk);
        const qint64 got = m_device.read(m_buffer.data(), ReadChunk);
        if (got < 0) {
            m_buffer.clear();
            return false;
        }
        m_buffer.resize(got);
        m_atEnd = got == 0;
        return true;
    }

    QIODevice& m_device;
    QByteArray m_buffer;
    QByteArray m_scratch;
    qsizetype m_pos = 0;
    bool m_atEnd = false;
};

void appendU16(QByteArray& out, quint16 v) {
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    out.append(b, 2);
}

void appendI32(QByteArray& out, qint32 v) {
    const auto u = quint32(v);
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
    out.append(b, 4);
}

// A short write carries no reason; writing on brings up the system's (a full disk, say).
bool writeAll(QIODevice& device, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qint64 written = device.write(bytes.data(), bytes.size());
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

QString describeCharacter(QStringView text, qsizetype at) {
    char32_t cp = text[at].unicode();
    qsizetype len = 1;
    if (QChar::isHighSurrogate(cp) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(text[at], text[at + 1]);
        len = 2;
    }
    const bool printable = QChar::isPrint(cp);
    const QString code = QStringLiteral("U+%1").arg(QString::number(cp, 16).toUpper().rightJustified(4, u'0'));
    return printable ? QStringLiteral("\u201C%1\u201D (%2)").arg(text.mid(at, len), code) : code;
}

QString fileError(const char* what, const QString& file, const QString& reason) {
    return QStringLiteral("%1 %2:\n%3").arg(QLatin1StringView(what), QDir::toNativeSeparators(file), reason);
}

std::optional<QString> g_path;

} // namespace

QString whyUnstorable(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (cp1252::byteFor(text[i].unicode()) < 0)
            return QStringLiteral("it holds the character %1, which Windows-1252 text cannot hold")
                .arg(describeCharacter(text, i));
    }
    // Every storable character is one byte.
    if (text.size() > MaxTextBytes)
        return QStringLiteral("it is %1 characters long, and at most %2 can be stored")
            .arg(text.size())
            .arg(MaxTextBytes);
    return {};
}

QString read(QIODevice& device, DataTable& table) {
    Reader in(device);
    if (!in.take(sizeof Stamp - 1))
        return in.error();
    const auto tag = in.takeU16();
    if (!tag)
        return in.error();

    qint32 value = 0;
    switch (*tag) {
    case VT_EMPTY:
        break;
    case VT_I2: {
        const auto v = in.takeU16();
        if (!v)
            return in.error();
        value = qint16(*v);
        break;
    }
    case VT_I4: {
        const auto v = in.takeI32();
        if (!v)
            return in.error();
        value = *v;
        break;
    }
    default:
        return QStringLiteral("The file is damaged: the type of its last index is %1, where only 0, 2 or 3 can "
                              "stand.")
            .arg(*tag);
    }
    if (value < 0 || value > modVellora::MaxEntries - 1)
        return QStringLiteral("The file is damaged: its last index is %1, where only 0 to %2 can stand.")
            .arg(value)
            .arg(modVellora::MaxEntries - 1);

    table.lastIndex = TaggedNumber::fromParts(VarType(*tag), value);
    table.entries.assign(std::size_t(value) + 1, Entry{});
    for (Entry& entry : table.entries) {
        // Past the end every length reads as 0: the remaining entries stay blank.
        if (in.exhausted())
            break;
        for (QString* text : {&entry.Name, &entry.Display}) {
            const auto length = in.takeU16();
            if (!length)
                return in.error();
            const auto bytes = in.take(*length);
            if (!bytes)
                return in.error();
            *text = cp1252::decode(*bytes);
        }
    }
    return {};
}

QString write(QIODevice& device, const std::vector<Entry>& entries, TaggedNumber lastIndex) {
    Q_ASSERT(entries.size() == std::size_t(lastIndex.toInt32()) + 1);
    QByteArray out;
    out.reserve(WriteChunk + 2 * (MaxTextBytes + 2));

    out.append(Stamp, sizeof Stamp - 1);
    appendU16(out, lastIndex.tag());
    if (lastIndex.tag() == VT_I2)
        appendU16(out, quint16(qint16(lastIndex.toInt32())));
    else if (lastIndex.tag() == VT_I4)
        appendI32(out, lastIndex.toInt32());

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        for (const QString* text : {&entry.Name, &entry.Display}) {
            auto unstorable = [&] {
                return QStringLiteral("The %1 of the entry \u201C%2\u201D (row %3) cannot be stored: %4.")
                    .arg(text == &entry.Name ? QStringLiteral("name") : QStringLiteral("details"), entry.Name.left(40))
                    .arg(i + 1)
                    .arg(whyUnstorable(*text));
            };
            if (text->size() > MaxTextBytes)
                return unstorable();
            // Each character that can be stored takes one byte, written straight after the length.
            const qsizetype at = out.size();
            appendU16(out, quint16(text->size()));
            out.resize(at + 2 + text->size());
            if (!cp1252::encode(*text, out.data() + at + 2))
                return unstorable();
        }
        if (out.size() >= WriteChunk || i + 1 == entries.size()) {
            if (!writeAll(device, out))
                return device.errorString();
            out.resize(0);
        }
    }
    return {};
}

QString locate(const QString& programFolder, const QString& userFolder, const QString& installedFolder) {
    const bool installed = !installedFolder.isEmpty() && QFileInfo(programFolder) == QFileInfo(installedFolder);
    const QString beside = QDir(programFolder).filePath(QLatin1StringView(FileName));
    if (!installed) {
        if (QFileInfo::exists(beside))
            return beside;
        QFile probe(beside);
        if (probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return beside;
    }
    QDir().mkpath(userFolder);
    return QDir(userFolder).filePath(QLatin1StringView(FileName));
}

const QString& path() {
    if (!g_path) {
#ifndef VELLORA_INSTALLED_BINDIR
#define VELLORA_INSTALLED_BINDIR ""
#endif
        g_path = locate(QCoreApplication::applicationDirPath(),
                        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                        QStringLiteral(VELLORA_INSTALLED_BINDIR));
    }
    return *g_path;
}

void useFolder(const QString& folder) {
    g_path = QDir(folder).filePath(QLatin1StringView(FileName));
}

} // namespace DataFile

namespace {

// The rename that replaced the file is only durable once its folder is synced too.
QString syncFolder(const QString& folder) {
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the data is written all the same.
    if (rc != 0 && err != EINVAL && err != EROFS)
        return QString::fromLocal8Bit(std::strerror(err));
#else
    Q_UNUSED(folder);
#endif
    return {};
}

} // namespace

namespace {

struct LoadResult {
    FileStatus status;
    DataTable table;
};

// The data file of this run, its folder made current. On the calling thread: the current folder is
// the whole process's.
QString dataFileInItsFolder() {
    const QString& path = DataFile::path();
    QDir::setCurrent(QFileInfo(path).absolutePath());
    return path;
}

// Everything a load does but installing the table, so that it can run on a worker thread: it
// touches no shared state.
LoadResult readDataFile(const QString& path) {
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {{DataFile::fileError("Cannot create", path, file.errorString())}, {}};
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return {{DataFile::fileError("Cannot open", path, file.errorString())}, {}};

    LoadResult result;
    const QString why = DataFile::read(file, result.table);
    if (!why.isEmpty())
        result.status.error = DataFile::fileError("Cannot read", path, why);
    return result;
}

// glibc gives a new thread an arena of its own and grows it a page at a time, each step a system
// call that holds up the other thread's page faults: reading a full directory took 3,800 of them and
// nearly half the read's time. The worker's arena starts large enough for a full directory instead;
// the pages are only taken when written.
LoadResult readOnWorker(const QString& path) {
#ifdef __GLIBC__
    constexpr int WorkerArenaPad = 32 << 20;
    constexpr int DefaultTopPad = 128 << 10;
    // Before this thread's first allocation, which creates its arena.
    mallopt(M_TOP_PAD, WorkerArenaPad);
    LoadResult result = readDataFile(path);
    mallopt(M_TOP_PAD, DefaultTopPad);
    // Setting the pad also stops glibc from raising its mmap threshold as large buffers come and go,
    // so each list or sort buffer of a full directory (up to 1.5 MB) would be mapped and faulted in
    // afresh by every command. Fix the thresholds above them, as glibc itself would have raised them.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    return result;
#else
    return readDataFile(path);
#endif
}

std::future<LoadResult> g_startedLoad;

} // namespace

void StartLoadingDataFile() {
    g_startedLoad = std::async(std::launch::async, readOnWorker, dataFileInItsFolder());
}

FileStatus LoadDataFile() {
    LoadResult result = g_startedLoad.valid() ? g_startedLoad.get() : readDataFile(dataFileInItsFolder());
    if (!result.status.ok())
        return result.status;
    modVellora::Entries = std::move(result.table.entries);
    modVellora::LastIndex = result.table.lastIndex;
    return {};
}

FileStatus SaveDataFile() {
    const QString& path = DataFile::path();
    const QString folder = QFileInfo(path).absolutePath();
    QDir::setCurrent(folder);

    QSaveFile file(path);
    // Unbuffered, so that a failed write shows at once: Qt's commit() does not look at errors from the
    // final flush of its buffer, and renames a short file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {DataFile::fileError("Cannot write", path, file.errorString())};
    const QString why = DataFile::write(file, modVellora::Entries, modVellora::LastIndex);
    if (!why.isEmpty()) {
        file.cancelWriting();
        return {DataFile::fileError("Cannot write", path, why)};
    }
    if (!file.commit())
        return {DataFile::fileError("Cannot write", path, file.errorString())};
    const QString syncError = syncFolder(folder);
    if (!syncError.isEmpty())
        return {DataFile::fileError("Cannot write", path, syncError)};

    modVellora::IsDirty = false;
    return {};
}
