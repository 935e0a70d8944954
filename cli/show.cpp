/*
 * Implements the show verb, which picks entries either by row, written '#ROW', or by name through
 * a NameLookup. One pass over the data keeps in a map, keyed by row, only the entries that may be
 * printed. The rows to print are then chosen from that map. When none are chosen, the complaint
 * fits what was asked, and suggests '#N' when a bare number was probably meant as a row.
 */
#include "cli/cli.h"

#include "core/textmatch.h"

#include <map>

namespace cli {

Status show(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("show"),
                    QStringLiteral("Prints the entry or entries whose name is NAME, ignoring case and accents (when "
                                   "some are named exactly NAME, only those), or the entry in row ROW (the first row "
                                   "is 1): the name, then the details. Quote #ROW in a shell, where # starts a "
                                   "comment: show '#3'."),
                    QStringLiteral("NAME | '#ROW'"));
    if (const auto status = verb.parse(args, context, -1))
        return *status;
    const QStringList words = verb.arguments();
    if (words.isEmpty())
        return verb.usageError(QStringLiteral("a name or '#ROW' is needed (quoted: in a shell, # starts a comment)"));
    // A name with spaces may come as one argument or several.
    const QString name = words.join(u' ');

    // "#12" is row 12; anything else is a name.
    int wantedRow = 0;
    // wantedRow 0 means a lookup by name, and -1 means a row number below 1, which no row can
    // equal. For example, '#3' gives 3, '#0' gives -1, and '#x' gives 0, so it is looked up as the
    // name '#x'.
    if (name.startsWith(u'#') && name.size() > 1) {
        bool isNumber = false;
        wantedRow = name.mid(1).toInt(&isNumber);
        if (!isNumber)
            wantedRow = 0;
        else if (wantedRow < 1)
            wantedRow = -1;
    }
    NameLookup lookup(name);
    // The entries that may be shown, by row: only those the name matches are kept.
    std::map<qint32, Entry> candidates;
    qint32 count = 0;
    const bool read = eachEntry(context, [&](qint32 row, const Entry& entry) {
        // After the pass, count is the number of rows read; it fills the 'rows 1 to N' message.
        count = row + 1;
        // With a row wanted, only that row is kept and the lookup is never consulted. Otherwise
        // every name is offered to the lookup in file order, and only entries it accepts are
        // copied.
        if (wantedRow != 0 ? row + 1 == wantedRow : lookup.offer(row, entry.Name))
            candidates.emplace(row, entry);
    });
    if (!read)
        return Trouble;
    std::vector<qint32> rows;
    if (wantedRow != 0) {
        if (!candidates.empty())
            rows.push_back(candidates.begin()->first);
    } else {
        // For a name, the lookup gives the rows to show.
        rows = lookup.rows();
    }
    if (rows.empty()) {
        bool isNumber = false;
        const int number = name.toInt(&isNumber);
        // A row that was asked for but not found reports the range, for example 'rows 1 to 5' in a
        // file of five entries.
        if (wantedRow != 0)
            complain(QStringLiteral("there is no row %1 in %2: it has rows 1 to %3")
                         .arg(name.mid(1), context.dataPath)
                         .arg(count));
        else if (isNumber && number >= 1 && number <= count)
            complain(QStringLiteral("no entry is named \u201C%1\u201D in %2; for row %1, use: vellora-cli show "
                                    "'#%1' (quoted, as # starts a comment in a shell)")
                         .arg(name, context.dataPath));
        else
            complain(QStringLiteral("no entry is named \u201C%1\u201D in %2").arg(name, context.dataPath));
        return Nothing;
    }
    QString text;
    for (const qint32 row : rows) {
        const Entry& entry = candidates.at(row);
        // Entries are separated by one blank line, and each ends with a newline even when its
        // details do not.
        if (!text.isEmpty())
            text += u'\n';
        text += withUnixLineBreaks(entry.Name) + u'\n';
        text += withUnixLineBreaks(entry.Display);
        if (!text.endsWith(u'\n'))
            text += u'\n';
    }
    out(text.toUtf8());
    return Done;
}

} // namespace cli
