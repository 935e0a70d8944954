#include "interchange/vcard.h"

#include "interchange/details.h"
#include "interchange/text.h"
#include "interchange/vcardsyntax.h"

#include <QDate>
#include <QSet>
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

// The date a card gives as the Date of Birth line writes it (MM/DD/YYYY, MM/DD), or its text.
QString dateText(const ContentLine& l) {
    const std::optional<Birthday> d = sameWord(l.param("VALUE"), "text") ? std::nullopt : cardDate(l.value);
    if (!d)
        return text(l);
    return QStringLiteral("%1/%2%3")
        .arg(d->month, 2, 10, QChar(u'0'))
        .arg(d->day, 2, 10, QChar(u'0'))
        .arg(d->year ? QStringLiteral("/%1").arg(d->year, 4, 10, QChar(u'0')) : QString());
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9'   ? u - u'0'
           : u >= u'a' && u <= u'f' ? u - u'a' + 10
           : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                    : -1;
}

// The characters that &#xHHHH; references stand for in our own exact texts (see CardWriter::exact()).
QString withoutReferences(const QString& text) {
    if (!text.contains(QStringLiteral("&#x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && QStringView(text).sliced(i).startsWith(u"&#x")) {
            qsizetype end = i + 3;
            char32_t code = 0;
            for (; end < text.size() && end < i + 9 && hexValue(text[end]) >= 0; ++end)
                code = code * 16 + char32_t(hexValue(text[end]));
            if (end > i + 3 && end < text.size() && text[end] == u';' && code <= 0x10FFFF) {
                if (code > 0xFFFF) {
                    out += QChar(QChar::highSurrogate(code));
                    out += QChar(QChar::lowSurrogate(code));
                } else {
                    out += QChar(char16_t(code)); // a lone surrogate too, as the entry held it
                }
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The exact name or details our own export carries: escaped text, with references for what text
// cannot carry when X-VELLORA-TEXT=refs says so; base64 of UTF-8 as earlier exports wrote it.
// Nothing when another program damaged it.
std::optional<QString> exactText(const ContentLine& l) {
    if (!l.binary) {
        QString t = vcard::unescapeText(l.value, u"\r\n");
        return sameWord(l.param("X-VELLORA-TEXT"), "refs") ? withoutReferences(t) : t;
    }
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

// A list value (CATEGORIES) split on the commas no backslash escapes, each part unescaped and
// trimmed, the empty ones left out.
QStringList listValue(QStringView value) {
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i + 1 < value.size() && value[i] == u'\\') {
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == u',') {
            const QString part = vcard::unescapeText(value.sliced(start, i - start)).trimmed();
            if (!part.isEmpty())
                parts.append(part);
            start = i + 1;
        }
    }
    return parts;
}

struct NamedLabel {
    const char* name;
    const char* label;
};

// Properties other programs write for one kind of field, and the label the details give it.
constexpr std::array<NamedLabel, 17> LabelledProperties = {{
    {"ANNIVERSARY", "Anniversary"},
    {"X-ANNIVERSARY", "Anniversary"},
    {"X-MS-ANNIVERSARY", "Anniversary"},
    {"X-EVOLUTION-ANNIVERSARY", "Anniversary"},
    {"X-KADDRESSBOOK-X-ANNIVERSARY", "Anniversary"},
    {"X-EVOLUTION-SPOUSE", "Spouse"},
    {"X-MS-SPOUSE", "Spouse"},
    {"X-SPOUSE", "Spouse"},
    {"X-KADDRESSBOOK-X-SPOUSESNAME", "Spouse"},
    {"X-EVOLUTION-MANAGER", "Manager"},
    {"X-MS-MANAGER", "Manager"},
    {"X-MANAGER", "Manager"},
    {"X-KADDRESSBOOK-X-MANAGERSNAME", "Manager"},
    {"X-EVOLUTION-ASSISTANT", "Assistant"},
    {"X-MS-ASSISTANT", "Assistant"},
    {"X-ASSISTANT", "Assistant"},
    {"X-KADDRESSBOOK-X-ASSISTANTSNAME", "Assistant"},
}};

struct MessagingProperty {
    const char* name;
    QStringView service; // empty: the address's own scheme tells
};

// Properties other programs write the addresses of one messaging service in (Evolution, KAddressBook,
// Apple, Google, Outlook), where our export writes IMPP.
constexpr std::array<MessagingProperty, 14> MessagingProperties = {{
    {"X-AIM", u"AIM"},
    {"X-ICQ", u"ICQ"},
    {"X-JABBER", u"Jabber"},
    {"X-GOOGLE-TALK", u"Jabber"},
    {"X-GTALK", u"Jabber"},
    {"X-SKYPE", u"Skype"},
    {"X-SKYPE-USERNAME", u"Skype"},
    {"X-MSN", u"MSN"},
    {"X-YAHOO", u"Yahoo"},
    {"X-GADUGADU", u"Gadu-Gadu"},
    {"X-QQ", u"QQ"},
    {"X-GROUPWISE", u"GroupWise"},
    {"X-SIP", u"SIP"},
    {"X-MS-IMADDRESS", {}}, // Outlook's, of any service
}};

const MessagingProperty* messagingProperty(QByteArrayView name) {
    for (const MessagingProperty& p : MessagingProperties) {
        if (name == p.name)
            return &p;
    }
    return nullptr;
}

// How one person relates to the contact: RELATED's TYPE (4.0) or X-ABLabel's word (3.0, where
// _$!<Spouse>!$_ names one of the standard labels), and the label of the details.
constexpr std::array<NamedLabel, 19> Relations = {{
    {"spouse", "Spouse"},
    {"partner", "Partner"},
    {"x-partner", "Partner"},
    {"child", "Child"},
    {"son", "Child"},
    {"daughter", "Child"},
    {"parent", "Parent"},
    {"father", "Parent"},
    {"mother", "Parent"},
    {"sibling", "Sibling"},
    {"brother", "Sibling"},
    {"sister", "Sibling"},
    {"friend", "Friend"},
    {"manager", "Manager"},
    {"x-manager", "Manager"},
    {"assistant", "Assistant"},
    {"x-assistant", "Assistant"},
    {"other", "Related"},
    {"related", "Related"},
}};

QString relationLabel(QStringView word) {
    for (const NamedLabel& r : Relations) {
        if (word.compare(QLatin1StringView(r.name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(r.label);
    }
    return QStringLiteral("Related");
}

// An X-ABLabel's words: _$!<Anniversary>!$_ for the standard ones, else as the user typed it.
QStringView labelWords(QStringView label) {
    label = label.trimmed();
    if (label.startsWith(u"_$!<") && label.endsWith(u">!$_"))
        label = label.sliced(4, label.size() - 8);
    return label;
}

class CardBuilder {
public:
    void apply(const ContentLine& l) {
        if (l.name == "X-ABLABEL") {
            labels.push_back({l.group.toByteArray(), text(l)});
            return;
        }
        if (!take(l))
            leftOut.append(QString::fromLatin1(l.name));
        else if (!l.group.isEmpty())
            takenGroups.push_back(l.group.toByteArray());
    }

    // Once the card has ended: the labels of grouped properties, which may stand after them, and
    // the labels no taken property used.
    void finish() {
        // Our exports made before every card had a UID wrote the Note line alone as NOTE: while the
        // card's note still says that, it is the note its exact details give now.
        if (c.exactDetails && !haveUid && noteText(c.note) == noteLineOf(*c.exactDetails))
            c.note = fromEntry({QString(), *c.exactDetails}).note;
        for (const Labelled& g : labelled) {
            QString& label = c.others[g.other].label;
            for (const auto& [group, words] : labels) {
                if (!sameWord(group, g.group))
                    continue;
                const QStringView w = labelWords(words);
                if (!g.date)
                    label = relationLabel(w);
                else if (sameWord(w, u"Anniversary"))
                    label = QStringLiteral("Anniversary");
                // A date of the user's own naming: no label the details know, which it might pose as.
                else if (!w.isEmpty() && !sameWord(w, u"Other"))
                    label = QStringLiteral("Date (%1)").arg(w);
                break;
            }
        }
        dropMessagingTwins();
        for (const auto& label : labels) {
            const QByteArray& group = label.first;
            if (group.isEmpty() || std::none_of(takenGroups.begin(), takenGroups.end(),
                                                [&group](const QByteArray& g) { return sameWord(g, group); }))
                leftOut.append(QStringLiteral("X-ABLABEL"));
        }
    }

    Contact c;
    QStringList leftOut;

private:
    // Whether a field took the property (or it has nothing to take).
    bool take(const ContentLine& l) {
        const QByteArrayView name = l.name;
        if (name == "VERSION" || name == "PRODID" || name == "REV")
            return true;
        if (name == "X-VELLORA-DETAILS") {
            if (!c.exactDetails)
                c.exactDetails = exactText(l);
            return true;
        }
        if (name == "X-VELLORA-NAME") {
            if (!c.exactName)
                c.exactName = exactText(l);
            return true;
        }
        if (l.binary)
            return false;
        if (name == "TEL") {
            QString number = text(l);
            const QByteArrayView valueType = l.param("VALUE");
            const bool tel = number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive);
            if (tel && (sameWord(valueType, "uri") || valueType.isEmpty()))
                number = telNumber(QStringView(number).sliced(4));
            if (!onlyBlanks(number))
                c.phones.push_back({std::move(number), typesOf(l)});
        } else if (name == "FN") {
            if (std::exchange(haveFn, true))
                return false;
            c.formattedName = text(l);
        } else if (name == "N") {
            if (std::exchange(haveN, true))
                return false;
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
            if (std::exchange(haveBirthday, true))
                return false;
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
            QStringList parts = vcard::splitComponents(l.value, 64);
            parts.removeAll(QString());
            // Further organizations follow the first as fields of the contact's own, with their titles.
            if (std::exchange(haveOrganization, true))
                other("Organization", parts.join(QStringLiteral(", ")));
            else
                c.organization = parts.join(QStringLiteral(", "));
        } else if (name == "TITLE") {
            if (std::exchange(haveTitle, true))
                other("Title", text(l));
            else
                c.title = text(l);
        } else if (name == "URL") {
            QString url = text(l);
            if (!onlyBlanks(url))
                c.urls.append(std::move(url));
        } else if (name == "NICKNAME") {
            other("Nickname", text(l));
        } else if (name == "ROLE") {
            other("Role", text(l));
        } else if (name == "UID") {
            if (std::exchange(haveUid, true))
                return false;
            c.uid = text(l);
            const int occurrence = l.param("X-VELLORA-OCCURRENCE").toInt();
            c.uidOccurrence = occurrence > 1 ? occurrence : 1;
        } else if (name == "CATEGORIES") {
            other("Categories", listValue(l.value).join(QStringLiteral(", ")));
        } else if (name == "IMPP" || messagingProperty(name)) {
            std::optional<Field> line = messagingLine(name, text(l), QString::fromUtf8(l.param("X-SERVICE-TYPE")));
            if (!other(line->label, std::move(line->value)))
                return false;
            messaging.push_back({c.others.size() - 1, name != "IMPP"});
        } else if (name == "RELATED") {
            QString label = QStringLiteral("Related");
            for (const vcard::Parameter& p : l.params) {
                if (p.name == "TYPE" && label == u"Related")
                    label = relationLabel(QString::fromUtf8(p.value).split(u',').constFirst());
            }
            other(label, text(l));
        } else if (name == "X-ABRELATEDNAMES" || name == "X-ABDATE") {
            const bool date = name == "X-ABDATE";
            if (other(date ? "Date" : "Related", date ? dateText(l) : text(l)) && !l.group.isEmpty())
                labelled.push_back({l.group.toByteArray(), c.others.size() - 1, date});
        } else {
            const auto known = std::find_if(LabelledProperties.begin(), LabelledProperties.end(),
                                            [name](const NamedLabel& p) { return name == p.name; });
            if (known == LabelledProperties.end())
                return false;
            const QString label = QString::fromLatin1(known->label);
            other(label, label == u"Anniversary" ? dateText(l) : text(l));
        }
        return true;
    }

    // A field of the contact's own, unless its value is empty.
    bool other(const QString& label, QString value) {
        if (onlyBlanks(value))
            return false;
        c.others.push_back({label, std::move(value)});
        return true;
    }
    bool other(const char* label, QString value) { return other(QString::fromLatin1(label), std::move(value)); }

    // Apple writes an address twice, as IMPP and in the X- property of its service (X-ICQ:12345
    // beside IMPP;X-SERVICE-TYPE=ICQ:aim:12345): the X- one that says what an IMPP line says is no
    // line of its own.
    void dropMessagingTwins() {
        if (std::none_of(messaging.begin(), messaging.end(), [](const Messaging& m) { return m.fromX; }))
            return;
        // The service and the address after the scheme its URI has (IM's whole).
        auto keyOf = [this](const Messaging& m) {
            const Field& f = c.others[m.other];
            QString key = f.label.toLower() + u'\n';
            if (sameWord(f.label, u"IM"))
                return key + f.value;
            const QString uri = imUri(f.label, f.value);
            return key + uri.sliced(uri.indexOf(u':') + 1);
        };
        QSet<QString> impp;
        for (const Messaging& m : messaging) {
            if (!m.fromX)
                impp.insert(keyOf(m));
        }
        std::vector<std::size_t> twins;
        for (const Messaging& m : messaging) {
            if (m.fromX && impp.contains(keyOf(m)))
                twins.push_back(m.other);
        }
        for (auto twin = twins.rbegin(); twin != twins.rend(); ++twin)
            c.others.erase(c.others.begin() + std::ptrdiff_t(*twin));
    }

    struct Messaging {
        std::size_t other; // in c.others
        bool fromX;        // an X- property's, not IMPP's
    };
    std::vector<Messaging> messaging;
    struct Labelled {
        QByteArray group;
        std::size_t other; // in c.others
        bool date;
    };
    std::vector<Labelled> labelled;
    std::vector<std::pair<QByteArray, QString>> labels; // X-ABLabel by group
    std::vector<QByteArray> takenGroups;
    bool haveFn = false;
    bool haveN = false;
    bool haveBirthday = false;
    bool haveOrganization = false;
    bool haveTitle = false;
    bool haveUid = false;
};

// ---- Writing ----

// The property a field of the contact's own travels as, by its label.
enum class Carrier { None, Text, Date, Categories, Relation };

struct LabelProperty {
    const char* label;
    Carrier carrier;
    const char* name;       // the property; for a relation, RELATED's TYPE (4.0)
    const char* appleLabel; // a relation's X-ABLabel (3.0)
};

// RFC 6350 names no manager, assistant or partner: those relations are x-names of our own, which
// readers keep as text. 3.0 has no RELATED at all; X-ABRELATEDNAMES with its grouped X-ABLabel is
// what the address books that write 3.0 (phones among them) read and write for related names.
constexpr std::array<LabelProperty, 16> LabelProperties = {{
    {"Nickname", Carrier::Text, "NICKNAME", nullptr},
    {"Role", Carrier::Text, "ROLE", nullptr},
    {"Organization", Carrier::Text, "ORG", nullptr},
    {"Title", Carrier::Text, "TITLE", nullptr},
    {"Anniversary", Carrier::Date, "ANNIVERSARY", nullptr},
    {"Categories", Carrier::Categories, "CATEGORIES", nullptr},
    {"Spouse", Carrier::Relation, "spouse", "_$!<Spouse>!$_"},
    {"Partner", Carrier::Relation, "x-partner", "_$!<Partner>!$_"},
    {"Child", Carrier::Relation, "child", "_$!<Child>!$_"},
    {"Parent", Carrier::Relation, "parent", "_$!<Parent>!$_"},
    {"Sibling", Carrier::Relation, "sibling", "Sibling"},
    {"Friend", Carrier::Relation, "friend", "_$!<Friend>!$_"},
    {"Manager", Carrier::Relation, "x-manager", "_$!<Manager>!$_"},
    {"Assistant", Carrier::Relation, "x-assistant", "_$!<Assistant>!$_"},
    {"Related", Carrier::Relation, nullptr, "_$!<Other>!$_"},
    {"Birthday", Carrier::None, nullptr, nullptr}, // a BDAY of text, written with the birthday
}};

const LabelProperty* propertyFor(QStringView label) {
    for (const LabelProperty& p : LabelProperties) {
        if (label.compare(QLatin1StringView(p.label), Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

// What plain text cannot carry through every program that reads and rewrites a card: control
// characters but CR LF pairs (a lone CR or LF would come back as CR LF), DEL and C1 controls (some
// programs drop them), lone surrogates (no UTF-8 for them), blanks at either end (some programs
// trim values).
bool isPlainText(QStringView text) {
    if (!text.isEmpty() && (isBlank(text.front()) || isBlank(text.back())))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            return false;
    }
    return true;
}

// The text with &#xHHHH; references for what isPlainText() refuses, and for the & of a "&#x" it
// holds, so that it reads back as it was.
QString withReferences(QStringView text) {
    QString out;
    out.reserve(text.size() + 16);
    auto reference = [&out](char16_t c) { out += QStringLiteral("&#x") + QString::number(c, 16).toUpper() + u';'; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool atEdge = i == 0 || i == text.size() - 1;
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += QStringView(u"\r\n");
            ++i;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text.sliced(i, 2);
            ++i;
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || QChar::isSurrogate(c) || (atEdge && isBlank(QChar(c))) ||
                   (c == u'&' && text.sliced(i).startsWith(u"&#x"))) {
            reference(c);
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// The exact texts travel as text, escaped like any other value, so that people and programs can
// read them and a program that rewrites a card keeps them. What plain text cannot carry is written
// as &#xHHHH; references, which X-VELLORA-TEXT=refs announces: characters that any program passes on
// unchanged.
void exactLine(vcard::LineWriter& lines, QByteArrayView name, const QString& text) {
    lines.start(name);
    if (isPlainText(text)) {
        lines.value(text);
    } else {
        lines.parameter("X-VELLORA-TEXT", "refs");
        lines.value(withReferences(text));
    }
    lines.end();
}

// A card's UID, and which card of the export with the same derived UID it is (1: the first).
struct Uid {
    QString value;
    int occurrence;
};

class CardWriter {
public:
    CardWriter(QByteArray& out, VCardVersion version) : m_lines(out), m_v4(version == VCardVersion::V4) {}

    // Every value as the details show it (normalized()), so that reading the card back gives what
    // toEntry() shows for the contact. The exact texts ride along only when the card's own
    // properties would not give them back.
    void card(Contact contact, const Uid& uid) {
        const Contact c = normalized(std::move(contact));
        m_group = 0;

        m_lines.plainLine("BEGIN:VCARD");
        m_lines.plainLine(m_v4 ? "VERSION:4.0" : "VERSION:3.0");
        m_lines.start("UID");
        if (uid.occurrence > 1)
            m_lines.parameter("X-VELLORA-OCCURRENCE", QByteArray::number(uid.occurrence));
        m_lines.value(uid.value);
        m_lines.end();
        m_lines.start("FN");
        m_lines.value(c.formattedName);
        m_lines.end();
        m_lines.start("N");
        m_lines.components({c.familyName, c.givenName, c.additionalNames, c.prefixes, c.suffixes}, true);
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
        const Field* textBirthday = nullptr;
        if (!c.birthday.isNull()) {
            date("BDAY", c.birthday);
        } else {
            for (const Field& f : c.others) {
                if (!textBirthday && sameWord(f.label, u"Birthday") && !f.value.isEmpty())
                    textBirthday = &f;
            }
            if (textBirthday)
                textDate("BDAY", textBirthday->value);
        }
        property("ORG", c.organization);
        property("TITLE", c.title);
        // Escaped as text, commas and semicolons too: readers that split lists at them give the
        // address back whole, and those that do not still undo the escapes.
        for (const QString& url : c.urls)
            property("URL", url);
        // What no property carries goes into the note, so that a reader sees everything the
        // entry holds; an entry's details give none of it (their free lines are the note already).
        QString note = c.note;
        for (const Field& f : c.others) {
            if (&f != textBirthday && !field(f) && !f.value.isEmpty())
                note += (note.isEmpty() ? QString() : QStringLiteral("\n")) + f.label + QStringLiteral(": ") + f.value;
        }
        property("NOTE", note);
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
    void property(QByteArrayView name, const QString& text, const QStringList* typeList = nullptr) {
        if (text.isEmpty())
            return;
        m_lines.start(name);
        if (typeList)
            types(*typeList);
        m_lines.value(text);
        m_lines.end();
    }

    // A field of the contact's own as its property; false when none carries it.
    bool field(const Field& f) {
        if (isImLabel(f.label)) {
            messaging(f);
            return true;
        }
        const LabelProperty* p = propertyFor(f.label);
        if (!p || p->carrier == Carrier::None)
            return false;
        if (f.value.isEmpty())
            return true;
        switch (p->carrier) {
        case Carrier::Text:
            property(p->name, f.value);
            break;
        case Carrier::Date:
            // 3.0 has no ANNIVERSARY; the programs that write 3.0 read X-ANNIVERSARY.
            if (const auto d = parseDateOfBirth(f.value))
                date(m_v4 ? "ANNIVERSARY" : "X-ANNIVERSARY", *d);
            else
                textDate(m_v4 ? "ANNIVERSARY" : "X-ANNIVERSARY", f.value);
            break;
        case Carrier::Categories: {
            QList<QStringView> words;
            for (const QStringView word : QStringView(f.value).split(u','))
                if (!trimBlanks(word).isEmpty())
                    words.append(trimBlanks(word));
            m_lines.start("CATEGORIES");
            m_lines.list(words);
            m_lines.end();
            break;
        }
        case Carrier::Relation:
            if (m_v4) {
                m_lines.start("RELATED");
                m_lines.parameter("VALUE", "text");
                if (p->name)
                    m_lines.parameter("TYPE", p->name);
                m_lines.value(f.value);
                m_lines.end();
            } else {
                const QByteArray group = "item" + QByteArray::number(++m_group) + '.';
                property(group + "X-ABRELATEDNAMES", f.value);
                property(group + "X-ABLabel", QString::fromLatin1(p->appleLabel));
            }
            break;
        case Carrier::None:
            break;
        }
        return true;
    }

    // A messaging address as IMPP, in 3.0 (RFC 4770) and 4.0 alike: the URI imUri() gives, and the
    // service as Apple names it apart (X-SERVICE-TYPE) where the URI alone would read as another
    // line ("ICQ: aim:12345", "WhatsApp: x-apple:+15550100").
    void messaging(const Field& f) {
        if (f.value.isEmpty())
            return;
        const QString uri = imUri(f.label, f.value);
        const Field named = imLine(uri, f.label);
        m_lines.start("IMPP");
        if (!sameWord(imLine(uri).label, named.label))
            m_lines.parameter("X-SERVICE-TYPE", named.label.toLatin1());
        m_lines.value(uri);
        m_lines.end();
    }

    // A date as BDAY's: 3.0 writes 1961-03-14 and --03-14, 4.0 19610314 and --0314.
    void date(QByteArrayView name, const Birthday& b) {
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
        m_lines.start(name);
        m_lines.rawValue(QByteArrayView(text, o - text));
        m_lines.end();
    }

    // A date as the user typed it where no reader could take it for one.
    void textDate(QByteArrayView name, const QString& text) {
        m_lines.start(name);
        m_lines.parameter("VALUE", "text");
        m_lines.value(text);
        m_lines.end();
    }

    void exact(const char* name, const QString& text) { exactLine(m_lines, name, text); }

    vcard::LineWriter m_lines;
    bool m_v4;
    int m_group = 0; // the last itemN. group of the card
};

} // namespace

bool isMessagingProperty(QByteArrayView name) {
    return name == "IMPP" || messagingProperty(name);
}

std::optional<Field> messagingLine(QByteArrayView name, QStringView value, QStringView serviceType) {
    value = trimBlanks(value);
    const qsizetype colon = value.indexOf(u':');
    if (value.isEmpty() || (colon > 0 && onlyBlanks(value.sliced(colon + 1))))
        return Field{}; // a scheme and no address
    if (name == "IMPP")
        return imLine(value, serviceType);
    const MessagingProperty* p = messagingProperty(name);
    if (!p)
        return std::nullopt;
    if (p->service.isEmpty())
        return imLine(value);
    return imLine(imUri(p->service, value), p->service);
}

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
            card.finish();
            ReadContact read{std::move(card.c), reader.cardNumber(), reader.cardLine(), std::move(card.leftOut)};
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

std::pair<QString, int> UidSet::take(const Contact& contact) {
    const Entry entry{contact.exactName ? *contact.exactName : plainName(contact),
                      contact.exactDetails ? *contact.exactDetails : renderDetails(contact)};
    return take(entry, contact.uid.isEmpty() || contact.exactDetails ? uidOf(entry) : oneLine(contact.uid));
}

std::pair<QString, int> UidSet::take(const Entry& entry, QString uid) {
    int occurrence = 1;
    while (m_given.contains(uid))
        uid = uidOf(entry, ++occurrence);
    m_given.insert(uid);
    return {uid, occurrence};
}

QByteArray writeVCards(const std::vector<Contact>& contacts, VCardVersion version) {
    QByteArray out;
    UidSet uids;
    for (const Contact& c : contacts)
        appendVCard(out, c, version, uids);
    return out;
}

void appendVCard(QByteArray& out, const Contact& contact, VCardVersion version, UidSet& uids) {
    const auto [uid, occurrence] = uids.take(contact);
    CardWriter(out, version).card(contact, {uid, occurrence});
}

void appendVCard(QByteArray& out, const Entry& entry, VCardVersion version, UidSet& uids) {
    QString uid;
    Contact contact = fromEntry(entry, &uid);
    const auto [taken, occurrence] = uids.take(entry, std::move(uid));
    CardWriter(out, version).card(std::move(contact), {taken, occurrence});
}

void appendExactText(QByteArray& out, QByteArrayView name, const QString& text) {
    vcard::LineWriter lines(out);
    exactLine(lines, name, text);
}

} // namespace interchange
