/*
 * Tests DavClient, the CardDAV client, against two kinds of server: real ones started through
 * DavServer, for discovery, writing, listing, batched fetching, token and login errors and TLS,
 * and CannedServer, a local socket server that replays fixed HTTP answers for what real servers
 * will not do on demand. Each call returns a DavResult holding either its value or a DavError;
 * errorOf and REQUIRE_OK unpack it, and errors are checked for kind, HTTP status, Retry-After and
 * a one-line message that names the URL but never the password. The servers started in
 * initTestCase serve every later case, so each case makes a book of its own.
 */
#include "sync/davclient.h"
#include "sync/davhref.h"
#include "tests/davserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <map>
#include <memory>

using carddav::DavClient;
using carddav::DavError;
using carddav::DavResult;
using Kind = carddav::DavError::Kind;

namespace carddav {
// QCOMPARE prints the kinds by name.
char* toString(DavError::Kind kind) {
    // Indexed by the kind's value, so the order must match the declaration of DavError::Kind;
    // QTest frees the returned text with delete[], hence qstrdup.
    static const char* const names[] = {"Network",  "Login",    "Tls",  "Insecure", "Precondition",
                                        "NotFound", "BadToken", "Busy", "Refused"};
    return qstrdup(names[int(kind)]);
}
} // namespace carddav

namespace {

// Empty text when the call succeeded, so it can serve as QVERIFY2's message either way.
template <typename T> QString failure(const DavResult<T>& result) {
    const auto* e = std::get_if<DavError>(&result);
    return e ? e->message : QString();
}

// The error of a call that should have failed; a made-up one that matches no kind when it did not.
template <typename T> DavError errorOf(const DavResult<T>& result) {
    if (const auto* e = std::get_if<DavError>(&result))
        return *e;
    // A status of -1 matches neither the 0 of an unanswered request nor any HTTP status, so status
    // checks fail as well.
    DavError none;
    none.status = -1;
    none.message = QStringLiteral("(the call succeeded)");
    return none;
}

// The request runs once: QVERIFY2 evaluates its message whether or not the check fails.
#define REQUIRE_OK(request)                                                                                            \
    do {                                                                                                               \
        const auto& requireOkResult = (request);                                                                       \
        QVERIFY2(!std::holds_alternative<DavError>(requireOkResult), qPrintable(failure(requireOkResult)));            \
    } while (false)

// A card as a phone writes it.
QByteArray phoneCard(const QString& uid, const QString& phone) {
    // Lines end in CR LF; only the UID and the phone number vary between cards.
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone Contacts//EN\r\nUID:%1\r\n"
                          "N:Lindqvist;Maja;;;\r\nFN:Maja Lindqvist\r\nTEL;TYPE=CELL:%2\r\n"
                          "EMAIL;TYPE=INTERNET:maja@example.org\r\nEND:VCARD\r\n")
        .arg(uid, phone)
        .toUtf8();
}

// Matches the href exactly as the server spelled it; null when no card has it.
const carddav::RemoteCard* findCard(const std::vector<carddav::RemoteCard>& cards, const QString& href) {
    for (const auto& card : cards)
        if (card.href == href)
            return &card;
    return nullptr;
}

// A server that answers from a table, for what real servers will not do on demand: "METHOD /path"
// gives the raw bytes of the answers, one per request and the last one again, after each of which
// the connection closes. An empty answer says nothing at all and keeps the connection open (a
// stalled server). Anything else gets 404.
class CannedServer {
public:
    // Keys are the method and path exactly as they appear in the request line, percent-encoding
    // included, so an encoding the client spells differently gets 404.
    std::map<QByteArray, QList<QByteArray>> answers;
    QList<QByteArray> asked;          // request lines, in order
    QList<QByteArray> bodies;         // request bodies, in order
    QList<QByteArray> authorizations; // each request's Authorization header, empty when it had none

    // Port 0 lets the system pick a free port, which url() and port() read back. Accepted sockets
    // are children of the server, and each readyRead connection uses its socket as context, so it
    // goes away with the socket.
    explicit CannedServer(const QHostAddress& address = QHostAddress::LocalHost) {
        tcp.listen(address, 0);
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [this] {
            while (QTcpSocket* socket = tcp.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
    }
    // Builds an http URL on the listening address and port; path is expected to start with '/'.
    QUrl url(const QString& path) const {
        return QUrl(
            QStringLiteral("http://%1:%2%3").arg(tcp.serverAddress().toString()).arg(tcp.serverPort()).arg(path));
    }
    // Settings for a client of this server, logged in as maja.
    carddav::ServerSettings settings(const QString& path, const QString& password = QStringLiteral("secret"),
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        carddav::ServerSettings s;
        s.url = url(path);
        s.user = QStringLiteral("maja");
        s.password = password;
        s.timeout = timeout;
        return s;
    }
    quint16 port() const { return tcp.serverPort(); }

private:
    // Runs on every readyRead: bytes gather per socket until the blank line ending the headers and
    // then Content-Length more bytes have arrived, so a request split across several reads is
    // answered once, whole.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        QByteArray authorization;
        // Header names are matched without regard to case; splitting on '\n' leaves '\r' at each
        // line's end, which trimmed removes. "content-length:" is 15 characters and
        // "authorization:" 14, hence the offsets passed to mid.
        for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
            if (line.toLower().startsWith("authorization:"))
                authorization = line.mid(14).trimmed();
        }
        // Without a Content-Length the body is taken as empty.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        // The request line is method, path and version separated by spaces; only the first two
        // form the key.
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QByteArray key = requestLine.value(0) + ' ' + requestLine.value(1);
        asked.append(key);
        bodies.append(buffer.mid(headerEnd + 4, length));
        authorizations.append(authorization);
        buffer.clear();
        QByteArray answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        // While more than one answer is left the first is used up, and the last one is then given
        // to every later request.
        if (auto found = answers.find(key); found != answers.end() && !found->second.isEmpty())
            answer = found->second.size() > 1 ? found->second.takeFirst() : found->second.first();
        // An empty answer sends nothing and leaves the connection open, which is how a stalled
        // server is played.
        if (answer.isEmpty())
            return;
        socket->write(answer);
        // Closes once the bytes are written, matching the Connection: close that httpAnswer
        // writes.
        socket->disconnectFromHost();
    }

