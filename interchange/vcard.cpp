#include "interchange/vcard.h"

#include "interchange/details.h"
#include "interchange/vcardsyntax.h"

#include <QDate>
#include <QStringDecoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <variant>

namespace interchange {
namespace {

using vcard::CardReader;
using vcard::ContentLine;

// ---- Reading ----

bool sameWord(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// The types a card gives, in lower case. A common lone type comes back as a shared list, not a
// built one: a card has several typed properties and a file tens of thousands of cards. One set of
// lists for each thread: threads reading at once would otherwise count references to the same ones.
QStringList typesOf(const ContentLine& l) {
    struct Known {
        QByteArrayView word;
        QString name;
        QStringList alone;
    };
    thread_local const std::array<Known, 20> known = [] {
        std::array<Known, 20> k;
        const char* words[] = {"home",     "work",   "cell",  "voice", "fax",    "pager",  "pref",
                               "internet", "msg",    "text",  "video", "car",    "postal", "dom",
                               "intl",     "parcel", "other", "main",  "iphone", "mobile"};
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i].word = words[i];
            k[i].name = QString::fromLatin1(words[i]);
            k[i].alone = QStringList{k[i].name};
        }
        return k;
    }();
    auto find = [](QByteArrayView word) -> const Known* {
        for (const Known& k : known) {
            if (k.word.size() == word.size() && sameWord(word, k.word))
                return &k;
        }
        return nullptr;
    };

