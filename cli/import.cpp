/*
 * Implements the import verb. It turns the options into interchange::ImportOptions, has planImport
 * read every named file against the current directory table, and prints the plan's messages and a
 * summary line per file. Except in a dry run, it makes the data file's folder and holds a
 * DataFileLock across load, plan, apply and save. Nothing is written when a file could not be read
 * or, without --skip-refused, when any contact was refused; otherwise applyImport adds the planned
 * contacts to the table and DataFile::save writes it.
 */
#include "cli/cli.h"

#include "interchange/importplan.h"
#include "storage/datafile.h"
#include "storage/datafilelock.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <chrono>
#include <map>
#include <optional>

namespace cli {
namespace {

// "1 PHOTO, 2 X-FOO": by name, so that the same file always reads the same.
QString leftOutText(const std::map<QString, int>& counts) {
    QStringList parts;
    for (const auto& [property, count] : counts)
        parts << QStringLiteral("%1 %2").arg(count).arg(property);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Ends with Done when no contact was refused, Nothing when any was refused or applyImport failed,
// and Trouble when a file could not be read, the folder or lock could not be had, the directory
// would not load, or the save failed.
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
                       "UTF-16...). Without it UTF-8, UTF-16 and Windows-1252 are told from the bytes, another "
                       "encoding is detected when the bytes leave no doubt (the summary says \"read as SHIFT_JIS\"), "
                       "and a file whose encoding cannot be told is refused."),
        QStringLiteral("NAME"));
    verb.parser().addOptions({format, dryRun, transliterate, lastFirst, skipRefused, encoding});
    if (const auto status = verb.parse(args, context, -1))
        return *status;
    const QStringList files = verb.arguments();
    if (files.isEmpty())
        return verb.usageError(QStringLiteral("a file to import is needed"));
    // The format name is compared in lower case, so "VCard" and "CSV" are accepted too.
    const QString kind = verb.parser().value(format).toLower();
    if (kind != u"auto" && kind != u"vcard" && kind != u"csv")
        return verb.usageError(QStringLiteral("--format takes auto, vcard or csv"));
    interchange::ImportOptions options;
    options.format = kind == u"vcard" ? interchange::ImportFormat::VCard
                     : kind == u"csv" ? interchange::ImportFormat::Csv
                                      : interchange::ImportFormat::Auto;
    options.order =
        verb.parser().isSet(lastFirst) ? interchange::NameOrder::LastFirst : interchange::NameOrder::AsWritten;
    options.transliterate = verb.parser().isSet(transliterate);
    // Only counted here: a file of one card repeated millions of times costs nothing per repetition.
    options.skippedListed = 0;
    if (verb.parser().isSet(encoding)) {
        // The encoding name is tested by building a QStringDecoder before any lock is taken, so a
        // misspelt name is a usage error that leaves the data file untouched.
        options.encoding = verb.parser().value(encoding).toUtf8();
        if (!QStringDecoder(options.encoding.constData()).isValid())
            return verb.usageError(QStringLiteral("--encoding: no encoding is called \u201C%1\u201D (such as UTF-8, "
                                                  "UTF-16, windows-1252, ISO-8859-2 or Shift_JIS)")
                                       .arg(verb.parser().value(encoding)));
    }

