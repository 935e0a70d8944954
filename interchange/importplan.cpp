#include "interchange/importplan.h"

#include "interchange/csv.h"
#include "interchange/transliterate.h"
#include "interchange/vcard.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace interchange {
namespace {

// Cards start with BEGIN:VCARD, whatever their version; anything else is taken for CSV. Only the
// start of the input is looked at, and left there to be read.
ImportFormat sniff(const QString& path, QIODevice& device) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"vcf" || suffix == u"vcard")
        return ImportFormat::VCard;
    if (suffix == u"csv" || suffix == u"tsv")
        return ImportFormat::Csv;
    const QByteArray start = device.peek(4096);
    QByteArrayView bytes = start;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return bytes.sliced(i).first(std::min<qsizetype>(11, bytes.size() - i)).toByteArray().toUpper() == "BEGIN:VCARD"
               ? ImportFormat::VCard
               : ImportFormat::Csv;
}

// A file to import, open for reading (standard input for "-"); else the message why not. Read as a
// stream, never mapped: a file that another program shortens while it is read cannot take the program
// down.
std::optional<ImportMessage> openInput(const QString& path, QFile& file) {
    const auto failed = [](const QString& action, const QString& shown, const QString& reason) {
        return ImportMessage{ImportMessage::Kind::FileError, shown, reason, action};
    };
    if (path == u"-") {
        if (!file.open(stdin, QIODevice::ReadOnly))
            return failed(QStringLiteral("read"), QStringLiteral("standard input"), file.errorString());
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return failed(QStringLiteral("read"), path, QStringLiteral("it is not a file"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("open"), path, file.errorString());
    return std::nullopt;
}

// What a file is on disk, whatever path names it (./a.vcf, a.vcf, a link to it).
std::optional<std::pair<dev_t, ino_t>> identity(const QFile& file) {
    struct stat st;
    if (::fstat(file.handle(), &st) != 0)
        return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

// Entries that differ almost always differ in the name, the length of the details or their first or
// last lines; equality decides the rest. Hashing every character of every entry's details would cost
// an import more than reading them.
struct EntryHash {
    std::size_t operator()(const Entry& e) const {
        const QStringView details(e.Display);
        return qHash(e.Name) ^ (qHash(details.first(std::min<qsizetype>(details.size(), 48))) * 31) ^
               (qHash(details.last(std::min<qsizetype>(details.size(), 48))) * 17) ^ std::size_t(details.size());
    }
};

QString quoted(QStringView text) {
    return QStringLiteral("\u201C%1\u201D").arg(text.left(60));
}

ImportMessage said(QString text) {
    return ImportMessage{ImportMessage::Kind::Said, QString(), std::move(text), QString()};
}

// The caller's view of the reading across all the files.
struct Watch {
    const ImportProgress& progress;
    qint64 total = 0;
    qint64 before = 0; // the size of the files before the one being read
    bool stopped = false;

    // False once the caller said stop.
    bool tell(qint64 read) {
        if (!stopped && progress && !progress(before + read, total))
            stopped = true;
        return !stopped;
    }
};

// A file that tells the caller how far its reading has got before every chunk, and that fails its
// reads once the caller said stop: the readers end where they stand, as on a read error, whatever
// the file holds (contacts, refusals, a photo being read past).
class WatchedFile : public QFile {
public:
    explicit WatchedFile(Watch& watch) : m_watch(watch) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (!m_watch.tell(m_read)) {
            setErrorString(QStringLiteral("the reading was stopped"));
            return -1;
        }
        const qint64 got = QFile::readData(data, maxSize);
        m_read += std::max<qint64>(got, 0);
        return got;
    }

private:
    Watch& m_watch;
    qint64 m_read = 0;
};

} // namespace

qsizetype ImportPlan::addCount() const {
    qsizetype n = 0;
    for (const ImportFilePlan& f : files)
        n += qsizetype(f.toAdd.size());
    return n;
}

qsizetype ImportPlan::refusedCount() const {
    qsizetype n = 0;
    for (const ImportFilePlan& f : files)
        n += qsizetype(f.refused.size());
    return n;
}

QString importPlace(bool cards, int number, int line) {
    if (number == 0 && line > 0)
        return QStringLiteral("line %1").arg(line);
    return QStringLiteral("%1 %2 (line %3)")
        .arg(cards ? QStringLiteral("card") : QStringLiteral("row"))
        .arg(number)
        .arg(line);
}

ImportPlan planImport(const DataTable& table, const QStringList& files, const ImportOptions& options,
                      const ImportProgress& progress) {
    Watch watch{progress};
    std::vector<qint64> sizes;
    for (const QString& file : files) {
        sizes.push_back(progress && file != u"-" ? QFileInfo(file).size() : 0);
        watch.total += sizes.back();
    }
    const auto stopped = [] {
        ImportPlan nothing;
        nothing.cancelled = true;
        return nothing;
    };

    ImportPlan plan;
    // A new directory holds nothing but its one blank entry: the contacts take its place rather
    // than leave an empty row above them.
    plan.blankStart = table.count() == 1 && table[0] == Entry{};
    // Each entry there or to be added, with its row once the plan is applied.
    // Room for as many as the directory can hold, so that it never grows on the way.
    std::unordered_map<Entry, qint32, EntryHash> present;
    present.reserve(std::size_t(DataTable::MaxEntries));
    if (!plan.blankStart) {
        for (qint32 row = 0; row < table.count(); ++row)
            present.emplace(table[row], row);
    }
    // What the directory will hold once the contacts read so far are added: the import stops at the
    // first contact beyond the limit, so that a huge file is never read on into memory.
    const qint64 already = plan.blankStart ? 0 : table.count();
    qint64 planned = 0;

    CsvOptions csvOptions;
    csvOptions.encoding = options.encoding;
    std::vector<std::pair<std::pair<dev_t, ino_t>, QString>> seen;
    qint64 before = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        watch.before = before;
        before += sizes[std::size_t(i)];
        if (!watch.tell(0))
            return stopped();
        const QString shown = file == u"-" ? QStringLiteral("standard input") : file;
        WatchedFile input(watch);
        if (std::optional<ImportMessage> failed = openInput(file, input)) {
            plan.messages.push_back(std::move(*failed));
            plan.fileTrouble = true;
            continue;
        }
        if (file != u"-") {
            if (const auto id = identity(input)) {
                const auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == *id; });
                if (same != seen.end()) {
                    plan.messages.push_back(
                        said(QStringLiteral("%1: the same file as %2, which is read once").arg(shown, same->second)));
                    continue;
                }
                seen.push_back({*id, shown});
            }
        }
        const ImportFormat format = options.format == ImportFormat::Auto ? sniff(file, input) : options.format;
        ImportFilePlan filePlan;
        filePlan.file = shown;
        filePlan.cards = format == ImportFormat::VCard;
        const bool cards = filePlan.cards;

        const auto problem = [&](const Problem& p) {
            plan.messages.push_back(
                said(QStringLiteral("%1: %2: %3").arg(shown, importPlace(cards, p.number, p.line), p.reason)));
            filePlan.refused.push_back({p.number, p.line, p.reason});
        };
        // Each contact as it is read: the entry it becomes, refused, skipped or kept to be added.
        // False once the directory could take no more.
        const auto take = [&](ReadContact& found) {
            Entry entry = toEntry(found.contact, options.order);
            found.contact = {};
            const int number = found.number, line = found.line;
            // Only a message needs it, and most contacts have none.
            const auto where = [&] { return QStringLiteral("%1: %2").arg(shown, importPlace(cards, number, line)); };
            if (options.transliterate) {
                for (QString* text : {&entry.Name, &entry.Display}) {
                    Transliteration t = interchange::transliterate(*text);
                    for (const Replacement& r : t.replacements)
                        plan.messages.push_back(said(
                            QStringLiteral("%1: %2 (%3) stored as %4 in %5 of %6")
                                .arg(where(), quoted(r.original), codePoints(r.original),
                                     r.replacement.isEmpty() ? QStringLiteral("nothing") : quoted(r.replacement),
                                     text == &entry.Name ? QStringLiteral("the name") : QStringLiteral("the details"),
                                     quoted(entry.Name))));
                    *text = std::move(t.text);
                }
            }
            QStringList tooLong;
            for (const QString* text : {&entry.Name, &entry.Display}) {
                if (const Result<> ok = DataTable::checkText(*text); !ok) {
                    tooLong << QStringLiteral("%1 cannot be stored: %2 too long (%3)")
                                   .arg(quoted(entry.Name),
                                        text == &entry.Name ? QStringLiteral("the name is")
                                                            : QStringLiteral("the details are"),
                                        ok.error());
                    plan.messages.push_back(said(QStringLiteral("%1: %2").arg(where(), tooLong.back())));
                }
            }
            if (!tooLong.isEmpty()) {
                filePlan.refused.push_back({number, line, tooLong.join(QStringLiteral("; "))});
                return true;
            }
            // Equal to an entry of the directory, or to one this import adds already; else placed, with
            // one hash of it (one beyond the limit too, where the reading ends).
            const auto [equal, placed] = present.try_emplace(entry, qint32(already + planned));
            if (!placed) {
                if (options.skippedListed < 0 || filePlan.skippedCount < options.skippedListed)
                    filePlan.skipped.push_back({number, line, equal->second});
                ++filePlan.skippedCount;
                return true;
            }
            if (already + planned >= DataTable::MaxEntries) {
                const QString reason =
                    QStringLiteral("the directory can hold %1 entries, and this contact would be one more (%2 there "
                                   "already, %3 to add before it); the rest of the input is not read. Import fewer "
                                   "contacts, or remove entries first")
                        .arg(DataTable::MaxEntries)
                        .arg(already)
                        .arg(planned);
                plan.messages.push_back(said(QStringLiteral("%1: %2").arg(where(), reason)));
                filePlan.refused.push_back({number, line, reason});
                plan.full = true;
                return false;
            }
            filePlan.toAdd.push_back(std::move(entry));
            ++planned;
            for (const QString& property : std::as_const(found.leftOut))
                ++filePlan.leftOut[property];
            return true;
        };
        if (cards && !options.encoding.isEmpty())
            plan.messages.push_back({ImportMessage::Kind::EncodingIgnored, shown, QString(), QString()});
        CsvFileInfo csv;
        const Result<> read =
            cards ? readVCards(input, take, problem) : readCsv(input, take, problem, csvOptions, &csv);
        if (watch.stopped)
            return stopped();
        if (!read) {
            plan.messages.push_back({ImportMessage::Kind::FileError, shown, read.error(), QStringLiteral("read")});
            plan.fileTrouble = true;
            filePlan.readFailed = true;
        }
        if (csv.encodingInDoubt)
            plan.messages.push_back({ImportMessage::Kind::EncodingInDoubt, shown, QString(), QString()});
        filePlan.linesBeforeHeader = csv.linesBeforeHeader;
        if (csv.encoding == CsvEncoding::Detected)
            filePlan.detectedEncoding = csv.encodingName;
        plan.files.push_back(std::move(filePlan));
        if (plan.full)
            break;
    }
    watch.before = watch.total;
    if (!watch.tell(0))
        return stopped();
    return plan;
}

Result<> applyImport(const ImportPlan& plan, DataTable& table) {
    if (plan.blankStart) {
        std::vector<Entry> entries;
        entries.reserve(std::size_t(plan.addCount()));
        for (const ImportFilePlan& file : plan.files)
            entries.insert(entries.end(), file.toAdd.begin(), file.toAdd.end());
        if (entries.empty())
            return {};
        table = DataTable(std::move(entries));
        table.markChanged();
        return {};
    }
    for (const ImportFilePlan& file : plan.files) {
        for (const Entry& entry : file.toAdd) {
            if (const Result<qint32> added = table.add(entry); !added)
                return fail(added.error());
        }
    }
    return {};
}

} // namespace interchange