    QStringList types;
    const Known* lone = nullptr;
    int count = 0;
    for (const vcard::Parameter& p : l.params) {
        if (p.name != "TYPE")
            continue;
        // 4.0 quotes lists (TYPE="cell,voice"), which the syntax keeps whole.
        for (qsizetype from = 0; from <= p.value.size();) {
            const qsizetype comma = p.value.sliced(from).indexOf(',');
            const qsizetype end = comma < 0 ? p.value.size() : from + comma;
            const QByteArrayView word = p.value.sliced(from, end - from).trimmed();
            from = end + 1;
            if (word.isEmpty())
                continue;
            const Known* k = find(word);
            if (count == 0 && k) {
                lone = k;
                count = 1;
                continue;
            }
            if (count == 1 && lone) {
                if (k == lone)
                    continue;
                types.append(lone->name);
                lone = nullptr;
            }
            QString t = k ? k->name : QString::fromUtf8(word).toLower();
            if (!types.contains(t))
                types.append(std::move(t));
            ++count;
        }
    }
    return lone ? lone->alone : types;
}

// Nothing but spaces and tabs: what the details show as no value at all. Not QString::trimmed(),
// which also takes a no-break space for nothing and would drop a value the details keep.
bool isBlank(QStringView v) {
    return std::all_of(v.begin(), v.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

QString text(const ContentLine& l) {
    return vcard::unescapeText(l.value);
}

// The number the digits of s make, or -1 when s is not all digits.
int digits(QStringView s) {
    if (s.isEmpty() || s.size() > 4)
        return -1;
    int n = 0;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

// A date as cards write it: 19610314, 1961-03-14, --0314, --03-14, any time after a T ignored.
std::optional<Birthday> cardDate(QStringView v) {
    v = v.trimmed();
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == u'T') {
            v = v.first(i);
            break;
        }
    }
    Birthday b;
    QStringView month, day;
    if (v.size() >= 2 && v[0] == u'-' && v[1] == u'-') {
        v = v.sliced(2);
        if (v.size() == 5 && v[2] == u'-')
            month = v.first(2), day = v.sliced(3);
        else if (v.size() == 4)
            month = v.first(2), day = v.sliced(2);
    } else if (v.size() == 8) {
        b.year = digits(v.first(4));
        month = v.sliced(4, 2), day = v.sliced(6);
    } else if (v.size() == 10 && v[4] == u'-' && v[7] == u'-') {
        b.year = digits(v.first(4));
        month = v.sliced(5, 2), day = v.sliced(8);
    } else {
        return std::nullopt;
    }
    b.month = month.size() == 2 ? digits(month) : -1;
    b.day = day.size() == 2 ? digits(day) : -1;
    if (b.year < 0 || (v.size() >= 8 && b.year == 0) || b.month < 1 || b.month > 12 || b.day < 1 ||
        !QDate::isValid(b.year > 0 ? b.year : 2000, b.month, b.day))
        return std::nullopt;
    return b;
}

// "tel:+1-555-555-0100;ext=12" as people write the number.
QString telNumber(QStringView uri) {
    const qsizetype semi = uri.indexOf(u';');
    QString number = (semi < 0 ? uri : uri.first(semi)).toString();
    for (qsizetype from = semi; from >= 0;) {
        const qsizetype next = uri.indexOf(u';', from + 1);
        const QStringView param = uri.sliced(from + 1, (next < 0 ? uri.size() : next) - from - 1);
        if (param.startsWith(QStringLiteral("ext="), Qt::CaseInsensitive)) {
            number += QStringLiteral(" ext. ");
            number += param.sliced(4);
        }
        from = next;
    }
    return number;
}

// The exact name or details our own export carries: escaped text, or base64 of UTF-8 when the text
// is not plain (see writeExact()). Nothing when another program damaged it.
std::optional<QString> exactText(const ContentLine& l) {
    if (!l.binary)
        return vcard::unescapeText(l.value, u"\r\n");
    QByteArray base64;
    base64.reserve(l.rawValue.size());
    for (const char c : l.rawValue) {
        if (c != ' ' && c != '\t')
            base64.append(c);
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !QByteArrayView(*decoded).isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(*decoded);
}

class CardBuilder {
public:
    void apply(const ContentLine& l) {
        const QByteArrayView name = l.name;
        if (name == "X-VELLORA-DETAILS") {
            if (!c.exactDetails)
                c.exactDetails = exactText(l);
            return;
        }
        if (name == "X-VELLORA-NAME") {
            if (!c.exactName)
                c.exactName = exactText(l);
            return;
        }
        if (l.binary)
            return;
        if (name == "TEL") {
            QString number = text(l);
            const QByteArrayView valueType = l.param("VALUE");
            const bool tel = number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive);
            if (tel && (sameWord(valueType, "uri") || valueType.isEmpty()))
                number = telNumber(QStringView(number).sliced(4));
            if (isBlank(number))
                return;
            c.phones.push_back({std::move(number), typesOf(l)});
        } else if (name == "FN") {
            if (!haveFn)
                c.formattedName = text(l);
            haveFn = true;
        } else if (name == "N") {
            if (haveN)
                return;
            haveN = true;
            vcard::splitComponents(l.value,
                                   {&c.familyName, &c.givenName, &c.additionalNames, &c.prefixes, &c.suffixes});
        } else if (name == "ADR") {
            Address& a = c.addresses.emplace_back();
            vcard::splitComponents(l.value,
                                   {&a.poBox, &a.extended, &a.street, &a.city, &a.region, &a.postalCode, &a.country});
            a.types = typesOf(l);
        } else if (name == "EMAIL") {
            QString address = text(l);
            if (!isBlank(address))
                c.emails.push_back({std::move(address), typesOf(l)});
        } else if (name == "BDAY") {
            if (haveBirthday)
                return;
            haveBirthday = true;
            std::optional<Birthday> b;
            if (!sameWord(l.param("VALUE"), "text"))
                b = cardDate(l.value);
            if (b) {
                // Some address books write a year they made up for a birthday without one, and say which.
                const QByteArrayView omitted = l.param("X-APPLE-OMIT-YEAR");
                if (!omitted.isEmpty() && omitted.toInt() == b->year)
                    b->year = 0;
                c.birthday = *b;
            } else if (!isBlank(l.value)) {
                c.others.push_back({QStringLiteral("Birthday"), text(l)});
            }
        } else if (name == "NOTE") {
            const QString note = text(l);
            c.note = c.note.isEmpty() ? note : c.note + u'\n' + note;
        } else if (name == "ORG") {
            if (!c.organization.isEmpty())
                return;
            QStringList parts = vcard::splitComponents(l.value, 64);
            parts.removeAll(QString());
            c.organization = parts.join(QStringLiteral(", "));
        } else if (name == "TITLE") {
            if (c.title.isEmpty())
                c.title = text(l);
        } else if (name == "URL") {
            QString url = text(l);
            if (!isBlank(url))
                c.urls.append(std::move(url));
        } else if (name == "NICKNAME") {
            c.others.push_back({QStringLiteral("Nickname"), text(l)});
        } else if (name == "ROLE") {
            c.others.push_back({QStringLiteral("Role"), text(l)});
        } else if (name == "ANNIVERSARY" || name == "X-ANNIVERSARY") {
            const std::optional<Birthday> d = cardDate(l.value);
            c.others.push_back(
                {QStringLiteral("Anniversary"),
                 d ? QStringLiteral("%1/%2%3")
                         .arg(d->month, 2, 10, QChar(u'0'))
                         .arg(d->day, 2, 10, QChar(u'0'))
                         .arg(d->year ? QStringLiteral("/%1").arg(d->year, 4, 10, QChar(u'0')) : QString())
                   : text(l)});
        }
    }

    Contact c;

private:
    bool haveFn = false;
    bool haveN = false;
    bool haveBirthday = false;
};

// ---- Writing ----

constexpr qsizetype FoldAt = 75;

enum class Escape {
    Text,      // \ , ; and line breaks
    Uri,       // only \ and line breaks: commas and semicolons belong to the address
    ExactText, // CR LF pairs as \n; the text is plain (see isPlain())
};

// Bytes written through a pointer into room made first, without the zero fill that resizing a
// std::string does before every value.
class Bytes {
public:
    // Room for n more bytes; write them, then say where they end with commit().
    char* room(qsizetype n) {
        if (m_capacity - m_size < n)
            grow(m_size + n);
        return m_data.get() + m_size;
    }
    void commit(const char* end) { m_size = end - m_data.get(); }

    void append(const char* s, qsizetype n) {
        std::memcpy(room(n), s, std::size_t(n));
        m_size += n;
    }
    void append(const char* s) { append(s, qsizetype(std::strlen(s))); }
    void append(char c) { append(&c, 1); }
    void clear() { m_size = 0; }

    const char* data() const { return m_data.get(); }
    qsizetype size() const { return m_size; }

private:
    void grow(qsizetype needed) {
        const qsizetype capacity = std::max({needed, 2 * m_capacity, qsizetype(256)});
        auto bigger = std::make_unique<char[]>(std::size_t(capacity));
        if (m_size)
            std::memcpy(bigger.get(), m_data.get(), std::size_t(m_size));
        m_data = std::move(bigger);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

// What a writer reuses from card to card, one set for each thread: once grown, writing a card
// allocates nothing.
struct WriterBuffers {
    Bytes line; // the property being written, unfolded
    Bytes card; // the card so far, folded
    std::array<QString, 7> scratch;
};

WriterBuffers& writerBuffers() {
    thread_local WriterBuffers buffers;
    return buffers;
}

class Writer {
public:
    Writer(QByteArray& out, VCardVersion version)
        : m_out(out), m_v4(version == VCardVersion::V4), m_line(writerBuffers().line), m_card(writerBuffers().card),
          m_scratch(writerBuffers().scratch) {}

    // Every value as the details would show it (detail::oneLine, noteText), so that reading the
    // card back gives what toEntry() shows for the contact.
    void card(const Contact& c) {
        begin();
        start("FN");
        value(shown(c.formattedName));
        finish();
        start("N");
        components({shown(c.familyName, 0), shown(c.givenName, 1), shown(c.additionalNames, 2), shown(c.prefixes, 3),
                    shown(c.suffixes, 4)});
        finish();
        for (const Address& a : c.addresses) {
            start("ADR");
            types(a.types);
            components({shown(a.poBox, 0), shown(a.extended, 1), shown(a.street, 2), shown(a.city, 3),
                        shown(a.region, 4), shown(a.postalCode, 5), shown(a.country, 6)});
            finish();
        }
        for (const Phone& p : c.phones)
            phone(shown(p.number), p.types);
        for (const Email& e : c.emails)
            property("EMAIL", shown(e.address), &e.types);
        if (!c.birthday.isNull())
            birthday(c.birthday);
        property("ORG", shown(c.organization));
        property("TITLE", shown(c.title));
        for (const QString& url : c.urls)
            property("URL", shown(url), nullptr, Escape::Uri);
        for (const Field& f : c.others) {
            if (const char* name = propertyFor(shown(f.label, 1)))
                property(name, shown(f.value));
        }
        property("NOTE", detail::noteText(c.note));
        if (c.exactName && *c.exactName != detail::plainName(c))
            exact("X-VELLORA-NAME", *c.exactName);
        if (c.exactDetails && !detail::showsDetails(c, *c.exactDetails, &isCarried))
            exact("X-VELLORA-DETAILS", *c.exactDetails);
        end();
    }

    // The same card as card(fromEntry(entry)), from the entry's fields read in place (their values
    // one line already).
    void card(const detail::EntryFields& e, const Entry& entry) {
        begin();
        start("FN");
        value(e.name);
        finish();
        start("N");
        components({e.family, e.given, {}, {}, {}});
        finish();
        if (e.hasHome) {
            start("ADR");
            types(*e.homeTypes);
            components({{}, {}, e.street, e.city, e.region, e.postalCode, e.country});
            finish();
        }
        for (const detail::EntryFields::Typed& a : e.addresses) {
            start("ADR");
            types(*a.types);
            components({{}, {}, a.value, {}, {}, {}, {}});
            finish();
        }
        for (const detail::EntryFields::Typed& p : e.phones)
            phone(p.value, *p.types);
        for (const QStringView email : e.emails)
            property("EMAIL", email);
        if (!e.birthday.isNull())
            birthday(e.birthday);
        property("ORG", e.organization);
        property("TITLE", e.title);
        for (const QStringView url : e.urls)
            property("URL", url, nullptr, Escape::Uri);
        for (const detail::EntryFields::Labelled& f : e.others) {
            if (const char* name = propertyFor(f.label))
                property(name, f.value);
        }
        // A plain note's CR LF pairs are written as its LF would be: the CR is dropped.
        if (e.noteIsPlain)
            property("NOTE", e.note);
        else
            property("NOTE", detail::noteText(e.note.toString()));
        // A name that is one line already is what the card's FN gives back.
        if (!e.nameIsOneLine)
            exact("X-VELLORA-NAME", entry.Name);
        if (!detail::entryShowsDetails(e, entry.Display))
            exact("X-VELLORA-DETAILS", entry.Display);
        end();
    }

private:
    // The properties that carry fields of the contact's own; the others stay in the exact details.
    static const char* propertyFor(QStringView label) {
        if (label.compare(QLatin1StringView("Nickname"), Qt::CaseInsensitive) == 0)
            return "NICKNAME";
        if (label.compare(QLatin1StringView("Role"), Qt::CaseInsensitive) == 0)
            return "ROLE";
        return nullptr;
    }

    static bool isCarried(QStringView label) { return propertyFor(label) != nullptr; }

    void raw(const char* s) { m_card.append(s); }

    void begin() {
        m_card.clear();
        raw("BEGIN:VCARD\r\n");
        raw(m_v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
    }

    void end() {
        raw("END:VCARD\r\n");
        m_out.append(m_card.data(), m_card.size());
    }

    // A value as the details show it, kept in scratch slot `slot` when it had to change, so that
    // the values of one property can be alive at once.
    QStringView shown(const QString& v, int slot = 0) { return detail::oneLine(v, m_scratch[std::size_t(slot)]); }

    void phone(QStringView number, const QStringList& typeList) {
        if (number.isEmpty())
            return;
        start("TEL");
        // Readers take a number that starts with tel: for a URI unless told otherwise.
        if (number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive))
            m_line.append(";VALUE=text");
        types(typeList);
        value(number);
        finish();
    }

    void start(const char* name) {
        m_line.clear();
        m_line.append(name);
    }

    // A property with one text value, left out when the value is empty.
    void property(const char* name, QStringView text, const QStringList* typeList = nullptr,
                  Escape escape = Escape::Text) {
        if (text.isEmpty())
            return;
        start(name);
        if (typeList)
            types(*typeList);
        value(text, escape);
        finish();
    }

    void types(const QStringList& given) {
        if (detail::areNormalTypes(given))
            normalTypes(given);
        else
            normalTypes(detail::normalizedTypes(given));
    }

    void normalTypes(const QStringList& list) {
        if (list.isEmpty())
            return;
        m_line.append(";TYPE=");
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i)
                m_line.append(',');
            // Only lower-case letters, digits and '-' are left.
            char* o = m_line.room(list[i].size());
            for (const QChar c : list[i]) {
                const char a = char(c.unicode());
                *o++ = !m_v4 && a >= 'a' && a <= 'z' ? char(a - ('a' - 'A')) : a;
            }
            m_line.commit(o);
        }
    }

    void components(std::initializer_list<QStringView> parts) {
        m_line.append(':');
        bool first = true;
        for (const QStringView p : parts) {
            if (!first)
                m_line.append(';');
            first = false;
            escaped(p, Escape::Text);
        }
    }

    void value(QStringView v, Escape escape = Escape::Text) {
        m_line.append(':');
        (void)escaped(v, escape);
    }

    void birthday(const Birthday& b) {
        start("BDAY");
        char text[16];
        char* o = text;
        auto digits = [&o](int n, int count) {
            for (int i = count - 1; i >= 0; --i, n /= 10)
                o[i] = char('0' + n % 10);
            o += count;
        };
        *o++ = ':';
        if (b.year > 0) {
            digits(b.year, 4);
        } else {
            *o++ = '-';
            *o++ = '-';
        }
        if (!m_v4 && b.year > 0)
            *o++ = '-';
        digits(b.month, 2);
        if (!m_v4)
            *o++ = '-';
        digits(b.day, 2);
        m_line.append(text, o - text);
        finish();
    }

    // Plain text travels as text, escaped like any other value, so that people and programs can
    // read it and a program that rewrites a card keeps it: no control characters but CR LF pairs
    // (lone CR or LF would come back as CR LF), no C1 controls (some programs drop them), no blanks
    // at either end (some programs trim values). Anything else travels as base64 of its UTF-8,
    // which no program has a reason to touch. Whether the text is plain is found while escaping it.
    void exact(const char* name, const QString& t) {
        start(name);
        auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        if (t.isEmpty() || (!blank(t.front()) && !blank(t.back()))) {
            m_line.append(':');
            if (escaped(t, Escape::ExactText)) {
                finish();
                return;
            }
            start(name);
        }
        m_line.append(";ENCODING=b:");
        const QByteArray base64 = t.toUtf8().toBase64();
        m_line.append(base64.constData(), base64.size());
        finish();
    }

    // The value in UTF-8 with its escapes, written straight into the line: three bytes a UTF-16
    // unit is the most any takes (an escape two, a surrogate pair four for two units). For exact
    // text, false as soon as a character shows that it is not plain (exact()), the line then
    // unfinished.
    bool escaped(QStringView v, Escape escape) {
        // ASCII that stands for itself, by escape kind; everything else takes the slow way.
        static constexpr auto plain = [](bool uri) {
            std::array<bool, 128> t{};
            for (int c = 0x20; c < 0x80; ++c)
                t[std::size_t(c)] = c != '\\' && (uri || (c != ',' && c != ';'));
            return t;
        };
        static constexpr std::array<bool, 128> plainText = plain(false), plainUri = plain(true);
        const std::array<bool, 128>& direct = escape == Escape::Uri ? plainUri : plainText;
        const bool exactText = escape == Escape::ExactText;

        const char16_t* p = v.utf16();
        const qsizetype n = v.size();
        char* o = m_line.room(n * 3);
        auto done = [&](bool plain) {
            m_line.commit(o);
            return plain;
        };
        for (qsizetype i = 0; i < n;) {
#if defined(__SSE2__)
            // Eight units at a time while they stand for themselves: most text is plain ASCII. The
            // eight are stored whole, and the output moves on by those before the first that does
            // not (the room a unit may take is there for all eight).
            if (n - i >= 8) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                // DEL stands for itself, but exact text with it is not plain.
                __m128i other = _mm_or_si128(_mm_subs_epu16(units, _mm_set1_epi16(exactText ? 0x7E : 0x7F)),
                                             _mm_subs_epu16(_mm_set1_epi16(0x20), units));
                other = _mm_or_si128(other, _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
                if (escape != Escape::Uri) {
                    other = _mm_or_si128(other, _mm_cmpeq_epi16(units, _mm_set1_epi16(',')));
                    other = _mm_or_si128(other, _mm_cmpeq_epi16(units, _mm_set1_epi16(';')));
                }
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
                const unsigned stops =
                    unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(other, _mm_setzero_si128()))) ^ 0xFFFFu;
                if (!stops) {
                    o += 8;
                    i += 8;
                    continue;
                }
                const int run = __builtin_ctz(stops) / 2;
                o += run;
                i += run;
            }
#endif
            const char16_t c = p[i++];
            if (c < 0x80 && direct[c]) {
                if (exactText && c == 0x7F)
                    return done(false);
                *o++ = char(c);
            } else if (c < 0x80) {
                switch (c) {
                case u'\r':
                    // Exact text's CR LF pairs, and a plain note's, are written as their LF; a lone
                    // CR is no plain exact text. One-line values have none.
                    if (i < n && p[i] == u'\n') {
                        *o++ = '\\';
                        *o++ = 'n';
                        ++i;
                    } else if (exactText) {
                        return done(false);
                    }
                    break;
                case u'\n':
                    if (exactText)
                        return done(false);
                    *o++ = '\\';
                    *o++ = 'n';
                    break;
                case u'\\':
                case u',':
                case u';':
                    *o++ = '\\';
                    *o++ = char(c);
                    break;
                default:
                    if (exactText)
                        return done(false);
                    *o++ = char(c); // other controls: one-line values have none
                }
            } else if (c < 0x800) {
                if (exactText && c <= 0x9F)
                    return done(false);
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isSurrogate(c) && exactText) {
                return done(false);
            } else if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(p[i])) {
                const char32_t u = QChar::surrogateToUcs4(c, p[i++]);
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            } else {
                const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
                *o++ = char(0xE0 | (u >> 12));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            }
        }
        return done(true);
    }

    // The line into the output, folded: at most 75 octets a line, each continuation starting with
    // a space, never between the bytes of one UTF-8 character.
    void finish() {
        const char* s = m_line.data();
        const qsizetype n = m_line.size();
        qsizetype at = 0;
        qsizetype room = FoldAt;
        while (n - at > room) {
            qsizetype cut = at + room;
            while (cut > at && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
                --cut;
            if (cut == at)
                cut = at + room; // not UTF-8 at all; cannot happen with what escaped() writes
            m_card.append(s + at, cut - at);
            m_card.append("\r\n ", 3);
            at = cut;
            room = FoldAt - 1;
        }
        m_card.append(s + at, n - at);
        m_card.append("\r\n", 2);
    }

    QByteArray& m_out;
    bool m_v4;
    Bytes& m_line;
    Bytes& m_card;
    std::array<QString, 7>& m_scratch;
};

} // namespace

