#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the code page the data file's texts are stored in. The mapping is total: the five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of
// the same number, so every byte sequence decodes and encodes back unchanged. Our own table, because
// Qt's codec support depends on how Qt was built and iconv rejects those five bytes.
namespace cp1252 {

QString decode(QByteArrayView bytes);

// Encodes into out (replacing its content). On a character that has no byte, returns false and sets
// badIndex to its position in text; out is then unspecified.
bool encode(QStringView text, QByteArray& out, qsizetype* badIndex = nullptr);
// The same into out[0] .. out[text.size() - 1]: every character that has a byte takes one.
bool encode(QStringView text, char* out, qsizetype* badIndex = nullptr);

// The byte for one UTF-16 unit, or -1 when there is none.
int byteFor(char16_t unit);

} // namespace cp1252
