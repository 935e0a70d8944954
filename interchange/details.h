#pragma once

#include "core/entry.h"
#include "interchange/contact.h"
#include "interchange/personname.h"

#include <optional>

// An entry's details are the template's labelled lines ("Home Phone: 555-0100"), then further
// labelled lines, then whatever people typed. toEntry() renders a Contact as an entry; fromEntry()
// parses an entry's labelled lines back into a Contact. Readers of files end with toEntry(), writers
// start from fromEntry(): there is one way in and one way out.
namespace interchange {

enum class NameOrder {
    AsWritten, // the formatted name as written, or built from N when there is none
    LastFirst, // "Last, First" from N (falls back to the formatted name when N is empty)
};

// The entry a contact becomes, its name and details without control characters (withoutControls()).
//
// With exactDetails, those details are the result as long as the contact's fields still say what
// fromEntry() reads from them; a field another program changed, added or removed replaces, adds or
// removes its labelled line in them and the rest of the text stays as it was. The note stands for
// every line no field takes (free text, labels of one's own, the Note line): a new one replaces
// them all with a Note line. So a writer that carries the exact texts also writes every field
// fromEntry() fills (`others` may be left out: a missing one never removes a line). Likewise the
// name: exactName while the formatted name and N still say what fromEntry() derives from it.
//
// A UID that is not the one uidOf() gives the resulting entry (for the contact's uidOccurrence)
// is kept as its "UID:" line.
Entry toEntry(const Contact& contact, NameOrder order = NameOrder::AsWritten);

// What an entry says, read back from its details' labelled lines: the fields, the "UID:" line's
// value, and as the note every line no field takes, in their order; exactName and exactDetails
// carry the entry whole. With uid, also what uidOf() gives the entry, from the same reading of the
// details: what an export needs of each entry.
Contact fromEntry(const Entry& entry, QString* uid = nullptr);

// The UID our export gives the entry's card: the value of its "UID:" line, or else "urn:uuid:" and a
// name-based (version 5) UUID of its name and details, so that the same entry always has the same.
// A later card of one export whose UID the earlier ones took counts its occurrence (2, 3...) into
// the UUID instead. toEntry() keeps a card's UID as a "UID:" line when it is not the one this gives.
QString uidOf(const Entry& entry, int occurrence = 1);

// The details without their "UID:" line: what an entry says of the person, whatever identity a card
// gave it elsewhere. The details themselves when they have none.
QString detailsWithoutUid(const QString& details);

// Instant messaging: the label the details give addresses of a URI scheme ("xmpp" gives "Jabber"),
// and the scheme a label's addresses are written with; empty when none.
QStringView imLabelOfScheme(QStringView scheme);
QStringView imSchemeOfLabel(QStringView label);

// Whether a line's label is one of instant messaging: a service's ("Jabber", "SIP", "Telegram"...),
// or "IM" for an address of any other scheme, which it holds whole.
bool isImLabel(QStringView label);

// The labelled line a messaging address gives (the URI of a card's IMPP), with the service the card
// names apart from it, if any (Apple's X-SERVICE-TYPE=ICQ, or the service of an X- property such as
// X-JABBER): the service's label and the address after its scheme ("xmpp:ann@example.org" gives
// "Jabber: ann@example.org"), or the whole URI under it where the address alone would not give it
// back ("Jabber: XMPP:ann@example.org", "ICQ: aim:12345"); "IM" and the whole URI when no service
// the details know fits ("IM: foo:bar"), whatever its scheme says: the label is always one of the
// details' own IM labels. imUri() gives the URI back.
Field imLine(QStringView uri, QStringView service = {});

// The URI a messaging line is written as (IMPP's value): the address under its label's scheme, or
// as it stands when it starts with a scheme of a known service (or Apple's x-apple) or the label is
// "IM"; empty when the label is no messaging one.
QString imUri(QStringView label, QStringView address);

// The structured name an entry's cards carry, as fromEntry() gives it: the details' name lines
// ("Family Name:", "Given Name:", "Middle Name:", "Name Prefix:", "Name Suffix:") when it has any,
// else the parts of its name (partsOfName()), none when its name is its organization's.
NameParts namePartsOf(const Entry& entry);

// The details toEntry() gives the contact when it has no exact details.
QString renderDetails(const Contact& contact);

// The name toEntry() gives the contact when it has no exact name: the formatted name, else one
// built from N, else the organization, the first e-mail address or the first phone number.
QString plainName(const Contact& contact, NameOrder order = NameOrder::AsWritten);

// The contact as the details show it: one-line fields without control characters or surrounding
// blanks, the note's line breaks as LF, types in lower case; the exact texts as they are. What a
// writer writes, so that reading it back gives what toEntry() shows. A contact moved in is made so
// in place, not copied.
Contact normalized(Contact contact);

// A value as one line of the details shows it: control characters (C0 with the line breaks, DEL,
// C1) as spaces, no blanks at either end. Shared, not copied, when it already is one.
QString oneLine(const QString& text);

// A note as the details show it: every line break (CR LF, CR, LF) as one LF, other control
// characters as spaces, no white space around it.
QString noteText(const QString& note);

// The note of the details' Note line alone: what our exports wrote as NOTE before every card had a
// UID, when the free lines travelled in X-VELLORA-DETAILS only.
QString noteLineOf(const QString& details);

// The text with every control character but tab, CR and LF (C0 controls, DEL, C1 controls) as a
// space; shared, not copied, when it has none. What every text is once it becomes an entry.
QString withoutControls(const QString& text);

// Types in lower case, only letters, digits and '-', each once.
QStringList normalizedTypes(const QStringList& types);

// A date of birth as people type it: MM/DD/YYYY, M/D/YYYY, MM/DD (no year), YYYY-MM-DD, or with dots
// day first, DD.MM.YYYY, D.M.YYYY, DD.MM. (no year). Nothing when the text is none of these or no
// real date (02/30); never a guess.
std::optional<Birthday> parseDateOfBirth(QStringView text);

// The text the details give as the date of birth, as the details parser reads the "Date of Birth:"
// line: after the label, or on the line under it when the label stands alone there. A line under it
// that is empty or labelled itself ("Country: France", "Spouse: Ann") is no value. Empty when there
// is no value.
QString dateOfBirthText(QStringView details);
// That text read by parseDateOfBirth(): how every program reads an entry's date of birth.
std::optional<Birthday> dateOfBirth(QStringView details);

} // namespace interchange
