#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUrl>

// The hrefs of a WebDAV answer, read as a hostile server may write them. An href is kept as the
// server spelled it, to be sent back the same way; it is compared by its key, one form of its path
// whichever spelling the server chose.
namespace carddav {

// Whether a value from a server holds a control character (C0, DEL or C1): such a value would end
// a header line or smuggle bytes into a request, so it is never sent back.
bool holdsControl(QStringView text);
bool holdsControl(QByteArrayView bytes);

// The path of url in one form: each segment's percent-escapes decoded byte by byte, whatever the
// bytes (UTF-8 or not), and encoded again where the segment needs it, in upper-case hex. An encoded
// '/' stays encoded: it is part of a name, not a step down.
QString canonicalPath(const QUrl& url);

// The URL with its path ending in '/', as a collection's is.
QUrl asCollection(QUrl url);

// The href of a new member named `name` (any text, e.g. its UID and ".vcf") of the book: its path
// and the name, percent-encoded where a segment needs it.
QString memberHref(const QUrl& book, const QString& name);

// The key of an href (a path or a URL) that a book's listing gave, resolved against the book's URL.
QString hrefKey(const QUrl& book, const QString& href);

struct BookMember {
    enum class Verdict {
        Member,  // a member of the book: key is bookPath plus one segment
        Book,    // the book itself
        Outside, // elsewhere: another book, another server, above the book, deeper down
        Unsafe,  // holds control characters, or steps up with "." or ".." however encoded
    };
    Verdict verdict = Verdict::Unsafe;
    QString href; // as spelled; a relative one (which servers must not send) as the path it resolves to
    QString key;
};

// The hrefs of one address book's answers told apart.
class BookHrefs {
public:
    explicit BookHrefs(const QUrl& book);

    // What `text`, an href of an answer to a request for `base`, names.
    BookMember member(const QUrl& base, QStringView text) const;

private:
    QUrl m_book;
    QString m_path; // canonical, ending in '/'
};

} // namespace carddav
