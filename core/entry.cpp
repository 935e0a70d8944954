/*
 * Builds the details template that new entries start from, and decides whether an entry holds
 * nothing.
 */
#include "core/entry.h"

QString detailsTemplate() {
    QString text = QStringLiteral("\r\n");
    for (std::size_t i = 0; i < DetailsLabels.size(); ++i) {
        text += QLatin1StringView(DetailsLabels[i]);
        text += i + 1 < DetailsLabels.size() ? QStringLiteral("\r\n\r\n") : QStringLiteral("\r\n");
    }
    return text;
}

bool isBlank(const Entry& entry) {
    if (!entry.Name.isEmpty())
        return false;
    if (entry.Display.isEmpty())
        return true;
    // Built once, on first use; details equal to it mean the user typed nothing after the labels.
    static const QString untouched = detailsTemplate();
    return entry.Display == untouched;
}
