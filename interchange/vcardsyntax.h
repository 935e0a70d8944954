#pragma once

#include "interchange/importfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringEncoder>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QIODevice;

// The syntax of vCard files, versions 2.1, 3.0 and 4.0 and cards without a VERSION line: bytes to
// content lines, grouped into cards, and content lines to bytes. Nothing here knows what a property
// means (vcard.h does).
namespace interchange::vcard {

// One value of one parameter: TYPE=home,work gives two. A bare 2.1 parameter (TEL;CELL) is named by
// what it stands for: ENCODING for the encodings, VALUE for the value locations, TYPE for the rest.
struct Parameter {
    QByteArrayView name;  // upper case
    QByteArrayView value; // as written, without the quotes
};

// A property of a card with its folds undone. The views stay valid until the reader's next step.
struct ContentLine {
    QByteArrayView group; // "item1" of "item1.TEL", as written
    QByteArrayView name;  // upper case
    std::vector<Parameter> params;
    QByteArrayView rawValue; // unfolded and joined, not decoded
    QStringView value;       // quoted-printable and charset decoded, escapes still in; empty when binary
    bool binary = false;     // BASE64 or b (photos, sounds, keys): only rawValue, never decoded
    int line = 0;            // 1-based line of the file where the property starts
    bool nul = false;        // the line holds a NUL byte

    bool hasParam(QByteArrayView paramName) const;
    // A parameter of this name has this value, ignoring case.
    bool hasParam(QByteArrayView paramName, QByteArrayView paramValue) const;
    // The first value of the parameter, or an empty view.
    QByteArrayView param(QByteArrayView paramName) const;
};

// Reads a file card by card. Each call of next() takes one step:
//   BeginCard  a BEGIN:VCARD at the top level: cardNumber() and cardLine() tell which
//   Line       a property of the current card (line()); BEGIN and END are not reported
//   EndCard    the current card ended with its END:VCARD
//   Malformed  the current card is refused (problemLine(), problem()); its remaining lines are
//              skipped, so the next step is the next card or the end
//   End        nothing more; readError() tells whether the device failed
// Lines outside cards are ignored, but for a BEGIN:VCARD holding a NUL byte, which is a card that
// cannot be read (Malformed, with its own number). A card with a line holding a NUL byte is refused.
// A 2.1 AGENT's embedded card is skipped with its agent.
//
// The input is read in chunks and no line is held longer than maxLine bytes (its folds undone): a
// longer binary value (a photo, a sound) is read past and its line not reported; any other longer
// line is Malformed (cardNumber() 0 outside a card) and the reading ends there.
class CardReader {
public:
    enum class Event { BeginCard, Line, EndCard, Malformed, End };

    explicit CardReader(QIODevice& device, qsizetype maxLine = MaxLineBytes);
    explicit CardReader(QByteArrayView bytes, qsizetype maxLine = MaxLineBytes);
    ~CardReader();
    CardReader(const CardReader&) = delete;
    CardReader& operator=(const CardReader&) = delete;

    Event next();

    const ContentLine& line() const;
    int cardNumber() const;
    int cardLine() const;
    int problemLine() const;
    const QString& problem() const;
    // The device's reason when a read failed; empty otherwise.
    const QString& readError() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// A text value with its escapes undone: \\ \, \; \: and \n or \N (as newline). A backslash before
// anything else stays as written.
QString unescapeText(QStringView value, QStringView newline = u"\n");

// A structured value (N, ADR, ORG) split on the semicolons no backslash escapes, each part
// unescaped. At most maxParts parts: anything after the last is dropped.
QStringList splitComponents(QStringView value, qsizetype maxParts);
// The same into the given strings, in order; those the value has no part for are left empty.
void splitComponents(QStringView value, std::initializer_list<QString*> parts);

// Writes content lines in UTF-8 with CR LF line breaks, appended to out: a property's name,
// parameters and value are gathered, then end() folds the line at 75 octets, never inside a UTF-8
// character, each continuation starting with a space.
class LineWriter {
public:
    explicit LineWriter(QByteArray& out) : m_out(out) {}

    // A line written as it is ("BEGIN:VCARD"), with its line break.
    void plainLine(QByteArrayView line);

    // A new property; what the last one gathered and end() did not write is dropped.
    void start(QByteArrayView name);
    // ;NAME=value, the value written as it is: the caller gives only letters, digits and '-'.
    void parameter(QByteArrayView name, QByteArrayView value);
    // ;NAME=a,b,c from such words, upper-cased for the versions that write them so.
    void parameter(QByteArrayView name, const QStringList& values, bool upperCase);
    // The colon and the value written as it is (a date, base64).
    void rawValue(QByteArrayView value);
    // The colon and the value escaped as text: backslash, comma, semicolon and line breaks (CR LF as
    // one). Every value is, URIs too: readers that split lists at commas give them back whole, and
    // the others undo the escapes.
    void value(QStringView text);
    // The colon and the parts of a structured value (N, ADR), escaped, with ';' between them. With
    // lists, a ',' in a part stands unescaped as the separator of the part's values, as N lists
    // several additional names, prefixes or suffixes.
    void components(std::initializer_list<QStringView> parts, bool lists = false);
    // The colon and the items of a list value (CATEGORIES), escaped, with ',' between them.
    void list(const QList<QStringView>& items);
    // Folds the property into out.
    void end();

private:
    void escaped(QStringView text);

    QByteArray& m_out;
    std::string m_line; // the property being written, unfolded; reused from line to line
    std::vector<qsizetype> m_cuts;
    // A lone surrogate, which has no UTF-8 form, as the replacement character (U+FFFD); stateless,
    // so that one ending a stretch is not held back for the next.
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};

} // namespace interchange::vcard
