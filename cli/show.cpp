#include "cli/cli.h"

namespace cli {

Status show(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("show"),
                    QStringLiteral("Prints the entry or entries whose name is NAME (ignoring case), or the entry in "
                                   "row ROW (the first row is 1): the name, then the details."),
                    QStringLiteral("NAME | #ROW"));
    if (const auto status = verb.parse(args, context, -1))
        return *status;
    const QStringList words = verb.arguments();
    if (words.isEmpty())
        return verb.usageError(QStringLiteral("a name or #ROW is needed"));
    // A name with spaces may come as one argument or several.
    const QString name = words.join(u' ');

    // "#12" is row 12; anything else is a name.
    int wantedRow = 0;
    if (name.startsWith(u'#') && name.size() > 1) {
        bool isNumber = false;
        wantedRow = name.mid(1).toInt(&isNumber);
        if (!isNumber)
            wantedRow = 0;
        else if (wantedRow < 1)
            wantedRow = -1;
    }
    QString text;
    qint32 count = 0;
    const bool read = eachEntry(context, [&](qint32 row, const Entry& entry) {
        count = row + 1;
        if (wantedRow != 0 ? row + 1 != wantedRow : entry.Name.compare(name, Qt::CaseInsensitive) != 0)
            return;
        if (!text.isEmpty())
            text += u'\n';
        text += withUnixLineBreaks(entry.Name) + u'\n';
        text += withUnixLineBreaks(entry.Display);
        if (!text.endsWith(u'\n'))
            text += u'\n';
    });
    if (!read)
        return Trouble;
    if (text.isEmpty()) {
        if (wantedRow != 0)
            complain(QStringLiteral("there is no row %1 in %2: it has rows 1 to %3")
                         .arg(name.mid(1), context.dataPath)
                         .arg(count));
        else
            complain(QStringLiteral("no entry is named \u201C%1\u201D in %2").arg(name, context.dataPath));
        return Nothing;
    }
    out(text.toUtf8());
    return Done;
}

} // namespace cli
