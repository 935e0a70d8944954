#include "sync/davclient.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <map>

namespace carddav {

namespace {

const QString davNs = QStringLiteral("DAV:");
const QString cardNs = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// Large enough that a book of thousands of cards takes a handful of requests, small enough that one
// answer stays a few megabytes even with photos in the cards.
constexpr qsizetype multigetBatch = 200;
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

// The characters a path segment keeps as they are; everything else is percent-encoded, so that one
// card has one href however the server chose to write it. An encoded '/' stays encoded: it is part
// of a name, not a step down.
const QByteArray segmentSafe = QByteArrayLiteral("!$&'()*+,;=:@-._~");

QString canonicalPath(const QUrl& url) {
    const QString encoded = url.path(QUrl::FullyEncoded);
    if (encoded.isEmpty())
        return QStringLiteral("/");
    QStringList segments = encoded.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment =
            QString::fromLatin1(QUrl::toPercentEncoding(QUrl::fromPercentEncoding(segment.toLatin1()), segmentSafe));
    return segments.join(QLatin1Char('/'));
}

QUrl withPath(const QUrl& base, const QString& encodedPath) {
    QUrl url = base;
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(encodedPath, QUrl::TolerantMode);
    return url;
}

QUrl asCollection(QUrl url) {
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        url.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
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

// "HTTP/1.1 404 Not Found" → 404
int statusOfLine(const QString& line) {
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// One <response> of a multistatus, with the properties of its 2xx propstat.
struct DavResponse {
    QString href;   // canonical path
    int status = 0; // the response's own status (sync-collection's removed members), 0 when absent
    bool hasProps = false;
    QByteArray etag;
    QString displayName;
    QString contentType;
    bool collection = false;
    bool addressBook = false;
    QString principal;   // canonical path
    QStringList homeSet; // canonical paths
    QString addressData;
    QString syncToken;
};

struct Multistatus {
    std::vector<DavResponse> responses;
    QString syncToken;
};

class MultistatusReader {
public:
    MultistatusReader(const QByteArray& body, const QUrl& base) : xml(body), base(base) {}

    std::optional<Multistatus> read(QString* error) {
        Multistatus result;
        if (!xml.readNextStartElement() || !is(davNs, "multistatus")) {
            *error = xml.hasError() ? xml.errorString() : QStringLiteral("the answer is no WebDAV multistatus");
            return std::nullopt;
        }
        while (xml.readNextStartElement()) {
            if (is(davNs, "response"))
                readResponse(result);
            else if (is(davNs, "sync-token"))
                result.syncToken = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else
                xml.skipCurrentElement();
        }
        if (xml.hasError()) {
            *error = QStringLiteral("the answer is not readable XML (%1 at line %2)")
                         .arg(xml.errorString())
                         .arg(xml.lineNumber());
            return std::nullopt;
        }
        return result;
    }

private:
    bool is(const QString& ns, const char* name) const {
        return xml.namespaceUri() == ns && xml.name() == QLatin1String(name);
    }

    QString hrefPath(const QString& text) const {
        return canonicalPath(base.resolved(QUrl(text.trimmed(), QUrl::TolerantMode)));
    }

    void readResponse(Multistatus& result) {
        QStringList hrefs;
        DavResponse response;
        while (xml.readNextStartElement()) {
            if (is(davNs, "href"))
                hrefs.append(hrefPath(xml.readElementText()));
            else if (is(davNs, "status"))
                response.status = statusOfLine(xml.readElementText());
            else if (is(davNs, "propstat"))
                readPropstat(response);
            else
                xml.skipCurrentElement();
        }
        // A response with a status may name several hrefs (RFC 4918 14.24).
        for (const QString& href : hrefs) {
            response.href = href;
            result.responses.push_back(response);
        }
    }

    void readPropstat(DavResponse& response) {
        DavResponse props;
        int status = 0;
        while (xml.readNextStartElement()) {
            if (is(davNs, "prop"))
                readProp(props);
            else if (is(davNs, "status"))
                status = statusOfLine(xml.readElementText());
            else
                xml.skipCurrentElement();
        }
        if (status / 100 != 2)
            return;
        response.hasProps = true;
        if (!props.etag.isEmpty())
            response.etag = props.etag;
        if (!props.displayName.isEmpty())
            response.displayName = props.displayName;
        if (!props.contentType.isEmpty())
            response.contentType = props.contentType;
        response.collection = response.collection || props.collection;
        response.addressBook = response.addressBook || props.addressBook;
        if (!props.principal.isEmpty())
            response.principal = props.principal;
        response.homeSet += props.homeSet;
        if (!props.addressData.isEmpty())
            response.addressData = props.addressData;
        if (!props.syncToken.isEmpty())
            response.syncToken = props.syncToken;
    }

    void readProp(DavResponse& props) {
        while (xml.readNextStartElement()) {
            if (is(davNs, "getetag")) {
                props.etag = xml.readElementText().trimmed().toUtf8();
            } else if (is(davNs, "displayname")) {
                props.displayName = xml.readElementText().trimmed();
            } else if (is(davNs, "getcontenttype")) {
                props.contentType = xml.readElementText().trimmed();
            } else if (is(davNs, "sync-token")) {
                props.syncToken = xml.readElementText().trimmed();
            } else if (is(davNs, "resourcetype")) {
                while (xml.readNextStartElement()) {
                    if (is(davNs, "collection"))
                        props.collection = true;
                    else if (is(cardNs, "addressbook"))
                        props.addressBook = true;
                    xml.skipCurrentElement();
                }
            } else if (is(davNs, "current-user-principal")) {
                const QStringList hrefs = readHrefs();
                if (!hrefs.isEmpty())
                    props.principal = hrefs.first();
            } else if (is(cardNs, "addressbook-home-set")) {
                props.homeSet += readHrefs();
            } else if (is(cardNs, "address-data")) {
                props.addressData = xml.readElementText();
            } else {
                xml.skipCurrentElement();
            }
        }
    }

    QStringList readHrefs() {
        QStringList hrefs;
        while (xml.readNextStartElement()) {
            if (is(davNs, "href"))
                hrefs.append(hrefPath(xml.readElementText()));
            else
                xml.skipCurrentElement();
        }
        return hrefs;
    }

    QXmlStreamReader xml;
    QUrl base;
};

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

// XML turns every CR LF into LF (XML 1.0, 2.11); a vCard's lines end in CR LF (RFC 6350 3.2), as
// the server stored them.
QByteArray cardBytes(const QString& addressData) {
    QByteArray data = addressData.toUtf8();
    if (!data.contains('\r'))
        data.replace("\n", "\r\n");
    return data;
}

bool isCard(const DavResponse& r) {
    if (r.collection || r.href.endsWith(QLatin1Char('/')))
        return false;
    return r.contentType.isEmpty() || r.contentType.startsWith(QLatin1String("text/vcard"), Qt::CaseInsensitive) ||
           r.contentType.startsWith(QLatin1String("text/x-vcard"), Qt::CaseInsensitive);
}

struct Answer {
    int status = 0;
    QByteArray body;
    QUrl url; // after redirects
    QByteArray etag;
};

} // namespace

struct DavClient::Private {
    ServerSettings settings;
    QNetworkAccessManager network;
    std::optional<QSslConfiguration> ssl;

    explicit Private(ServerSettings s) : settings(std::move(s)) {}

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
            auto& [answer, location] = std::get<std::pair<Answer, QUrl>>(once);
            const int status = answer.status;
            if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
                const QUrl next = url.resolved(location);
                if (location.isEmpty())
                    return error(DavError::Kind::Refused, status, what, asked,
                                 QStringLiteral("the server redirects (HTTP %1) without saying where").arg(status));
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
                return answer;
            return statusError(answer, what, url);
        }
    }