namespace {

// The bytes without a byte order mark, UTF-16 converted to UTF-8 (into storage).
QByteArrayView withoutByteOrderMark(QByteArrayView bytes, QByteArray& storage) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return bytes.sliced(3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        storage = QString(utf16.decode(bytes.sliced(2))).toUtf8();
        return storage;
    }
    return bytes;
}

// Each card the reader gives, handed over as soon as it has been read. With stopAtCutOff, a card
// that the end of the bytes cuts off is not handed over: false, the reader on that card.
template <typename OnContact, typename OnProblem>
bool readCards(CardReader& reader, const OnContact& onContact, const OnProblem& onProblem, bool stopAtCutOff = false) {
    CardBuilder card;
    for (;;) {
        switch (reader.next()) {
        case CardReader::Event::BeginCard:
            card = CardBuilder();
            break;
        case CardReader::Event::Line:
            card.apply(reader.line());
            break;
        case CardReader::Event::EndCard: {
            ReadContact read{std::move(card.c), reader.cardNumber(), reader.cardLine()};
            onContact(read);
            break;
        }
        case CardReader::Event::Malformed: {
            if (stopAtCutOff && reader.cutOff())
                return false;
            Problem problem{reader.cardNumber(), reader.problemLine(), reader.problem()};
            onProblem(problem);
            break;
        }
        case CardReader::Event::End:
            return true;
        }
    }
}

