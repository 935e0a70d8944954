#pragma once

#include <QString>
#include <QStringView>

// A person's name in its parts, as cards file people (vCard N) and people sort them: by family name.
namespace interchange {

// Several additional names, prefixes or suffixes stand one ',' apart, as a card's N lists them.
struct NameParts {
    QString family, given, additional, prefixes, suffixes;

    bool isEmpty() const {
        return family.isEmpty() && given.isEmpty() && additional.isEmpty() && prefixes.isEmpty() && suffixes.isEmpty();
    }
    friend bool operator==(const NameParts&, const NameParts&) = default;
};

// The parts of a name as a person types it. Words without a letter (emoji, symbols, numbers) and
// addresses (an e-mail address, a web address) are no part of a name; a leading honorific is a
// prefix and a trailing generational or professional suffix a suffix; "Family, Given" is read as
// written; particles (van, de, bin, al...) stay with the family name; a name in Chinese, Japanese
// or Korean script without a space is the family name's character (two for the common two-character
// family names) and the given name; one word alone is the given name; further words between the
// given and the family name are additional names.
NameParts partsOfName(QStringView name);

// The name the parts make as people write it: "Dr. Anna Maria Schmidt PhD", a name in Chinese,
// Japanese or Korean script family name first and without a space.
QString nameOfParts(const NameParts& parts);

} // namespace interchange
