/*
 * Splits WWW-Authenticate header values into challenges: each token opens a new challenge unless
 * one is already open and the token is followed by '=', in which case it becomes a parameter of
 * the latest challenge. Commas and blanks between items are skipped, and any other character that
 * cannot start a token is passed over one at a time.
 */
#include "sync/authchallenge.h"

#include <cstring>

namespace carddav {

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~/", c) != nullptr);
}

QList<Challenge> challengesOf(const QList<QByteArray>& headers) {
    QList<Challenge> challenges;
    for (const QByteArray& header : headers) {
        const qsizetype end = header.size();
        qsizetype at = 0;
        const auto skipSpace = [&] {
            while (at < end && (header[at] == ' ' || header[at] == '\t'))
                ++at;
        };
        // Reset for each header, so each header's first token opens a challenge and
        // challenges.back() always exists when a parameter is stored.
        bool inChallenge = false;
        while (at < end) {
            skipSpace();
            if (at < end && header[at] == ',') {
                ++at;
                continue;
            }
            const qsizetype start = at;
            while (at < end && isTokenChar(header[at]))
                ++at;
            if (at == start) {
                ++at; // a character no token holds
                continue;
            }
            const QByteArray token = header.mid(start, at - start);
            skipSpace();
            if (inChallenge && at < end && header[at] == '=') {
                ++at;
                skipSpace();
                QByteArray value;
                if (at < end && header[at] == '"') {
                    // A backslash keeps the next character. An unclosed quote runs to the header's
                    // end, and the ++at after the loop steps past the closing quote.
                    for (++at; at < end && header[at] != '"'; ++at) {
                        if (header[at] == '\\' && at + 1 < end)
                            ++at;
                        value.append(header[at]);
                    }
                    ++at;
                } else {
                    // A token, or the '=' padding of a token68 ("Negotiate abc==").
                    while (at < end && header[at] != ',' && header[at] != ' ' && header[at] != '\t')
                        value.append(header[at++]);
                }
                // For a repeated parameter name, the later value replaces the earlier one.
                challenges.back().params.insert(token.toLower(), value);
                continue;
            }
            challenges.append(Challenge{token, {}});
            inChallenge = true;
        }
    }
    return challenges;
}

} // namespace carddav
