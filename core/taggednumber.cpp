/*
 * Steps a tagged number by one, changing the tag only where the arithmetic demands it: an empty
 * value becomes 1 or -1 tagged VT_I2, and incrementing a VT_I2 32767 gives VT_I4 32768.
 */
#include "core/taggednumber.h"

#include <limits>

void TaggedNumber::increment() {
    switch (m_tag) {
    case VT_EMPTY:
        *this = fromParts(VT_I2, 1);
        break;
    case VT_I2:
        // The 16-bit sum would overflow: the tag widens instead.
        if (m_value == std::numeric_limits<qint16>::max())
            *this = fromParts(VT_I4, m_value + 1);
        else
            ++m_value;
        break;
    case VT_I4:
        ++m_value;
        break;
    }
}

void TaggedNumber::decrement() {
    switch (m_tag) {
    case VT_EMPTY:
        *this = fromParts(VT_I2, -1);
        break;
    case VT_I2:
    case VT_I4:
        --m_value;
        break;
    }
}
