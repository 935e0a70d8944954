#include "interchange/vcard.h"

#include "interchange/details.h"
#include "interchange/text.h"
#include "interchange/vcardsyntax.h"

#include <QDate>
#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace interchange {
namespace {

using vcard::CardReader;
using vcard::ContentLine;

// ---- Reading ----

// The types a card gives, in lower case. A common lone type comes back as a shared list, not a
// built one: a card has several typed properties and a file tens of thousands of cards.
QStringList typesOf(const ContentLine& l) {
    struct Known {
        QByteArrayView word;
        QString name;
        QStringList alone;
    };
    static const std::array<Known, 20> known = [] {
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
            if (onlyBlanks(number))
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
            if (!onlyBlanks(address))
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
            } else if (!onlyBlanks(l.value)) {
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
            if (!onlyBlanks(url))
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

// The properties that carry fields of the contact's own; the others stay in the exact details.
const char* propertyFor(QStringView label) {
    if (label.compare(QLatin1StringView("Nickname"), Qt::CaseInsensitive) == 0)
        return "NICKNAME";
    if (label.compare(QLatin1StringView("Role"), Qt::CaseInsensitive) == 0)
        return "ROLE";
    return nullptr;
}

class CardWriter {
public:
    CardWriter(QByteArray& out, VCardVersion version) : m_lines(out), m_v4(version == VCardVersion::V4) {}

    // Every value as the details show it (normalized()), so that reading the card back gives what
    // toEntry() shows for the contact. The exact texts ride along only when the card's own
    // properties would not give them back.
    void card(const Contact& contact) {
        Contact c = normalized(contact);
        std::erase_if(c.others, [](const Field& f) { return !propertyFor(f.label); });

        m_lines.plainLine("BEGIN:VCARD");
        m_lines.plainLine(m_v4 ? "VERSION:4.0" : "VERSION:3.0");
        m_lines.start("FN");
        m_lines.value(c.formattedName);
        m_lines.end();
        m_lines.start("N");
        m_lines.components({c.familyName, c.givenName, c.additionalNames, c.prefixes, c.suffixes});
        m_lines.end();
        for (const Address& a : c.addresses) {
            m_lines.start("ADR");
            types(a.types);
            m_lines.components({a.poBox, a.extended, a.street, a.city, a.region, a.postalCode, a.country});
            m_lines.end();
        }
        for (const Phone& p : c.phones)
            phone(p);
        for (const Email& e : c.emails)
            property("EMAIL", e.address, &e.types);
        if (!c.birthday.isNull())
            birthday(c.birthday);
        property("ORG", c.organization);
        property("TITLE", c.title);
        for (const QString& url : c.urls)
            property("URL", url, nullptr, vcard::Escape::Uri);
        for (const Field& f : c.others)
            property(propertyFor(f.label), f.value);
        property("NOTE", c.note);
        if (c.exactName && *c.exactName != plainName(c))
            exact("X-VELLORA-NAME", *c.exactName);
        if (c.exactDetails && *c.exactDetails != renderDetails(c))
            exact("X-VELLORA-DETAILS", *c.exactDetails);
        m_lines.plainLine("END:VCARD");
    }

private:
    void types(const QStringList& list) { m_lines.parameter("TYPE", list, !m_v4); }

    void phone(const Phone& p) {
        if (p.number.isEmpty())
            return;
        m_lines.start("TEL");
        // Readers take a number that starts with tel: for a URI unless told otherwise.
        if (p.number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive))
            m_lines.parameter("VALUE", "text");
        types(p.types);
        m_lines.value(p.number);
        m_lines.end();
    }

    // A property with one text value, left out when the value is empty.
    void property(const char* name, const QString& text, const QStringList* typeList = nullptr,
                  vcard::Escape escape = vcard::Escape::Text) {
        if (text.isEmpty())
            return;
        m_lines.start(name);
        if (typeList)
            types(*typeList);
        m_lines.value(text, escape);
        m_lines.end();
    }

    // 3.0 writes 1961-03-14 and --03-14, 4.0 19610314 and --0314.
    void birthday(const Birthday& b) {
        char text[16];
        char* o = text;
        auto digits = [&o](int n, int count) {
            for (int i = count - 1; i >= 0; --i, n /= 10)
                o[i] = char('0' + n % 10);
            o += count;
        };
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
        m_lines.start("BDAY");
        m_lines.rawValue(QByteArrayView(text, o - text));
        m_lines.end();
    }

    // Plain text travels as text, escaped like any other value, so that people and programs can
    // read it and a program that rewrites a card keeps it: no control characters but CR LF pairs
    // (lone CR or LF would come back as CR LF), no C1 controls (some programs drop them), no blanks
    // at either end (some programs trim values). Anything else travels as base64 of its UTF-8,
    // which no program has a reason to touch.
    void exact(const char* name, const QString& text) {
        m_lines.start(name);
        if (text.isEmpty() || (!isBlank(text.front()) && !isBlank(text.back()))) {
            if (m_lines.value(text, vcard::Escape::ExactText)) {
                m_lines.end();
                return;
            }
            m_lines.start(name);
        }
        m_lines.parameter("ENCODING", "b");
        m_lines.rawValue(text.toUtf8().toBase64());
        m_lines.end();
    }

    vcard::LineWriter m_lines;
    bool m_v4;
};

} // namespace

namespace {

Result<> readCards(CardReader& reader, const std::function<bool(ReadContact&)>& onContact,
                   const std::function<void(Problem&)>& onProblem) {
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
            if (!onContact(read))
                return {};
            break;
        }
        case CardReader::Event::Malformed: {
            Problem problem{reader.cardNumber(), reader.problemLine(), reader.problem()};
            onProblem(problem);
            break;
        }
        case CardReader::Event::End:
            if (!reader.readError().isEmpty())
                return fail(reader.readError());
            return {};
        }
    }
}

} // namespace

Result<> readVCards(QIODevice& device, const std::function<bool(ReadContact&)>& onContact,
                    const std::function<void(Problem&)>& onProblem, qsizetype maxLine) {
    CardReader reader(device, maxLine);
    return readCards(reader, onContact, onProblem);
}

ReadResult readVCards(QByteArrayView bytes, qsizetype maxLine) {
    ReadResult result;
    CardReader reader(bytes, maxLine);
    (void)readCards(
        reader,
        [&result](ReadContact& c) {
            result.contacts.push_back(std::move(c));
            return true;
        },
        [&result](Problem& p) { result.problems.push_back(std::move(p)); });
    return result;
}

QByteArray writeVCards(const std::vector<Contact>& contacts, VCardVersion version) {
    QByteArray out;
    CardWriter writer(out, version);
    for (const Contact& c : contacts)
        writer.card(c);
    return out;
}

void appendVCard(QByteArray& out, const Contact& contact, VCardVersion version) {
    CardWriter(out, version).card(contact);
}

} // namespace interchange
