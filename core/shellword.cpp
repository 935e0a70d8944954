/*
 * Leaves a word of plain characters as it is; otherwise single-quotes it, writing each inner quote
 * as '\''.
 */
#include "core/shellword.h"

#include <QRegularExpression>

QString shellQuoted(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}
