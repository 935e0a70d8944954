/*
 * Implements the list verb, printing the directory's names one per line, optionally after their
 * row numbers counted from 1. Table order streams entries through eachEntry without holding the
 * whole directory. Name and surname order load it with loadDirectory and print rows in the order
 * the interchange sort functions return. Those functions give row indexes, so a printed number is
 * still the entry's table row.
 */
#include "cli/cli.h"

#include "interchange/sortorder.h"

namespace cli {

namespace {

// A name as a line of the listing: after its row number (counted from 1) when asked.
void appendLine(QString& text, bool numbered, qint32 row, const Entry& entry) {
    // row counts from 0, so row 0 prints as "1", the number show accepts as '#1'.
    if (numbered)
        text += QString::number(row + 1) + u'\t';
    text += entry.Name;
    text += u'\n';
}

} // namespace

Status list(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("list"),
                    QStringLiteral("Prints the names of the directory, one per line, in table order, or sorted by "
                                   "surname or by name."),
                    QStringLiteral("[-n] [--sort table|name|surname]"));
    const QCommandLineOption numbers({QStringLiteral("n"), QStringLiteral("number")},
                                     QStringLiteral("Put each name's row number in front of it (the first row is 1), "
                                                    "also when sorted: the row that show '#ROW' takes."));
    const QCommandLineOption sort(
        QStringLiteral("sort"),
        QStringLiteral("table (the default: the directory's own order), name (by the whole name) or surname (by "
                       "family name, then given name; a name without a family name, such as a company's, by the "
                       "whole name among them). Sorted in the order of the language of the locale (LC_COLLATE), "
                       "ignoring case; equal names keep their table order. The file is not changed."),
        QStringLiteral("ORDER"), QStringLiteral("table"));
    verb.parser().addOptions({numbers, sort});
    if (const auto status = verb.parse(args, context))
        return *status;
    // Compared in lower case, so "--sort Surname" works too.
    const QString order = verb.parser().value(sort).toLower();
    if (order != u"table" && order != u"name" && order != u"surname")
        return verb.usageError(QStringLiteral("--sort takes table, name or surname"));

    const bool numbered = verb.parser().isSet(numbers);
    QString text;
    if (order == u"table") {
        // As the file is read: only a sort needs the whole directory at once.
        if (!eachEntry(context, [&](qint32 row, const Entry& entry) { appendLine(text, numbered, row, entry); }))
            return Trouble;
    } else {
        const Result<DataTable> table = loadDirectory(context);
        if (!table)
            return Trouble;
        // Both orders come back as row indexes into the table, which is why appendLine can still
        // print each entry's table row.
        const std::vector<qint32> rows =
            order == u"surname" ? interchange::surnameOrder(*table) : interchange::nameOrder(*table);
        for (const qint32 row : rows)
            appendLine(text, numbered, row, (*table)[row]);
    }
    out(text.toUtf8());
    return Done;
}

} // namespace cli
