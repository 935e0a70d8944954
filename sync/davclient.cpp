#include "sync/davclient.h"

#include "sync/authchallenge.h"

#include "sync/davhref.h"
#include "sync/multistatus.h"
#include "sync/secret.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace carddav {

namespace {

const QString& davNs = DavNamespace;
const QString& cardNs = CardDavNamespace;

// A server that keeps redirecting is going round in a circle.
constexpr int maxRedirects = 5;
// Truncated sync-collection answers (507) are asked for again from the token they came with; a
// server that never finishes is stopped here.
constexpr int maxSyncRounds = 1000;

QString shown(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo);
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl withPath(const QUrl& base, const QString& encodedPath) {
    QUrl url = base;
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(encodedPath, QUrl::TolerantMode);
    return url;
}

bool samePath(const QString& a, const QString& b) {
    auto trimmed = [](QString p) {
        while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    return trimmed(a) == trimmed(b);
}

// "64 MiB", "1.5 GiB": the size of an answer in a message.
QString sizeText(qint64 bytes) {
    if (bytes < (qint64(1) << 20))
        return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
    if (bytes < (qint64(1) << 30))
        return QStringLiteral("%1 MiB").arg(double(bytes) / double(1 << 20), 0, 'f', bytes % (1 << 20) ? 1 : 0);
    return QStringLiteral("%1 GiB").arg(double(bytes) / double(1 << 30), 0, 'f', 1);
}

QString durationText(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds >= 120 && seconds % 60 == 0)
        return QStringLiteral("%1 minutes").arg(seconds / 60);
    return QStringLiteral("%1 seconds").arg(double(duration.count()) / 1000.0);
}

// The canonical path of an href in an answer from base, for the places discovery goes on to; empty
// for one that could not be sent back.
QString pathOf(const QUrl& base, const QString& href) {
    if (href.isEmpty() || holdsControl(href))
        return {};
    return canonicalPath(base.resolved(QUrl(href, QUrl::TolerantMode)));
}

// Whether an error body (RFC 4918 16) names this precondition, e.g. DAV:valid-sync-token.
bool namesPrecondition(const QByteArray& body, const QString& ns, const QString& name) {
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.namespaceUri() == ns && xml.name() == name)
            return true;
    }
    return false;
}

std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return std::chrono::seconds(std::max<qint64>(seconds, 0));
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT"; Qt reads the zone only as an offset.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return std::chrono::seconds(std::max<qint64>(QDateTime::currentDateTimeUtc().secsTo(when), 0));
}

QByteArray propfindBody(const std::vector<std::pair<QString, QString>>& props) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(davNs, QStringLiteral("d"));
    xml.writeNamespace(cardNs, QStringLiteral("card"));
    xml.writeStartElement(davNs, QStringLiteral("propfind"));
    xml.writeStartElement(davNs, QStringLiteral("prop"));
    for (const auto& [ns, name] : props)
        xml.writeEmptyElement(ns, name);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}

QByteArray syncCollectionBody(const QString& token) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(davNs, QStringLiteral("d"));
    xml.writeStartElement(davNs, QStringLiteral("sync-collection"));
    xml.writeTextElement(davNs, QStringLiteral("sync-token"), token);
    xml.writeTextElement(davNs, QStringLiteral("sync-level"), QStringLiteral("1"));
    xml.writeStartElement(davNs, QStringLiteral("prop"));
    xml.writeEmptyElement(davNs, QStringLiteral("getetag"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}

QByteArray multigetBody(const QStringList& hrefs) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(davNs, QStringLiteral("d"));
    xml.writeNamespace(cardNs, QStringLiteral("card"));
    xml.writeStartElement(cardNs, QStringLiteral("addressbook-multiget"));
    xml.writeStartElement(davNs, QStringLiteral("prop"));
    xml.writeEmptyElement(davNs, QStringLiteral("getetag"));
    xml.writeEmptyElement(cardNs, QStringLiteral("address-data"));
    xml.writeEndElement();
    for (const QString& href : hrefs)
        xml.writeTextElement(davNs, QStringLiteral("href"), href);
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}

bool isCard(const DavResponse& r) {
    if (r.collection || r.href.endsWith(QLatin1Char('/')))
        return false;
    return r.contentType.isEmpty() || r.contentType.startsWith(QLatin1String("text/vcard"), Qt::CaseInsensitive) ||
           r.contentType.startsWith(QLatin1String("text/x-vcard"), Qt::CaseInsensitive);
}

bool isScheme(const Challenge& c, const char* scheme) {
    return c.scheme.compare(scheme, Qt::CaseInsensitive) == 0;
}

