// Feeds arbitrary bytes to the vCard reader, as an import reads a file. Every entry it gives that
// the data file can store must come back byte for byte through an export and an import, in both
// versions; the contacts as read must be written and read back without a problem.

#include "core/datatable.h"
#include "interchange/details.h"
#include "interchange/vcard.h"

#include <cstdint>
#include <cstdlib>

using namespace interchange;

namespace {

// What the writer promises any reader: lines of at most 75 octets, each ended by CR LF.
bool wellFolded(const QByteArray& bytes) {
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n", from);
        if (end < 0 || end - from > 75)
            return false;
        const QByteArrayView line = QByteArrayView(bytes).sliced(from, end - from);
        if (line.contains('\r') || line.contains('\n'))
            return false;
        from = end + 2;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReadResult read = readVCards(QByteArrayView(data, qsizetype(size)));

    std::vector<Entry> entries;
    std::vector<Contact> contacts;
    for (const ReadContact& c : read.contacts) {
        if (c.number < 1 || c.line < 1)
            std::abort();
        (void)toEntry(c.contact, NameOrder::LastFirst);
        Entry e = toEntry(c.contact);
        contacts.push_back(c.contact);
        // Only what the data file can hold is ever exported.
        if (DataTable::checkText(e.Name) && DataTable::checkText(e.Display))
            entries.push_back(std::move(e));
    }
    // A card's number, or 0 for a line outside any card.
    for (const Problem& p : read.problems) {
        if (p.number < 0 || p.line < 1 || p.reason.isEmpty())
            std::abort();
    }

    for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
        const QByteArray rewritten = writeVCards(contacts, version);
        const ReadResult again = readVCards(rewritten);
        if (!wellFolded(rewritten) || !again.problems.empty() || again.contacts.size() != contacts.size())
            std::abort();

        // Exported card by card, as the command line does (each entry's details read once): the
        // cards of the contacts fromEntry() gives.
        QByteArray exported, fromContacts;
        UidSet uids, contactUids;
        for (const Entry& e : entries) {
            appendVCard(exported, e, version, uids);
            appendVCard(fromContacts, fromEntry(e), version, contactUids);
        }
        const ReadResult imported = readVCards(exported);
        if (exported != fromContacts || !wellFolded(exported) || !imported.problems.empty() ||
            imported.contacts.size() != entries.size())
            std::abort();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!(toEntry(imported.contacts[i].contact) == entries[i]))
                std::abort();
        }
    }
    return 0;
}
