#pragma once

#include <QByteArray>

// Data files written out byte by byte, for the tests that check the layout against literal bytes.

inline const QByteArray StampHex = "2D30392F32322F30302D"; // "-09/22/00-"

// The stamp, then these bytes given in hex.
inline QByteArray dataFileBytes(const QByteArray& hexAfterStamp) {
    return QByteArray::fromHex(StampHex + hexAfterStamp);
}

// ("Al", "x") and ("Bo", "") at VT_I2 1.
inline const QByteArray TwoEntries = dataFileBytes("02000100"
                                                   "0200416C010078"
                                                   "0200426F0000");
