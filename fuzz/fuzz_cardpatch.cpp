// Feeds arbitrary bytes to the patch as a server's card (the patch takes the first card there is).
// The entry the card gives, unchanged, leaves the bytes as they were; edited (a name, an added
// e-mail address), the patched card reads back with the edits. (Exactly as the edited entry only
// where the card's fields say what the details' lines do: a note holding "E-mail: ..." lines is
// read as those fields, in their place.) A card that cannot be read is written anew from the entry.

#include "core/datatable.h"
#include "interchange/details.h"
#include "interchange/vcard.h"
#include "sync/cardpatch.h"

#include <cstdint>
#include <cstdlib>

using namespace interchange;

namespace {

std::optional<Entry> entryOf(const QByteArray& card) {
    const ReadResult read = readVCards(card);
    if (read.contacts.empty())
        return std::nullopt;
    return toEntry(read.contacts.front().contact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray card(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Entry> before = entryOf(card);
    if (!before) {
        const Entry entry{QStringLiteral("Ann Lee"), QStringLiteral("Home Phone: 555-0100\r\n")};
        // With the card's UID when one could be found, which reads back as a UID line.
        const std::optional<Entry> read = entryOf(carddav::patchCard(card, entry, entry));
        if (!read || read->Name != entry.Name || !read->Display.startsWith(entry.Display))
            std::abort();
        return 0;
    }
    // Only what the data file can hold is ever synced.
    if (!DataTable::checkText(before->Name) || !DataTable::checkText(before->Display))
        return 0;
    if (carddav::patchCard(card, *before, *before) != card)
        std::abort();

    Entry after = *before;
    after.Name += QStringLiteral(" Jr");
    if (!after.Display.isEmpty() && !after.Display.endsWith(QStringLiteral("\r\n")))
        after.Display += QStringLiteral("\r\n");
    after.Display += QStringLiteral("E-mail: fuzz@example.com\r\n");
    const std::optional<Entry> read = entryOf(carddav::patchCard(card, *before, after));
    if (!read || read->Name != after.Name)
        std::abort();
    if (!read->Display.contains(QStringLiteral("\r\nE-mail: fuzz@example.com\r\n")))
        std::abort();
    return 0;
}
