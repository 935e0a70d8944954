#include "sync/multistatus.h"

#include "interchange/details.h"

#include <QXmlStreamReader>

namespace carddav {

namespace {

// "HTTP/1.1 404 Not Found" → 404
int statusOfLine(const QString& line) {
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// XML turns every CR LF into LF (XML 1.0, 2.11); a vCard's lines end in CR LF (RFC 6350 3.2), as
// the server stored them.
QByteArray cardBytes(const QString& addressData) {
    QByteArray data = addressData.toUtf8();
    if (!data.contains('\r'))
        data.replace("\n", "\r\n");
    return data;
}

class MultistatusReader {
public:
    MultistatusReader(QIODevice* body, qsizetype maxResponses) : xml(body), maxResponses(maxResponses) {}

    std::optional<Multistatus> read(QString* error) {
        Multistatus result;
        if (!xml.readNextStartElement() || !is(DavNamespace, "multistatus")) {
            *error = xml.hasError() ? xml.errorString() : QStringLiteral("the answer is no WebDAV multistatus");
            return std::nullopt;
        }
        while (xml.readNextStartElement()) {
            if (is(DavNamespace, "response")) {
                readResponse(result);
                if (qsizetype(result.responses.size()) > maxResponses) {
                    *error = QStringLiteral("the answer names more than %1 resources, more than a sync takes")
                                 .arg(maxResponses);
                    return std::nullopt;
                }
            } else if (is(DavNamespace, "sync-token")) {
                result.syncToken = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else {
                xml.skipCurrentElement();
            }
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

    void readResponse(Multistatus& result) {
        QStringList hrefs;
        DavResponse response;
        while (xml.readNextStartElement()) {
            if (is(DavNamespace, "href"))
                hrefs.append(xml.readElementText().trimmed());
            else if (is(DavNamespace, "status"))
                response.status = statusOfLine(xml.readElementText());
            else if (is(DavNamespace, "propstat"))
                readPropstat(response);
            else
                xml.skipCurrentElement();
        }
        // A response with a status may name several hrefs (RFC 4918 14.24).
        for (const QString& href : std::as_const(hrefs)) {
            response.href = href;
            result.responses.push_back(response);
        }
    }

    void readPropstat(DavResponse& response) {
        DavResponse props;
        int status = 0;
        while (xml.readNextStartElement()) {
            if (is(DavNamespace, "prop"))
                readProp(props);
            else if (is(DavNamespace, "status"))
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
            response.addressData = std::move(props.addressData);
        if (!props.syncToken.isEmpty())
            response.syncToken = props.syncToken;
    }

    void readProp(DavResponse& props) {
        while (xml.readNextStartElement()) {
            if (is(DavNamespace, "getetag")) {
                props.etag = xml.readElementText().trimmed().toUtf8();
            } else if (is(DavNamespace, "displayname")) {
                props.displayName = interchange::oneLine(xml.readElementText());
            } else if (is(DavNamespace, "getcontenttype")) {
                props.contentType = xml.readElementText().trimmed();
            } else if (is(DavNamespace, "sync-token")) {
                props.syncToken = xml.readElementText().trimmed();
            } else if (is(DavNamespace, "resourcetype")) {
                while (xml.readNextStartElement()) {
                    if (is(DavNamespace, "collection"))
                        props.collection = true;
                    else if (is(CardDavNamespace, "addressbook"))
                        props.addressBook = true;
                    xml.skipCurrentElement();
                }
            } else if (is(DavNamespace, "current-user-principal")) {
                const QStringList hrefs = readHrefs();
                if (!hrefs.isEmpty())
                    props.principal = hrefs.first();
            } else if (is(CardDavNamespace, "addressbook-home-set")) {
                props.homeSet += readHrefs();
            } else if (is(CardDavNamespace, "address-data")) {
                props.addressData = cardBytes(xml.readElementText());
            } else {
                xml.skipCurrentElement();
            }
        }
    }

    QStringList readHrefs() {
        QStringList hrefs;
        while (xml.readNextStartElement()) {
            if (is(DavNamespace, "href"))
                hrefs.append(xml.readElementText().trimmed());
            else
                xml.skipCurrentElement();
        }
        return hrefs;
    }

    QXmlStreamReader xml;
    qsizetype maxResponses;
};

} // namespace

std::optional<Multistatus> readMultistatus(QIODevice& body, qsizetype maxResponses, QString* error) {
    return MultistatusReader(&body, maxResponses).read(error);
}

} // namespace carddav
