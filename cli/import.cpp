#include "cli/cli.h"

#include "interchange/csv.h"
#include "interchange/details.h"
#include "interchange/transliterate.h"
#include "interchange/vcard.h"
#include "storage/datafile.h"
#include "storage/datafilelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_set>

namespace cli {
namespace {

enum class Format { Auto, VCard, Csv };

// Cards start with BEGIN:VCARD, whatever their version; anything else is taken for CSV. Only the
// start of the input is looked at, and left there to be read.
Format sniff(const QString& path, QIODevice& device) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"vcf" || suffix == u"vcard")
        return Format::VCard;
    if (suffix == u"csv" || suffix == u"tsv")
        return Format::Csv;
    const QByteArray start = device.peek(4096);
    QByteArrayView bytes = start;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return bytes.sliced(i).first(std::min<qsizetype>(11, bytes.size() - i)).toByteArray().toUpper() == "BEGIN:VCARD"
               ? Format::VCard
               : Format::Csv;
}

// A file to import, open for reading (standard input for "-"). Read as a stream, never mapped: a
// file that another program shortens while it is read cannot take the program down.
Result<> openInput(const QString& path, QFile& file) {
    if (path == u"-") {
        if (!file.open(stdin, QIODevice::ReadOnly))
            return fail(
                DataFile::fileError(QStringLiteral("read"), QStringLiteral("standard input"), file.errorString()));
        return {};
    }
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(DataFile::fileError(QStringLiteral("read"), path, QStringLiteral("it is not a file")));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(DataFile::fileError(QStringLiteral("open"), path, file.errorString()));
    return {};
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

// "card 3 (line 27)" or "row 4 (line 5)"; "line 9" for a line outside any card.
QString place(bool cards, int number, int line) {
    if (number == 0 && line > 0)
        return QStringLiteral("line %1").arg(line);
    return QStringLiteral("%1 %2 (line %3)")
        .arg(cards ? QStringLiteral("card") : QStringLiteral("row"))
        .arg(number)
        .arg(line);
}

// "1 PHOTO, 2 X-FOO": by name, so that the same file always reads the same.
QString leftOutText(const std::map<QString, int>& counts) {
    QStringList parts;
    for (const auto& [property, count] : counts)
        parts << QStringLiteral("%1 %2").arg(count).arg(property);
    return parts.join(QStringLiteral(", "));
}

} // namespace

