#include "cli/cli.h"

#include "interchange/csv.h"
#include "interchange/details.h"
#include "interchange/vcard.h"
#include "storage/datafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

    // Standard output, or a file that replaces an old one only when whole, like the data file.
    const bool toFile = verb.parser().isSet(output);
    const QString path = toFile ? QDir::current().absoluteFilePath(verb.parser().value(output)) : QString();
    // A named pipe or a device (/dev/null, a terminal) is written into: a file put in its place would
    // take it from every other program that uses it.
    const QFileInfo target(path);
    const bool inPlace = toFile && target.exists() && !target.isFile() && !target.isDir();
    QSaveFile saveFile(path);
    QFile placeFile(path);
    QFileDevice& file = inPlace ? static_cast<QFileDevice&>(placeFile) : saveFile;
    // Unbuffered: a failed final flush would otherwise go unnoticed by commit().
    if (toFile && !file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        complain(DataFile::fileError(QStringLiteral("write"), path, file.errorString()));
        return Trouble;
    }

    // Entry by entry from the data file to the output, through a buffer written out whenever it
    // holds a chunk: a full directory never stands in memory whole, as entries or as cards.
    constexpr qsizetype Chunk = 128 * 1024;
    QString writeError;
    QByteArray buffer = kind == u"csv" ? interchange::csvHeader(sep) : QByteArray();
    buffer.reserve(2 * Chunk);
    auto flush = [&] {
        if (!toFile) {
            out(buffer); // ends the program on a failed write
        } else if (writeError.isEmpty()) {
            // A short write carries no reason; writing on brings up the system's (a full disk, say).
            for (QByteArrayView rest = buffer; !rest.isEmpty();) {
                const qint64 written = file.write(rest.data(), rest.size());
                if (written <= 0) {
                    writeError = file.errorString();
                    break;
                }
                rest = rest.sliced(written);
            }
        }
        buffer.resize(0);
    };
    // A blank entry would come back from an import as a contact without a name or a field, which other
    // programs show as an empty card or refuse.
    qint32 blank = 0;
    bool read = true;
    if (kind == u"csv") {
        read = eachEntry(context, [&](qint32, const Entry& entry) {
            if (isBlank(entry)) {
                ++blank;
                return;
            }
            interchange::appendCsvRow(buffer, interchange::fromEntry(entry), sep);
            if (buffer.size() >= Chunk)
                flush();
        });
    } else {
        const auto version = kind == u"vcard4" ? interchange::VCardVersion::V4 : interchange::VCardVersion::V3;
        interchange::UidSet uids;
        read = eachEntry(context, [&](qint32, const Entry& entry) {
            if (isBlank(entry)) {
                ++blank;
                return;
            }
            interchange::appendVCard(buffer, interchange::fromEntry(entry), version, uids);
            if (buffer.size() >= Chunk)
                flush();
        });
    }
    // A data file that cannot be read at all gives no output, not even a header.
    if (!read) {
        if (toFile && !inPlace)
            saveFile.cancelWriting();
        return Trouble;
    }
    flush();
    if (toFile && writeError.isEmpty() && !inPlace && !saveFile.commit())
        writeError = saveFile.errorString();
    if (!writeError.isEmpty()) {
        complain(DataFile::fileError(QStringLiteral("write"), path, writeError));
        return Trouble;
    }
    if (blank > 0)
        complain(
            QStringLiteral("%1: %2 left out: no name, and no details but the empty template")
                .arg(QDir::toNativeSeparators(context.dataPath),
                     blank == 1 ? QStringLiteral("1 blank entry") : QStringLiteral("%1 blank entries").arg(blank)));
    return Done;
}

} // namespace cli
