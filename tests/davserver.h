#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A real CardDAV server for a test: Radicale or Xandikos (the Debian packages) on 127.0.0.1 and a
// free port, with a throwaway configuration and storage in a temporary folder. The constructor
// returns once the server answers (or has failed: see error()); the destructor stops it by its PID,
// and the server also ends when the test process dies (a CTest time-out), so none is left behind.
//
//     DavServer server(DavServer::Kind::Radicale);
//     QVERIFY2(server.isRunning(), qPrintable(server.error()));
//     const QUrl book = server.createAddressBook("work", "Work");
//
// Radicale logs in with htpasswd (plain text) as user() and password(); Xandikos has no login and
// takes any. With Transport::Https, Radicale speaks https:// with a self-signed certificate made for the
// run (certificatePath(), certificateSha256()).
//
// Kind::Hostile is our own server that lies (tests/hostile_dav.py): one address book, hostileBook(),
// with three cards, and what `hostileMode` makes it do wrong; it takes any login and keeps every
// request it gets (requests()).
class DavServer {
public:
    enum class Kind { Radicale, Xandikos, Hostile };
    enum class Transport { Http, Https }; // Https: Radicale only

    explicit DavServer(Kind kind, Transport transport = Transport::Http, const QString& hostileMode = {});
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    bool isRunning() const;
    QString error() const; // why it did not start, or why createAddressBook() failed, with the log

    QUrl root() const; // http(s)://127.0.0.1:PORT/
    QString user() const;
    QString password() const;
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
    bool waitUntilUp(quint16 port);

    Kind kind;
    bool tls;
    QString mode;
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString problem;
    QByteArray sha256;
};
