#pragma once

#include "core/entry.h"
#include "core/result.h"
#include "interchange/contact.h"
#include "interchange/importfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QIODevice;
#include <vector>

// vCard files read into Contacts and Contacts written as vCards. The syntax is vcardsyntax.h's;
// this is what the properties mean.
namespace interchange {

// Every card of a vCard file (2.1, 3.0, 4.0, or without a VERSION line) as a Contact, with its
// number and the line of its BEGIN:VCARD; every malformed card (no END:VCARD, a line without a
// colon, a NUL byte) as a Problem with its line, the other cards still read. A byte order mark (UTF-8
// or UTF-16) at the start is understood. What no field takes (photos, sounds, keys, X- properties
// we do not know) is named in ReadContact::leftOut.
//
// Read from the device in chunks, card by card: each contact or problem is handed over as soon as
// its card has been read (and may be moved from), so that a large file never stands in memory, as
// bytes or as Contacts. onContact returns false to stop the reading there. No line longer than
// maxLine is held (see vcard::CardReader): one that is not a binary value is a Problem that ends the
// reading. The device's reason when a read failed.
Result<> readVCards(QIODevice& device, const std::function<bool(ReadContact&)>& onContact,
                    const std::function<void(Problem&)>& onProblem, qsizetype maxLine = MaxLineBytes);

// The same of bytes in memory, every contact and problem gathered.
ReadResult readVCards(QByteArrayView bytes, qsizetype maxLine = MaxLineBytes);

enum class VCardVersion { V3, V4 };

// The UIDs one export has given its cards: a card whose UID an earlier one took (an entry twice, a
// copy that kept its "UID:" line) gets the one uidOf() derives for its occurrence.
class UidSet {
public:
    // The UID for the contact's card (see uidOf()) and its occurrence, now taken.
    std::pair<QString, int> take(const Contact& contact);
    // The same for the card of an entry whose UID is uid, as uidOf(entry) gives it.
    std::pair<QString, int> take(const Entry& entry, QString uid);

private:
    QSet<QString> m_given;
};

// The contacts as vCards in UTF-8 with CR LF line breaks, lines folded at 75 octets without
// splitting a character, every text value escaped (commas and semicolons too, URLs included). Each
// card has UID, FN and N, and ADR, TEL with its types, EMAIL, BDAY, ORG, TITLE, URL and NOTE where
// the contact has them; its fields of its own go to their properties (NICKNAME, ROLE, further ORG
// and TITLE, ANNIVERSARY, CATEGORIES, IMPP, RELATED or in 3.0 X-ABRELATEDNAMES) and those of no
// property into NOTE. A contact's exact name and details ride along in X-VELLORA-NAME and
// X-VELLORA-DETAILS when the card's own properties would not give them back, so that readVCards()
// and toEntry() return the entry byte for byte.
QByteArray writeVCards(const std::vector<Contact>& contacts, VCardVersion version);

// One card, as writeVCards() writes it, appended to out: a caller that writes a large directory
// can flush out between cards instead of holding every Contact and the whole file at once. uids
// goes from card to card of one export.
void appendVCard(QByteArray& out, const Contact& contact, VCardVersion version, UidSet& uids);
// The same of fromEntry(entry), its details read once.
void appendVCard(QByteArray& out, const Entry& entry, VCardVersion version, UidSet& uids);

// Whether a property carries a messaging address: IMPP, or the X- property of one service that other
// programs write (X-JABBER, X-SKYPE, X-SIP, X-MS-IMADDRESS...).
bool isMessagingProperty(QByteArrayView name);

// The labelled line of the details such a property gives (imLine()), from its name (in upper case),
// its value (unescaped) and its X-SERVICE-TYPE; a line without a value when it holds no address;
// nothing for another property.
std::optional<Field> messagingLine(QByteArrayView name, QStringView value, QStringView serviceType = {});

// One line carrying an exact text (X-VELLORA-NAME or X-VELLORA-DETAILS) as appendVCard() writes it,
// appended to out: for a writer that patches a card another program holds instead of writing it anew.
void appendExactText(QByteArray& out, QByteArrayView name, const QString& text);

} // namespace interchange
