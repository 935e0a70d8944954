#include "interchange/contact.h"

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

std::optional<Birthday> parseDateOfBirth(QStringView) {
    return std::nullopt;
}

} // namespace interchange