// Digest as Qt's QAuthenticator answers it: MD5 (or MD5-sess), with qop=auth or without qop.
// SHA-256 (RFC 7616) it does not compute; a server that offers it beside MD5, as RFC 7616 asks
// servers to for older clients, is answered with MD5.
bool answerableDigest(const Challenge& c) {
    if (!isScheme(c, "Digest"))
        return false;
    const QByteArray algorithm = c.params.value("algorithm").toUpper();
    if (!algorithm.isEmpty() && algorithm != "MD5" && algorithm != "MD5-SESS")
        return false;
    if (!c.params.contains("qop"))
        return true;
    for (const QByteArray& qop : c.params.value("qop").split(','))
        if (qop.trimmed().compare("auth", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// What of a server's word goes into a message: token characters and commas, 40 at most.
QString tokenText(QByteArray text) {
    text.removeIf([](char ch) { return !isTokenChar(ch) && ch != ','; });
    return QString::fromLatin1(text.left(40));
}

// How a message names a challenge's scheme: "Basic", "Digest", "Digest with SHA-256".
QString schemeName(const Challenge& c) {
    QByteArray scheme = c.scheme;
    if (isScheme(c, "Basic"))
        scheme = "Basic";
    else if (isScheme(c, "Digest"))
        scheme = "Digest";
    else if (isScheme(c, "Bearer"))
        scheme = "Bearer";
    else if (isScheme(c, "Negotiate"))
        scheme = "Negotiate";
    else if (isScheme(c, "NTLM"))
        scheme = "NTLM";
    QString name = tokenText(scheme);
    if (isScheme(c, "Digest") && !answerableDigest(c)) {
        const QByteArray algorithm = c.params.value("algorithm").toUpper();
        if (!algorithm.isEmpty() && algorithm != "MD5" && algorithm != "MD5-SESS")
            name += QStringLiteral(" with ") + tokenText(c.params.value("algorithm"));
        else
            name += QStringLiteral(" with qop=") + tokenText(c.params.value("qop"));
    }
    return name;
}

// "Basic", "Digest or Basic": the schemes a server asked for, each once, in its order.
QString schemeNames(const QList<Challenge>& challenges) {
    QStringList names;
    for (const Challenge& c : challenges) {
        const QString name = schemeName(c);
        if (!names.contains(name))
            names << name;
        if (names.size() == 4)
            break;
    }
    return names.join(QStringLiteral(" or "));
}

struct Answer {
    int status = 0;
    QByteArray body;
    QUrl url; // after redirects
    QByteArray etag;
    QByteArray location;
    QList<Challenge> challenges; // of a 401
};

// An ETag that cannot go back into an If-Match header, and why; empty when it can.
QString etagProblem(const QByteArray& etag) {
    if (holdsControl(etag))
        return QStringLiteral("the server gave it an ETag holding a control character, which is never sent back");
    if (etag.size() > 1024)
        return QStringLiteral("the server gave it an ETag of %1 bytes, longer than any server makes").arg(etag.size());
    return {};
}

// A sync token goes back into the next request's body.
bool usableToken(const QString& token) {
    return token.size() <= 4096 && !holdsControl(token);
}

} // namespace

struct DavClient::Private {
    ServerSettings settings;
    QNetworkAccessManager network;
    std::optional<QSslConfiguration> ssl;
    QByteArray authorization; // the header's value, made once so that one copy is wiped at the end
    // For Qt's QAuthenticator, which answers the server's challenge itself (Digest): a copy of our
    // own, wiped at the end.
    QString password;
    // How the login is made. Basic goes with every request before the server asks, over https and
    // over http:// to this computer alike (plain http:// goes nowhere else), so that no request goes
    // out twice and a server that lets some requests through without a login (Cyrus answers a
    // PROPFIND of / so) still sees who asks. A server that refuses Basic and asks for Digest gets
    // that request again without it, and from then on the answer Qt computes to its challenge.
    enum class Login { BasicUpFront, Challenge };
    Login login = Login::BasicUpFront;

    explicit Private(ServerSettings s) : settings(std::move(s)) {
        if (!settings.user.isEmpty()) {
            QString joined = settings.user + QLatin1Char(':') + settings.password;
            QByteArray credentials = joined.toUtf8();
            QByteArray encoded = credentials.toBase64();
            authorization = "Basic " + encoded;
            wipe(joined);
            wipe(credentials);
            wipe(encoded);
            password = QString(settings.password.constData(), settings.password.size());
        }
        // The caller's, shared: its owner wipes it when every use is done.
        settings.password = QString();
    }

    ~Private() {
        // Qt's copies of the password (its cache of logins, the connections' authenticators) go first.
        network.clearAccessCache();
        wipe(authorization);
        wipe(password);
    }

    DavError error(DavError::Kind kind, int status, const QString& what, const QUrl& url, const QString& reason) {
        DavError e;
        e.kind = kind;
        e.status = status;
        e.message = QStringLiteral("%1 %2: %3").arg(what, shown(url), reason);
        return e;
    }

    DavResult<QSslConfiguration> sslConfiguration(const QString& what, const QUrl& url) {
        if (!ssl) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            if (!settings.caFile.isEmpty()) {
                QFile file(settings.caFile);
                if (!file.open(QIODevice::ReadOnly))
                    return error(DavError::Kind::Tls, 0, what, url,
                                 QStringLiteral("cannot read the certificate authority file %1: %2")
                                     .arg(settings.caFile, file.errorString()));
                const QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
                if (authorities.isEmpty())
                    return error(DavError::Kind::Tls, 0, what, url,
                                 QStringLiteral("the certificate authority file %1 holds no PEM certificate")
                                     .arg(settings.caFile));
                config.addCaCertificates(authorities);
            }
            ssl = config;
        }
        return *ssl;
    }

    // One request, followed through redirects on the same scheme, host and port. Only 2xx comes back
    // as an Answer; everything else as the DavError the caller passes on.
    DavResult<Answer> send(const QByteArray& verb, QUrl url, const QList<std::pair<QByteArray, QByteArray>>& headers,
                           const QByteArray& body, const QString& what, bool allowNotFound = false) {
        const QUrl asked = url;
        for (int redirects = 0;; ++redirects) {
            auto once = sendOnce(verb, url, headers, body, what);
            if (auto* e = std::get_if<DavError>(&once))
                return *e;
            Answer& answer = std::get<Answer>(once);
            const int status = answer.status;
            if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
                if (answer.location.isEmpty())
                    return error(DavError::Kind::Refused, status, what, asked,
                                 QStringLiteral("the server redirects (HTTP %1) without saying where").arg(status));
                if (holdsControl(answer.location))
                    return error(DavError::Kind::Refused, status, what, asked,
                                 QStringLiteral("the server redirects (HTTP %1) to an address holding a control "
                                                "character")
                                     .arg(status));
                const QUrl next = url.resolved(QUrl(QString::fromUtf8(answer.location), QUrl::TolerantMode));
                if (redirects >= maxRedirects)
                    return error(DavError::Kind::Refused, status, what, asked,
                                 QStringLiteral("the server redirects without end (HTTP %1)").arg(status));
                if (next.scheme() != url.scheme() || next.host().compare(url.host(), Qt::CaseInsensitive) != 0 ||
                    next.port(-1) != url.port(-1))
                    return error(DavError::Kind::Refused, status, what, asked,
                                 QStringLiteral("the server sends us to another server, %1; give that URL with --url")
                                     .arg(shown(next)));
                url = next;
                continue;
            }
            if (status / 100 == 2 || (allowNotFound && status == 404))
                return std::move(answer);
            return statusError(answer, what, url);
        }
    }

    DavError statusError(const Answer& answer, const QString& what, const QUrl& url) {
        const int status = answer.status;
        switch (status) {
        case 401: {
            const bool speaks =
                answer.challenges.isEmpty() ||
                std::any_of(answer.challenges.cbegin(), answer.challenges.cend(),
                            [](const Challenge& c) { return isScheme(c, "Basic") || answerableDigest(c); });
            if (!speaks)
                return error(DavError::Kind::Refused, status, what, url,
                             QStringLiteral("the server asks for a login by %1, which this program does not speak "
                                            "(it speaks Basic, and Digest with MD5)")
                                 .arg(schemeNames(answer.challenges)));
            const QString asked = answer.challenges.isEmpty()
                                      ? QString()
                                      : QStringLiteral("; it asked for %1").arg(schemeNames(answer.challenges));
            return error(DavError::Kind::Login, status, what, url,
                         QStringLiteral("the server refused the password for user \"%1\" (HTTP 401%2); accounts with "
                                        "two-factor login need an app password")
                             .arg(settings.user, asked));
        }
        case 412:
            return error(DavError::Kind::Precondition, status, what, url,
                         QStringLiteral("the card changed on the server meanwhile (HTTP 412)"));
        case 404:
        case 410:
            return error(DavError::Kind::NotFound, status, what, url,
                         QStringLiteral("the server has nothing there (HTTP %1)").arg(status));
        case 403:
        case 409:
            if (namesPrecondition(answer.body, davNs, QStringLiteral("valid-sync-token")))
                return error(DavError::Kind::BadToken, status, what, url,
                             QStringLiteral("the server no longer accepts the sync token (HTTP %1)").arg(status));
            break;
        default:
            break;
        }
        return error(DavError::Kind::Refused, status, what, url,
                     QStringLiteral("the server answered HTTP %1").arg(status));
    }

    // Why an answer was given up before it was whole.
    enum class GaveUp { No, Idle, Deadline, TooSlow, TooLarge };

    // The request as it goes on the wire, or why it may not go.
    std::variant<QNetworkRequest, DavError> requestFor(const QUrl& url,
                                                       const QList<std::pair<QByteArray, QByteArray>>& headers,
                                                       const QByteArray& body, const QString& what) {
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
            return error(DavError::Kind::Refused, 0, what, url,
                         QStringLiteral("only https:// (or http:// to this computer) is spoken"));
        // The password travels in every request: in plain text only to this computer.
        if (scheme == QLatin1String("http") && !isLoopback(url.host()))
            return error(DavError::Kind::Insecure, 0, what, url,
                         QStringLiteral("plain http:// would send the password unencrypted; use https://"));
        // The last place before the wire: a value from the server (an ETag) that slipped through
        // would end the header line and add one of the server's choosing.
        for (const auto& [name, value] : headers)
            if (holdsControl(value))
                return error(DavError::Kind::Refused, 0, what, url,
                             QStringLiteral("the value for the %1 header holds a control character and is not sent")
                                 .arg(QString::fromLatin1(name)));

        // The login goes only as the settings say: a user name and password in the URL are not sent,
        // nor handed to Qt's authenticator.
        QNetworkRequest request(url.adjusted(QUrl::RemoveUserInfo));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        if (scheme == QLatin1String("https")) {
            auto config = sslConfiguration(what, url);
            if (auto* e = std::get_if<DavError>(&config))
                return *e;
            request.setSslConfiguration(std::get<QSslConfiguration>(config));
        }
        // Sent before the server asks, so that no request goes out twice (see Login).
        if (!authorization.isEmpty() && login == Login::BasicUpFront)
            request.setRawHeader("Authorization", authorization);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));

        return request;
    }

    // What one request brought: its reply, the body read so far, and why it was given up, if it was.
    struct Transfer {
        std::unique_ptr<QNetworkReply, QScopedPointerDeleteLater> reply;
        GaveUp gaveUp = GaveUp::No;
        qint64 announced = -1; // the Content-Length of an answer refused for it
        QByteArray received;
        QElapsedTimer sinceFirstByte;
        QByteArray peerSha256;
        bool untrusted = false; // a certificate neither the system nor the pin vouches for
    };

    // Sends the request and waits for its answer, read as it comes, within the limits and the time.
    Transfer transfer(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, Login loginAs) {
        const Limits& limits = settings.limits;
        Transfer t;
        QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
        t.reply.reset(reply);
        QEventLoop loop;
        QTimer idle, deadline, pace;
        idle.setSingleShot(true);
        deadline.setSingleShot(true);
        const auto giveUp = [&](GaveUp why) {
            if (t.gaveUp == GaveUp::No)
                t.gaveUp = why;
            reply->abort();
        };
        const auto alive = [&] { idle.start(settings.timeout); };
        // Read as it comes, so that Qt holds no more than a buffer's worth and a body over the limit is
        // stopped where it crosses it.
        const auto take = [&] {
            const qint64 available = reply->bytesAvailable();
            if (available <= 0 || t.gaveUp != GaveUp::No)
                return;
            if (t.received.size() + available > limits.answerBytes) {
                giveUp(GaveUp::TooLarge);
                return;
            }
            if (!t.sinceFirstByte.isValid())
                t.sinceFirstByte.start();
            const qsizetype had = t.received.size();
            t.received.resize(had + available);
            const qint64 read = reply->read(t.received.data() + had, available);
            t.received.resize(had + std::max<qint64>(read, 0));
        };
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] { giveUp(GaveUp::Idle); });
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { giveUp(GaveUp::Deadline); });
        // A server that sends a byte now and then keeps the idle timer from ever running out.
        QObject::connect(&pace, &QTimer::timeout, &loop, [&] {
            if (!t.sinceFirstByte.isValid() || t.sinceFirstByte.elapsed() < limits.floorAfter.count())
                return;
            if (t.received.size() * 1000 < limits.floorBytesPerSecond * t.sinceFirstByte.elapsed())
                giveUp(GaveUp::TooSlow);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            alive();
            take();
        });
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, alive);
        QObject::connect(reply, &QNetworkReply::encrypted, &loop, alive);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            alive();
            // A compressed answer's length says nothing of what it becomes: that is counted as it comes.
            bool hasLength = false;
            const qint64 length = reply->rawHeader("Content-Length").toLongLong(&hasLength);
            if (!hasLength || reply->hasRawHeader("Content-Encoding"))
                return;
            if (length > limits.answerBytes) {
                t.announced = length;
                giveUp(GaveUp::TooLarge);
            } else if (length > 0) {
                t.received.reserve(length);
            }
        });
        QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
            QSslCertificate peer = reply->sslConfiguration().peerCertificate();
            if (peer.isNull() && !errors.isEmpty())
                peer = errors.first().certificate();
            t.peerSha256 = peer.digest(QCryptographicHash::Sha256).toHex();
            // A pinned certificate is trusted as it is, whatever else is wrong with it.
            QByteArray pin = settings.pin.toLower();
            pin.replace(':', QByteArray());
            if (!pin.isEmpty() && !peer.isNull() && t.peerSha256 == pin)
                reply->ignoreSslErrors(errors);
            else
                t.untrusted = true;
        });
        // The server's challenge (Digest) is answered by Qt, once for this request: a password it
        // refuses is not sent again, and the answer comes back as the 401 it is. With Basic sent up
        // front there is nothing to answer: the 401 comes back and says what the server asks for.
        bool answered = false;
        QObject::connect(&network, &QNetworkAccessManager::authenticationRequired, &loop,
                         [&](QNetworkReply* asking, QAuthenticator* authenticator) {
                             if (asking != reply || answered || loginAs != Login::Challenge || settings.user.isEmpty())
                                 return;
                             answered = true;
                             authenticator->setUser(settings.user);
                             authenticator->setPassword(password);
                         });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        alive();
        deadline.start(limits.deadline);
        pace.start(std::max<std::chrono::milliseconds>(limits.floorAfter / 12, std::chrono::milliseconds(10)));
        loop.exec();
        idle.stop();
        deadline.stop();
        pace.stop();
        take();

        return t;
    }

    // The answer a transfer brought, or the DavError of one that brought none that can be trusted.
    DavResult<Answer> verdict(Transfer& t, const QUrl& url, const QString& what) {
        const Limits& limits = settings.limits;
        Answer answer;
        answer.status = t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.url = url;
        answer.etag = t.reply->rawHeader("ETag");
        answer.location = t.reply->rawHeader("Location");
        if (answer.status == 401) {
            QList<QByteArray> offered;
            for (const auto& [name, value] : t.reply->rawHeaderPairs())
                if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
                    offered.append(value);
            answer.challenges = challengesOf(offered);
        }

        switch (t.gaveUp) {
        case GaveUp::No:
            break;
        case GaveUp::Idle:
            return error(DavError::Kind::Network, 0, what, url,
                         QStringLiteral("the server sent nothing for %1").arg(durationText(settings.timeout)));
        case GaveUp::Deadline:
            return error(DavError::Kind::Network, answer.status, what, url,
                         QStringLiteral("the answer was not whole after %1 (%2 came); nothing was changed for it")
                             .arg(durationText(limits.deadline), sizeText(t.received.size())));
        case GaveUp::TooSlow:
            return error(DavError::Kind::Network, answer.status, what, url,
                         QStringLiteral("the answer came at %1 bytes a second, too slowly to wait for (%2 came in "
                                        "%3); nothing was changed for it")
                             .arg(t.received.size() * 1000 / std::max<qint64>(t.sinceFirstByte.elapsed(), 1))
                             .arg(sizeText(t.received.size()),
                                  durationText(std::chrono::milliseconds(t.sinceFirstByte.elapsed()))));
        case GaveUp::TooLarge:
            return error(DavError::Kind::Refused, answer.status, what, url,
                         t.announced >= 0 ? QStringLiteral("the answer would be %1, more than the %2 one answer may be")
                                                .arg(sizeText(t.announced), sizeText(limits.answerBytes))
                                          : QStringLiteral("the answer is larger than %1, the most one answer may be")
                                                .arg(sizeText(limits.answerBytes)));
        }
        if (t.untrusted) {
            DavError e =
                error(DavError::Kind::Tls, 0, what, url,
                      t.peerSha256.isEmpty()
                          ? QStringLiteral("the server's certificate is not trusted (%1)").arg(t.reply->errorString())
                          : QStringLiteral("the server's certificate is not trusted (SHA-256 %1); if it is "
                                           "your server's, accept it with --pin %1")
                                .arg(QString::fromLatin1(t.peerSha256)));
            e.certificateSha256 = t.peerSha256;
            return e;
        }
        if (answer.status == 0)
            return error(DavError::Kind::Network, 0, what, url, t.reply->errorString());
        answer.body = std::move(t.received);
        if (answer.status == 503) {
            DavError e = error(DavError::Kind::Busy, 503, what, url, QStringLiteral("the server is busy (HTTP 503)"));
            e.retryAfter = parseRetryAfter(t.reply->rawHeader("Retry-After"));
            if (e.retryAfter)
                e.message += QStringLiteral("; try again in %1 seconds").arg(e.retryAfter->count());
            return e;
        }
        // An answer cut short: the status came, the rest did not (Qt's connection errors are 1 to 99).
        const int netError = t.reply->error();
        if (netError > 0 && netError < 100)
            return error(DavError::Kind::Network, answer.status, what, url, t.reply->errorString());
        // A body Qt could not make sense of (a compressed one that would grow without bound, say).
        if (netError != QNetworkReply::NoError && answer.status / 100 == 2) {
            QString reason = t.reply->errorString().trimmed();
            while (reason.endsWith(u':'))
                reason.chop(1);
            if (t.reply->hasRawHeader("Content-Encoding"))
                reason = QStringLiteral("the compressed answer would unpack to far more than it is, and was refused "
                                        "(%1)")
                             .arg(reason);
            return error(DavError::Kind::Refused, answer.status, what, url, reason);
        }
        // Qt ends a reply without an error when the connection closes before Content-Length bytes came.
        bool hasLength = false;
        const qint64 length = t.reply->rawHeader("Content-Length").toLongLong(&hasLength);
        if (hasLength && !t.reply->hasRawHeader("Content-Encoding") && answer.body.size() < length)
            return error(
                DavError::Kind::Network, answer.status, what, url,
                QStringLiteral("the connection was cut after %1 of %2 bytes").arg(answer.body.size()).arg(length));
        return answer;
    }

    // Without redirects. Returns the answer of any status, with the redirect's Location, or the
    // DavError of a request that had no answer. The body is read as it comes, within the limits.
    DavResult<Answer> sendOnce(const QByteArray& verb, const QUrl& url,
                               const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                               const QString& what) {
        std::variant<QNetworkRequest, DavError> request = requestFor(url, headers, body, what);
        if (auto* refused = std::get_if<DavError>(&request))
            return *refused;
        const Login loginAs = login;
        Transfer t = transfer(std::get<QNetworkRequest>(request), verb, body, loginAs);
        DavResult<Answer> result = verdict(t, url, what);
        auto* answer = std::get_if<Answer>(&result);
        if (answer && answer->status == 401) {
            // Qt's connections keep what they learnt of the login (and the password Qt was given):
            // whatever comes next starts afresh.
            network.clearAccessCache();
            if (loginAs == Login::BasicUpFront && !authorization.isEmpty() && asksForDigestOnly(answer->challenges)) {
                login = Login::Challenge;
                return sendOnce(verb, url, headers, body, what);
            }
        }
        return result;
    }

    // A server that refused Basic and asks for Digest, which Qt answers: the request goes again.
    static bool asksForDigestOnly(const QList<Challenge>& challenges) {
        const auto basic = [](const Challenge& c) { return isScheme(c, "Basic"); };
        return std::any_of(challenges.cbegin(), challenges.cend(), answerableDigest) &&
               std::none_of(challenges.cbegin(), challenges.cend(), basic);
    }

    DavResult<Multistatus> multistatus(const QByteArray& verb, const QUrl& url, const QByteArray& depth,
                                       const QByteArray& body, const QString& what) {
        auto sent = send(verb, url, {{"Depth", depth}}, body, what);
        if (auto* e = std::get_if<DavError>(&sent))
            return *e;
        Answer& answer = std::get<Answer>(sent);
        QBuffer device;
        device.setData(std::exchange(answer.body, QByteArray()));
        device.open(QIODevice::ReadOnly);
        QString problem;
        // The book itself besides its cards.
        auto parsed = readMultistatus(device, settings.limits.cards + 1, &problem);
        if (!parsed)
            return error(DavError::Kind::Refused, answer.status, what, answer.url, problem);
        parsed->base = answer.url;
        return std::move(*parsed);
    }

    // What a listing or a list of changes found, each card once by its key.
    struct Found {
        std::map<QString, RemoteCard> changed;
        std::map<QString, QString> removed; // key → href
        int outside = 0;
        int unsafe = 0;
    };

    // Sorts one response of a listing of `book` into found; true when it is the book's own.
    static bool sortResponse(const BookHrefs& members, const Multistatus& ms, const DavResponse& r, Found& found) {
        const BookMember member = members.member(ms.base, r.href);
        switch (member.verdict) {
        case BookMember::Verdict::Book:
            return true;
        case BookMember::Verdict::Unsafe:
            ++found.unsafe;
            return false;
        case BookMember::Verdict::Outside:
            // Collections below the book are no cards, and nothing to tell.
            if (!r.collection && !r.href.endsWith(QLatin1Char('/')))
                ++found.outside;
            return false;
        case BookMember::Verdict::Member:
            break;
        }
        if (r.status == 404) {
            found.changed.erase(member.key);
            found.removed[member.key] = member.href;
        } else if (r.hasProps && isCard(r)) {
            found.removed.erase(member.key);
            // The first spelling of a card stays its href; what a later one says of it wins.
            RemoteCard& card = found.changed.try_emplace(member.key, RemoteCard{member.href, {}, {}, {}}).first->second;
            card.problem = etagProblem(r.etag);
            card.etag = card.problem.isEmpty() ? r.etag : QByteArray();
        }
        return false;
    }

    DavResult<Changes> changesFound(Found& found, Changes changes, const QString& what, const QUrl& book) {
        if (!usableToken(changes.syncToken))
            return error(DavError::Kind::Refused, 207, what, book,
                         QStringLiteral("the server's sync token holds a control character or is too long to send "
                                        "back"));
        for (auto& [key, card] : found.changed)
            changes.changed.push_back(std::move(card));
        for (const auto& [key, href] : found.removed)
            changes.removed.append(href);
        changes.outside = found.outside;
        changes.unsafe = found.unsafe;
        return changes;
    }

    DavError tooManyCards(const QString& what, const QUrl& book) {
        return error(
            DavError::Kind::Refused, 207, what, book,
            QStringLiteral("the server lists more than %1 cards, more than a sync takes").arg(settings.limits.cards));
    }

    DavResult<Changes> syncCollection(const QUrl& book, QString token) {
        const QString what = QStringLiteral("Asking for the changes of");
        const BookHrefs members(book);
        Changes changes;
        changes.complete = token.isEmpty();
        Found found; // the later round wins
        for (int round = 0;; ++round) {
            auto answer = multistatus("REPORT", book, "0", syncCollectionBody(token), what);
            if (auto* e = std::get_if<DavError>(&answer))
                return *e;
            const Multistatus& ms = std::get<Multistatus>(answer);
            bool truncated = false;
            for (const DavResponse& r : ms.responses)
                if (sortResponse(members, ms, r, found))
                    truncated = truncated || r.status == 507;
            if (qsizetype(found.changed.size() + found.removed.size()) > settings.limits.cards)
                return tooManyCards(what, book);
            if (ms.syncToken.isEmpty())
                return error(DavError::Kind::Refused, 207, what, book,
                             QStringLiteral("the server's answer holds no sync token"));
            changes.syncToken = ms.syncToken;
            if (!truncated || ms.syncToken == token)
                break;
            if (round + 1 >= maxSyncRounds)
                return error(DavError::Kind::Refused, 207, what, book,
                             QStringLiteral("the server kept cutting its list of changes short"));
            if (!usableToken(ms.syncToken))
                break;
            token = ms.syncToken;
        }
        return changesFound(found, std::move(changes), what, book);
    }

    DavResult<Changes> listing(const QUrl& book) {
        const QString what = QStringLiteral("Listing the cards of");
        auto answer = multistatus("PROPFIND", book, "1",
                                  propfindBody({{davNs, QStringLiteral("resourcetype")},
                                                {davNs, QStringLiteral("getetag")},
                                                {davNs, QStringLiteral("getcontenttype")},
                                                {davNs, QStringLiteral("sync-token")}}),
                                  what);
        if (auto* e = std::get_if<DavError>(&answer))
            return *e;
        const BookHrefs members(book);
        const Multistatus& ms = std::get<Multistatus>(answer);
        Changes changes;
        changes.complete = true;
        Found found;
        for (const DavResponse& r : ms.responses)
            if (sortResponse(members, ms, r, found))
                changes.syncToken = r.syncToken;
        if (qsizetype(found.changed.size()) > settings.limits.cards)
            return tooManyCards(what, book);
        return changesFound(found, std::move(changes), what, book);
    }
};

