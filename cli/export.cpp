#include "cli/cli.h"

#include "interchange/csv.h"
#include "interchange/vcard.h"
#include "storage/datafile.h"

#include <QDir>
#include <QSaveFile>

namespace cli {

Status exportDirectory(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("export"),
                    QStringLiteral("Writes the whole directory as vCard 3.0 (the default) or 4.0, or as CSV (UTF-8 "
                                   "with a byte order mark and CR LF line ends, so that spreadsheets open it right), "
                                   "to standard output or to a file. Importing it gives every entry back exactly."),
                    QStringLiteral("[--format vcard|vcard4|csv] [--delimiter C] [-o FILE]"));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("vcard (3.0), vcard4 (4.0) or csv."),
                                    QStringLiteral("FORMAT"), QStringLiteral("vcard"));
    const QCommandLineOption delimiter(QStringLiteral("delimiter"),
                                       QStringLiteral("The CSV field separator: ',' (the default), ';' for "
                                                      "spreadsheets that expect it, or 'tab'."),
                                       QStringLiteral("C"), QStringLiteral(","));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write to FILE instead of standard output."),
                                    QStringLiteral("FILE"));
    verb.parser().addOptions({format, delimiter, output});
    if (const auto status = verb.parse(args, context))
        return *status;
    if (verb.parser().positionalArguments().size() > 1)
        return verb.usageError(
            QStringLiteral("unexpected argument \u201C%1\u201D").arg(verb.parser().positionalArguments()[1]));
    const QString kind = verb.parser().value(format).toLower();
    if (kind != u"vcard" && kind != u"vcard4" && kind != u"csv")
        return verb.usageError(QStringLiteral("--format takes vcard, vcard4 or csv"));
    const QString separator = verb.parser().value(delimiter);
    QChar sep;
    if (separator == u"tab" || separator == u"\t")
        sep = u'\t';
    else if (separator == u"," || separator == u";")
        sep = separator[0];
    else
        return verb.usageError(QStringLiteral("--delimiter takes ',', ';' or 'tab'"));
    if (verb.parser().isSet(delimiter) && kind != u"csv")
        return verb.usageError(QStringLiteral("--delimiter goes with --format csv"));

    const Result<DataTable> table = loadDirectory(context);
    if (!table)
        return Trouble;
    std::vector<interchange::Contact> contacts;
    contacts.reserve(std::size_t(table->count()));
    for (const Entry& entry : table->Entries())
        contacts.push_back(interchange::fromEntry(entry));
    const QByteArray bytes = kind == u"csv"      ? interchange::writeCsv(contacts, sep)
                             : kind == u"vcard4" ? interchange::writeVCards(contacts, interchange::VCardVersion::V4)
                                                 : interchange::writeVCards(contacts, interchange::VCardVersion::V3);

    if (!verb.parser().isSet(output)) {
        out(bytes);
        return Done;
    }
    // A file written only when whole, like the data file.
    const QString path = QDir::current().absoluteFilePath(verb.parser().value(output));
    QSaveFile file(path);
    // Unbuffered: a failed final flush would otherwise go unnoticed by commit().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        complain(DataFile::fileError(QStringLiteral("write"), path, file.errorString()));
        return Trouble;
    }
    return Done;
}

} // namespace cli
