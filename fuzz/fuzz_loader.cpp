// Feeds arbitrary bytes to the data file reader, exactly as a load reads Vellora.dat. A file that
// loads must also save and load back to the same table, and what was written is never cut short.

#include "storage/recordformat.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    const Result<RecordFormat::ReadTable> read = RecordFormat::read(input);
    if (!read)
        return 0;
    const DataTable* table = &read->table;
    if (table->count() != table->lastIndex().toInt32() + 1 || table->count() > DataTable::MaxEntries)
        std::abort();
    if (read->truncatedAt < -1 || read->truncatedAt >= table->count())
        std::abort();

    QBuffer output;
    output.open(QIODevice::WriteOnly);
    bool storable = true;
    for (const Entry& e : table->entries())
        storable = storable && DataTable::checkText(e.Name) && DataTable::checkText(e.Display);
    const Result<> written = RecordFormat::write(output, *table);
    if (written.ok() != storable)
        std::abort();
    if (!storable)
        return 0;

    QBuffer again;
    again.setData(output.data());
    again.open(QIODevice::ReadOnly);
    const Result<RecordFormat::ReadTable> reread = RecordFormat::read(again);
    if (!reread || !(reread->table == *table) || reread->truncatedAt != -1)
        std::abort();
    if (output.data().size() != RecordFormat::encodedSize(*table))
        std::abort();
    return 0;
}