DavClient::DavClient(ServerSettings settings) : d(new Private(std::move(settings))) {}

DavClient::~DavClient() {
    delete d;
}

QUrl DavClient::urlOf(const QUrl& book, const QString& href) {
    return withPath(book, book.resolved(QUrl(href, QUrl::TolerantMode)).path(QUrl::FullyEncoded));
}

QString DavClient::hrefFor(const QUrl& book, const QString& name) {
    return memberHref(book, name);
}

DavResult<std::vector<AddressBook>> DavClient::discover() {
    const QString what = QStringLiteral("Finding the address books at");
    QUrl start = d->settings.url;
    if (start.path().isEmpty())
        start.setPath(QStringLiteral("/"));
    const auto props = propfindBody({{davNs, QStringLiteral("resourcetype")},
                                     {davNs, QStringLiteral("displayname")},
                                     {davNs, QStringLiteral("current-user-principal")},
                                     {cardNs, QStringLiteral("addressbook-home-set")}});

    // The properties of one resource, Depth 0, its hrefs as canonical paths; an answer without a
    // response for it is an empty one.
    auto propsOf = [&](const QUrl& url) -> DavResult<DavResponse> {
        auto answer = d->multistatus("PROPFIND", url, "0", props, what);
        if (auto* e = std::get_if<DavError>(&answer))
            return *e;
        const Multistatus& ms = std::get<Multistatus>(answer);
        const auto inPaths = [&](DavResponse r) {
            r.principal = pathOf(ms.base, r.principal);
            for (QString& home : r.homeSet)
                home = pathOf(ms.base, home);
            r.homeSet.removeAll(QString());
            return r;
        };
        for (const DavResponse& r : ms.responses)
            if (r.hasProps && samePath(pathOf(ms.base, r.href), canonicalPath(url)))
                return inPaths(r);
        return ms.responses.empty() ? DavResponse{} : inPaths(ms.responses.front());
    };
    // Only an answer that says "not here" sends us on to the next place to look; a redirect refused
    // (to another server, say) is for the user to see.
    auto lookFurther = [](const DavError& e) {
        return e.status / 100 != 3 && (e.kind == DavError::Kind::NotFound || e.kind == DavError::Kind::Refused);
    };

    QString homePath;
    QString principalPath;
    auto own = propsOf(start);
    if (auto* e = std::get_if<DavError>(&own)) {
        if (!lookFurther(*e))
            return *e;
    } else {
        const DavResponse& r = std::get<DavResponse>(own);
        if (r.addressBook)
            return std::vector<AddressBook>{{asCollection(start), r.displayName}};
        if (!r.homeSet.isEmpty())
            homePath = r.homeSet.first();
        principalPath = r.principal;
    }
    if (homePath.isEmpty() && principalPath.isEmpty()) {
        // RFC 6764 6: the well-known URI redirects to the context path of the service.
        auto known = d->send("GET", withPath(start, QStringLiteral("/.well-known/carddav")), {}, {}, what, true);
        if (auto* e = std::get_if<DavError>(&known)) {
            if (!lookFurther(*e))
                return *e;
        } else {
            auto context = propsOf(std::get<Answer>(known).url);
            if (auto* e = std::get_if<DavError>(&context)) {
                if (!lookFurther(*e))
                    return *e;
            } else {
                const DavResponse& r = std::get<DavResponse>(context);
                principalPath = r.principal;
                if (!r.homeSet.isEmpty())
                    homePath = r.homeSet.first();
            }
        }
    }
    if (homePath.isEmpty() && !principalPath.isEmpty()) {
        auto principal = propsOf(withPath(start, principalPath));
        if (auto* e = std::get_if<DavError>(&principal))
            return *e;
        const DavResponse& r = std::get<DavResponse>(principal);
        if (!r.homeSet.isEmpty())
            homePath = r.homeSet.first();
    }
    if (homePath.isEmpty())
        return d->error(DavError::Kind::NotFound, 0, what, start,
                        QStringLiteral("the server names no address books there nor at /.well-known/carddav; "
                                       "give the URL of the address book with --url"));

    const QUrl home = withPath(start, homePath);
    auto listing = d->multistatus(
        "PROPFIND", home, "1",
        propfindBody({{davNs, QStringLiteral("resourcetype")}, {davNs, QStringLiteral("displayname")}}), what);
    if (auto* e = std::get_if<DavError>(&listing))
        return *e;
    const Multistatus& ms = std::get<Multistatus>(listing);
    std::vector<AddressBook> books;
    for (const DavResponse& r : ms.responses) {
        const QString path = pathOf(ms.base, r.href);
        if (r.addressBook && !path.isEmpty())
            books.push_back({asCollection(withPath(start, path)), r.displayName});
    }
    return books;
}

