/*
 * Implements three verbs over the versions that saves keep of the data file: history lists them,
 * diff compares two tables, and restore puts back a whole version or one of its entries. Each verb
 * builds a VerbParser, lets it parse the verb's own arguments, and returns a Status, given case by
 * case below. Version numbers count from 1 as the newest. The helpers use 0 to mean the data file
 * itself, a value versionNumber never yields. restore holds a DataFileLock from before it reads
 * the version until it has written; history and diff only read.
 */
#include "cli/cli.h"

#include "core/tablediff.h"
#include "core/textmatch.h"
#include "storage/datafile.h"
#include "storage/datafilelock.h"
#include "storage/versions.h"

#include <QDir>

#include <chrono>

namespace cli {
namespace {

// How long a writing verb waits for another program's save to finish.
constexpr std::chrono::seconds LockWait(10);

// Accepts only whole numbers from 1 up, so "0", "-2", "x" and the empty string all give nullopt.
// That keeps 0 free for tableOf to mean the data file. restore also checks --occurrence and the
// digits after '#' with it.
std::optional<int> versionNumber(const QString& text) {
    bool isNumber = false;
    const int n = text.toInt(&isNumber);
    if (!isNumber || n < 1)
        return std::nullopt;
    return n;
}

// Turns a stored UTC time into local time, to the second on a 24-hour clock, which is how history
// shows when each version was replaced.
QString when(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "Chen, Li", or "Chen, Li (2nd of that name)" where the name repeats.
QString named(const QString& name, int occurrence) {
    const QString shown = QStringLiteral("\u201C%1\u201D").arg(withUnixLineBreaks(name));
    // A first occurrence gets no suffix, so a name that appears once reads as just the quoted
    // name.
    if (occurrence == 1)
        return shown;
    // The English ordinal suffix comes from the last two digits: 1, 21 and 101 take "st", 2 and 22
    // take "nd", 3 and 23 take "rd", but 11, 12, 13 and 111 take "th" because their tens digit is
    // 1. Example: occurrence 22 gives "(22nd of that name)".
    const QString suffix = occurrence % 10 == 1 && occurrence % 100 != 11   ? QStringLiteral("st")
                           : occurrence % 10 == 2 && occurrence % 100 != 12 ? QStringLiteral("nd")
                           : occurrence % 10 == 3 && occurrence % 100 != 13 ? QStringLiteral("rd")
                                                                            : QStringLiteral("th");
    return QStringLiteral("%1 (%2%3 of that name)").arg(shown).arg(occurrence).arg(suffix);
}

// The detail lines of an entry, each behind a mark.
QString markedLines(QChar mark, const QString& details) {
    QString text;
    const QString lines = withUnixLineBreaks(details);
    // Splitting keeps empty parts, so a blank detail line stays a marked line, and empty details
    // still yield one line holding just the mark. Each line is indented four spaces, matching
    // diff's changed lines.
    for (const QStringView line : QStringView(lines).split(u'\n'))
        text += QStringLiteral("    %1 %2\n").arg(mark).arg(line);
    return text;
}

// The table of one version, or of the data file itself for `number` 0.
Result<DataTable> tableOf(const Context& context, int number) {
    // Only the data file's own load error is wrapped with loadFailure, which names the path; an
    // error from loadVersion goes back unchanged.
    if (number == 0) {
        Result<DataTable> table = DataFile::load(context.dataPath);
        if (!table)
            return fail(loadFailure(context.dataPath, table.error()));
        return table;
    }
    return DataFile::loadVersion(context.dataPath, number);
}

QString nameOf(int number) {
    return number == 0 ? QStringLiteral("the data file") : QStringLiteral("version %1").arg(number);
}

} // namespace

// Prints one line per kept version in the order DataFile::versions returns them and ends with
// Done. A failure to list the versions is Trouble.
Status history(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("history"),
                    QStringLiteral("Lists the versions of the data file that saves have kept, newest first: number "
                                   "(1 is the newest), when a save replaced it, entries, bytes. Exit status 1 when "
                                   "there is none yet."),
                    QString());
    if (const auto status = verb.parse(args, context))
        return *status;
    const Result<std::vector<DataFile::Version>> versions = DataFile::versions(context.dataPath);
    if (!versions) {
        complain(versions.error());
        return Trouble;
    }
    QString text;
    for (const DataFile::Version& v : *versions) {
        // A version that could not be read is named with its reason and left out of the listing.
        // If every version is skipped, the text stays empty and the verb ends as if there were
        // none.
        if (!v.skipped.isEmpty()) {
            complain(QStringLiteral("skipped %1: %2").arg(QDir::toNativeSeparators(v.path), v.skipped));
            continue;
        }
        // QString::arg with a positive field width right-aligns, so the number (width 3) and the
        // two counts (13 and 14) line up from row to row. A negative entry count prints as
        // "damaged".
        text += QStringLiteral("%1  %2  %3  %4")
                    .arg(v.number, 3)
                    .arg(when(v.replaced))
                    .arg(v.entries < 0 ? QStringLiteral("damaged") : QStringLiteral("%1 entries").arg(v.entries), 13)
                    .arg(QStringLiteral("%1 bytes").arg(v.bytes), 14);
        // truncatedAt counts from 0 and is negative for a whole version; a value of 4 prints as
        // "ends early at entry 5".
        if (v.truncatedAt >= 0)
            text += QStringLiteral("  ends early at entry %1").arg(v.truncatedAt + 1);
        text += u'\n';
    }
    // An empty history ends with Nothing rather than Trouble, the exit status 1 that the help text
    // describes.
    if (text.isEmpty()) {
        complain(QStringLiteral("%1 has no versions yet: each save keeps the file it replaces")
                     .arg(QDir::toNativeSeparators(context.dataPath)));
        return Nothing;
    }
    out(text.toUtf8());
    return Done;
}

// Compares an older table with a newer one: VERSION (default 1) against --to VERSION, or against
// the data file when --to is absent. The output lists removed entries first, then added, then
// changed, each tagged by name and occurrence. The verb ends with Nothing when diffTables finds no
// difference and Trouble when either side fails to load.
Status diff(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("diff"),
                    QStringLiteral("Shows the entries added, removed and changed from a version (default 1, the "
                                   "newest) to the data file, or to another version with --to. Entries are matched "
                                   "by name, repeated names by their order; a changed entry shows its detail lines "
                                   "removed (-) and added (+). Exit status 1 when nothing differs."),
                    QStringLiteral("[VERSION] [--to VERSION]"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Compare with this version instead of the data file."),
                                QStringLiteral("VERSION"));
    verb.parser().addOption(to);
    if (const auto status = verb.parse(args, context, 1))
        return *status;
    const QStringList rest = verb.arguments();
    // No argument means version 1. A given argument must pass versionNumber, so "0" is refused,
    // and only leaving out --to selects the data file.
    const std::optional<int> from = rest.isEmpty() ? 1 : versionNumber(rest[0]);
    if (!from)
        return verb.usageError(
            QStringLiteral("a version is a number from 1 (the newest), as 'vellora-cli history' lists them"));
    // 0 stands for the data file, the target when --to is not given.
    std::optional<int> until = 0;
    if (verb.parser().isSet(to)) {
        until = versionNumber(verb.parser().value(to));
        if (!until)
            return verb.usageError(QStringLiteral("--to takes a version number from 1 (the newest)"));
    }

    // The older side loads first, so when both would fail, its error is the one reported.
    const Result<DataTable> older = tableOf(context, *from);
    if (!older) {
        complain(older.error());
        return Trouble;
    }
    const Result<DataTable> newer = tableOf(context, *until);
    if (!newer) {
        complain(newer.error());
        return Trouble;
    }
    const TableDiff d = diffTables(*older, *newer);
    if (d.isEmpty()) {
        complain(QStringLiteral("%1: no entry differs between %2 and %3")
                     .arg(QDir::toNativeSeparators(context.dataPath), nameOf(*from), nameOf(*until)));
        return Nothing;
    }
    QString text = QStringLiteral("From %1 to %2:\n").arg(nameOf(*from), nameOf(*until));
    for (const DiffEntry& e : d.removed)
        text +=
            QStringLiteral("removed %1\n").arg(named(e.entry.Name, e.occurrence)) + markedLines(u'-', e.entry.Display);
    for (const DiffEntry& e : d.added)
        text +=
            QStringLiteral("added %1\n").arg(named(e.entry.Name, e.occurrence)) + markedLines(u'+', e.entry.Display);
    for (const ChangedEntry& c : d.changed) {
        text += QStringLiteral("changed %1\n").arg(named(c.name, c.occurrence));
        // Only Removed is told apart here; any other kind prints with '+'.
        for (const DetailLine& line : c.lines)
            text += QStringLiteral("    %1 %2\n")
                        .arg(QChar(line.kind == DetailLine::Removed ? u'-' : u'+'))
                        .arg(withUnixLineBreaks(line.text));
    }
    out(text.toUtf8());
    return Done;
}

// Restores either a whole version, through DataFile::restoreVersion, or with --entry a single
// entry of it, through DataFile::restoreEntry, both under one DataFileLock. Every argument is
// checked before the lock is taken, so usage errors never wait for it. A lock, lookup or load
// failure is Trouble, while a refused truncated version, an entry that cannot be found or chosen,
// or a failed restoreEntry ends with Nothing.
Status restore(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("restore"),
                    QStringLiteral("Puts a version back as the data file, through the normal save, so that the file "
                                   "it replaces becomes a version itself and the restore can be undone. With "
                                   "--entry, appends only that entry as it was in the version to the end of the "
                                   "directory, leaving the rest alone."),
                    QStringLiteral("VERSION [--entry NAME|'#N' [--occurrence N]]"));
    const QCommandLineOption entry(QStringLiteral("entry"),
                                   QStringLiteral("The entry to take back: its name in the version, matched as show "
                                                  "matches it (case and accents ignored), or '#N' for row N of the "
                                                  "version."),
                                   QStringLiteral("NAME"));
    const QCommandLineOption occurrence(QStringLiteral("occurrence"),
                                        QStringLiteral("Which of several entries the name matches (1 for the first)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("Restore a version that ends early all the same (its missing "
                                                "entries come back blank)."));
    verb.parser().addOptions({entry, occurrence, yes});
    if (const auto status = verb.parse(args, context, 1))
        return *status;
    const QStringList rest = verb.arguments();
    if (rest.isEmpty())
        return verb.usageError(QStringLiteral("which version? 'vellora-cli history' lists them"));
    const std::optional<int> number = versionNumber(rest[0]);
    if (!number)
        return verb.usageError(
            QStringLiteral("a version is a number from 1 (the newest), as 'vellora-cli history' lists them"));
    // --occurrence defaults to "1", so it is checked here even when not given; isSet further down
    // tells an explicit value from the default.
    const std::optional<int> nth = versionNumber(verb.parser().value(occurrence));
    if (!nth)
        return verb.usageError(QStringLiteral("--occurrence takes a number from 1"));

    // The lock is taken before the version is read. Numbers count from the newest, so a save by
    // another program between reading and restoring would change which version a number names.
    // LockWait bounds the wait at ten seconds.
    const Result<DataFileLock> lock = DataFileLock::acquire(context.dataPath, LockWait);
    if (!lock) {
        complain(lock.error());
        return Trouble;
    }
    const Result<DataFile::Version> version = DataFile::version(context.dataPath, *number);
    if (!version) {
        complain(version.error());
        return Trouble;
    }
    // A version that ends early is refused unless --yes is given, for both the whole-version and
    // the single-entry restore, and the verb ends with Nothing.
    if (version->truncatedAt >= 0 && !verb.parser().isSet(yes)) {
        complain(QStringLiteral("version %1 of %2 ends early: entry %3 of %4 is the first that is incomplete, and it "
                                "and every one after it would come back blank. Nothing was restored; add --yes to "
                                "restore it all the same.")
                     .arg(*number)
                     .arg(QDir::toNativeSeparators(context.dataPath))
                     .arg(version->truncatedAt + 1)
                     .arg(version->entries));
        return Nothing;
    }
    QString warning;
    if (verb.parser().isSet(entry)) {
        // Only --entry needs the version loaded as a table, to find the row to take back.
        const Result<DataTable> table = DataFile::loadVersion(context.dataPath, *number);
        if (!table) {
            complain(table.error());
            return Trouble;
        }
        const QString name = verb.parser().value(entry);
        const QString where =
            QStringLiteral("version %1 of %2").arg(*number).arg(QDir::toNativeSeparators(context.dataPath));
        std::optional<qint32> picked;
        // '#' followed by a valid number picks a row directly, so "#3" picks index 2. "#0" and
        // "#x" fail versionNumber and fall through to a name lookup of the whole text, '#'
        // included.
        if (const std::optional<int> row = name.startsWith(u'#') ? versionNumber(name.mid(1)) : std::nullopt) {
            if (*row > table->count()) {
                complain(QStringLiteral("%1 has rows 1 to %2, no row %3").arg(where).arg(table->count()).arg(*row));
                return Nothing;
            }
            picked = *row - 1;
        } else {
            // Every row's name is offered to the lookup, and rows() then holds the matching row
            // indexes counted from 0.
            NameLookup lookup(name);
            for (qint32 row = 0; row < table->count(); ++row)
                lookup.offer(row, (*table)[row].Name);
            const std::vector<qint32>& rows = lookup.rows();
            if (rows.empty()) {
                complain(QStringLiteral("%1 has no entry named \u201C%2\u201D").arg(where, name));
                return Nothing;
            }
            // With an explicit --occurrence, the Nth match is taken: matches at indexes 4 and 9
            // with --occurrence 2 pick index 9, shown as row 10. Without it, a single match is
            // taken, and several matches are listed with their row numbers while nothing is
            // restored.
            if (verb.parser().isSet(occurrence)) {
                if (std::size_t(*nth) > rows.size()) {
                    complain(
                        QStringLiteral("%1 has only %2 %3 \u201C%4\u201D")
                            .arg(where)
                            .arg(rows.size())
                            .arg(rows.size() == 1 ? QStringLiteral("entry named") : QStringLiteral("entries named"),
                                 name));
                    return Nothing;
                }
                picked = rows[std::size_t(*nth - 1)];
            } else if (rows.size() > 1) {
                QStringList matches;
                for (const qint32 row : rows)
                    matches << QStringLiteral("#%1  %2").arg(row + 1).arg((*table)[row].Name);
                complain(QStringLiteral("\u201C%1\u201D names %2 entries in %3; give a more exact name, '#N' for row "
                                        "N of the version, or --occurrence N:")
                             .arg(name)
                             .arg(rows.size())
                             .arg(where),
                         matches);
                return Nothing;
            } else {
                picked = rows.front();
            }
        }
        const Entry& chosen = (*table)[*picked];
        // Counts rows up to and including the picked one whose name is exactly equal to it. The
        // ordinal in the message therefore follows exact equality rather than the lookup's
        // matching, and the picked row makes it at least 1.
        int nthOfName = 0;
        for (qint32 row = 0; row <= *picked; ++row)
            nthOfName += (*table)[row].Name == chosen.Name;
        // restoreEntry works under the held lock and returns the new row's index counted from 0; a
        // failure here ends with Nothing.
        const Result<qint32> row = DataFile::restoreEntry(*lock, *number, chosen, &warning);
        if (!row) {
            complain(row.error());
            return Nothing;
        }
        if (!warning.isEmpty())
            complain(warning);
        outLine(QStringLiteral("%1 from version %2 is back as row %3 of %4")
                    .arg(named(chosen.Name, nthOfName))
                    .arg(*number)
                    .arg(*row + 1)
                    .arg(QDir::toNativeSeparators(context.dataPath)));
        return Done;
    }
    // For a whole-version restore, false means the data file already held what the version holds.
    // Nothing was written, and the verb ends with Nothing.
    const Result<bool> restored = DataFile::restoreVersion(*lock, *number, &warning);
    if (!restored) {
        complain(restored.error());
        return Trouble;
    }
    if (!*restored) {
        outLine(QStringLiteral("%1 already holds what version %2 holds: nothing changed")
                    .arg(QDir::toNativeSeparators(context.dataPath))
                    .arg(*number));
        return Nothing;
    }
    if (!warning.isEmpty())
        complain(warning);
    outLine(QStringLiteral("version %1 is back as %2; the file it replaced is now version 1 ('vellora-cli restore 1' "
                           "undoes this)")
                .arg(*number)
                .arg(QDir::toNativeSeparators(context.dataPath)));
    return Done;
}

} // namespace cli
