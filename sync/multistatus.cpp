#include "sync/multistatus.h"

#include "interchange/details.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace carddav {

namespace {

// "HTTP/1.1 404 Not Found" → 404
int statusOfLine(const QString& line) {
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// The body of an answer with every raw CR in the text of its elements written as "&#13;". An XML
// reader takes each CR LF, and each CR alone, for LF (XML 1.0, 2.11), but a CR written as a
// character reference for a CR: so a card comes out of a multistatus with the line ends the server
// holds it with, whether the server wrote its CRs raw or as references. Without this, a card stored
// with LF would look like one with CR LF, and a CR alone inside a value like a line break.
//
// Only a body in UTF-8 (or ASCII, its subset) is rewritten, as every server writes them; the bytes
// of any other encoding go through as they are (carriageReturnsKept() is false then). The body is
// read a chunk at a time, as the XML reader asks for it.
class CarriageReturnsKept final : public QIODevice {
public:
    explicit CarriageReturnsKept(QIODevice& body) : m_body(body) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return qint64(m_out.size() - m_taken) + m_body.bytesAvailable() + QIODevice::bytesAvailable();
    }
    // Whether the body's raw CRs reach the XML reader; known once it has read from the body.
    bool carriageReturnsKept() const { return m_mode == Mode::Rewrite; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        m_out.erase(0, m_taken);
        m_taken = 0;
        while (qint64(m_out.size() - m_taken) < maxSize && fill()) {
        }
        const std::size_t n = std::size_t(std::min<qint64>(maxSize, qint64(m_out.size() - m_taken)));
        std::memcpy(data, m_out.data(), n);
        m_taken = n;
        return qint64(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Mode { Undecided, Rewrite, AsItIs };
    // Where in the XML the last byte stood. Markup (tags, comments, declarations, processing
    // instructions) keeps its CRs raw: only character data holds a reference.
    enum class In { Text, TagStart, StartTag, EndTag, Bang, Comment, CData, Instruction, Declaration };

    // One more chunk of the body, rewritten; false at its end.
    bool fill() {
        char chunk[16384];
        const qint64 got = m_body.read(chunk, qint64(sizeof chunk));
        if (got <= 0)
            return false;
        const QByteArrayView bytes(chunk, got);
        if (m_mode == Mode::Undecided)
            m_mode = isUtf8(bytes) ? Mode::Rewrite : Mode::AsItIs;
        if (m_mode == Mode::AsItIs) {
            m_out.append(bytes.data(), std::size_t(bytes.size()));
            return true;
        }
        for (qsizetype i = 0; i < bytes.size();) {
            // Most of a body is the text of its cards, which goes through in runs up to the next byte
            // that may change something.
            if (m_in == In::Text) {
                const qsizetype run = plainRun(bytes.sliced(i));
                if (run >= 2) {
                    m_out.append(bytes.data() + i, std::size_t(run));
                    i += run;
                    m_before = bytes[i - 2];
                    m_last = bytes[i - 1];
                    continue;
                }
            }
            take(bytes[i++]);
        }
        return true;
    }

    // How many bytes from the start of text hold neither the start of markup nor a CR.
    static qsizetype plainRun(QByteArrayView text) {
        qsizetype n = 0;
        while (n < text.size() && text[n] != '<' && text[n] != '\r')
            ++n;
        return n;
    }

    // The encoding a body starts by saying, or UTF-8 when it says none: a mark or NUL bytes of
    // UTF-16 or UTF-32, or an XML declaration naming another encoding, say otherwise.
    static bool isUtf8(QByteArrayView start) {
        if (start.startsWith("\xFE\xFF") || start.startsWith("\xFF\xFE") ||
            start.first(std::min<qsizetype>(4, start.size())).contains('\0'))
            return false;
        if (start.startsWith("\xEF\xBB\xBF"))
            start = start.sliced(3);
        if (!start.startsWith("<?xml"))
            return true;
        const qsizetype end = start.indexOf("?>");
        if (end < 0)
            return false;
        const QByteArrayView declaration = start.first(end);
        const qsizetype name = declaration.indexOf("encoding");
        if (name < 0)
            return true;
        qsizetype at = declaration.indexOf('=', name);
        while (at >= 0 && ++at < declaration.size() && (declaration[at] == ' ' || declaration[at] == '\t'))
            ;
        if (at < 0 || at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
            return false;
        const qsizetype close = declaration.indexOf(declaration[at], at + 1);
        if (close < 0)
            return false;
        const QByteArray encoding = declaration.sliced(at + 1, close - at - 1).toByteArray().toLower();
        return encoding == "utf-8" || encoding == "utf8" || encoding == "us-ascii" || encoding == "ascii";
    }

    void take(char c) {
        if (c == '\r' && m_in == In::Text && m_depth > 0)
            m_out += "&#13;";
        else if (c == '\r' && m_in == In::CData)
            m_out += "]]>&#13;<![CDATA[";
        else
            m_out += c;
        follow(c);
        m_before = m_last;
        m_last = c;
    }

    // Where the byte leaves the XML.
    void follow(char c) {
        switch (m_in) {
        case In::Text:
            if (c == '<')
                enter(In::TagStart);
            return;
        case In::TagStart:
            if (c == '/')
                enter(In::EndTag);
            else if (c == '?')
                enter(In::Instruction);
            else if (c == '!')
                enter(In::Bang);
            else
                enter(In::StartTag);
            return;
        case In::StartTag:
            if (quoted(c))
                return;
            if (c == '>') {
                // An empty element ("<getetag/>") opens nothing.
                if (m_last != '/')
                    ++m_depth;
                enter(In::Text);
            }
            return;
        case In::EndTag:
            if (c == '>') {
                m_depth = std::max(0, m_depth - 1);
                enter(In::Text);
            }
            return;
        case In::Bang:
            m_bang += c;
            if (m_bang == "--")
                enter(In::Comment);
            else if (m_bang == "[CDATA[")
                enter(In::CData);
            else if (!std::string_view("--").starts_with(m_bang) && !std::string_view("[CDATA[").starts_with(m_bang)) {
                // "<!DOCTYPE": the byte is the declaration's own, its '>' too ("<!>").
                enter(In::Declaration);
                follow(c);
            }
            return;
        case In::Comment:
            if (c == '>' && m_last == '-' && m_before == '-')
                enter(In::Text);
            return;
        case In::CData:
            if (c == '>' && m_last == ']' && m_before == ']')
                enter(In::Text);
            return;
        case In::Instruction:
            if (c == '>' && m_last == '?')
                enter(In::Text);
            return;
        case In::Declaration:
            // <!DOCTYPE name [ <!ELEMENT ...> ... ]>: the '>' of what its brackets hold ends nothing.
            if (quoted(c))
                return;
            if (c == '[')
                ++m_brackets;
            else if (c == ']')
                --m_brackets;
            else if (c == '>' && m_brackets <= 0)
                enter(In::Text);
            return;
        }
    }

    // Inside a quoted attribute value or literal, or at its quote.
    bool quoted(char c) {
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
            return true;
        }
        if (c == '"' || c == '\'') {
            m_quote = c;
            return true;
        }
        return false;
    }

    void enter(In in) {
        m_in = in;
        m_quote = 0;
        m_bang.clear();
        m_brackets = 0;
        // A terminator's bytes are looked for from here on only: "<!-->" ends no comment.
        m_last = m_before = 0;
    }

    QIODevice& m_body;
    Mode m_mode = Mode::Undecided;
    std::string m_out; // rewritten, not read yet from m_taken on
    std::size_t m_taken = 0;
    In m_in = In::Text;
    int m_depth = 0; // elements open: text outside the root element may hold no reference
    char m_quote = 0;
    std::string m_bang; // what follows "<!" until it says which markup it is
    int m_brackets = 0;
    char m_last = 0, m_before = 0; // the last two bytes of the markup the byte is in
};

// The card's bytes. When the body's CRs could not be kept, every line end of the card reads as LF:
// its lines then end in CR LF, as RFC 6350 3.2 writes them.
QByteArray cardBytes(const QString& addressData, bool carriageReturnsKept) {
    QByteArray data = addressData.toUtf8();
    if (!carriageReturnsKept && !data.contains('\r'))
        data.replace("\n", "\r\n");
    return data;
}

class MultistatusReader {
public:
    MultistatusReader(CarriageReturnsKept* body, qsizetype maxResponses)
        : body(body), xml(body), maxResponses(maxResponses) {}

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
                props.addressData = cardBytes(xml.readElementText(), body->carriageReturnsKept());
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

    CarriageReturnsKept* body;
    QXmlStreamReader xml;
    qsizetype maxResponses;
};

} // namespace

std::optional<Multistatus> readMultistatus(QIODevice& body, qsizetype maxResponses, QString* error) {
    CarriageReturnsKept kept(body);
    return MultistatusReader(&kept, maxResponses).read(error);
}

} // namespace carddav
