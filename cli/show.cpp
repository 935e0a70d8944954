#include "cli/cli.h"

namespace cli {

Status show(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("show"),
                    QStringLiteral("Prints the entry or entries whose name is NAME (ignoring case), or the entry in "
                                   "row ROW (the first row is 1): the name, then the details."),
                    QStringLiteral("NAME | #ROW"));
    if (const auto status = verb.parse(args, context))
        return *status;
    const QStringList words = verb.parser().positionalArguments().mid(1);
    if (words.isEmpty())
        return verb.usageError(QStringLiteral("a name or #ROW is needed"));
    // A name with spaces may come as one argument or several.
    const QString name = words.join(u' ');

    const Result<DataTable> table = loadDirectory(context);
    if (!table)
        return Trouble;

    std::vector<qint32> rows;
    if (name.startsWith(u'#') && name.size() > 1) {
        bool isNumber = false;
        const int row = name.mid(1).toInt(&isNumber);
        if (isNumber) {
            if (row < 1 || row > table->count()) {
                complain(QStringLiteral("there is no row %1 in %2: it has rows 1 to %3")
                             .arg(name.mid(1), context.dataPath)
                             .arg(table->count()));
                return Nothing;
            }
            rows.push_back(row - 1);
        }
    }
    if (rows.empty()) {
        for (qint32 row = 0; row < table->count(); ++row) {
            if ((*table)[row].Name.compare(name, Qt::CaseInsensitive) == 0)
                rows.push_back(row);
        }
    }
    if (rows.empty()) {
        complain(QStringLiteral("no entry is named \u201C%1\u201D in %2").arg(name, context.dataPath));
        return Nothing;
    }

    QString text;
    for (const qint32 row : rows) {
        if (!text.isEmpty())
            text += u'\n';
        const Entry& entry = (*table)[row];
        text += withUnixLineBreaks(entry.Name) + u'\n';
        text += withUnixLineBreaks(entry.Display);
        if (!text.endsWith(u'\n'))
            text += u'\n';
    }
    out(text.toUtf8());
    return Done;
}

} // namespace cli