    // Read, changed and saved under the lock, so that no other program's save comes in between. A dry
    // run writes nothing and takes no lock.
    std::optional<DataFileLock> lock;
    if (!verb.parser().isSet(dryRun)) {
        // A first import may name a data file in a folder that does not exist yet; the folder is
        // made before the lock is taken, and failing to make it is Trouble.
        const QString folder = QFileInfo(context.dataPath).absolutePath();
        if (!QDir().mkpath(folder)) {
            complain(DataFile::fileError(
                QStringLiteral("write"), context.dataPath,
                QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder))));
            return Trouble;
        }
        // Waits up to ten seconds for another holder of the lock.
        Result<DataFileLock> locked = DataFileLock::acquire(context.dataPath, std::chrono::seconds(10));
        if (!locked) {
            complain(locked.error());
            return Trouble;
        }
        // lock stays set for the rest of the function, so the load, planning and save below all
        // happen while it is held.
        lock.emplace(std::move(*locked));
    }

    // The directory as it is; a new one when there is no data file yet.
    DataTable table;
    // Without a data file the table stays empty and the import plans against no entries; a save
    // below then creates the file.
    const bool exists = QFileInfo::exists(context.dataPath);
    if (exists) {
        Result<DataTable> loaded = loadDirectory(context);
        if (!loaded)
            return Trouble;
        table = std::move(*loaded);
    }
    // planImport decides, file by file, which contacts to add, which are already present and which
    // are refused. The table itself is changed later, by applyImport.
    interchange::ImportPlan plan = interchange::planImport(table, files, options);
    for (const interchange::ImportMessage& m : plan.messages) {
        // Each message becomes one complaint. A FileError goes through DataFile::fileError with
        // the action, file and text the plan recorded.
        switch (m.kind) {
        case interchange::ImportMessage::Kind::Said:
            complain(m.text);
            break;
        case interchange::ImportMessage::Kind::FileError:
            complain(DataFile::fileError(m.action, m.file, m.text));
            break;
        case interchange::ImportMessage::Kind::EncodingIgnored:
            complain(QStringLiteral("%1: --encoding is for CSV files; a vCard names its own charset").arg(m.file));
            break;
        case interchange::ImportMessage::Kind::EncodingInDoubt:
            complain(QStringLiteral("%1: name its encoding with --encoding NAME, such as --encoding Shift_JIS or "
                                    "--encoding ISO-8859-2")
                         .arg(m.file));
            break;
        }
    }
    // What each file came to; "added" only once it is in the data file.
    auto report = [&plan](bool written) {
        for (const interchange::ImportFilePlan& f : plan.files) {
            QString line = QStringLiteral("%1: %2 %3, %4 skipped (already present), %5 refused")
                               .arg(f.file)
                               .arg(f.toAdd.size())
                               .arg(written ? QStringLiteral("added") : QStringLiteral("to add"))
                               .arg(f.skippedCount)
                               .arg(f.refused.size());
            if (!f.leftOut.empty())
                line += QStringLiteral("; left out: ") + leftOutText(f.leftOut);
            if (f.linesBeforeHeader > 0)
                line += QStringLiteral("; %1 %2 before the header on line %3 skipped")
                            .arg(f.linesBeforeHeader)
                            .arg(f.linesBeforeHeader == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                            .arg(f.linesBeforeHeader + 1);
            // An encoding told by uchardet, not by the bytes' plain rules: the user checks the names.
            if (!f.detectedEncoding.isEmpty())
                line += QStringLiteral("; read as ") + f.detectedEncoding;
            outLine(line);
        }
    };
    const qsizetype refusedTotal = plan.refusedCount();
    const bool fileTrouble = plan.fileTrouble;
    const bool nothingToAdd = plan.addCount() == 0;

    // Refusals stop the import unless the user chose to leave those contacts out; a file that could not
    // be read always does, since what it held is not known.
    const bool skipping = verb.parser().isSet(skipRefused);
    // Even when --skip-refused stores the rest, any refusal makes the outcome Nothing, the exit
    // status 1 that option's help text promises.
    const Status outcome = refusedTotal > 0 ? Nothing : Done;
    // A file that could not be read stops the import whatever the options and returns Trouble
    // without the --skip-refused hint. Refusals alone return Nothing and suggest that option.
    if (fileTrouble || (refusedTotal > 0 && !skipping)) {
        report(false);
        complain(QStringLiteral("nothing was written to %1%2")
                     .arg(QDir::toNativeSeparators(context.dataPath),
                          fileTrouble ? QString()
                                      : QStringLiteral("; --skip-refused stores the other contacts and leaves "
                                                       "those refused out")));
        return fileTrouble ? Trouble : Nothing;
    }
    // With nothing to add, the report says "0 added" because there is nothing left to write; a dry
    // run with additions says "to add". Neither path saves, so no data file is created here.
    if (nothingToAdd || verb.parser().isSet(dryRun)) {
        report(nothingToAdd);
        return outcome;
    }

    // applyImport adds the planned contacts to the loaded table; if it fails, nothing has been
    // saved and the verb ends with Nothing.
    if (const Result<> applied = interchange::applyImport(plan, table); !applied) {
        complain(applied.error());
        return Nothing;
    }
    QString warning;
    // The save runs while the lock is still held. A failed save still prints each file's line,
    // with "to add", before ending with Trouble, and a save warning is printed after the summary.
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
