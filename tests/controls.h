#pragma once

#include <QString>

// A text as an import stores it and a CSV export writes it: every control character but tab, CR and
// LF (C0, DEL, C1) as a space. Written out here, apart from the program's own code, so that a test
// states what it expects.
inline QString withControlsAsSpaces(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\r' && u != u'\n') || (u >= 0x7F && u <= 0x9F))
            c = u' ';
    }
    return text;
}
