#pragma once

#include "core/entry.h"

#include <QStringList>

#include <optional>
#include <vector>

// Contacts between the outside formats (vCard, CSV) and our entries. A reader turns a file into
// Contacts by meaning; toEntry() turns a Contact into an entry with the details template's labelled
// lines filled in. The other way, fromEntry() reads an entry's labelled lines back into a Contact
// and a writer turns that into a card or a row.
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
    std::vector<Field> others; // in the order they came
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

enum class NameOrder {
    AsWritten, // the formatted name as written, or built from N when there is none
    LastFirst, // "Last, First" from N (falls back to the formatted name when N is empty)
};

// The entry a contact becomes.
//
// With exactDetails, those details are the result as long as the contact's fields still say what
// fromEntry() reads from them; a field another program changed, added or removed replaces, adds or
// removes its labelled line in them and the rest of the text stays as it was. So a writer that
// carries the exact texts also writes every field fromEntry() fills (`others` may be left out: a
// missing one never removes a line). Likewise the name: exactName while the formatted name and N
// still say what fromEntry() derives from it.
Entry toEntry(const Contact& contact, NameOrder order = NameOrder::AsWritten);

// What an entry says, read back from its details' labelled lines; exactName and exactDetails carry
// the entry whole.
Contact fromEntry(const Entry& entry);

// The contact as the details show it: one-line fields without control characters or surrounding
// blanks, the note's line breaks as LF, types in lower case; the exact texts as they are. What a
// writer writes, so that reading it back gives what toEntry() shows.
Contact normalized(const Contact& contact);

// A date of birth as people type it: MM/DD/YYYY, M/D/YYYY, MM/DD (no year) or YYYY-MM-DD. Nothing
// when the text is none of these or no real date (02/30); never a guess.
std::optional<Birthday> parseDateOfBirth(QStringView text);

} // namespace interchange
