#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

// A WebDAV multistatus answer (RFC 4918 13), as a server that may lie writes it.
namespace carddav {

inline const QString DavNamespace = QStringLiteral("DAV:");
inline const QString CardDavNamespace = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// One <response> of a multistatus, with the properties of its 2xx propstat. Hrefs as the server
// wrote them (trimmed): what they name is for the caller to tell (BookHrefs).
struct DavResponse {
    QString href;
    int status = 0; // the response's own status (sync-collection's removed members), 0 when absent
    bool hasProps = false;
    QByteArray etag;
    QString displayName; // one line, without control characters
    QString contentType;
    bool collection = false;
    bool addressBook = false;
    QString principal;
    QStringList homeSet;
    QByteArray addressData; // the card's bytes as the server holds them, line ends and all
    QString syncToken;
};

struct Multistatus {
    std::vector<DavResponse> responses;
    QString syncToken;
    QUrl base; // the URL that answered, against which relative hrefs resolve (set by the caller)
};

// Reads a multistatus from the device a little at a time, so that the text of an answer is never
// held whole beside its bytes. More responses than maxResponses are refused rather than read on.
// Nothing when the body is no multistatus or not well-formed XML, with why in *error.
std::optional<Multistatus> readMultistatus(QIODevice& body, qsizetype maxResponses, QString* error);

} // namespace carddav