// Where a file's second part can start, so that each part read alone gives what it gives as a part of
// the whole: a line that is BEGIN:VCARD and nothing else, not folded, in the second half. Up to it, a
// card may still be open, which the first part's reader tells (cutOff()). -1 when there is none.
qsizetype secondPart(QByteArrayView bytes) {
    const QByteArrayView begin = "BEGIN:VCARD";
    for (qsizetype at = bytes.indexOf(begin, bytes.size() / 2); at > 0; at = bytes.indexOf(begin, at + 1)) {
        const qsizetype end = at + begin.size();
        if (bytes[at - 1] != '\n' && bytes[at - 1] != '\r')
            continue;
        if (end == bytes.size())
            return at;
        if (bytes[end] != '\r' && bytes[end] != '\n')
            continue;
        const qsizetype next = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
        if (next == bytes.size() || (bytes[next] != ' ' && bytes[next] != '\t'))
            return at;
    }
    return -1;
}

// How many lines end in the bytes, as the reader counts them: CR LF, CR alone and LF alone each end
// one. Sixteen bytes at a time, each lane counting in a byte of its own for up to 255 rounds: the
// second part's reader counts the first part's lines before it starts.
int linesIn(QByteArrayView bytes) {
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype lines = 0, i = 0;
#if defined(__SSE2__)
    auto total = [](__m128i counts) {
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        return qsizetype(_mm_cvtsi128_si32(sums)) + qsizetype(_mm_extract_epi16(sums, 4));
    };
    while (n - i >= 17) {
        // A compare gives -1 in a lane that matches: taking it away counts one.
        __m128i crs = _mm_setzero_si128(), lfs = _mm_setzero_si128(), pairs = _mm_setzero_si128();
        for (qsizetype rounds = std::min<qsizetype>((n - i - 1) / 16, 255); rounds > 0; --rounds, i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            const __m128i cr = _mm_cmpeq_epi8(here, _mm_set1_epi8('\r'));
            crs = _mm_sub_epi8(crs, cr);
            lfs = _mm_sub_epi8(lfs, _mm_cmpeq_epi8(here, _mm_set1_epi8('\n')));
            // A CR with its LF ends one line: the LF counts it.
            pairs = _mm_sub_epi8(pairs, _mm_and_si128(cr, _mm_cmpeq_epi8(next, _mm_set1_epi8('\n'))));
        }
        lines += total(crs) + total(lfs) - total(pairs);
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n')))
            ++lines;
    }
    return int(std::min<qsizetype>(lines, INT_MAX));
}

} // namespace

