#pragma once

#include "interchange/contact.h"

// What contact.cpp shares with the writers of interchange/; not for use outside it.
namespace interchange::detail {

// A one-line value as the details show it: the text itself when it already is, else storage filled
// with it. A note as the details show it (line breaks as LF), shared when it already is.
QStringView oneLine(const QString& text, QString& storage);
QString noteText(const QString& note);
// Types in lower case, only letters, digits and '-', each once.
QStringList normalizedTypes(const QStringList& types);

// fromEntry() without copies: the contact's texts point into the entry's, so it is valid only while
// the entry lives unchanged.
Contact borrowedFromEntry(const Entry& entry);

// Whether toEntry() of the contact, without its exact texts and with only the fields of its own that
// carried() accepts, gives these details; compared piece by piece, nothing rendered.
bool showsDetails(const Contact& contact, QStringView details, bool (*carried)(QStringView label));

// The name toEntry() gives the contact without its exact name.
QString plainName(const Contact& contact);

} // namespace interchange::detail
