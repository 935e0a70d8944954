#pragma once

#include "core/result.h"

#include <QByteArray>

class QIODevice;

namespace interchange {

// The most an import reads of one file. Far beyond any real export of contacts (the directory
// holds 32,767 entries, a few hundred bytes each as cards), and it keeps a file that is not
// contacts at all from taking the memory of the machine.
inline constexpr qint64 MaxImportBytes = qint64(256) << 20;

// The bytes of a file to import, read whole from a device already open for reading: a file, a pipe,
// standard input. The bytes are copied, never mapped, so a file that another program shortens or
// lengthens meanwhile gives what it holds as it is read. More than limit bytes are refused: the
// reason says how large the file is, the limit, and to split the file. Otherwise the device's reason
// when a read fails (the caller names the file).
Result<QByteArray> readImportFile(QIODevice& device, qint64 limit = MaxImportBytes);

} // namespace interchange