    DavError statusError(const Answer& answer, const QString& what, const QUrl& url) {
        const int status = answer.status;
        switch (status) {
        case 401:
            return error(DavError::Kind::Login, status, what, url,
                         QStringLiteral("the server refused the password for user \"%1\" (HTTP 401); accounts with "
                                        "two-factor login need an app password")
                             .arg(settings.user));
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

    // Without redirects. Returns the answer of any status, with the redirect's Location, or the
    // DavError of a request that had no answer.
    DavResult<std::pair<Answer, QUrl>> sendOnce(const QByteArray& verb, const QUrl& url,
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

        QNetworkRequest request(url);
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
        if (!settings.user.isEmpty()) {
            // Sent before the server asks, so that no request goes out twice.
            const QByteArray credentials = (settings.user + QLatin1Char(':') + settings.password).toUtf8();
            request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
        }
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));

        QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QTimer idle;
        idle.setSingleShot(true);
        bool timedOut = false;
        QByteArray peerSha256;
        bool untrusted = false;
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            reply->abort();
        });
        auto alive = [&] { idle.start(settings.timeout); };
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, alive);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, alive);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, alive);
        QObject::connect(reply, &QNetworkReply::encrypted, &loop, alive);
        QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
            QSslCertificate peer = reply->sslConfiguration().peerCertificate();
            if (peer.isNull() && !errors.isEmpty())
                peer = errors.first().certificate();
            peerSha256 = peer.digest(QCryptographicHash::Sha256).toHex();
            // A pinned certificate is trusted as it is, whatever else is wrong with it.
            QByteArray pin = settings.pin.toLower();
            pin.replace(':', QByteArray());
            if (!pin.isEmpty() && !peer.isNull() && peerSha256 == pin)
                reply->ignoreSslErrors(errors);
            else
                untrusted = true;
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        alive();
        loop.exec();
        idle.stop();

        reply->deleteLater();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.url = url;
        answer.etag = reply->rawHeader("ETag");

        if (timedOut)
            return error(
                DavError::Kind::Network, 0, what, url,
                QStringLiteral("the server sent nothing for %1 seconds").arg(settings.timeout.count() / 1000.0));
        if (untrusted) {
            DavError e =
                error(DavError::Kind::Tls, 0, what, url,
                      peerSha256.isEmpty()
                          ? QStringLiteral("the server's certificate is not trusted (%1)").arg(reply->errorString())
                          : QStringLiteral("the server's certificate is not trusted (SHA-256 %1); if it is "
                                           "your server's, accept it with --pin %1")
                                .arg(QString::fromLatin1(peerSha256)));
            e.certificateSha256 = peerSha256;
            return e;
        }
        if (answer.status == 0)
            return error(DavError::Kind::Network, 0, what, url, reply->errorString());
        answer.body = reply->readAll();
        if (answer.status == 503) {
            DavError e = error(DavError::Kind::Busy, 503, what, url, QStringLiteral("the server is busy (HTTP 503)"));
            e.retryAfter = parseRetryAfter(reply->rawHeader("Retry-After"));
            if (e.retryAfter)
                e.message += QStringLiteral("; try again in %1 seconds").arg(e.retryAfter->count());
            return e;
        }
        // An answer cut short: the status came, the rest did not (Qt's connection errors are 1 to 99).
        const int netError = reply->error();
        if (netError > 0 && netError < 100)
            return error(DavError::Kind::Network, answer.status, what, url, reply->errorString());
        // Qt ends a reply without an error when the connection closes before Content-Length bytes came.
        bool hasLength = false;
        const qint64 length = reply->rawHeader("Content-Length").toLongLong(&hasLength);
        if (hasLength && !reply->hasRawHeader("Content-Encoding") && answer.body.size() < length)
            return error(
                DavError::Kind::Network, answer.status, what, url,
                QStringLiteral("the connection was cut after %1 of %2 bytes").arg(answer.body.size()).arg(length));
        return std::pair{answer, QUrl(QString::fromUtf8(reply->rawHeader("Location")), QUrl::TolerantMode)};
    }

    DavResult<Multistatus> multistatus(const QByteArray& verb, const QUrl& url, const QByteArray& depth,
                                       const QByteArray& body, const QString& what) {
        auto sent = send(verb, url, {{"Depth", depth}}, body, what);
        if (auto* e = std::get_if<DavError>(&sent))
            return *e;
        const Answer& answer = std::get<Answer>(sent);
        QString problem;
        auto parsed = MultistatusReader(answer.body, answer.url).read(&problem);
        if (!parsed)
            return error(DavError::Kind::Refused, answer.status, what, answer.url, problem);
        return *parsed;
    }

    DavResult<Changes> syncCollection(const QUrl& book, QString token) {
        const QString what = QStringLiteral("Asking for the changes of");
        Changes changes;
        changes.complete = token.isEmpty();
        std::map<QString, QByteArray> changed; // href → etag, the later round wins
        std::map<QString, bool> removed;
        const QString bookPath = canonicalPath(book);
        for (int round = 0;; ++round) {
            auto answer = multistatus("REPORT", book, "0", syncCollectionBody(token), what);
            if (auto* e = std::get_if<DavError>(&answer))
                return *e;
            const Multistatus& ms = std::get<Multistatus>(answer);
            bool truncated = false;
            for (const DavResponse& r : ms.responses) {
                if (samePath(r.href, bookPath)) {
                    truncated = truncated || r.status == 507;
                    continue;
                }
                if (r.status == 404) {
                    changed.erase(r.href);
                    removed[r.href] = true;
                } else if (r.hasProps && isCard(r)) {
                    removed.erase(r.href);
                    changed[r.href] = r.etag;
                }
            }
            if (ms.syncToken.isEmpty())
                return error(DavError::Kind::Refused, 207, what, book,
                             QStringLiteral("the server's answer holds no sync token"));
            changes.syncToken = ms.syncToken;
            if (!truncated || ms.syncToken == token)
                break;
            if (round + 1 >= maxSyncRounds)
                return error(DavError::Kind::Refused, 207, what, book,
                             QStringLiteral("the server kept cutting its list of changes short"));
            token = ms.syncToken;
        }
        for (const auto& [href, etag] : changed)
            changes.changed.push_back(RemoteCard{href, etag, {}});
        for (const auto& [href, yes] : removed)
            changes.removed.append(href);
        return changes;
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
        Changes changes;
        changes.complete = true;
        const QString bookPath = canonicalPath(book);
        for (const DavResponse& r : std::get<Multistatus>(answer).responses) {
            if (samePath(r.href, bookPath))
                changes.syncToken = r.syncToken;
            else if (r.hasProps && isCard(r))
                changes.changed.push_back(RemoteCard{r.href, r.etag, {}});
        }
        return changes;
    }
};

