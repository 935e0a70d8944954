/*
 * Implements the check verb: it opens the data file, reads it whole with RecordFormat::read, and
 * sorts what it finds into damage (an early end, or texts longer than a save can write) and
 * warnings (a missing stamp). It also counts the entries that hold characters outside plain
 * Windows-1252. A file that does not read at all is first tested for being a vCard or CSV file,
 * which gives Trouble, and is otherwise reported as damaged, which gives Nothing. The output is a
 * summary line followed by indented detail lines. Only damage changes the exit status; warnings
 * and the coded count never do.
 */
#include "cli/cli.h"

#include "storage/datafile.h"
#include "storage/recordformat.h"

#include "core/textcodec.h"

#include <QFile>
#include <QFileInfo>

namespace cli {

Status check(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("check"),
                    QStringLiteral("Reads the data file as My Vellora would and reports its entries, its size and any "
                                   "damage. Exit status 0 when the file is sound, 1 when it is damaged, 2 when it "
                                   "cannot be read at all."),
                    QString());
    if (const auto status = verb.parse(args, context))
        return *status;

    const QString& path = context.dataPath;
    QFile file;
    if (const Result<> opened = DataFile::openForReading(file, path); !opened) {
        complain(opened.error());
        return Trouble;
    }
    // The size is taken before reading, so the report gives the size of the file on disk.
    const qint64 bytes = file.size();
    const Result<RecordFormat::ReadTable> read = RecordFormat::read(file);
    if (!read) {
        // Not a damaged data file but another kind of file altogether.
        if (const std::optional<QString> other = contactFileMessage(path)) {
            complain(*other);
            return Trouble;
        }
        outLine(QStringLiteral("%1: %2 bytes, damaged: %3").arg(path).arg(bytes).arg(read.error()));
        outLine(QStringLiteral("My Vellora refuses this file and leaves it as it is."));
        return Nothing;
    }

    const DataTable* table = &read->table;
    QStringList damage;
    QStringList warnings;
    // Entries holding characters written as codes (&#x141;), which readers other than My Vellora show as
    // those codes.
    qint32 coded = 0;
    if (read->otherStamp)
        warnings << QStringLiteral("it does not start with the stamp \u201C%1\u201D that every save writes; My Vellora "
                                   "reads it all the same")
                        .arg(QLatin1StringView(RecordFormat::Stamp));
    // truncatedAt is negative when every entry is complete. A value of 4 in a table of 10 reports
    // "entry 5 of 10" and takes the name from that same row.
    if (read->truncatedAt >= 0)
        damage << QStringLiteral("the file ends early: entry %1 of %2 (\u201C%3\u201D) is the first that is "
                                 "incomplete; My Vellora loads what there is and shows the rest as empty")
                      .arg(read->truncatedAt + 1)
                      .arg(table->count())
                      .arg((*table)[read->truncatedAt].Name.left(40));
    // A file may hold texts longer than any save can write back.
    for (qint32 row = 0; row < table->count(); ++row) {
        const Entry& entry = (*table)[row];
        for (const auto& [text, what] : {std::pair{&entry.Name, "name"}, std::pair{&entry.Display, "details"}}) {
            // The limit is on encoded bytes rather than characters, so a name can exceed it with
            // fewer characters than MaxTextBytes.
            const qsizetype stored = textcodec::encodedSize(*text);
            if (stored > DataTable::MaxTextBytes)
                damage << QStringLiteral("the %1 of row %2 (\u201C%3\u201D) is %4 bytes long, more than a save can "
                                         "write (%5)")
                              .arg(QLatin1StringView(what))
                              .arg(row + 1)
                              .arg(entry.Name.left(40))
                              .arg(stored)
                              .arg(DataTable::MaxTextBytes);
        }
        // The bool adds 1, so an entry with both fields coded still counts once.
        coded += !textcodec::isPlainWindows1252(entry.Name) || !textcodec::isPlainWindows1252(entry.Display);
    }
    QString report = QStringLiteral("%1: %2 entries, %3 bytes").arg(path).arg(table->count()).arg(bytes);
    // When there is damage, the summary line ends with a colon and the damage lines follow under
    // it.
    outLine(report + (damage.isEmpty() ? QStringLiteral(", sound") : QStringLiteral(", damaged:")));
    for (const QString& line : std::as_const(damage))
        outLine(QStringLiteral("  ") + line);
    for (const QString& line : std::as_const(warnings))
        outLine(QStringLiteral("  warning: ") + line);
    if (coded > 0)
        outLine(
            QStringLiteral("  %1 %2 characters stored as codes (such as \u201C&#x141;\u201D for \u201C\u0141\u201D), "
                           "which programs other than My Vellora show as those codes")
                .arg(coded)
                .arg(coded == 1 ? QStringLiteral("entry holds") : QStringLiteral("entries hold")));
    return damage.isEmpty() ? Done : Nothing;
}

} // namespace cli
