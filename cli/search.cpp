/*
 * Implements the search verb. It builds one TextMatcher from the joined arguments and reads the
 * data file entry by entry, testing each name and each details field. Output builds up in one
 * string and is printed only after the whole file has loaded, so a load failure prints the
 * complaint and nothing else. A match in the details adds only the lines that match, each indented
 * with a tab, under the entry's row and name.
 */
#include "cli/cli.h"

#include "core/textmatch.h"
#include "storage/datafile.h"

namespace cli {

Status search(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("search"),
                    QStringLiteral("Prints every entry whose name or details contain TEXT, ignoring case and accents "
                                   "(\u201Cjose\u201D finds \u201CJos\u00E9\u201D): its row, its name and each "
                                   "matching line of its details. A TEXT of digits, as a phone number is written, "
                                   "also finds the number written another way: spaces, dashes, dots, brackets and "
                                   "slashes are left out, and a country code (+1 or 001) on one side only does not "
                                   "count (\u201C5550100\u201D and \u201C+1 217 555 0100\u201D find "
                                   "\u201C(217) 555-0100\u201D). Exit status 1 when nothing matches."),
                    QStringLiteral("TEXT"));
    // When parse returns a status, the verb ends with it before any searching.
    if (const auto status = verb.parse(args, context, -1))
        return *status;
    // Several arguments are joined with single spaces, so search John Smith and search 'John
    // Smith' look for the same text.
    const QString text = verb.arguments().join(u' ');
    if (text.isEmpty())
        return verb.usageError(QStringLiteral("a text to search for is needed"));

    const TextMatcher matcher(text);
    QString found;
    const Result<RecordFormat::ReadSummary> read =
        DataFile::loadEach(context.dataPath, [&](qint32 row, const Entry& entry) {
            const bool inName = matcher.matches(entry.Name);
            const bool inDetails = matcher.matches(entry.Display);
            if (!inName && !inDetails)
                return;
            // Rows count from 1 for people, so row 0 prints as 1. The name line is written whether
            // the match was in the name or in the details.
            found += QString::number(row + 1) + u'\t' + withUnixLineBreaks(entry.Name) + u'\n';
            // A match in the name alone adds no detail lines.
            if (!inDetails)
                return;
            // The details go through withUnixLineBreaks before the split on '\n'; each piece is
            // then tested alone, so only matching lines are printed.
            const QString details = withUnixLineBreaks(entry.Display);
            for (const QStringView line : QStringView(details).split(u'\n')) {
                if (matcher.matches(line)) {
                    found += u'\t';
                    found += line;
                    found += u'\n';
                }
            }
        });
    if (!read) {
        complain(loadFailure(context.dataPath, read.error()));
        return Trouble;
    }
    // An empty result is not a failure: Nothing gives exit status 1, as the help text says, and is
    // kept apart from Trouble.
    if (found.isEmpty())
        return Nothing;
    out(found.toUtf8());
    return Done;
}

} // namespace cli
