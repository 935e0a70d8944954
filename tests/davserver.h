#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A real CardDAV server for a test, from the Debian packages, on 127.0.0.1 and a free port, with a
// throwaway configuration and storage in a temporary folder: Radicale, Xandikos, Cyrus IMAP 3.6 (its
// httpd's CardDAV) and sabre/dav 1.8 (tests/sabre_dav.php behind `php -S`, with Basic or with its
// stock Digest login). The constructor returns once the server answers (or has failed: see error());
// the destructor stops it by its PID, and the server also ends when the test process dies (a CTest
// time-out), so none is left behind.
//
//     DavServer server(DavServer::Kind::Radicale);
//     QVERIFY2(server.isRunning(), qPrintable(server.error()));
//     const QUrl book = server.createAddressBook("work", "Work");
//
// Every real server logs in user() with password(); Xandikos has no login and takes any. With
// Transport::Https, Radicale speaks https:// with a self-signed certificate made for the run
// (certificatePath(), certificateSha256()). Cyrus runs as the system user "cyrus", which only root
// can start it as: unavailable() says so elsewhere.
//
// A table of tests per server takes its rows from realKinds() and name():
//
//     for (DavServer::Kind kind : DavServer::realKinds())
//         QTest::newRow(DavServer::name(kind)) << kind;
//
// Kind::Hostile is our own server that lies (tests/hostile_dav.py): one address book, hostileBook(),
// with three cards, and what `hostileMode` makes it do wrong; it takes any login and keeps every
// request it gets (requests()).
class DavServer {
public:
    enum class Kind {
        Radicale,
        Xandikos,
        Cyrus,       // Cyrus IMAP 3.6 httpd, Basic login (SASL, sasldb)
        Sabre,       // sabre/dav 1.8, Basic login
        SabreDigest, // sabre/dav 1.8, Digest login (its stock PDO backend)
        Hostile,
    };
    enum class Transport { Http, Https }; // Https: Radicale only

    // Every kind of real server, in the order a table of tests per server lists them.
    static QList<Kind> realKinds();
    // The kind's name for a test row: "radicale", "xandikos", "cyrus", "sabre", "sabre-digest".
    static const char* name(Kind kind);
    // Why a server of this kind cannot run here (Cyrus without root), for QSKIP; empty when it can. A
    // package that is missing is no reason: the server then fails to start and says so.
    static QString unavailable(Kind kind);

    explicit DavServer(Kind kind, Transport transport = Transport::Http, const QString& hostileMode = {});
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    bool isRunning() const;
    QString error() const; // why it did not start, or why createAddressBook() failed, with the log

    QUrl root() const; // http(s)://127.0.0.1:PORT/
    QString user() const;
    QString password() const;
    // The principal of user() (RFC 5397), which names home().
    QUrl principal() const;
    // The collection the address books of user() are made in (the addressbook-home-set).
    QUrl home() const;
    // A new, empty address book under home() (extended MKCOL, RFC 5689); an empty URL on failure.
    QUrl createAddressBook(const QString& name, const QString& displayName);

    QString certificatePath() const;
    QByteArray certificateSha256() const; // hex, lower case
    QString log() const;
    QUrl hostileBook() const;
    // What the hostile server was asked, one request a line as JSON: method, path as sent, headers,
    // body.
    QByteArray requests() const;
    void stop(); // ends the server now (a test of a server gone); the destructor does it otherwise

private:
    bool makeCertificate();
    bool launch(quint16 port);
    bool launchCyrus(quint16 port);
    bool launchSabre(quint16 port);
    bool startGroup(const QString& program, const QStringList& arguments);
    bool waitUntilUp(quint16 port);
    bool prepareCyrus();
    bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {});

    Kind kind;
    bool tls;
    QString mode;
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    quint16 imapPort = 0; // Cyrus: its imapd, through which the user's mailbox is made
    bool grouped = false; // the server's processes are a group of their own (startGroup())
    QString problem;
    QByteArray sha256;
};
