// Hrefs as servers write them, good and hostile: which name a card of the address book, and the one
// key every spelling of a card's path comes to.

#include "sync/davhref.h"

#include <QTest>

using namespace carddav;
using Verdict = BookMember::Verdict;

namespace carddav {
// QCOMPARE prints the verdicts by name.
char* toString(Verdict verdict) {
    // The names are picked by int(verdict), so they must stay in the enum's declaration order. The
    // copy from qstrdup is allocated with new[], which QTest deletes after printing.
    static const char* const names[] = {"Member", "Book", "Outside", "Unsafe"};
    return qstrdup(names[int(verdict)]);
}
} // namespace carddav

class TestDavHref : public QObject {
    Q_OBJECT

private slots:
    // Each row gives an href as a server might send it, the verdict expected for it, and the key.
    // The key is left empty for Outside and Unsafe rows, where the test never reads it.
    void member_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("key"); // for a member or the book

        QTest::newRow("a card") << "/u/book/a.vcf" << Verdict::Member << "/u/book/a.vcf";
        // A full URL with the book's own scheme, host and port comes down to its path alone.
        QTest::newRow("the same origin, spelled out")
            << "https://dav.example.org/u/book/a.vcf" << Verdict::Member << "/u/book/a.vcf";
        // The host is matched without regard to case, and :443 counts as the https default, so
        // this too is the book's origin.
        QTest::newRow("the default port named")
            << "https://DAV.example.org:443/u/book/a.vcf" << Verdict::Member << "/u/book/a.vcf";
        QTest::newRow("relative, as servers must not write it") << "a.vcf" << Verdict::Member << "/u/book/a.vcf";
        // %61 decodes to an unreserved letter, so this href gets the same key as "/u/book/a.vcf".
        QTest::newRow("a letter escaped") << "/u/book/%61.vcf" << Verdict::Member << "/u/book/a.vcf";
        // Bytes that stay escaped are written with upper-case hex in the key.
        QTest::newRow("UTF-8 in lower-case hex") << "/u/book/%c3%a9.vcf" << Verdict::Member << "/u/book/%C3%A9.vcf";
        // The raw é and its lower-case escapes come to one key, %C3%A9.
        QTest::newRow("UTF-8 unescaped") << "/u/book/\u00e9.vcf" << Verdict::Member << "/u/book/%C3%A9.vcf";
        // Bytes that are not valid UTF-8 are not reinterpreted; only the case of their hex digits
        // changes.
        QTest::newRow("ISO-8859-1 kept byte for byte")
            << "/u/book/%E9t%e9.vcf" << Verdict::Member << "/u/book/%E9t%E9.vcf";
        // An escaped slash stays escaped in the key, so the name is still a single segment and not
        // a subfolder.
        QTest::newRow("an escaped slash inside a name")
            << "/u/book/a%2fb.vcf" << Verdict::Member << "/u/book/a%2Fb.vcf";
        QTest::newRow("the book") << "/u/book/" << Verdict::Book << "/u/book/";
        // The book is recognised with or without its trailing slash, and the key keeps the
        // spelling that was sent, so the two keys differ.
        QTest::newRow("the book without its slash") << "/u/book" << Verdict::Book << "/u/book";
        QTest::newRow("another book") << "/u/other/a.vcf" << Verdict::Outside << "";
        QTest::newRow("far outside") << "/etc/passwd" << Verdict::Outside << "";
        // Only direct children of the book are members; a deeper path is Outside.
        QTest::newRow("below the book") << "/u/book/sub/a.vcf" << Verdict::Outside << "";
        QTest::newRow("another host") << "https://evil.example/u/book/a.vcf" << Verdict::Outside << "";
        // An href starting with // names a host, so it is compared as another origin, not taken as
        // a path.
        QTest::newRow("another host without a scheme") << "//evil.example/u/book/a.vcf" << Verdict::Outside << "";
        QTest::newRow("another port") << "https://dav.example.org:8443/u/book/a.vcf" << Verdict::Outside << "";
        // The scheme counts as part of the origin: http is not the book's https.
        QTest::newRow("plain http") << "http://dav.example.org/u/book/a.vcf" << Verdict::Outside << "";
        // Any step up is Unsafe, even one that would lead back into the book. The next rows hide
        // it behind escapes, escaped slashes or escaped backslashes.
        QTest::newRow("a step up") << "/u/book/../other/a.vcf" << Verdict::Unsafe << "";
        QTest::newRow("a step up, escaped") << "/u/book/%2e%2E/other/a.vcf" << Verdict::Unsafe << "";
        QTest::newRow("a step up behind escaped slashes") << "/u/book/a%2F..%2F..%2Fb.vcf" << Verdict::Unsafe << "";
        QTest::newRow("a step up behind backslashes") << "/u/book/a%5C..%5Cb.vcf" << Verdict::Unsafe << "";
        // Control characters, raw or escaped, are refused, and so is C1 U+0085.
        QTest::newRow("CR LF") << "/u/book/a\r\nX-Injected: 1.vcf" << Verdict::Unsafe << "";
        QTest::newRow("CR LF, escaped") << "/u/book/a%0d%0aX.vcf" << Verdict::Unsafe << "";
        QTest::newRow("NUL, escaped") << "/u/book/a%00.vcf" << Verdict::Unsafe << "";
        QTest::newRow("a C1 control") << "/u/book/a\u0085.vcf" << Verdict::Unsafe << "";
        // An empty href is refused rather than resolved to the book itself.
        QTest::newRow("empty") << "" << Verdict::Unsafe << "";
        // The href is "/u/book/" (8 characters) plus 5000 letters, 5008 in all.
        QTest::newRow("longer than any path") << "/u/book/" + QString(5000, u'a') << Verdict::Unsafe << "";
    }
    void member() {
        QFETCH(QString, href);
        QFETCH(Verdict, verdict);
        QFETCH(QString, key);
        const QUrl book(QStringLiteral("https://dav.example.org/u/book/"));
        const BookMember member = BookHrefs(book).member(book, href);
        QCOMPARE(member.verdict, verdict);
        // Only Member and Book give a key. hrefKey on the href the member keeps must give that
        // same key again.
        if (verdict == Verdict::Member || verdict == Verdict::Book) {
            QCOMPARE(member.key, key);
            // What the sync finds again for the href it keeps.
            QCOMPARE(hrefKey(book, member.href), key);
        }
        // An absolute path is kept just as the server sent it. For example, "/u/book/%61.vcf"
        // stays escaped even though its key is "/u/book/a.vcf".
        if (verdict == Verdict::Member && href.startsWith(u'/'))
            QCOMPARE(member.href, href);
    }

    // A new card's href: its name encoded where a segment needs it, never a step elsewhere.
    void newCardHref() {
        // The book has an escaped ö in its path and no trailing slash.
        const QUrl book(QStringLiteral("https://dav.example.org/u/b%C3%B6ok"));
        // A space becomes %20 and each slash becomes %2F, so "a b/../c.vcf" stays one segment
        // directly under the book; its dots can no longer step up.
        QCOMPARE(memberHref(book, QStringLiteral("a b/../c.vcf")), QStringLiteral("/u/b%C3%B6ok/a%20b%2F..%2Fc.vcf"));
        // Round trip: an href made by memberHref is classed as a Member of the same book.
        QCOMPARE(BookHrefs(book).member(book, memberHref(book, QStringLiteral("x.vcf"))).verdict, Verdict::Member);
    }
};

// This creates a non-GUI application object and runs each private slot as a test.
QTEST_GUILESS_MAIN(TestDavHref)
#include "tst_davhref.moc"
