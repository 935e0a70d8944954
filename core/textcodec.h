#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// How the data file stores a text: Windows-1252 bytes, which other readers of the file rely on, with
// every character the code page cannot hold written as a character reference, so that any text
// survives a save and a load exactly.
//
// The bytes of a stored text are read one by one as Windows-1252, except where a reference starts.
// A reference is exactly:
//   "&#x" H... ";"  where H... is 1 to 6 upper-case hex digits without a leading zero, giving a code
//                   point up to U+10FFFF that Windows-1252 has no byte for (U+0100 and up except the
//                   27 the code page places at 0x80..0x9F; surrogates U+D800..U+DFFF included, so that
//                   a lone surrogate is kept); it reads as that one character;
//   "&#x26;"        which reads as "&".
// Anything else, "&#x41;", "&#x0141;", "&#x141" or "&#x1f600;" among them, reads as its bytes.
// Writing uses the same test: a character without a byte becomes its reference (a character above
// U+FFFF one reference, never two for its surrogates), and an "&" of the text where a reference
// would start becomes "&#x26;". Every other character is its one byte.
//
// The mapping of bytes is total: the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stand for the C1 controls of the same number, so every byte sequence decodes. Our own
// table, because Qt's codec support depends on how Qt was built and iconv rejects those five bytes.
namespace textcodec {

// The stored text's characters. Never fails: bytes that are no reference read as themselves.
QString decode(QByteArrayView bytes);

// The bytes that store the text, appended to out.
void appendEncoded(QStringView text, QByteArray& out);
QByteArray encode(QStringView text);

// How many bytes encode() gives, without encoding.
qsizetype encodedSize(QStringView text);

// Whether every character of the text has a Windows-1252 byte, so that it is stored without a
// reference (an "&" written as "&#x26;" is no character written as a code).
bool isPlainWindows1252(QStringView text);

// Plain Windows-1252, for files from elsewhere that carry it: references mean nothing there.
QString decodeWindows1252(QByteArrayView bytes);

// The Windows-1252 byte for a code point, or -1 when there is none.
int windows1252Byte(char32_t codePoint);

} // namespace textcodec
