#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// What a server asks a login by: the challenges of its WWW-Authenticate headers (RFC 7235 4.1),
// read from text the server wrote, so every length is the header's own and nothing is trusted.
namespace carddav {

// One challenge: the scheme and its parameters.
struct Challenge {
    QByteArray scheme;                    // as the server wrote it
    QHash<QByteArray, QByteArray> params; // names in lower case, quoted values unquoted
};

// A character of a token (RFC 9110 5.6.2), or of a token68's base64 ('/').
bool isTokenChar(char c);

// The challenges of every WWW-Authenticate header of an answer, in their order. A header may hold
// several ("Digest realm=\"a\", nonce=\"b\", Basic realm=\"a\""); what is no token is passed over.
QList<Challenge> challengesOf(const QList<QByteArray>& headers);

} // namespace carddav
