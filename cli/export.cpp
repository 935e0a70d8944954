#include "cli/cli.h"

#include "interchange/csv.h"
#include "interchange/exportfile.h"
#include "storage/datafile.h"

#include <QDir>

namespace cli {

Status exportDirectory(Context& context, const QStringList& args) {
    VerbParser verb(
        QStringLiteral("export"),
        QStringLiteral(
            "Writes the whole directory as vCard 3.0 (the default) or 4.0, or as CSV (UTF-8 "
            "with a byte order mark and CR LF line ends, so that spreadsheets open it right), "
            "to standard output or to a file. Importing it gives every entry back exactly; blank entries (no "
            "name, and no details but the empty template) are left out, and counted on "
            "standard error."),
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

    // Standard output, or a file that replaces an old one only when whole, like the data file (a
    // named pipe or a device written into).
    const bool toFile = verb.parser().isSet(output);
    const QString path = toFile ? QDir::current().absoluteFilePath(verb.parser().value(output)) : QString();
    interchange::ExportTarget target(path);
    if (toFile) {
        if (const Result<> opened = target.open(); !opened) {
            complain(opened.error());
            return Trouble;
        }
    }

    // Entry by entry from the data file to the output, through a buffer written out whenever it
    // holds a chunk: a full directory never stands in memory whole, as entries or as cards.
    constexpr qsizetype Chunk = 128 * 1024;
    interchange::ExportEncoder encoder(kind == u"csv"      ? interchange::ExportFormat::Csv
                                       : kind == u"vcard4" ? interchange::ExportFormat::VCard4
                                                           : interchange::ExportFormat::VCard3,
                                       sep);
    QByteArray& buffer = encoder.out();
    buffer.reserve(2 * Chunk);
    auto flush = [&] {
        if (!toFile)
            out(buffer); // ends the program on a failed write
        else
            target.write(buffer);
        buffer.resize(0);
    };
    const bool read = eachEntry(context, [&](qint32, const Entry& entry) {
        encoder.add(entry);
        if (buffer.size() >= Chunk)
            flush();
    });
    // A data file that cannot be read at all gives no output, not even a header.
    if (!read) {
        if (toFile)
            target.cancel();
        return Trouble;
    }
    flush();
    if (toFile) {
        if (const Result<> written = target.commit(); !written) {
            complain(written.error());
            return Trouble;
        }
    }
    const qint32 blank = encoder.blankCount();
    if (blank > 0)
        complain(
            QStringLiteral("%1: %2 left out: no name, and no details but the empty template")
                .arg(QDir::toNativeSeparators(context.dataPath),
                     blank == 1 ? QStringLiteral("1 blank entry") : QStringLiteral("%1 blank entries").arg(blank)));
    return Done;
}

} // namespace cli
