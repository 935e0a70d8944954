#pragma once

#include <QByteArrayView>
#include <QString>

// Windows-1252, the code page the data file's texts are stored in. The mapping is total: the five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of
// the same number, so every byte sequence decodes and encodes back unchanged. Our own table, because
// Qt's codec support depends on how Qt was built and iconv rejects those five bytes.
namespace cp1252 {

QString decode(QByteArrayView bytes);

// Encodes text into out[0] .. out[text.size() - 1], one byte per UTF-16 unit. Returns -1 when every
// unit has a byte, else the position of the first that has none (out is then unspecified).
qsizetype encode(QStringView text, char* out);

// The byte for one UTF-16 unit, or -1 when there is none.
int byteFor(char16_t unit);

} // namespace cp1252
