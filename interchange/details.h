#pragma once

#include "interchange/contact.h"

#include <QVarLengthArray>

// What contact.cpp shares with the writers of interchange/; not for use outside it.
namespace interchange::detail {

// A one-line value as the details show it: the text itself when it already is, else storage filled
// with it. A note as the details show it (line breaks as LF), shared when it already is.
QStringView oneLine(const QString& text, QString& storage);
QStringView oneLine(QStringView text, QString& storage);
bool isOneLine(QStringView text);
QString noteText(const QString& note);
// Types in lower case, only letters, digits and '-', each once.
QStringList normalizedTypes(const QStringList& types);
// Whether normalizedTypes() gives the types back unchanged.
bool areNormalTypes(const QStringList& types);

// Whether toEntry() of the contact, without its exact texts and with only the fields of its own that
// carried() accepts, gives these details; compared piece by piece, nothing rendered.
bool showsDetails(const Contact& contact, QStringView details, bool (*carried)(QStringView label));

// The name toEntry() gives the contact without its exact name.
QString plainName(const Contact& contact);

// What fromEntry() gives for an entry, as views into the entry's texts and in the same order, with
// nothing copied and nothing allocated: an export of a full directory reads 32,767 of them. Valid
// while the entry lives unchanged. Values are as fromEntry() gives them (not yet one line).
struct EntryFields {
    struct Typed {
        QStringView value;
        const QStringList* types;
        int kind; // contact.cpp's own
    };
    struct Labelled {
        QStringView label;
        QStringView value;
        int kind; // contact.cpp's own
    };

    QStringView name;          // formattedName, and the exact name
    QStringView family, given; // N, as fromEntry() reads them from the name
    // The home address: there (as fromEntry() gives it, first) when any of its parts or any other
    // address is.
    bool hasHome = false;
    const QStringList* homeTypes = nullptr;
    QStringView street, city, region, postalCode, country;
    QVarLengthArray<Typed, 6> phones;
    QVarLengthArray<Typed, 2> addresses; // the others, street only
    QVarLengthArray<QStringView, 2> emails;
    QStringView organization, title;
    QVarLengthArray<QStringView, 2> urls;
    QVarLengthArray<Labelled, 2> others;
    // The note as the details hold it, CR LF line breaks and all: noteText() of it is the contact's.
    QStringView note;
    Birthday birthday;
};

void readEntryFields(const Entry& entry, EntryFields& fields);

// showsDetails() for fromEntry() of the entry the fields came from, every field of its own carried:
// whether the card's own properties give the details back without the exact text.
bool entryShowsDetails(const EntryFields& fields, QStringView details);

// Whether a note as the details hold it (no blanks or line breaks at either end) has no control
// characters but CR LF pairs: then noteText() of it is the text with LF for each pair.
bool isPlainNote(QStringView note);

} // namespace interchange::detail
