#pragma once

#include <QString>

// A text with its control characters written out (\r, \n, \xNN), so that a failing comparison shows
// where the line breaks went.
inline QString visible(QStringView text) {
    QString out;
    for (const QChar c : text) {
        if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}
