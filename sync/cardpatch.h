#pragma once

#include "core/entry.h"

#include <QByteArray>

// The server's card brought up to date with an entry, touching only what the person changed.
namespace carddav {

// `serverCard` is the card as the server holds it; `before` the entry it was synced as; `after` the
// entry now. Only the properties whose values differ between fromEntry(before) and fromEntry(after)
// (interchange/details.h) are rewritten, removed or added; every other line of the card (PHOTO,
// CATEGORIES, unknown X- properties, UID, their order, folding and parameters) stays byte-identical.
// X-VELLORA-NAME / X-VELLORA-DETAILS are updated (or added) so the entry comes back exact. Text that
// the entry holds transliterated keeps the server's original as long as that field is unchanged
// (the template's address lines each count as one field). Reading the patched card (readVCards(),
// toEntry(), the texts transliterated) gives `after`, but for a "UID:" line when the card's UID,
// which never changes, is not the one uidOf(after) derives. A card that cannot be read is written
// anew from `after` with the UID it had.
QByteArray patchCard(const QByteArray& serverCard, const Entry& before, const Entry& after);

// A new card for an entry: vCard 3.0, as the export writes it, with the given UID. Read back it is
// the entry, with a "UID:" line unless uid is uidOf(entry).
QByteArray newCard(const Entry& entry, const QString& uid);

} // namespace carddav
