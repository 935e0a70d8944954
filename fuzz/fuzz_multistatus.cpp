// Feeds arbitrary bytes to the multistatus reader as a server's answer, and each href it gives to the
// book's judgement: nothing crashes or grows without bound, and what is taken for a member of the book
// is one: under the book's path by one segment, without control characters or a step up however
// encoded, its key the one the sync finds for it again.

#include "sync/davhref.h"
#include "sync/multistatus.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using namespace carddav;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QUrl book(QStringLiteral("https://dav.example.org/u/b%C3%B6ok/"));
    static const BookHrefs members(book);
    QBuffer body;
    body.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    body.open(QIODevice::ReadOnly);
    QString error;
    const std::optional<Multistatus> read = readMultistatus(body, 100, &error);
    if (!read) {
        check(!error.isEmpty());
        return 0;
    }
    check(read->responses.size() <= 100);
    for (const DavResponse& r : read->responses) {
        check(!holdsControl(r.displayName));
        const BookMember member = members.member(book, r.href);
        if (member.verdict != BookMember::Verdict::Member)
            continue;
        check(!holdsControl(member.href));
        check(member.key.startsWith(QLatin1String("/u/b%C3%B6ok/")));
        check(!member.key.mid(13).contains(u'/'));
        check(hrefKey(book, member.href) == member.key);
        // A server that decodes an escaped '/' or backslash finds no step up in the name either.
        QByteArray name = QByteArray::fromPercentEncoding(member.key.mid(13).toLatin1());
        check(!holdsControl(name));
        for (const QByteArray& part : name.replace('\\', '/').split('/'))
            check(part != "..");
    }
    return 0;
}