DavClient::DavClient(ServerSettings settings) : d(new Private(std::move(settings))) {}

DavClient::~DavClient() {
    delete d;
}

QUrl DavClient::urlOf(const QUrl& book, const QString& href) {
    return withPath(book, href);
}

QString DavClient::hrefFor(const QUrl& book, const QString& name) {
    return canonicalPath(asCollection(book)) + QString::fromLatin1(QUrl::toPercentEncoding(name, segmentSafe));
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

    // The properties of one resource, Depth 0; an answer without a response for it is an empty one.
    auto propsOf = [&](const QUrl& url) -> DavResult<DavResponse> {
        auto answer = d->multistatus("PROPFIND", url, "0", props, what);
        if (auto* e = std::get_if<DavError>(&answer))
            return *e;
        const auto& responses = std::get<Multistatus>(answer).responses;
        for (const DavResponse& r : responses)
            if (r.hasProps && samePath(r.href, canonicalPath(url)))
                return r;
        return responses.empty() ? DavResponse{} : responses.front();
    };
    // Only an answer that says "not here" sends us on to the next place to look.
    auto lookFurther = [](const DavError& e) {
        return e.kind == DavError::Kind::NotFound || e.kind == DavError::Kind::Refused;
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
    std::vector<AddressBook> books;
    for (const DavResponse& r : std::get<Multistatus>(listing).responses)
        if (r.addressBook)
            books.push_back({asCollection(withPath(start, r.href)), r.displayName});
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
    std::vector<RemoteCard> cards;
    for (qsizetype from = 0; from < hrefs.size(); from += multigetBatch) {
        const QStringList batch = hrefs.mid(from, multigetBatch);
        QStringList asked;
        for (const QString& href : batch)
            asked.append(canonicalPath(withPath(book, href)));
        // The examples of RFC 6352 8.7 and the servers in use take Depth 1 for a multiget.
        auto answer = d->multistatus("REPORT", book, "1", multigetBody(asked), what);
        if (auto* e = std::get_if<DavError>(&answer))
            return *e;
        for (const DavResponse& r : std::get<Multistatus>(answer).responses) {
            if (!r.hasProps || r.addressData.isEmpty() || !asked.contains(r.href))
                continue;
            cards.push_back(RemoteCard{r.href, r.etag, cardBytes(r.addressData)});
        }
        if (progress)
            progress(from + batch.size());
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
    return std::get<Answer>(answer).etag;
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