DavResult<Changes> DavClient::changes(const QUrl& book, const QString& token) {
    auto synced = d->syncCollection(book, token);
    if (auto* e = std::get_if<DavError>(&synced)) {
        // Without a token there is nothing to refuse: a server that cannot do sync-collection at all
        // answers 400, 403, 405, 415 or 501, and gets an ETag listing instead.
        const bool noSyncCollection =
            token.isEmpty() && (e->kind == DavError::Kind::Refused || e->kind == DavError::Kind::BadToken);
        if (noSyncCollection)
            return d->listing(book);
    }
    return synced;
}

DavResult<std::vector<RemoteCard>> DavClient::fetch(const QUrl& book, const QStringList& hrefs,
                                                    const std::function<void(qsizetype)>& progress) {
    const QString what = QStringLiteral("Fetching cards from");
    const BookHrefs members(book);
    std::vector<RemoteCard> cards;
    QSet<QString> fetched; // keys: a card the server sends twice, or is asked for twice, comes once
    qint64 bytes = 0;
    const qsizetype batch = std::max<qsizetype>(d->settings.limits.multigetBatch, 1);
    for (qsizetype from = 0; from < hrefs.size(); from += batch) {
        const qsizetype batchSize = std::min(batch, hrefs.size() - from);
        QHash<QString, QString> askedByKey;
        QStringList asked;
        for (qsizetype i = from; i < from + batchSize; ++i) {
            const QString key = hrefKey(book, hrefs[i]);
            if (fetched.contains(key) || askedByKey.contains(key))
                continue;
            askedByKey.insert(key, hrefs[i]);
            asked.append(hrefs[i]);
        }
        // The examples of RFC 6352 8.7 and the servers in use take Depth 1 for a multiget.
        auto answer = d->multistatus("REPORT", book, "1", multigetBody(asked), what);
        if (auto* e = std::get_if<DavError>(&answer))
            return *e;
        Multistatus& ms = std::get<Multistatus>(answer);
        for (DavResponse& r : ms.responses) {
            if (!r.hasProps || r.addressData.isEmpty())
                continue;
            const BookMember member = members.member(ms.base, r.href);
            const auto askedFor = askedByKey.constFind(member.key);
            if (member.verdict != BookMember::Verdict::Member || askedFor == askedByKey.cend() ||
                fetched.contains(member.key))
                continue;
            fetched.insert(member.key);
            bytes += r.addressData.size();
            if (bytes > d->settings.limits.cardBytes)
                return d->error(DavError::Kind::Refused, 207, what, book,
                                QStringLiteral("the cards come to more than %1, more than a sync takes at once")
                                    .arg(sizeText(d->settings.limits.cardBytes)));
            RemoteCard card{*askedFor, r.etag, std::move(r.addressData), etagProblem(r.etag)};
            if (!card.problem.isEmpty()) {
                card.etag.clear();
                card.data.clear();
            }
            cards.push_back(std::move(card));
        }
        if (progress)
            progress(from + batchSize);
    }
    return cards;
}