void readVCards(QByteArrayView bytes, const std::function<void(ReadContact&)>& onContact,
                const std::function<void(Problem&)>& onProblem) {
    QByteArray converted;
    CardReader reader(withoutByteOrderMark(bytes, converted));
    readCards(reader, onContact, onProblem);
}

void readVCardEntries(QByteArrayView bytes, NameOrder order, const std::function<void(ReadEntry&)>& onEntry,
                      const std::function<void(Problem&)>& onProblem, const std::function<void()>& prepareThread,
                      qsizetype partBytes) {
    QByteArray converted;
    bytes = withoutByteOrderMark(bytes, converted);
    // The cards of a part, numbered after `cards` others.
    auto entries = [order, &onEntry](int cards) {
        return [order, &onEntry, cards](ReadContact& c) {
            ReadEntry e{toEntry(c.contact, order), cards + c.number, c.line};
            onEntry(e);
        };
    };
    auto problems = [&onProblem](int cards) {
        return [&onProblem, cards](Problem& p) {
            p.number += cards;
            onProblem(p);
        };
    };
    const qsizetype split = bytes.size() >= 2 * partBytes ? secondPart(bytes) : -1;
    if (split < 0) {
        CardReader reader(bytes);
        readCards(reader, entries(0), problems(0));
        return;
    }

    // The second part's cards and problems in order, their cards numbered within it.
    std::vector<std::variant<ReadEntry, Problem>> second;
    {
        std::jthread worker([&second, &prepareThread, order, bytes, split] {
            if (prepareThread)
                prepareThread();
            CardReader reader(bytes.sliced(split), linesIn(bytes.first(split)));
            readCards(
                reader,
                [&second, order](ReadContact& c) {
                    second.emplace_back(ReadEntry{toEntry(c.contact, order), c.number, c.line});
                },
                [&second](Problem& p) { second.emplace_back(std::move(p)); });
        });
        CardReader first(bytes.first(split));
        if (!readCards(first, entries(0), problems(0), true)) {
            // A card runs on into the second part: from that card on, the file is read as one, and
            // what the second part gave is dropped.
            worker.join();
            const int cards = first.cardNumber() - 1;
            CardReader rest(bytes.sliced(first.cardOffset()), first.cardLine() - 1);
            readCards(rest, entries(cards), problems(cards));
            return;
        }
        worker.join();
        const int cards = first.cardNumber();
        auto onSecondEntry = [cards, &onEntry](ReadEntry& e) {
            e.number += cards;
            onEntry(e);
        };
        auto onSecondProblem = problems(cards);
        for (auto& what : second) {
            if (ReadEntry* e = std::get_if<ReadEntry>(&what))
                onSecondEntry(*e);
            else
                onSecondProblem(std::get<Problem>(what));
        }
    }
}

ReadResult readVCards(QByteArrayView bytes) {
    ReadResult result;
    readVCards(
        bytes, [&result](ReadContact& c) { result.contacts.push_back(std::move(c)); },
        [&result](Problem& p) { result.problems.push_back(std::move(p)); });
    return result;
}

QByteArray writeVCards(const std::vector<Contact>& contacts, VCardVersion version) {
    QByteArray out;
    // Most cards are a few hundred bytes: one allocation for a typical directory.
    out.reserve(qsizetype(contacts.size()) * 384);
    Writer writer(out, version);
    for (const Contact& c : contacts)
        writer.card(c);
    return out;
}

void appendVCard(QByteArray& out, const Contact& contact, VCardVersion version) {
    Writer(out, version).card(contact);
}

void appendVCard(QByteArray& out, const Entry& entry, VCardVersion version) {
    detail::EntryFields fields;
    detail::readEntryFields(entry, fields);
    Writer(out, version).card(fields, entry);
}

} // namespace interchange
