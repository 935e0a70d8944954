// Feeds arbitrary bytes to the reader of a server's WWW-Authenticate headers, one header a line:
// nothing crashes, and every challenge it gives is made of what a login can be answered by: a scheme
// of token characters, parameter names of token characters in lower case, and no part longer than
// the headers it came from.

#include "sync/authchallenge.h"

#include <cstdint>
#include <cstdlib>

using namespace carddav;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool isToken(const QByteArray& text) {
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> headers = bytes.split('\n');
    const QList<Challenge> challenges = challengesOf(headers);
    check(challenges.size() <= bytes.size());
    for (const Challenge& c : challenges) {
        check(isToken(c.scheme));
        check(c.scheme.size() <= bytes.size());
        for (auto it = c.params.cbegin(); it != c.params.cend(); ++it) {
            check(isToken(it.key()) && it.key() == it.key().toLower());
            check(it.value().size() <= bytes.size());
        }
    }
    return 0;
}
