#include "interchange/contact.h"

#include <QDate>

namespace interchange {

// Placeholders until the mapping lands.
Entry toEntry(const Contact& contact, NameOrder) {
    return {contact.exactName.value_or(contact.formattedName), contact.exactDetails.value_or(detailsTemplate())};
}

Contact fromEntry(const Entry& entry) {
    Contact c;
    c.formattedName = entry.Name;
    c.exactName = entry.Name;
    c.exactDetails = entry.Display;
    return c;
}

std::optional<Birthday> parseDateOfBirth(QStringView text) {
    text = text.trimmed();
    Birthday b;
    bool ok = true;
    const QList<QStringView> iso = text.split(u'-');
    const QList<QStringView> us = text.split(u'/');
    auto number = [&ok](QStringView s, int digitsMin, int digitsMax) {
        bool good = false;
        const int n = s.toInt(&good);
        ok = ok && good && s.size() >= digitsMin && s.size() <= digitsMax;
        return n;
    };
    if (iso.size() == 3) {
        b.year = number(iso[0], 4, 4);
        b.month = number(iso[1], 2, 2);
        b.day = number(iso[2], 2, 2);
    } else if (us.size() == 2 || us.size() == 3) {
        b.month = number(us[0], 1, 2);
        b.day = number(us[1], 1, 2);
        if (us.size() == 3)
            b.year = number(us[2], 4, 4);
    } else {
        return std::nullopt;
    }
    if (!ok || !QDate(b.year ? b.year : 2000, b.month, b.day).isValid())
        return std::nullopt;
    return b;
}

} // namespace interchange
