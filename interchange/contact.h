#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A contact as the outside formats (vCard, CSV) hold one, between a file and our entries: a reader
// turns a file into Contacts and a writer Contacts into a file; details.h turns a Contact into an
// entry and back.
namespace interchange {

// A date of birth as cards and spreadsheets give it; the year may be unknown.
struct Birthday {
    int year = 0;  // 0: not known
    int month = 0; // 1 to 12; 0: no birthday at all
    int day = 0;   // 1 to 31

    bool isNull() const { return month == 0; }
    friend bool operator==(const Birthday&, const Birthday&) = default;
};

// Types are kept in lower case, as the card or column gave them: "home", "work", "cell", "pref"...
struct Address {
    QString poBox, extended, street, city, region, postalCode, country;
    QStringList types;
    friend bool operator==(const Address&, const Address&) = default;
};

struct Phone {
    QString number;
    QStringList types;
    friend bool operator==(const Phone&, const Phone&) = default;
};

struct Email {
    QString address;
    QStringList types;
    friend bool operator==(const Email&, const Email&) = default;
};

// Anything else a person would want to keep, as a "Label: value" line after the template's lines.
struct Field {
    QString label;
    QString value;
    friend bool operator==(const Field&, const Field&) = default;
};

struct Contact {
    QString formattedName;                                              // FN, or a display-name column, as written
    QString familyName, givenName, additionalNames, prefixes, suffixes; // N
    std::vector<Address> addresses;
    std::vector<Phone> phones;
    std::vector<Email> emails;
    Birthday birthday;
    QString organization, title;
    QString note;
    QStringList urls;
    // In the order they came. Labels the details know (details.h) travel as their own properties:
    // "Anniversary", "Spouse", "Jabber", "Categories", a second "Organization" or "Title"...
    std::vector<Field> others;
    // The card's UID as written, kept apart from the fields: an entry shows it only when it is not
    // the one our export derives from the entry (see uidOf()). uidOccurrence: which card of one
    // export with the same derived UID this is, as our export counts them (1: the first).
    QString uid;
    int uidOccurrence = 1;
    // Our own export carries the entry's name and details whole, so that importing it gives the
    // entry back byte for byte; a reader that finds them gives them here.
    std::optional<QString> exactName;
    std::optional<QString> exactDetails;

    friend bool operator==(const Contact&, const Contact&) = default;
};

// A contact as read, with where it stood: the card's number (1-based) or the CSV row's, and the
// line of the file it starts on.
struct ReadContact {
    Contact contact;
    int number = 0;
    int line = 0;
    // The properties of the card that no field took (PHOTO, SOUND, KEY, an X- property we do not
    // know), by name in upper case, once for each time they stood: what an import reports as left out.
    QStringList leftOut;
};

// A card or row that could not be read, and why.
struct Problem {
    int number = 0;
    int line = 0;
    QString reason;
};

struct ReadResult {
    std::vector<ReadContact> contacts;
    std::vector<Problem> problems;
};

} // namespace interchange
