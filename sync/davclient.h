#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

// One CardDAV server (RFC 6352 over WebDAV, RFC 4918), spoken to synchronously: each call returns
// once the server has answered or the time-out has passed. Qt Network only; no state of its own
// beyond the connection.
namespace carddav {

// How much a server may send, and how slowly, before a request is given up. A server sends what it
// likes; these keep a sync's memory and time bounded whatever that is.
struct Limits {
    // One answer's body: a multiget of a whole batch of large cards (photos of a few hundred KB each)
    // fits.
    qint64 answerBytes = qint64(64) << 20;
    // The cards of one fetch() together: what a sync holds of them at once.
    qint64 cardBytes = qint64(160) << 20;
    // The cards one listing may name: twice what the data file can hold, so that a book the data file
    // cannot take whole still lists, its surplus kept on the server only.
    qsizetype cards = 65536;
    // Cards asked for in one multiget: a book of thousands takes a handful of requests, and one answer
    // stays a few megabytes even with photos in the cards.
    qsizetype multigetBatch = 200;
    // One request from start to end, however steadily the server sends.
    std::chrono::milliseconds deadline{std::chrono::minutes(10)};
    // Once an answer has been coming for floorAfter, it must have come at floorBytesPerSecond at
    // least: a server that trickles a byte now and then never trips the time-out below.
    qint64 floorBytesPerSecond = 1024;
    std::chrono::milliseconds floorAfter{std::chrono::minutes(1)};
};

struct ServerSettings {
    QUrl url; // the server's root, or any URL below it (an address book, a principal)
    QString user;
    QString password; // never logged, never written anywhere
    QString caFile;   // a PEM file of a private certificate authority, trusted besides the system's
    QByteArray pin;   // SHA-256 of a server certificate accepted as it is (hex, lower case); empty: none
    // Without a byte from the server. Generous: some servers read every card of a large book (tens of
    // thousands) before the first byte of a listing, which takes them minutes.
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    Limits limits;
};

// Why a request failed, with what the caller needs to decide.
struct DavError {
    enum class Kind {
        Network,      // no connection, cut halfway, time-out
        Login,        // 401: the password was refused
        Tls,          // the certificate is not trusted (certificateSha256 says which)
        Insecure,     // plain http:// to a host that is not a loopback address
        Precondition, // 412: the ETag no longer matches
        NotFound,     // 404 / 410
        BadToken,     // 403 / 409 with valid-sync-token: the sync token is no longer accepted
        Busy,         // 503 (retryAfter says how long, when the server said)
        Refused,      // any other answer we cannot go on from (4xx, 5xx, a body we cannot read)
    };
    Kind kind = Kind::Refused;
    int status = 0;               // the HTTP status, 0 when there was no answer
    QString message;              // one line for the user: what was asked, of which URL, and why
    QByteArray certificateSha256; // for Tls: the fingerprint --pin takes (hex, lower case)
    std::optional<std::chrono::seconds> retryAfter;
};

template <typename T = void> using DavResult = std::variant<T, DavError>;

struct AddressBook {
    QUrl url; // ends with '/'
    QString displayName;
};

// A card on the server: its href as the server spelled it (a path or a URL, sent back byte for byte;
// hrefKey() compares two), ETag (quotes kept) and, once fetched, its bytes as the server holds them,
// line ends included. Only members of the book are ever given (see BookHrefs).
struct RemoteCard {
    QString href;
    QByteArray etag;
    QByteArray data;
    // Non-empty: what the server sent for this card cannot be sent back (an ETag with a control
    // character), and why; etag and data are then empty.
    QString problem;
};

// What changed in an address book since a sync token, or (without one, or when the server has no
// sync-collection) every card with its ETag. Each card once, however often the server named it.
struct Changes {
    std::vector<RemoteCard> changed; // href and etag; data empty
    QStringList removed;             // hrefs (only from sync-collection)
    bool complete = false;           // true: `changed` lists every card of the book (a full listing)
    QString syncToken;               // empty when the server has none
    int outside = 0;                 // hrefs of the answer that name no member of the book, ignored
    int unsafe = 0;                  // hrefs holding control characters or steps up, ignored
};

class DavClient {
public:
    explicit DavClient(ServerSettings settings);
    ~DavClient();
    DavClient(const DavClient&) = delete;
    DavClient& operator=(const DavClient&) = delete;

    // The address books the settings' URL leads to: the URL itself when it is one, else through
    // /.well-known/carddav (RFC 6764), current-user-principal and addressbook-home-set. Empty when
    // the home set holds none; NotFound when the server names no home set at all.
    DavResult<std::vector<AddressBook>> discover();

    // The changes since `token` (sync-collection, RFC 6578); with an empty token, or when the server
    // has no sync-collection, a PROPFIND Depth 1 listing of every card (complete = true). A refused
    // token (BadToken) is for the caller to retry without one. Without a token, a server that has
    // sync-collection gives the listing and its token in one answer.
    DavResult<Changes> changes(const QUrl& book, const QString& token);

    // The cards at these hrefs with their ETags and bytes, addressbook-multiget in batches; `progress`
    // after each batch with the count so far. A card the server no longer has is left out; one it
    // sends twice comes once. More than limits.cardBytes in all is refused.
    DavResult<std::vector<RemoteCard>> fetch(const QUrl& book, const QStringList& hrefs,
                                             const std::function<void(qsizetype done)>& progress = {});

    // Stores a card. With an empty ifMatch, only as a new card (If-None-Match: *); else only while
    // the server's ETag is still ifMatch (412 otherwise). Returns the new ETag, or an empty one when
    // the server gave none (the caller fetches it).
    DavResult<QByteArray> put(const QUrl& cardUrl, const QByteArray& vcard, const QByteArray& ifMatch);

    // Deletes a card while its ETag is still ifMatch.
    DavResult<std::monostate> remove(const QUrl& cardUrl, const QByteArray& ifMatch);

    // The URL of the card at href (a RemoteCard's) in this book, for put() and remove(); its path
    // as the server spelled it, in the form RFC 3986 calls the same (escapes in upper case, letters
    // and digits plain), which is all a URL in a request line can be.
    static QUrl urlOf(const QUrl& book, const QString& href);
    // The href of a new card named `name` (any text, e.g. its UID and ".vcf") in this book.
    static QString hrefFor(const QUrl& book, const QString& name);

private:
    struct Private;
    Private* d;
};

} // namespace carddav
