// Feeds arbitrary bytes to the data file reader, exactly as a load reads Vellora.dat. A file that
// loads must also save and load back to the same table.

#include "datafile.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    DataTable table;
    if (!DataFile::read(input, table).isEmpty())
        return 0;
    if (table.entries.size() != std::size_t(table.lastIndex.toInt32()) + 1 ||
        table.entries.size() > std::size_t(modVellora::MaxEntries))
        std::abort();

    QBuffer output;
    output.open(QIODevice::WriteOnly);
    bool storable = true;
    for (const Entry& e : table.entries)
        storable = storable && e.Name.size() <= DataFile::MaxTextBytes && e.Display.size() <= DataFile::MaxTextBytes;
    const QString writeError = DataFile::write(output, table.entries, table.lastIndex);
    if (writeError.isEmpty() != storable)
        std::abort();
    if (!storable)
        return 0;

    QBuffer again;
    again.setData(output.data());
    again.open(QIODevice::ReadOnly);
    DataTable reread;
    if (!DataFile::read(again, reread).isEmpty() || !(reread.lastIndex == table.lastIndex) ||
        reread.entries != table.entries)
        std::abort();
    return 0;
}
