// Feeds arbitrary bytes to the CSV reader, as an import reads a file. What it reads must come through
// the writer unchanged: records written and read again are the same fields, and contacts exported and
// imported again have the same exact name and details and the same columns. Every text read, once
// transliterated, must be storable. Every entry read comes back byte for byte through an export and an
// import.

#include "core/textcodec.h"
#include "interchange/csv.h"
#include "interchange/csvsyntax.h"
#include "interchange/details.h"
#include "interchange/transliterate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace interchange;

namespace {

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "fuzz_csv: %s\n", what);
    std::abort();
}

void checkRecords(QByteArrayView bytes) {
    const CsvText text = readCsvRecords(bytes);
    int row = 0;
    for (const CsvRecord& r : text.records) {
        if (r.row <= row || r.line < r.row || r.fields.isEmpty())
            failed("record numbers out of order, or a record without fields");
        row = r.row;
    }
    CsvWriter writer(text.delimiter);
    for (const CsvRecord& r : text.records)
        writer.record(r.fields);
    const CsvText again = readCsvRecords(writer.take(), text.delimiter);
    if (!again.problems.empty() || again.encoding != CsvEncoding::Utf8WithBom ||
        again.records.size() != text.records.size())
        failed("written records do not read back");
    for (std::size_t i = 0; i < text.records.size(); ++i) {
        // Control characters are written as spaces, everything else as it is.
        QStringList shown;
        for (const QString& f : text.records[i].fields)
            shown << withoutControls(f);
        if (again.records[i].fields != shown)
            failed("a written record reads back different");
    }
}

void checkContacts(QByteArrayView bytes) {
    const ReadResult read = readCsv(bytes);
    const QChar delimiter = readCsvRecords(bytes).delimiter;
    // Our own columns of a contact that has none of them make an empty row, which no import reads.
    const QByteArray nothing =
        writeCsv({}, delimiter) + QByteArray(qsizetype(CsvColumns.size() - 1), char(delimiter.unicode())) + "\r\n";
    std::vector<Contact> kept;
    for (const ReadContact& r : read.contacts) {
        const QByteArray one = writeCsv({r.contact}, delimiter);
        if (one == nothing)
            continue;
        Contact c = r.contact;
        // An entry's contact always has a structured name (fromEntry()): one read without any has
        // the one its name gives, as its import back will.
        if (c.familyName.isEmpty() && c.givenName.isEmpty() && c.additionalNames.isEmpty() && c.prefixes.isEmpty() &&
            c.suffixes.isEmpty()) {
            const NameParts n = namePartsOf({withoutControls(c.exactName.value_or(c.formattedName)),
                                             withoutControls(c.exactDetails.value_or(QString()))});
            c.familyName = n.family;
            c.givenName = n.given;
            c.additionalNames = n.additional;
            c.prefixes = n.prefixes;
            c.suffixes = n.suffixes;
        }
        kept.push_back(std::move(c));
    }
    const QByteArray written = writeCsv(kept, delimiter);
    const ReadResult back = readCsv(written);
    if (!back.problems.empty() || back.contacts.size() != kept.size())
        failed("exported contacts do not import back");
    std::vector<Contact> again;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Contact& c = back.contacts[i].contact;
        if (c.exactName != withoutControls(kept[i].exactName.value_or(kept[i].formattedName)) ||
            c.exactDetails != withoutControls(kept[i].exactDetails.value_or(QString())))
            failed("an exported name or details imports back different");
        again.push_back(c);
    }
    if (writeCsv(again, delimiter) != written)
        failed("an exported column imports back different");
}

// Exported row by row, as the command line does, and imported again, every entry comes back.
void checkEntriesRoundTrip(QByteArrayView bytes) {
    const QChar delimiter = readCsvRecords(bytes).delimiter;
    std::vector<Entry> entries;
    QByteArray exported = csvHeader(delimiter);
    for (const ReadContact& r : readCsv(bytes).contacts) {
        entries.push_back(toEntry(r.contact));
        appendCsvRow(exported, fromEntry(entries.back()), delimiter);
    }
    const ReadResult back = readCsv(exported);
    if (!back.problems.empty() || back.contacts.size() != entries.size())
        failed("exported entries do not import back");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!(toEntry(back.contacts[i].contact) == entries[i]))
            failed("an exported entry imports back different");
    }
}

void checkTransliteration(QByteArrayView bytes) {
    for (const CsvRecord& r : readCsvRecords(bytes).records) {
        for (const QString& field : r.fields) {
            const Transliteration t = transliterate(field);
            if (!textcodec::isPlainWindows1252(t.text) || (t.replacements.empty() && t.text != field) ||
                t.replacements.empty() != textcodec::isPlainWindows1252(field))
                failed("a transliterated text cannot be stored, or its replacements are not listed");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkRecords(bytes);
    checkContacts(bytes);
    checkEntriesRoundTrip(bytes);
    checkTransliteration(bytes);
    return 0;
}
