#pragma once

#include "interchange/contact.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <vector>

// vCard files read into Contacts and Contacts written as vCards. The syntax is vcardsyntax.h's;
// this is what the properties mean.
namespace interchange {

// Every card of a vCard file (2.1, 3.0, 4.0, or without a VERSION line) as a Contact, with its
// number and the line of its BEGIN:VCARD; every malformed card (no END:VCARD, a line without a
// colon) as a Problem with its line, the other cards still read. A byte order mark (UTF-8 or UTF-16)
// at the start is understood. Photos, sounds and keys are skipped.
ReadResult readVCards(QByteArrayView bytes);

// The same card by card: each contact or problem is handed over as soon as its card has been read
// (and may be moved from), so that a large file never has all its Contacts in memory at once.
void readVCards(QByteArrayView bytes, const std::function<void(ReadContact&)>& onContact,
                const std::function<void(Problem&)>& onProblem);

enum class VCardVersion { V3, V4 };

// The contacts as vCards in UTF-8 with CR LF line breaks, lines folded at 75 octets without
// splitting a character, every text value escaped. Each card has FN and N, and ADR, TEL with its
// types, EMAIL, BDAY, ORG, TITLE, URL, NICKNAME, ROLE and NOTE where the contact has them. A
// contact's exact name and details ride along in X-VELLORA-NAME and X-VELLORA-DETAILS when the
// card's own properties would not give them back, so that readVCards() and toEntry() return the
// entry byte for byte.
QByteArray writeVCards(const std::vector<Contact>& contacts, VCardVersion version);

// One card, as writeVCards() writes it, appended to out: a caller that writes a large directory
// can flush out between cards instead of holding every Contact and the whole file at once.
void appendVCard(QByteArray& out, const Contact& contact, VCardVersion version);

} // namespace interchange
