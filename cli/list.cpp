#include "cli/cli.h"

namespace cli {

Status list(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("list"),
                    QStringLiteral("Prints the names of the directory, one per line, in "
                                   "table order."),
                    QStringLiteral("[-n]"));
    const QCommandLineOption numbers({QStringLiteral("n"), QStringLiteral("number")},
                                     QStringLiteral("Put each name's row number in front of it (the first row is 1)."));
    verb.parser().addOption(numbers);
    if (const auto status = verb.parse(args, context))
        return *status;

    const bool numbered = verb.parser().isSet(numbers);
    QString text;
    const bool read = eachEntry(context, [&](qint32 row, const Entry& entry) {
        if (numbered)
            text += QString::number(row + 1) + u'\t';
        text += entry.Name;
        text += u'\n';
    });
    if (!read)
        return Trouble;
    out(text.toUtf8());
    return Done;
}

} // namespace cli