    QTcpServer tcp;
    // A partial request waits here per socket between readyRead calls.
    std::map<QTcpSocket*, QByteArray> buffers;
};

// Content-Length always matches body; each extra header must end in CR LF, as the callers write
// them.
QByteArray httpAnswer(const QByteArray& statusLine, const QByteArray& body, const QByteArray& headers = {}) {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Type: application/xml; charset=utf-8\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

class TestDavClient : public QObject {
    Q_OBJECT

    std::unique_ptr<DavServer> radicale, xandikos, radicaleTls;
    std::map<QString, std::unique_ptr<DavServer>> others; // Cyrus and sabre/dav, started when first needed
    // Counts books over the whole run, so each case gets a book name no earlier case used on the
    // same long-lived server.
    int booksMade = 0;

    // The two servers started in initTestCase are returned directly; any other name starts, on
    // first use, the real server whose DavServer::name it equals, and keeps it for later cases.
    DavServer& server(const QString& name) {
        if (name == QLatin1String("radicale"))
            return *radicale;
        if (name == QLatin1String("xandikos"))
            return *xandikos;
        std::unique_ptr<DavServer>& other = others[name];
        if (!other)
            for (DavServer::Kind kind : DavServer::realKinds())
                if (name == QLatin1String(DavServer::name(kind)))
                    other = std::make_unique<DavServer>(kind);
        return *other;
    }

    // Uses the credentials the running server was set up with and a timeout of thirty seconds.
    carddav::ServerSettings settingsFor(const DavServer& s, const QUrl& url) {
        carddav::ServerSettings settings;
        settings.url = url;
        settings.user = s.user();
        settings.password = s.password();
        settings.timeout = std::chrono::seconds(30);
        return settings;
    }

    // Book names run book-1, book-2 and so on; the display name is set at creation, and the
    // returned URL is invalid when creation failed, with the reason in the server's error().
    QUrl freshBook(DavServer& s, const QString& displayName = QStringLiteral("Friends")) {
        return s.createAddressBook(QStringLiteral("book-%1").arg(++booksMade), displayName);
    }

    // Rows for the cases that run on the two servers started in initTestCase.
    void addServerRows() {
        QTest::addColumn<QString>("server");
        QTest::newRow("radicale") << "radicale";
        QTest::newRow("xandikos") << "xandikos";
    }

private slots:
    // All three servers must be running for the rest to mean anything; the third speaks HTTPS with
    // its own certificate, for tls().
    void initTestCase() {
        radicale = std::make_unique<DavServer>(DavServer::Kind::Radicale);
        QVERIFY2(radicale->isRunning(), qPrintable(radicale->error()));
        xandikos = std::make_unique<DavServer>(DavServer::Kind::Xandikos);
        QVERIFY2(xandikos->isRunning(), qPrintable(xandikos->error()));
        radicaleTls = std::make_unique<DavServer>(DavServer::Kind::Radicale, DavServer::Transport::Https);
        QVERIFY2(radicaleTls->isRunning(), qPrintable(radicaleTls->error()));
    }

    // From the server's root, the principal or the book itself, the book is found with its name, on
    // every server.
    void discover_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("from");
        // One row per real server and starting point, named after both.
        for (DavServer::Kind kind : DavServer::realKinds())
            for (const char* from : {"root", "principal", "book"})
                QTest::addRow("%s, from the %s", DavServer::name(kind), from) << DavServer::name(kind) << from;
    }
    void discover() {
        QFETCH(QString, server);
        QFETCH(QString, from);
        // A server that cannot run here, as DavServer::unavailable reports, skips its rows with
        // the reason given.
        for (DavServer::Kind kind : DavServer::realKinds())
            if (const QString why = DavServer::unavailable(kind); server == DavServer::name(kind) && !why.isEmpty())
                QSKIP(qPrintable(why));
        DavServer& s = this->server(server);
        QVERIFY2(s.isRunning(), qPrintable(s.error()));
        const QUrl book = freshBook(s, QStringLiteral("Friends & Family"));
        QVERIFY2(book.isValid(), qPrintable(s.error()));
        const QUrl start = from == QLatin1String("root")        ? s.root()
                           : from == QLatin1String("principal") ? s.principal()
                                                                : book;
        DavClient client(settingsFor(s, start));
        auto found = client.discover();
        REQUIRE_OK(found);
        const auto& books = std::get<std::vector<carddav::AddressBook>>(found);
        const auto it = std::find_if(books.begin(), books.end(), [&](const auto& b) { return b.url == book; });
        QVERIFY2(it != books.end(),
                 qPrintable(QStringLiteral("%1 not among %2 books").arg(book.toString()).arg(books.size())));
        QCOMPARE(it->displayName, QStringLiteral("Friends & Family"));
        // Starting from the book's own URL, discovery reports that book alone.
        if (from == QLatin1String("book"))
            QCOMPARE(books.size(), size_t(1));
    }

    // New cards only where none is, changes and deletions only on the ETag last seen, and the
    // listing with and without a token saying so.
    void writeListDelete_data() { addServerRows(); }
    void writeListDelete() {
        QFETCH(QString, server);
        DavServer& s = this->server(server);
        const QUrl book = freshBook(s);
        QVERIFY2(book.isValid(), qPrintable(s.error()));
        DavClient client(settingsFor(s, book));
        // A name that must be percent-encoded: the listing gives it back as the same href.
        const QString hrefA = DavClient::hrefFor(book, QStringLiteral("maja lindqvist.vcf"));
        QCOMPARE(hrefA, book.path() + QStringLiteral("maja%20lindqvist.vcf"));
        const QString hrefB = book.path() + QStringLiteral("b.vcf");
        const QUrl urlA = DavClient::urlOf(book, hrefA);

        // An empty ETag asks for creation only: the second put to the same URL must fail with
        // Precondition instead of overwriting the card.
        auto created = client.put(urlA, phoneCard("uid-a", "+46 70 123 45 67"), {});
        REQUIRE_OK(created);
        const QByteArray etagA = std::get<QByteArray>(created);
        QCOMPARE(errorOf(client.put(urlA, phoneCard("uid-a", "+46 70 000 00 00"), {})).kind, Kind::Precondition);

        auto listed = client.changes(book, {});
        REQUIRE_OK(listed);
        const auto& all = std::get<carddav::Changes>(listed);
        QVERIFY(all.complete);
        QVERIFY(!all.syncToken.isEmpty());
        QCOMPARE(all.changed.size(), size_t(1));
        QCOMPARE(all.changed[0].href, hrefA);
        // Some servers return no ETag on PUT, so the ETag from the listing is used from here on.
        if (!etagA.isEmpty())
            QCOMPARE(all.changed[0].etag, etagA);
        const QByteArray listedEtag = all.changed[0].etag;

        // A put carrying the ETag last seen replaces the card and gets a new ETag; the old one
        // then no longer matches, for another put or for a removal.
        auto changed = client.put(urlA, phoneCard("uid-a", "+46 70 765 43 21"), listedEtag);
        REQUIRE_OK(changed);
        QVERIFY(std::get<QByteArray>(changed) != listedEtag);
        QCOMPARE(errorOf(client.put(urlA, phoneCard("uid-a", "+46 70 111 11 11"), listedEtag)).kind,
                 Kind::Precondition);
        QCOMPARE(errorOf(client.remove(urlA, listedEtag)).kind, Kind::Precondition);
        REQUIRE_OK(client.put(DavClient::urlOf(book, hrefB), phoneCard("uid-b", "+1 555 0100"), {}));

        // Since the token both cards count as changed, A rewritten and B new, and the answer is a
        // delta, not complete.
        auto sinceToken = client.changes(book, all.syncToken);
        REQUIRE_OK(sinceToken);
        const auto& delta = std::get<carddav::Changes>(sinceToken);
        QVERIFY(!delta.complete);
        QCOMPARE(delta.changed.size(), size_t(2));
        QVERIFY(delta.removed.isEmpty());

        // The ETag is fetched afresh because the last put changed it; a second removal finds
        // nothing and gives NotFound.
        auto fetched = client.fetch(book, {hrefA});
        REQUIRE_OK(fetched);
        const QByteArray currentEtag = std::get<std::vector<carddav::RemoteCard>>(fetched).at(0).etag;
        REQUIRE_OK(client.remove(urlA, currentEtag));
        QCOMPARE(errorOf(client.remove(urlA, currentEtag)).kind, Kind::NotFound);

        // Listing from the delta's token reports A as removed, under the same href it was written
        // with.
        auto afterDelete = client.changes(book, delta.syncToken);
        REQUIRE_OK(afterDelete);
        const auto& last = std::get<carddav::Changes>(afterDelete);
        QCOMPARE(last.removed, QStringList{hrefA});
        QVERIFY(last.changed.empty());
    }

    // More cards than one multiget asks for: every card comes, with the listing's ETag and its lines
    // ending in CR LF; an href the server no longer has is left out.
    void fetchInBatches_data() { addServerRows(); }
    // With batches of three, nine hrefs take three multigets; progress counts the hrefs asked so
    // far, the gone one included, while only the eight existing cards come back.
    void fetchInBatches() {
        QFETCH(QString, server);
        DavServer& s = this->server(server);
        const QUrl book = freshBook(s);
        QVERIFY2(book.isValid(), qPrintable(s.error()));
        carddav::ServerSettings settings = settingsFor(s, book);
        settings.limits.multigetBatch = 3;
        DavClient client(settings);
        constexpr int count = 8;
        for (int i = 0; i < count; ++i) {
            // Zero-padded numbers: card-000.vcf to card-007.vcf.
            const QString href = book.path() + QStringLiteral("card-%1.vcf").arg(i, 3, 10, QLatin1Char('0'));
            REQUIRE_OK(client.put(DavClient::urlOf(book, href),
                                  phoneCard(QStringLiteral("uid-%1").arg(i), QStringLiteral("+1 555 %1").arg(i)), {}));
        }
        auto listed = client.changes(book, {});
        REQUIRE_OK(listed);
        const auto& all = std::get<carddav::Changes>(listed).changed;
        QCOMPARE(all.size(), size_t(count));
        QStringList hrefs;
        for (const auto& card : all)
            hrefs.append(card.href);
        hrefs.append(book.path() + QStringLiteral("gone.vcf"));

        QList<qsizetype> progress;
        auto fetched = client.fetch(book, hrefs, [&](qsizetype done) { progress.append(done); });
        REQUIRE_OK(fetched);
        const auto& cards = std::get<std::vector<carddav::RemoteCard>>(fetched);
        QCOMPARE(cards.size(), size_t(count));
        QCOMPARE(progress, (QList<qsizetype>{3, 6, 9}));
        for (const auto& listedCard : all) {
            const carddav::RemoteCard* card = findCard(cards, listedCard.href);
            QVERIFY2(card, qPrintable(listedCard.href));
            QCOMPARE(card->etag, listedCard.etag);
            // From ".../card-005.vcf", the part after the last '-' is "005.vcf" and the part
            // before its '.' is "005", which toInt makes 5, so that card must hold "UID:uid-5"
            // followed by CR LF.
            const QString number = listedCard.href.section(QLatin1Char('-'), -1).section(QLatin1Char('.'), 0, 0);
            QVERIFY2(card->data.contains("UID:uid-" + QByteArray::number(number.toInt()) + "\r\n"), card->data);
            // Every '\n' must belong to a CR LF pair, so no line came back with a bare LF.
            QCOMPARE(card->data.count('\n'), card->data.count("\r\n"));
        }
    }

    // A token the server does not know: Radicale says so (403 valid-sync-token); Xandikos fails on
    // it (500), which can only be taken as a refusal.
    void unknownToken_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("token");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("radicale") << "radicale"
                                  << "http://radicale.org/ns/sync/made-up" << Kind::BadToken;
        QTest::newRow("xandikos") << "xandikos"
                                  << "0123456789abcdef0123456789abcdef01234567" << Kind::Refused;
    }
    void unknownToken() {
        QFETCH(QString, server);
        QFETCH(QString, token);
        QFETCH(Kind, kind);
        DavServer& s = this->server(server);
        const QUrl book = freshBook(s);
        QVERIFY2(book.isValid(), qPrintable(s.error()));
        DavClient client(settingsFor(s, book));
        // Whichever kind the server's answer gives, the message must name the book.
        const DavError e = errorOf(client.changes(book, token));
        QCOMPARE(e.kind, kind);
        QVERIFY2(e.message.contains(book.toString()), qPrintable(e.message));
    }

    // A wrong password is Login with status 401; the message points to app passwords and never
    // shows the password that was tried.
    void wrongPassword() {
        auto settings = settingsFor(*radicale, radicale->root());
        settings.password = QStringLiteral("not-the-password");
        DavClient client(settings);
        const DavError e = errorOf(client.discover());
        QCOMPARE(e.kind, Kind::Login);
        QCOMPARE(e.status, 401);
        QVERIFY2(e.message.contains(QLatin1String("app password")), qPrintable(e.message));
        QVERIFY2(!e.message.contains(settings.password), qPrintable(e.message));
    }

    // A self-signed certificate: refused with its fingerprint, taken when pinned or when its
    // authority is given.
    void tls_data() {
        // pin and caFile hold markers: PIN stands for the server's real fingerprint, PIN: for the
        // same written as capital pairs joined by colons, and CERT for the server's certificate
        // file; any other value is used as given.
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("neither pin nor authority") << ""
                                                   << "" << false;
        QTest::newRow("another certificate's pin") << QString(64, QLatin1Char('a')) << "" << false;
        QTest::newRow("pinned") << "PIN"
                                << "" << true;
        QTest::newRow("pinned, written in capitals with colons") << "PIN:"
                                                                 << "" << true;
        QTest::newRow("its authority given") << ""
                                             << "CERT" << true;
        QTest::newRow("authority file missing") << ""
                                                << "/nonexistent/ca.pem" << false;
    }
    void tls() {
        QFETCH(QString, pin);
        QFETCH(QString, caFile);
        QFETCH(bool, accepted);
        // The fingerprint is SHA-256 as hex text: 32 bytes, 64 characters.
        const QByteArray sha = radicaleTls->certificateSha256();
        QCOMPARE(sha.size(), 64);
        auto settings = settingsFor(*radicaleTls, radicaleTls->root());
        if (pin == QLatin1String("PIN")) {
            settings.pin = sha;
        } else if (pin == QLatin1String("PIN:")) {
            // Writes pairs of hex digits in capitals joined by colons, so "ab12cd..." becomes
            // "AB:12:CD:...".
            for (int i = 0; i < sha.size(); i += 2)
                settings.pin += (i ? ":" : "") + sha.mid(i, 2).toUpper();
        } else {
            settings.pin = pin.toLatin1();
        }
        settings.caFile = caFile == QLatin1String("CERT") ? radicaleTls->certificatePath() : caFile;
        DavClient client(settings);
        const auto found = client.discover();
        if (accepted) {
            REQUIRE_OK(found);
            return;
        }
        // Refused without an authority file, the error carries the fingerprint so it can be
        // pinned; with a file that does not exist, the message names that file instead.
        const DavError e = errorOf(found);
        QCOMPARE(e.kind, Kind::Tls);
        if (settings.caFile.isEmpty()) {
            QCOMPARE(e.certificateSha256, sha);
            QVERIFY2(e.message.contains(QString::fromLatin1(sha)), qPrintable(e.message));
        } else {
            QVERIFY2(e.message.contains(settings.caFile), qPrintable(e.message));
        }
    }

    // The password would travel in plain text: refused before any connection.
    void insecure_data() {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("documentation address") << QUrl("http://192.0.2.1/dav/");
        QTest::newRow("host name") << QUrl("http://dav.example.org/");
        // Host names that only begin like a loopback address or localhost still count as other
        // computers.
        QTest::newRow("loopback digits in a name") << QUrl("http://127.0.0.1.example.org/");
        QTest::newRow("localhost in a name") << QUrl("http://localhost.example.org:8080/");
    }
    // Plain http to any other computer fails before connecting: Insecure with status 0, naming the
    // host; a put is refused the same way.
    void insecure() {
        QFETCH(QUrl, url);
        carddav::ServerSettings settings;
        settings.url = url;
        settings.user = QStringLiteral("maja");
        settings.password = QStringLiteral("secret");
        DavClient client(settings);
        const DavError e = errorOf(client.discover());
        QCOMPARE(e.kind, Kind::Insecure);
        QCOMPARE(e.status, 0);
        QVERIFY2(e.message.contains(url.host()), qPrintable(e.message));
        QCOMPARE(errorOf(client.put(url.resolved(QUrl("a.vcf")), phoneCard("u", "1"), {})).kind, Kind::Insecure);
    }

    // Plain http:// to this computer is spoken: every 127.x.y.z is this computer.
    void plainHttpToThisComputer_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("elsewhere in 127/8") << "127.45.6.7";
    }
    void plainHttpToThisComputer() {
        QFETCH(QString, address);
        // The stub listens on the row's own address, which the URL from stub.settings then
        // carries, so the client meets exactly that host.
        CannedServer stub{QHostAddress(address)};
        // A 201 with an ETag; the quotes belong to the ETag the client hands back.
        stub.answers["PUT /book/a.vcf"] = {"HTTP/1.1 201 Created\r\nETag: \"n1\"\r\nContent-Length: 0\r\n\r\n"};
        const carddav::ServerSettings settings = stub.settings("/book/");
        DavClient client(settings);
        auto stored = client.put(stub.url("/book/a.vcf"), phoneCard("u", "1"), {});
        REQUIRE_OK(stored);
        QCOMPARE(std::get<QByteArray>(stored), QByteArray("\"n1\""));
    }

    // What real servers do only now and then: stall, say they are busy, cut an answer short, send
    // us elsewhere, or answer what is no multistatus.
    void faults_data() {
        // Rows give the raw answer to the REPORT, the kind and status expected, and Retry-After in
        // seconds.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfter"); // -1: none
        const QByteArray multistatus = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response>"
                                       "<href>/book/a.vcf</href><propstat><prop><getetag>\"1\"</getetag></prop>"
                                       "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
        // Nothing is sent back, so the 300 ms timeout ends the call as Network with status 0.
        QTest::newRow("stalls") << QByteArray() << Kind::Network << 0 << -1;
        QTest::newRow("busy, seconds") << httpAnswer("503 Service Unavailable", {}, "Retry-After: 120\r\n")
                                       << Kind::Busy << 503 << 120;
        // A date already past gives a wait of zero seconds, which still counts as a hint.
        QTest::newRow("busy, a date long past")
            << httpAnswer("503 Service Unavailable", {}, "Retry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n") << Kind::Busy
            << 503 << 0;
        QTest::newRow("busy, no hint") << httpAnswer("503 Service Unavailable", {}) << Kind::Busy << 503 << -1;
        // Content-Length promises 100,000 bytes but the connection closes after the real body: a
        // Network error that still reports the 207 received.
        QByteArray cut = httpAnswer("207 Multi-Status", multistatus);
        cut.replace("Content-Length: " + QByteArray::number(multistatus.size()), "Content-Length: 100000");
        QTest::newRow("cut halfway") << cut << Kind::Network << 207 << -1;
        QTest::newRow("token refused, 409")
            << httpAnswer("409 Conflict",
                          "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:valid-sync-token/></D:error>")
            << Kind::BadToken << 409 << -1;
        QTest::newRow("forbidden for another reason")
            << httpAnswer("403 Forbidden",
                          "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:need-privileges/></D:error>")
            << Kind::Refused << 403 << -1;
        // valid-sync-token counts only in the DAV: namespace; the same name under another
        // namespace is a plain refusal.
        QTest::newRow("the DAV: element under another namespace")
            << httpAnswer("403 Forbidden",
                          "<?xml version=\"1.0\"?><error xmlns=\"urn:other\"><valid-sync-token/></error>")
            << Kind::Refused << 403 << -1;
        QTest::newRow("no multistatus") << httpAnswer("207 Multi-Status", "<html><body>Welcome</body></html>")
                                        << Kind::Refused << 207 << -1;
        QTest::newRow("broken XML") << httpAnswer("207 Multi-Status", multistatus.left(80)) << Kind::Refused << 207
                                    << -1;
        // A redirect to another host is not followed.
        QTest::newRow("sent to another host")
            << httpAnswer("301 Moved Permanently", {}, "Location: http://127.0.0.2/book/\r\n") << Kind::Refused << 301
            << -1;
        QTest::newRow("password refused")
            << httpAnswer("401 Unauthorized", {}, "WWW-Authenticate: Basic realm=\"x\"\r\n") << Kind::Login << 401
            << -1;
        // A 401 for a scheme the client does not speak is Refused, not Login.
        QTest::newRow("a login not spoken")
            << httpAnswer("401 Unauthorized", {}, "WWW-Authenticate: Bearer realm=\"x\", error=\"invalid_token\"\r\n")
            << Kind::Refused << 401 << -1;
    }
    void faults() {
        QFETCH(QByteArray, answer);
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(int, retryAfter);
        CannedServer stub;
        stub.answers["REPORT /book/"] = {answer};
        // 300 ms, so the stalling row ends quickly.
        const carddav::ServerSettings settings =
            stub.settings("/book/", QStringLiteral("secret"), std::chrono::milliseconds(300));
        DavClient client(settings);
        // A book URL with credentials in it, as people paste them: the message shows neither.
        QUrl book = settings.url;
        book.setUserInfo(QStringLiteral("maja:secret"));
        // Any token will do: the stub answers the REPORT the same way whatever its body.
        const DavError e = errorOf(client.changes(book, QStringLiteral("token-1")));
        QCOMPARE(e.kind, kind);
        QCOMPARE(e.status, status);
        // retryAfter holds a value only when the answer had a Retry-After, even one in the past.
        QCOMPARE(e.retryAfter.has_value(), retryAfter >= 0);
        if (retryAfter >= 0)
            QCOMPARE(e.retryAfter->count(), qint64(retryAfter));
        // The message names the URL without its user info, stays on one line, and shows neither
        // the password nor the user@host form.
        QVERIFY2(e.message.contains(settings.url.toString()), qPrintable(e.message));
        QVERIFY2(!e.message.contains(QLatin1Char('\n')), qPrintable(e.message));
        QVERIFY2(!e.message.contains(settings.password), qPrintable(e.message));
        QVERIFY2(!e.message.contains(QLatin1String("@127.0.0.1")), qPrintable(e.message));
    }

    // A server whose root names no principal: /.well-known/carddav sends us on; hrefs come
    // absolute, percent-encoded in lower case, and the XML uses prefixes of its own.
    void discoverThroughWellKnown() {
        // The stub matches request paths exactly, so the principal's lower-case %c3%a4 must be
        // requested as %C3%A4; an href spelled otherwise would get 404 and stop discovery.
        CannedServer stub;
        const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(stub.port());
        // The root answers as a plain collection naming no principal, which sends the client on to
        // the well-known address.
        stub.answers["PROPFIND /"] = {httpAnswer(
            "207 Multi-Status", "<?xml version=\"1.0\"?><A:multistatus xmlns:A=\"DAV:\"><A:response><A:href>/</A:href>"
                                "<A:propstat><A:prop><A:resourcetype><A:collection/></A:resourcetype></A:prop>"
                                "<A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response></A:multistatus>")};
        // The redirect gives an absolute URL on the same origin, which the client follows.
        stub.answers["GET /.well-known/carddav"] = {
            httpAnswer("301 Moved Permanently", {}, "Location: " + origin + "/dav/\r\n")};
        stub.answers["PROPFIND /dav/"] = {
            httpAnswer("207 Multi-Status",
                       "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>" + origin +
                           "/dav/</href><propstat><prop><current-user-principal><href>" + origin +
                           "/dav/principals/M%c3%a4ja/</href></current-user-principal></prop><status>HTTP/1.1 200 "
                           "OK</status></propstat></response></multistatus>")};
        stub.answers["PROPFIND /dav/principals/M%C3%A4ja/"] = {httpAnswer(
            "207 Multi-Status",
            "<?xml version=\"1.0\"?><x:multistatus xmlns:x=\"DAV:\" xmlns:D=\"urn:ietf:params:xml:ns:carddav\">"
            "<x:response><x:href>/dav/principals/M%C3%A4ja/</x:href>"
            "<x:propstat><x:prop><D:addressbook-home-set><x:href>/dav/books/M%c3%a4ja/</x:href>"
            "</D:addressbook-home-set></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat>"
            "<x:propstat><x:prop><x:displayname/></x:prop><x:status>HTTP/1.1 404 Not Found</x:status></x:propstat>"
            "</x:response></x:multistatus>")};
        // Makes one collection's response; type is what goes into resourcetype beside collection.
        const auto book = [](const QByteArray& href, const QByteArray& name, const QByteArray& type) {
            return "<x:response><x:href>" + href + "</x:href><x:propstat><x:prop><x:resourcetype><x:collection/>" +
                   type + "</x:resourcetype><x:displayname>" + name +
                   "</x:displayname></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response>";
        };
        // Of the four collections only the two marked addressbook are books: the home itself and
        // the calendar are left out, "private" gains a trailing slash, and the absolute href
        // carrying the origin yields the same URL as a path would.
        stub.answers["PROPFIND /dav/books/M%C3%A4ja/"] = {httpAnswer(
            "207 Multi-Status",
            "<?xml version=\"1.0\"?><x:multistatus xmlns:x=\"DAV:\" "
            "xmlns:D=\"urn:ietf:params:xml:ns:carddav\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" +
                book("/dav/books/M%c3%a4ja/", "Home", "") +
                book("/dav/books/M%c3%a4ja/private", "Private", "<D:addressbook/>") +
                book("/dav/books/M%c3%a4ja/calendar/", "Calendar", "<C:calendar/>") +
                book(origin + "/dav/books/M%C3%A4ja/work%20place/", "Work", "<D:addressbook/>") + "</x:multistatus>")};
        // Starts from the root; every step above happens inside the one discover call.
        const carddav::ServerSettings settings = stub.settings("/");
        DavClient client(settings);
        auto found = client.discover();
        REQUIRE_OK(found);
        const auto& books = std::get<std::vector<carddav::AddressBook>>(found);
        QCOMPARE(books.size(), size_t(2));
        QCOMPARE(books[0].url, stub.url("/dav/books/M%C3%A4ja/private/"));
        QCOMPARE(books[0].displayName, QStringLiteral("Private"));
        QCOMPARE(books[1].url, stub.url("/dav/books/M%C3%A4ja/work%20place/"));
        QCOMPARE(books[1].displayName, QStringLiteral("Work"));
    }

    // A server that cuts its list of changes short (507 on the book, RFC 6578 3.6) is asked again
    // from the token it gave; what the later answer says of a card wins.
    void syncCutShort() {
        // The first answer lists a change and a removal, marks the book itself 507 and gives t1;
        // the second, asked from t1, removes a, adds c and gives t2. Merged, a ends removed since
        // the later answer wins, b stays removed and c is the only change.
        CannedServer stub;
        const auto member = [](const QByteArray& href, const QByteArray& inside) {
            return "<response><href>" + href + "</href>" + inside + "</response>";
        };
        const QByteArray changed = "<propstat><prop><getetag>\"e1\"</getetag></prop><status>HTTP/1.1 200 "
                                   "OK</status></propstat>";
        const QByteArray gone = "<status>HTTP/1.1 404 Not Found</status>";
        stub.answers["REPORT /book/"] = {
            httpAnswer("207 Multi-Status", "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">" +
                                               member("/book/a.vcf", changed) + member("/book/b.vcf", gone) +
                                               member("/book/", "<status>HTTP/1.1 507 Insufficient Storage</status>") +
                                               "<sync-token>t1</sync-token></multistatus>"),
            httpAnswer("207 Multi-Status", "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">" +
                                               member("/book/a.vcf", gone) + member("/book/c.vcf", changed) +
                                               "<sync-token>t2</sync-token></multistatus>")};
        // No user or password: plain http to this computer with no login at all.
        carddav::ServerSettings settings;
        settings.url = stub.url("/book/");
        settings.timeout = std::chrono::seconds(5);
        DavClient client(settings);
        auto result = client.changes(settings.url, QStringLiteral("t0"));
        REQUIRE_OK(result);
        const auto& changes = std::get<carddav::Changes>(result);
        // The token kept is the last one given.
        QCOMPARE(changes.syncToken, QStringLiteral("t2"));
        QCOMPARE(changes.changed.size(), size_t(1));
        QCOMPARE(changes.changed[0].href, QStringLiteral("/book/c.vcf"));
        QCOMPARE(changes.removed, (QStringList{"/book/a.vcf", "/book/b.vcf"}));
        QCOMPARE(stub.bodies.size(), 2);
        // The second REPORT asks from t1, written with the client's own d: prefix.
        QVERIFY2(stub.bodies[1].contains("<d:sync-token>t1</d:sync-token>"), stub.bodies[1]);
    }

    // A server without sync-collection: the listing comes from PROPFIND, without the book itself
    // or collections in it.
    void listingWithoutSyncCollection() {
        // The REPORT fails with 501, so the client lists by PROPFIND; the book's own response and
        // the sub/ collection are left out, leaving three cards in the server's order.
        CannedServer stub;
        stub.answers["REPORT /book/"] = {httpAnswer("501 Not Implemented", {})};
        stub.answers["PROPFIND /book/"] = {
            httpAnswer("207 Multi-Status",
                       "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">"
                       "<response><href>/book/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat></response>"
                       "<response><href>/book/sub/</href><propstat><prop><resourcetype><collection/></resourcetype>"
                       "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                       "<response><href>/book/a%2b1.vcf</href><propstat><prop><resourcetype/><getetag>\"e1\"</getetag>"
                       "<getcontenttype>text/vcard; charset=utf-8</getcontenttype></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat></response>"
                       "<response><href>/book/b.vcf</href><propstat><prop><getetag>W/\"e2\"</getetag></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat></response>"
                       "<response><href>/book/uid%2fwith%2Fslash.vcf</href><propstat><prop><getetag>\"e3\"</getetag>"
                       "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                       "</multistatus>")};
        carddav::ServerSettings settings;
        settings.url = stub.url("/book/");
        settings.timeout = std::chrono::seconds(5);
        DavClient client(settings);
        auto listed = client.changes(settings.url, {});
        REQUIRE_OK(listed);
        const auto& changes = std::get<carddav::Changes>(listed);
        // Without a token, the PROPFIND listing is complete.
        QVERIFY(changes.complete);
        QCOMPARE(changes.changed.size(), size_t(3));
        // Hrefs as the server spelled them; their keys in one form.
        QCOMPARE(changes.changed[0].href, QStringLiteral("/book/a%2b1.vcf"));
        // hrefKey decodes %2b to '+', so one card compares equal however the server encodes it.
        QCOMPARE(carddav::hrefKey(settings.url, changes.changed[0].href), QStringLiteral("/book/a+1.vcf"));
        QCOMPARE(changes.changed[0].etag, QByteArray("\"e1\""));
        QCOMPARE(changes.changed[1].href, QStringLiteral("/book/b.vcf"));
        // A weak ETag is kept with its W/ prefix.
        QCOMPARE(changes.changed[1].etag, QByteArray("W/\"e2\""));
        // A '/' inside a name stays encoded.
        QCOMPARE(changes.changed[2].href, QStringLiteral("/book/uid%2fwith%2Fslash.vcf"));
        // The name given to hrefFor, slashes and all, and the listed href with %2f and %2F must
        // meet in the same key.
        QCOMPARE(DavClient::hrefFor(settings.url, QStringLiteral("uid/with/slash.vcf")),
                 carddav::hrefKey(settings.url, changes.changed[2].href));
        // One REPORT, then the fallback: the 501 is not retried.
        QCOMPARE(stub.asked, (QList<QByteArray>{"REPORT /book/", "PROPFIND /book/"}));
    }

    // What a server asks for with its 401: the login goes up front as Basic; a server that refuses it
    // and asks for Digest gets the request again, answered by Qt's Digest (MD5) once: a password it
    // refuses is not sent again. What is not spoken is named, and no password is tried on it.
    void loginSchemes_data() {
        QTest::addColumn<QByteArrayList>("challenges"); // WWW-Authenticate headers of every 401
        QTest::addColumn<bool>("acceptsDigest");        // the answer after a Digest login: 207, or 401 again
        QTest::addColumn<int>("requests");
        QTest::addColumn<Kind>("kind"); // Kind::Refused with status -1: the call succeeds
        QTest::addColumn<QString>("says");
        const QByteArray md5 = "Digest realm=\"SabreDAV\",qop=\"auth\",nonce=\"6b1f4d0905bfe\",opaque=\"df58bd\"";
        // Three requests: Basic, refused; the same request with no login; then Digest answering
        // the challenge.
        QTest::newRow("Digest, as sabre/dav asks") << QByteArrayList{md5} << true << 3 << Kind::Refused << QString();
        QTest::newRow("Digest, the password refused")
            << QByteArrayList{md5} << false << 3 << Kind::Login << QStringLiteral("it asked for Digest");
        QTest::newRow("Digest without qop (RFC 2069)")
            << QByteArrayList{"Digest realm=\"r\", nonce=\"n1\""} << true << 3 << Kind::Refused << QString();
        // RFC 7616 3.7: SHA-256 first, MD5 for older clients; Qt answers the MD5 one.
        QTest::newRow("Digest with SHA-256 and MD5")
            << QByteArrayList{"Digest realm=\"r\", qop=\"auth\", algorithm=SHA-256, nonce=\"n1\", opaque=\"o\"",
                              "Digest realm=\"r\", qop=\"auth\", algorithm=MD5, nonce=\"n1\", opaque=\"o\""}
            << true << 3 << Kind::Refused << QString();
        // Only SHA-256 is offered, which the client does not answer, so the first 401 ends the
        // call.
        QTest::newRow("Digest with SHA-256 only")
            << QByteArrayList{"Digest realm=\"r\", qop=\"auth\", algorithm=SHA-256, nonce=\"n1\""} << true << 1
            << Kind::Refused
            << QStringLiteral("asks for a login by Digest with SHA-256, which this program does not speak");
        QTest::newRow("Digest with auth-int only")
            << QByteArrayList{"Digest realm=\"r\", qop=\"auth-int\", nonce=\"n1\""} << true << 1 << Kind::Refused
            << QStringLiteral("Digest with qop=auth-int");
        // Basic was offered and already refused, so the password is wrong: Login after one
        // request.
        QTest::newRow("Basic or Digest: Basic refused")
            << QByteArrayList{md5, "Basic realm=\"r\""} << true << 1 << Kind::Login
            << QStringLiteral("it asked for Digest or Basic");
        QTest::newRow("Negotiate or Bearer")
            << QByteArrayList{"Negotiate", "Bearer realm=\"r\""} << true << 1 << Kind::Refused
            << QStringLiteral("asks for a login by Negotiate or Bearer");
    }
    void loginSchemes() {
        QFETCH(QByteArrayList, challenges);
        QFETCH(bool, acceptsDigest);
        QFETCH(int, requests);
        QFETCH(Kind, kind);
        QFETCH(QString, says);
        // Every challenge goes in its own WWW-Authenticate header of the same 401.
        QByteArray headers;
        for (const QByteArray& challenge : challenges)
            headers += "WWW-Authenticate: " + challenge + "\r\n";
        const QByteArray refused = httpAnswer("401 Unauthorized", {}, headers);
        const QByteArray listing = httpAnswer("207 Multi-Status", "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">"
                                                                  "<sync-token>t1</sync-token></multistatus>");
        CannedServer stub;
        // Two refusals, then the listing, or a third refusal when the Digest login is to fail; the
        // last answer repeats for anything later.
        stub.answers["REPORT /book/"] = {refused, refused, acceptsDigest ? listing : refused};
        // A password holding é checks that Basic encodes it as UTF-8.
        const carddav::ServerSettings settings = stub.settings("/book/", QStringLiteral("s\u00e9cret"));
        DavClient client(settings);
        // Asked from t0; the stub answers each REPORT in the order set above.
        auto changes = client.changes(settings.url, QStringLiteral("t0"));
        if (says.isEmpty()) {
            REQUIRE_OK(changes);
        } else {
            const DavError e = errorOf(changes);
            QCOMPARE(e.kind, kind);
            QCOMPARE(e.status, 401);
            QVERIFY2(e.message.contains(says), qPrintable(e.message));
            QVERIFY2(!e.message.contains(settings.password), qPrintable(e.message));
            if (kind == Kind::Login)
                QVERIFY2(e.message.contains(QLatin1String("refused the password for user \"maja\"")) &&
                             e.message.contains(QLatin1String("app password")),
                         qPrintable(e.message));
        }
        // Unspoken schemes and a refused Basic stop after the first request; Digest takes three.
        QCOMPARE(stub.asked.size(), requests);
        // Basic first; then, for Digest, nothing until the server has said what to answer.
        QCOMPARE(stub.authorizations.value(0), "Basic " + QByteArray("maja:s\xc3\xa9"
                                                                     "cret")
                                                              .toBase64());
        if (requests == 3) {
            QCOMPARE(stub.authorizations.value(1), QByteArray());
            // The Digest header names the user and the request URI, carries no password in clear
            // and does not use SHA-256.
            const QByteArray digest = stub.authorizations.value(2);
            QVERIFY2(digest.startsWith("Digest ") && digest.contains("username=\"maja\"") &&
                         digest.contains("uri=\"/book/\"") &&
                         !digest.contains("s\xc3\xa9"
                                          "cret") &&
                         !digest.contains("algorithm=SHA-256"),
                     digest.constData());
            // qop appears in the answer only when the challenge offered it.
            QCOMPARE(digest.contains("qop=auth"), challenges.first().contains("qop"));
        }
    }

    // Once a server has asked for Digest, the client answers it on every later request, without
    // Basic first and without asking again for each (Qt counts the nonce up).
    void digestStaysForTheClientsLife() {
        // a.vcf is refused twice and then accepted, as in loginSchemes; b.vcf is accepted at once,
        // so a single request for it shows Digest went out straight away.
        const QByteArray refused =
            httpAnswer("401 Unauthorized", {}, "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", nonce=\"n1\"\r\n");
        CannedServer stub;
        stub.answers["PUT /book/a.vcf"] = {refused, refused,
                                           "HTTP/1.1 201 Created\r\nETag: \"a1\"\r\nContent-Length: 0\r\n\r\n"};
        stub.answers["PUT /book/b.vcf"] = {"HTTP/1.1 201 Created\r\nETag: \"b1\"\r\nContent-Length: 0\r\n\r\n"};
        const carddav::ServerSettings settings = stub.settings("/book/");
        DavClient client(settings);
        const auto first = client.put(stub.url("/book/a.vcf"), phoneCard("a", "1"), {});
        REQUIRE_OK(first);
        const auto second = client.put(stub.url("/book/b.vcf"), phoneCard("b", "2"), {});
        REQUIRE_OK(second);
        QCOMPARE(stub.asked,
                 (QList<QByteArray>{"PUT /book/a.vcf", "PUT /book/a.vcf", "PUT /book/a.vcf", "PUT /book/b.vcf"}));
        // The card went whole with each try.
        for (const QByteArray& body : stub.bodies.mid(0, 3))
            QCOMPARE(body, phoneCard("a", "1"));
        // The fourth request, for b.vcf, is the client's second Digest answer to the same nonce,
        // so its count is 2.
        QVERIFY2(stub.authorizations[3].startsWith("Digest ") && stub.authorizations[3].contains("nc=00000002"),
                 stub.authorizations[3].constData());
    }
};

QTEST_GUILESS_MAIN(TestDavClient)
#include "tst_davclient.moc"