Status importFiles(Context& context, const QStringList& args) {
    VerbParser verb(
        QStringLiteral("import"),
        QStringLiteral("Appends the contacts of vCard (2.1, 3.0, 4.0) or CSV files to the end of the "
                       "directory and saves it, creating the data file when there is none. A contact equal "
                       "to an entry already present (same name and details) is skipped. Nothing is written "
                       "unless every contact can be stored (see --skip-refused). The summary names what no field took "
                       "(\"left out: 1 PHOTO\"). FILE \"-\" reads standard input."),
        QStringLiteral("[options] FILE..."));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("auto (the default), vcard or csv."),
                                    QStringLiteral("FORMAT"), QStringLiteral("auto"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Report what would be added; write nothing."));
    const QCommandLineOption transliterate(
        QStringLiteral("transliterate"),
        QStringLiteral("Store plain Windows-1252 text, for other programs that read the data file: the nearest "
                       "letters it has (\u0141 as L, \u0151 as o) and \"?\" where there is none (an emoji, a Chinese "
                       "character), listing every replacement. Without it every character is stored as it is."));
    const QCommandLineOption lastFirst(QStringLiteral("last-first"),
                                       QStringLiteral("Name entries \"Last, First\" from the structured name."));
    const QCommandLineOption skipRefused(QStringLiteral("skip-refused"),
                                         QStringLiteral("Store every contact that can be stored and leave out those "
                                                        "refused (each is named with its file, line and reason; exit "
                                                        "status 1). Without it nothing is written when one is "
                                                        "refused."));
        const QCommandLineOption encoding(
        QStringLiteral("encoding"),
        QStringLiteral("The encoding of CSV files, any the system knows (Shift_JIS, ISO-8859-2, windows-1252, "
                       "UTF-16...). Without it UTF-8, UTF-16 and Windows-1252 are told from the bytes, and a file in "
                       "none of them is refused."),
        QStringLiteral("NAME"));
    verb.parser().addOptions({format, dryRun, transliterate, lastFirst, skipRefused, encoding});
    if (const auto status = verb.parse(args, context, -1))
        return *status;
    const QStringList files = verb.arguments();
    if (files.isEmpty())
        return verb.usageError(QStringLiteral("a file to import is needed"));
    const QString kind = verb.parser().value(format).toLower();
    if (kind != u"auto" && kind != u"vcard" && kind != u"csv")
        return verb.usageError(QStringLiteral("--format takes auto, vcard or csv"));
    const auto order =
        verb.parser().isSet(lastFirst) ? interchange::NameOrder::LastFirst : interchange::NameOrder::AsWritten;
    interchange::CsvOptions csvOptions;
    if (verb.parser().isSet(encoding)) {
        csvOptions.encoding = verb.parser().value(encoding).toUtf8();
        if (!QStringDecoder(csvOptions.encoding.constData()).isValid())
            return verb.usageError(QStringLiteral("--encoding: no encoding is called \u201C%1\u201D (such as UTF-8, "
                                                  "UTF-16, windows-1252, ISO-8859-2 or Shift_JIS)")
                                       .arg(verb.parser().value(encoding)));
    }

    // Read, changed and saved under the lock, so that no other program's save comes in between. A dry
    // run writes nothing and takes no lock.
    std::optional<DataFileLock> lock;
    if (!verb.parser().isSet(dryRun)) {
        const QString folder = QFileInfo(context.dataPath).absolutePath();
        if (!QDir().mkpath(folder)) {
            complain(DataFile::fileError(
                QStringLiteral("write"), context.dataPath,
                QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder))));
            return Trouble;
        }
        Result<DataFileLock> locked = DataFileLock::acquire(context.dataPath, std::chrono::seconds(10));
        if (!locked) {
            complain(locked.error());
            return Trouble;
        }
        lock.emplace(std::move(*locked));
    }

    // The directory as it is; a new one when there is no data file yet.
    DataTable table;
    const bool exists = QFileInfo::exists(context.dataPath);
    if (exists) {
        Result<DataTable> loaded = loadDirectory(context);
        if (!loaded)
            return Trouble;
        table = std::move(*loaded);
    }
    // A new directory holds nothing but its one blank entry: the contacts take its place rather
    // than leave an empty row above them.
    const bool blankStart = table.count() == 1 && table[0] == Entry{};
    std::unordered_set<Entry, EntryHash> present;
    if (!blankStart)
        present.insert(table.entries().begin(), table.entries().end());

    struct Summary {
        QString file;
        int added, skipped, refused;
        // The properties no field took, of the contacts added, by name: what the directory will not hold.
        std::map<QString, int> leftOut;
        int linesBeforeHeader = 0; // of a CSV file: a note or a title, passed over
    };
    std::vector<Summary> summaries;
    // What each file came to; "added" only once it is in the data file.
    auto report = [&summaries](bool written) {
        for (const Summary& s : summaries) {
            QString line = QStringLiteral("%1: %2 %3, %4 skipped (already present), %5 refused")
                               .arg(s.file)
                               .arg(s.added)
                               .arg(written ? QStringLiteral("added") : QStringLiteral("to add"))
                               .arg(s.skipped)
                               .arg(s.refused);
            if (!s.leftOut.empty())
                line += QStringLiteral("; left out: ") + leftOutText(s.leftOut);
            if (s.linesBeforeHeader > 0)
                line += QStringLiteral("; %1 %2 before the header on line %3 skipped")
                            .arg(s.linesBeforeHeader)
                            .arg(s.linesBeforeHeader == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                            .arg(s.linesBeforeHeader + 1);
            outLine(line);
        }
    };
    std::vector<Entry> toAdd;
    // What the directory will hold once the contacts read so far are added: the import stops at the
    // first contact beyond the limit, so that a huge file is never read on into memory.
    const qint64 already = blankStart ? 0 : table.count();
    int refusedTotal = 0;
    bool fileTrouble = false;
    bool full = false;
    std::vector<std::pair<std::pair<dev_t, ino_t>, QString>> seen;
    for (const QString& file : files) {
        const QString shown = file == u"-" ? QStringLiteral("standard input") : file;
        QFile input;
        if (const Result<> opened = openInput(file, input); !opened) {
            complain(opened.error());
            fileTrouble = true;
            continue;
        }
        if (file != u"-") {
            if (const auto id = identity(input)) {
                const auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == *id; });
                if (same != seen.end()) {
                    complain(QStringLiteral("%1: the same file as %2, which is read once").arg(shown, same->second));
                    continue;
                }
                seen.push_back({*id, shown});
            }
        }
        const Format f = kind == u"vcard" ? Format::VCard : kind == u"csv" ? Format::Csv : sniff(file, input);
        const bool cards = f == Format::VCard;

        int added = 0, skipped = 0, refused = 0;
        std::map<QString, int> leftOut;
        const auto problem = [&](const interchange::Problem& p) {
            complain(QStringLiteral("%1: %2: %3").arg(shown, place(cards, p.number, p.line), p.reason));
            ++refused;
        };
        // Each contact as it is read: the entry it becomes, refused, skipped or kept to be added.
        // False once the directory could take no more.
        const auto take = [&](interchange::ReadContact& found) {
            Entry entry = interchange::toEntry(found.contact, order);
            found.contact = {};
            const int number = found.number, line = found.line;
            // Only a message needs it, and most contacts have none.
            const auto where = [&] { return QStringLiteral("%1: %2").arg(shown, place(cards, number, line)); };
            if (verb.parser().isSet(transliterate)) {
                for (QString* text : {&entry.Name, &entry.Display}) {
                    interchange::Transliteration t = interchange::transliterate(*text);
                    for (const interchange::Replacement& r : t.replacements)
                        complain(
                            QStringLiteral("%1: %2 (%3) stored as %4 in %5 of %6")
                                .arg(where(), quoted(r.original), interchange::codePoints(r.original),
                                     r.replacement.isEmpty() ? QStringLiteral("nothing") : quoted(r.replacement),
                                     text == &entry.Name ? QStringLiteral("the name") : QStringLiteral("the details"),
                                     quoted(entry.Name)));
                    *text = std::move(t.text);
                }
            }
            bool storable = true;
            for (const QString* text : {&entry.Name, &entry.Display}) {
                if (const Result<> ok = DataTable::checkText(*text); !ok) {
                    storable = false;
                    complain(QStringLiteral("%1: %2 cannot be stored: %3 too long (%4)")
                                 .arg(where(), quoted(entry.Name),
                                      text == &entry.Name ? QStringLiteral("the name is")
                                                          : QStringLiteral("the details are"),
                                      ok.error()));
                }
            }
            if (!storable) {
                ++refused;
                return true;
            }
            // Equal to an entry of the directory, or to one this import adds already.
            if (present.count(entry)) {
                ++skipped;
                return true;
            }
            if (already + qint64(toAdd.size()) >= DataTable::MaxEntries) {
                complain(QStringLiteral("%1: the directory can hold %2 entries, and this contact would be one "
                                        "more (%3 there already, %4 to add before it); the rest of the input is "
                                        "not read. Import fewer contacts, or remove entries first")
                             .arg(where())
                             .arg(DataTable::MaxEntries)
                             .arg(already)
                             .arg(toAdd.size()));
                ++refused;
                full = true;
                return false;
            }
            present.insert(entry);
            toAdd.push_back(std::move(entry));
            ++added;
            for (const QString& property : std::as_const(found.leftOut))
                ++leftOut[property];
            return true;
        };
        const auto onProblem = [&](interchange::Problem& p) { problem(p); };
        if (cards && !csvOptions.encoding.isEmpty())
            complain(QStringLiteral("%1: --encoding is for CSV files; a vCard names its own charset").arg(shown));
        interchange::CsvFileInfo csv;
        const Result<> read = cards ? interchange::readVCards(input, take, onProblem)
                                    : interchange::readCsv(input, take, onProblem, csvOptions, &csv);
        if (!read) {
            complain(DataFile::fileError(QStringLiteral("read"), shown, read.error()));
            fileTrouble = true;
        }
        if (csv.encodingInDoubt)
            complain(QStringLiteral("%1: name its encoding with --encoding NAME, such as --encoding Shift_JIS or "
                                    "--encoding ISO-8859-2")
                         .arg(shown));
        summaries.push_back({shown, added, skipped, refused, std::move(leftOut), csv.linesBeforeHeader});
        refusedTotal += refused;
        if (full)
            break;
    }

    // Refusals stop the import unless the user chose to leave those contacts out; a file that could not
    // be read always does, since what it held is not known.
    const bool skipping = verb.parser().isSet(skipRefused);
    const Status outcome = refusedTotal > 0 ? Nothing : Done;
    if (fileTrouble || (refusedTotal > 0 && !skipping)) {
        report(false);
        complain(QStringLiteral("nothing was written to %1%2")
                     .arg(QDir::toNativeSeparators(context.dataPath),
                          fileTrouble ? QString()
                                      : QStringLiteral("; --skip-refused stores the other contacts and leaves "
                                                       "those refused out")));
        return fileTrouble ? Trouble : Nothing;
    }
    if (toAdd.empty() || verb.parser().isSet(dryRun)) {
        report(toAdd.empty());
        return outcome;
    }

    if (blankStart) {
        table = DataTable(std::move(toAdd));
        table.markChanged();
    } else {
        for (Entry& entry : toAdd) {
            if (const Result<qint32> added = table.add(std::move(entry)); !added) {
                complain(added.error());
                return Nothing;
            }
        }
    }
    QString warning;
    if (const Result<> saved = DataFile::save(context.dataPath, table, &warning); !saved) {
        report(false);
        complain(saved.error());
        return Trouble;
    }
    report(true);
    if (!warning.isEmpty())
        complain(warning);
    return outcome;
}

} // namespace cli
