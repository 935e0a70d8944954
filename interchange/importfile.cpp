#include "interchange/importfile.h"

#include <QIODevice>

#include <algorithm>

namespace interchange {
namespace {

// Rounded up to a tenth, so that a file even a byte over the limit never reads as the limit itself.
QString mebibytes(qint64 bytes) {
    const qint64 tenths = (bytes * 10 + (1 << 20) - 1) >> 20;
    return tenths % 10 == 0 ? QStringLiteral("%1 MiB").arg(tenths / 10)
                            : QStringLiteral("%1.%2 MiB").arg(tenths / 10).arg(tenths % 10);
}

Failure tooLarge(qint64 size, qint64 limit, bool sizeKnown) {
    return fail(QStringLiteral("it is %1%2, and an import reads at most %3 of a file: split it into smaller files "
                               "and import them one after the other")
                    .arg(sizeKnown ? QString() : QStringLiteral("larger than "), mebibytes(sizeKnown ? size : limit),
                         mebibytes(limit)));
}

} // namespace

Result<QByteArray> readImportFile(QIODevice& device, qint64 limit) {
    QByteArray bytes;
    if (!device.isSequential()) {
        const qint64 size = device.size();
        if (size > limit)
            return tooLarge(size, limit, true);
        // Room for the one byte more that finds the end, so that the whole file is read in place.
        bytes.reserve(std::min(size, limit) + 1);
    }
    // In pieces until the end: the size a file had when it was opened is no promise, and a pipe has
    // none. One byte beyond the limit tells that there is more.
    constexpr qint64 Piece = 1 << 20;
    for (;;) {
        const qsizetype have = bytes.size();
        const qint64 room = bytes.capacity() - have;
        const qint64 want = std::min(room > 0 ? room : Piece, limit + 1 - have);
        bytes.resize(have + want);
        const qint64 got = device.read(bytes.data() + have, want);
        if (got < 0) {
            bytes.resize(have);
            return fail(device.errorString());
        }
        bytes.resize(have + got);
        if (bytes.size() > limit)
            return tooLarge(bytes.size(), limit, false);
        if (got == 0)
            return bytes;
    }
}

} // namespace interchange
