#include "sync/davhref.h"

#include <QByteArray>
#include <QList>

namespace carddav {

namespace {

// The characters a path segment keeps as they are besides letters, digits and "-._~"; everything
// else is percent-encoded.
const QByteArray segmentSafe = QByteArrayLiteral("!$&'()*+,;=:@-._~");

// Longer than any path a server makes for a card; a longer one is refused before it is parsed.
constexpr qsizetype MaxHrefLength = 4096;

bool isSegmentSafe(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c < 0x80 && segmentSafe.contains(char(c)));
}

int upperHexValue(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isStepUp(QStringView segment) {
    return segment == u"..";
}

// Whether path is already what canonicalPath() makes of it, as the paths of most servers are: then
// it needs no parsing.
bool isCanonical(QStringView path) {
    if (!path.startsWith(u'/'))
        return false;
    qsizetype segmentStart = 1;
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'/') {
            const QStringView segment = path.sliced(segmentStart, i - segmentStart);
            if (segment == u"." || isStepUp(segment))
                return false;
            segmentStart = i + 1;
            continue;
        }
        const char16_t c = path[i].unicode();
        if (c == u'%') {
            if (i + 2 >= path.size())
                return false;
            const int high = upperHexValue(path[i + 1].unicode());
            const int low = upperHexValue(path[i + 2].unicode());
            // An escape of a character that needs none is written plainly in the canonical form.
            if (high < 0 || low < 0 || isSegmentSafe(char16_t(high * 16 + low)))
                return false;
            i += 2;
        } else if (!isSegmentSafe(c)) {
            return false;
        }
    }
    return true;
}

int defaultPort(const QUrl& url) {
    return url.scheme().compare(QLatin1StringView("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// Whether a path steps up once its escapes are decoded, also inside a segment that a server might
// split at an encoded '/' or '\', or holds a control character as an escape.
bool stepsUpOrHidesControls(const QString& encodedPath) {
    for (QStringView segment : QStringView(encodedPath).split(u'/')) {
        if (isStepUp(segment))
            return true;
        if (!segment.contains(u'%'))
            continue;
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment.toLatin1());
        if (holdsControl(decoded))
            return true;
        for (const QByteArray& part : QByteArray(decoded).replace('\\', '/').split('/'))
            if (part == "..")
                return true;
    }
    return false;
}

} // namespace

bool holdsControl(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

bool holdsControl(QByteArrayView bytes) {
    // Bytes from 0x80 up are UTF-8 or another encoding's letters, not controls of their own.
    for (char c : bytes) {
        const auto u = uchar(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

QString canonicalPath(const QUrl& url) {
    const QString encoded = url.path(QUrl::FullyEncoded);
    if (encoded.isEmpty())
        return QStringLiteral("/");
    QString path;
    path.reserve(encoded.size());
    bool first = true;
    for (QStringView segment : QStringView(encoded).split(u'/')) {
        if (!first)
            path += QLatin1Char('/');
        first = false;
        if (segment.contains(u'%'))
            path +=
                QLatin1StringView(QByteArray::fromPercentEncoding(segment.toLatin1()).toPercentEncoding(segmentSafe));
        else
            path += segment;
    }
    return path;
}

QUrl asCollection(QUrl url) {
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        url.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
    return url;
}

QString memberHref(const QUrl& book, const QString& name) {
    return canonicalPath(asCollection(book)) + QString::fromLatin1(name.toUtf8().toPercentEncoding(segmentSafe));
}

QString hrefKey(const QUrl& book, const QString& href) {
    if (isCanonical(href))
        return href;
    return canonicalPath(book.resolved(QUrl(href, QUrl::TolerantMode)));
}

BookHrefs::BookHrefs(const QUrl& book) : m_book(book), m_path(canonicalPath(asCollection(book))) {}

BookMember BookHrefs::member(const QUrl& base, QStringView text) const {
    BookMember member;
    const QStringView spelled = text.trimmed();
    if (spelled.isEmpty() || spelled.size() > MaxHrefLength || holdsControl(spelled))
        return member;
    const QString href = spelled.toString();
    if (isCanonical(href)) {
        if (stepsUpOrHidesControls(href))
            return member;
        member.key = href;
    } else {
        const QUrl reference(href, QUrl::TolerantMode);
        if (!reference.isValid() || stepsUpOrHidesControls(reference.path(QUrl::FullyEncoded)))
            return member;
        if (!reference.scheme().isEmpty() || !reference.host().isEmpty()) {
            const bool sameOrigin = reference.scheme().compare(m_book.scheme(), Qt::CaseInsensitive) == 0 &&
                                    reference.host().compare(m_book.host(), Qt::CaseInsensitive) == 0 &&
                                    reference.port(defaultPort(reference)) == m_book.port(defaultPort(m_book));
            if (!sameOrigin) {
                member.verdict = BookMember::Verdict::Outside;
                return member;
            }
        }
        const QUrl resolved = base.resolved(reference);
        member.key = canonicalPath(resolved);
        if (!href.startsWith(QLatin1Char('/')) && reference.scheme().isEmpty())
            member.href = resolved.path(QUrl::FullyEncoded);
    }
    if (member.href.isEmpty())
        member.href = href;
    if (member.key == m_path || member.key + QLatin1Char('/') == m_path)
        member.verdict = BookMember::Verdict::Book;
    else if (member.key.startsWith(m_path) && member.key.size() > m_path.size() &&
             member.key.indexOf(QLatin1Char('/'), m_path.size()) < 0)
        member.verdict = BookMember::Verdict::Member;
    else
        member.verdict = BookMember::Verdict::Outside;
    return member;
}

} // namespace carddav