DavResult<QByteArray> DavClient::put(const QUrl& cardUrl, const QByteArray& vcard, const QByteArray& ifMatch) {
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "text/vcard; charset=utf-8"}};
    if (ifMatch.isEmpty())
        headers.append(std::pair<QByteArray, QByteArray>("If-None-Match", "*"));
    else
        headers.append(std::pair<QByteArray, QByteArray>("If-Match", ifMatch));
    auto answer = d->send("PUT", cardUrl, headers, vcard, QStringLiteral("Storing the card"));
    if (auto* e = std::get_if<DavError>(&answer))
        return *e;
    // An ETag that could not be sent back is as good as none: the caller reads the card's own.
    const QByteArray etag = std::get<Answer>(answer).etag;
    return etagProblem(etag).isEmpty() ? etag : QByteArray();
}

DavResult<std::monostate> DavClient::remove(const QUrl& cardUrl, const QByteArray& ifMatch) {
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!ifMatch.isEmpty())
        headers.append(std::pair<QByteArray, QByteArray>("If-Match", ifMatch));
    auto answer = d->send("DELETE", cardUrl, headers, {}, QStringLiteral("Deleting the card"));
    if (auto* e = std::get_if<DavError>(&answer))
        return *e;
    return std::monostate{};
}

} // namespace carddav
