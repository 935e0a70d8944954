#include "sync/cardpatch.h"

#include "interchange/details.h"
#include "interchange/importfile.h"
#include "interchange/text.h"
#include "interchange/transliterate.h"
#include "interchange/vcard.h"
#include "interchange/vcardsyntax.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace carddav {
namespace {

using namespace interchange;
using vcard::CardReader;

// One property of a card and where its bytes stand.
struct Property {
    QByteArray group;             // "item1" of "item1.TEL", as written; empty without
    QByteArray name;              // upper case
    QByteArray family;            // the kind of field it carries, named as our export names its property
    QByteArray header;            // unfolded, the name and parameters as written, without the group
    QByteArray rawValue;          // unfolded, not decoded
    QString value;                // decoded, escapes still in; empty when binary
    QStringList types;            // the TYPE words in lower case
    QByteArray valueType;         // the VALUE parameter in lower case
    QString serviceType;          // the X-SERVICE-TYPE parameter (a messaging address's service)
    bool keepsHeader = false;     // its header may carry a new value: no encoding, charset or 2.1 folding
    qsizetype begin = 0, end = 0; // in the card's bytes, folds and line break included
    bool endsOpen = false;        // quoted-printable ending in a soft line break: a line after it would join it
};

struct ParsedCard {
    std::vector<Property> properties;
    qsizetype endOfCard = -1; // where END:VCARD starts
    bool v4 = false;
    bool legacy = false; // 2.1, whose folds keep their blank: lines go in unfolded
    QByteArray bytes;    // the card as the server holds it

    // The line break that ends the line before `at` (a property's end, or where lines go in). A line
    // written there ends as that one does: a card keeps its own line ends, also where two programs
    // left it with two kinds.
    QByteArrayView lineBreakBefore(qsizetype at) const {
        const QByteArrayView before = QByteArrayView(bytes).first(at);
        for (const char* lineBreak : {"\r\r\n", "\r\n", "\n", "\r"}) {
            if (before.endsWith(lineBreak))
                return lineBreak;
        }
        return "\r\n";
    }

    // Where lines may go in at `at`: before the properties there that a line after them would join.
    qsizetype insertionAt(qsizetype at) const {
        for (auto p = properties.rbegin(); p != properties.rend(); ++p) {
            if (p->end == at && p->endsOpen)
                at = p->begin;
        }
        return at;
    }
};

// Where each line starts, as the card reader counts lines: CR LF, LF, a CR alone and CR CR LF each
// end one. A UTF-8 byte order mark is no part of the first line.
std::vector<qsizetype> lineStarts(QByteArrayView bytes) {
    std::vector<qsizetype> starts{bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0};
    for (qsizetype i = starts.front(); i < bytes.size();) {
        const qsizetype size = lineBreakSize(bytes.sliced(i));
        if (size == 0) {
            ++i;
            continue;
        }
        i += size;
        starts.push_back(i);
    }
    return starts;
}

// The first card of the bytes that can be read (the one readVCards() gives first), property by
// property; nothing when none can.
std::optional<ParsedCard> parseCard(const QByteArray& bytes) {
    const std::vector<qsizetype> starts = lineStarts(bytes);
    auto startOf = [&starts, &bytes](int line) {
        return line >= 1 && std::size_t(line) <= starts.size() ? starts[std::size_t(line - 1)] : bytes.size();
    };
    ParsedCard card;
    card.bytes = bytes;
    CardReader reader(bytes);
    bool inside = false;
    bool legacy = false, versioned = false;
    for (;;) {
        const CardReader::Event event = reader.next();
        if (event == CardReader::Event::BeginCard) {
            inside = true;
            continue;
        }
        if (event == CardReader::Event::End)
            return std::nullopt;
        if (event == CardReader::Event::Malformed) {
            card = ParsedCard();
            card.bytes = bytes;
            inside = legacy = versioned = false;
            continue;
        }
        if (!inside)
            continue;
        const vcard::ContentLine& l = reader.line();
        const qsizetype begin = startOf(l.line);
        if (!card.properties.empty()) {
            // A property runs to the next one; blank lines before that are not its own.
            Property& last = card.properties.back();
            last.end = begin;
            for (qsizetype at = begin; at > last.begin;) {
                const qsizetype lineBegin = *std::prev(std::upper_bound(starts.begin(), starts.end(), at - 1));
                if (lineBegin <= last.begin ||
                    !QByteArrayView(bytes).sliced(lineBegin, at - lineBegin).trimmed().isEmpty())
                    break;
                last.end = at = lineBegin;
            }
        }
        if (event == CardReader::Event::EndCard) {
            card.endOfCard = begin;
            return card;
        }
        Property p;
        p.group = l.group.toByteArray();
        p.name = l.name.toByteArray();
        p.rawValue = l.rawValue.toByteArray();
        if (!l.binary)
            p.value = l.value.toString();
        p.valueType = l.param("VALUE").toByteArray().toLower();
        p.serviceType = QString::fromUtf8(l.param("X-SERVICE-TYPE"));
        for (const vcard::Parameter& param : l.params) {
            if (param.name != "TYPE")
                continue;
            for (const QString& word : QString::fromUtf8(param.value).split(u',')) {
                const QString type = word.trimmed().toLower();
                if (!type.isEmpty() && !p.types.contains(type))
                    p.types.append(type);
            }
        }
        p.begin = begin;
        // The first VERSION is the card's, as the reader takes it.
        if (p.name == "VERSION" && !std::exchange(versioned, true)) {
            card.v4 = trimBlanks(l.rawValue) == "4.0";
            legacy = card.legacy = trimBlanks(l.rawValue) == "2.1";
        }
        p.keepsHeader = !legacy && !l.hasParam("ENCODING") && !l.hasParam("CHARSET");
        p.endsOpen = l.hasParam("ENCODING", "QUOTED-PRINTABLE") && l.rawValue.endsWith('=');
        card.properties.push_back(std::move(p));
    }
}

// The unfolded text of a property's bytes, without its last line break.
QByteArray unfolded(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype size = lineBreakSize(bytes.sliced(i));
        if (size == 0) {
            out.append(bytes[i++]);
            continue;
        }
        i += size;
        if (i < bytes.size() && isBlank(bytes[i]))
            ++i;
    }
    return out;
}

// Fills in each property's header from its bytes, once the spans are known; a header that cannot
// be told apart from its value (a value on lines that fold otherwise) is not kept.
void findHeaders(const QByteArray& bytes, ParsedCard& card) {
    for (Property& p : card.properties) {
        const QByteArray logical = unfolded(QByteArrayView(bytes).sliced(p.begin, p.end - p.begin));
        const qsizetype groupSize = p.group.isEmpty() ? 0 : p.group.size() + 1;
        const qsizetype colon = logical.size() - p.rawValue.size() - 1;
        if (!logical.endsWith(p.rawValue) || colon < groupSize || logical[colon] != ':' ||
            !logical.startsWith(p.group)) {
            p.keepsHeader = false;
            p.header = p.name;
            continue;
        }
        p.header = logical.sliced(groupSize, colon - groupSize);
    }
}

// The property our export writes for the field another one carries: the other version's name, or
// the name another program gives it.
QByteArray familyOf(const QByteArray& name) {
    for (const char* anniversary :
         {"X-ANNIVERSARY", "X-MS-ANNIVERSARY", "X-EVOLUTION-ANNIVERSARY", "X-KADDRESSBOOK-X-ANNIVERSARY"}) {
        if (name == anniversary)
            return "ANNIVERSARY";
    }
    if (isMessagingProperty(name))
        return "IMPP";
    if (name == "X-ABRELATEDNAMES")
        return "RELATED";
    return name;
}

// The label of a grouped property (X-ABLabel), as written; empty when it has none.
QByteArray labelOf(const ParsedCard& card, const Property& p) {
    if (p.group.isEmpty())
        return {};
    for (const Property& q : card.properties) {
        if (q.name == "X-ABLABEL" && sameWord(q.group, p.group))
            return q.rawValue;
    }
    return {};
}

void findFamilies(ParsedCard& card) {
    for (Property& p : card.properties) {
        p.family = familyOf(p.name);
        // The phones' dates of their own naming: the one labelled so is the anniversary.
        if (p.name == "X-ABDATE" && labelOf(card, p).contains("Anniversary"))
            p.family = "ANNIVERSARY";
    }
}

std::optional<ParsedCard> readCard(const QByteArray& bytes) {
    std::optional<ParsedCard> card = parseCard(bytes);
    if (card) {
        findHeaders(bytes, *card);
        findFamilies(*card);
    }
    return card;
}

// Whether a card's text says what the entry's does: the same, or what the entry holds of it in
// plain Windows-1252.
bool saysSame(const QString& card, const QString& entry) {
    return card == entry || transliterate(card).text == entry;
}

// The value as a field shows it: escapes undone, one line, a tel: URI as its number.
QString fieldText(const Property& p) {
    QString text = vcard::unescapeText(p.value).trimmed();
    if (p.name == "TEL" && p.valueType != "text" && text.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive))
        text = text.sliced(4);
    return text;
}

// The line of the details a messaging property gives, as the reader takes it; with `serviceType`,
// as it would with that X-SERVICE-TYPE.
std::optional<Field> messagingLineOf(const Property& p, const QString& serviceType) {
    return messagingLine(p.name, vcard::unescapeText(p.value), serviceType);
}

// Whether two messaging properties give the same line: the same service and address, whether an
// X- property or IMPP carries it.
bool sameMessagingLine(const std::optional<Field>& card, const std::optional<Field>& entry) {
    return card && entry && sameWord(card->label, entry->label) && saysSame(card->value, entry->value);
}

bool isStructured(QByteArrayView name) {
    return name == "N" || name == "ADR";
}

bool sameValue(const Property& server, const Property& ours) {
    if (server.family == "IMPP" && ours.family == "IMPP")
        return sameMessagingLine(messagingLineOf(server, server.serviceType), messagingLineOf(ours, ours.serviceType));
    if (!isStructured(ours.name))
        return saysSame(fieldText(server), fieldText(ours));
    const QStringList a = vcard::splitComponents(server.value, 7), b = vcard::splitComponents(ours.value, 7);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (!saysSame(a.value(i).trimmed(), b.value(i).trimmed()))
            return false;
    }
    return true;
}

// Properties a card has at most one of, that stand for one field whatever their value.
bool isSingle(QByteArrayView name) {
    return name == "FN" || name == "N" || name == "BDAY" || name == "NOTE";
}

// A property of our export with its group's X-ABLabel, which names a relation.
struct Item {
    const Property* property = nullptr;
    const Property* label = nullptr;

    // What an edit keeps when only the value changes: the header and the label.
    QByteArray kind() const { return property->header + '\n' + (label ? label->rawValue : QByteArray()); }
    QByteArray whole() const { return kind() + '\n' + property->rawValue; }
};

// The properties our export writes for an entry, but those the patch never writes from it: the UID
// is the server's, and the exact texts follow the patched card.
std::vector<Item> itemsOf(const ParsedCard& card) {
    std::vector<Item> items;
    for (const Property& p : card.properties) {
        if (p.name == "VERSION" || p.name == "UID" || p.name == "X-VELLORA-NAME" || p.name == "X-VELLORA-DETAILS" ||
            p.name == "X-ABLABEL")
            continue;
        Item item{&p, nullptr};
        for (const Property& q : card.properties) {
            if (!p.group.isEmpty() && q.name == "X-ABLABEL" && sameWord(q.group, p.group))
                item.label = &q;
        }
        items.push_back(item);
    }
    return items;
}

struct Export {
    QByteArray bytes;
    ParsedCard card;
    std::vector<Item> items;
};

Export exportOf(const Entry& entry, VCardVersion version) {
    Export e;
    UidSet uids;
    appendVCard(e.bytes, fromEntry(entry), version, uids);
    e.card = *readCard(e.bytes);
    e.items = itemsOf(e.card);
    return e;
}

// Lines as the export writes them, to stand at `at` in the card (where the lines they replace end,
// or where they go in): with the line break of the line before and, in 2.1, unfolded.
QByteArray asCardWrites(QByteArray lines, const ParsedCard& card, qsizetype at) {
    if (card.legacy)
        lines.replace("\r\n ", "");
    const QByteArrayView lineBreak = card.lineBreakBefore(at);
    if (lineBreak != "\r\n")
        lines.replace("\r\n", lineBreak);
    return lines;
}

// A content line written as the export writes it, folded, to stand at `at` in the card.
QByteArray contentLine(const QByteArray& group, QByteArrayView header, QByteArrayView rawValue, const ParsedCard& card,
                       qsizetype at) {
    QByteArray out;
    vcard::LineWriter lines(out);
    lines.start(group.isEmpty() ? header.toByteArray() : group + '.' + header.toByteArray());
    lines.rawValue(rawValue);
    lines.end();
    return asCardWrites(out, card, at);
}

// The raw parts of a structured value, split on the semicolons no backslash escapes.
QList<QByteArrayView> rawComponents(QByteArrayView value) {
    QList<QByteArrayView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i + 1 < value.size() && value[i] == '\\') {
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == ';') {
            parts.append(value.sliced(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// A changed address as the server's parts where the entry's lines for them did not change: the
// template's Address line (street, extended, post office box), City, State, Zip and Country are
// each a field of their own, and one of them the person edited leaves the others as they were.
QByteArray patchedAddress(const Property& server, const Property& was, const Property& now) {
    const QList<QByteArrayView> serverRaw = rawComponents(server.rawValue), nowRaw = rawComponents(now.rawValue);
    const QStringList serverParts = vcard::splitComponents(server.value, 7);
    const QStringList wasParts = vcard::splitComponents(was.value, 7), nowParts = vcard::splitComponents(now.value, 7);
    const std::vector<std::vector<int>> fields = {{0, 1, 2}, {3}, {4}, {5}, {6}};
    std::vector<QByteArrayView> parts(7);
    for (const std::vector<int>& field : fields) {
        const bool kept = std::all_of(field.begin(), field.end(), [&](int i) {
            return wasParts.value(i) == nowParts.value(i) &&
                   saysSame(serverParts.value(i).trimmed(), wasParts.value(i)) && i < serverRaw.size();
        });
        for (const int i : field)
            parts[std::size_t(i)] = kept ? serverRaw[i] : nowRaw.value(i);
    }
    QByteArray value;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            value.append(';');
        value.append(parts[i]);
    }
    return value;
}

struct Edit {
    qsizetype begin, end;
    QByteArray text;
};

QByteArray applied(const QByteArray& bytes, std::vector<Edit> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.begin < b.begin || (a.begin == b.begin && a.end < b.end);
    });
    QByteArray out;
    out.reserve(bytes.size() + 256);
    qsizetype at = 0;
    for (const Edit& e : edits) {
        out.append(QByteArrayView(bytes).sliced(at, e.begin - at));
        out.append(e.text);
        at = e.end;
    }
    out.append(QByteArrayView(bytes).sliced(at));
    return out;
}

// The edits that bring the card's properties from what `was` says to what `now` says.
class Patcher {
public:
    Patcher(const ParsedCard& card, const Export& was, const Export& now)
        : m_card(card), m_was(was), m_now(now), m_used(card.properties.size(), false) {
        for (const Property& p : card.properties) {
            if (p.group.startsWith("item") || p.group.startsWith("ITEM"))
                m_lastGroup = std::max(m_lastGroup, p.group.sliced(4).toInt());
        }
    }

    std::vector<Edit> edits() {
        std::vector<QByteArray> families;
        for (const std::vector<Item>* items : {&m_was.items, &m_now.items}) {
            for (const Item& item : *items) {
                const QByteArray& family = item.property->family;
                if (std::find(families.begin(), families.end(), family) == families.end())
                    families.push_back(family);
            }
        }
        for (const QByteArray& family : families)
            patchFamily(family);
        return m_edits;
    }

private:
    void patchFamily(const QByteArray& family) {
        std::vector<const Item*> was, now;
        for (const Item& item : m_was.items) {
            if (item.property->family == family)
                was.push_back(&item);
        }
        for (const Item& item : m_now.items) {
            if (item.property->family == family)
                now.push_back(&item);
        }
        // What both say stands on the card already: its lines are set aside, never touched.
        for (auto w = was.begin(); w != was.end();) {
            const auto same =
                std::find_if(now.begin(), now.end(), [&](const Item* n) { return n->whole() == (*w)->whole(); });
            if (same == now.end()) {
                ++w;
                continue;
            }
            if (const Property* line = find(**w, family, false))
                take(line);
            now.erase(same);
            w = was.erase(w);
        }
        // A value changed under the same kind is the same line; a property the card has once is
        // the same line whatever changed.
        std::vector<std::pair<const Item*, const Item*>> changed;
        for (auto w = was.begin(); w != was.end();) {
            auto n = std::find_if(now.begin(), now.end(), [&](const Item* i) { return i->kind() == (*w)->kind(); });
            if (n == now.end() && isSingle(family) && !now.empty())
                n = now.begin();
            if (n == now.end()) {
                ++w;
                continue;
            }
            changed.emplace_back(*w, *n);
            now.erase(n);
            w = was.erase(w);
        }
        for (const auto& [w, n] : changed) {
            if (const Property* line = find(*w, family, true)) {
                take(line);
                replace(*line, *w, *n);
            } else {
                now.push_back(n);
            }
        }
        for (const Item* w : was) {
            if (const Property* line = find(*w, family, true)) {
                take(line);
                remove(*line);
            }
        }
        for (const Item* n : now)
            add(*n, family);
    }

    // The card's line that holds the item: the one with its value, else one of its types, else for
    // a property a card has once the first. Lines another item took are not looked at again.
    const Property* find(const Item& item, const QByteArray& family, bool byKind) {
        const Property& ours = *item.property;
        std::vector<const Property*> candidates;
        for (std::size_t i = 0; i < m_card.properties.size(); ++i) {
            const Property& p = m_card.properties[i];
            if (p.family != family)
                continue;
            if (!m_used[i] && (!item.label || !p.group.isEmpty()))
                candidates.push_back(&p);
            // Readers take the first name and date of birth a card gives, and pass over the others.
            if (family == "FN" || family == "N" || family == "BDAY")
                break;
        }
        for (const Property* p : candidates) {
            if (sameValue(*p, ours) && (!item.label || labelOf(m_card, *p) == item.label->rawValue))
                return p;
        }
        if (!byKind || item.label)
            return nullptr;
        if (!ours.types.isEmpty()) {
            for (const Property* p : candidates) {
                if (std::all_of(ours.types.begin(), ours.types.end(),
                                [p](const QString& t) { return p->types.contains(t); }))
                    return p;
            }
        }
        return isSingle(family) && !candidates.empty() ? candidates.front() : nullptr;
    }

    void take(const Property* line) { m_used[std::size_t(line - m_card.properties.data())] = true; }

    void replace(const Property& line, const Item& was, const Item& now) {
        const Property& ours = *now.property;
        // The server's header (its group, types and parameters of its own) stays when it can carry
        // the new value as ours would be read: the same property, or another date of the same kind,
        // and no encoding of its own; for a messaging address, a service (X-SERVICE-TYPE) that names
        // the new one as ours does.
        const bool keepHeader =
            line.keepsHeader && line.valueType == ours.valueType && was.property->header == ours.header &&
            (line.name == ours.name || (line.family == "ANNIVERSARY" && ours.family == line.family)) &&
            (line.family != "IMPP" ||
             sameMessagingLine(messagingLineOf(ours, line.serviceType), messagingLineOf(ours, ours.serviceType)));
        const QByteArray value =
            ours.name == "ADR" && keepHeader ? patchedAddress(line, *was.property, ours) : ours.rawValue;
        m_edits.push_back({line.begin, line.end,
                           contentLine(line.group, keepHeader ? line.header : ours.header, value, m_card, line.end)});
    }

    void remove(const Property& line) {
        m_edits.push_back({line.begin, line.end, {}});
        if (line.group.isEmpty())
            return;
        // Its label goes with it, unless another line of the group stays.
        for (std::size_t i = 0; i < m_card.properties.size(); ++i) {
            const Property& p = m_card.properties[i];
            if (&p != &line && p.name != "X-ABLABEL" && sameWord(p.group, line.group) && !removed(p))
                return;
        }
        for (const Property& p : m_card.properties) {
            if (p.name == "X-ABLABEL" && sameWord(p.group, line.group))
                m_edits.push_back({p.begin, p.end, {}});
        }
    }

    bool removed(const Property& p) const {
        return std::any_of(m_edits.begin(), m_edits.end(),
                           [&p](const Edit& e) { return e.begin == p.begin && e.end == p.end && e.text.isEmpty(); });
    }

    // After the card's last line of the same kind, or before its end; a group of our export takes a
    // number the card does not use.
    void add(const Item& item, const QByteArray& family) {
        qsizetype at = m_card.endOfCard;
        const Property* last = nullptr;
        for (const Property& p : m_card.properties) {
            if (p.family == family)
                last = &p;
        }
        if (last) {
            // Past the label lines of its group that follow it, which belong with it.
            at = last->end;
            for (const Property* p = last + 1; p != m_card.properties.data() + m_card.properties.size(); ++p) {
                if (last->group.isEmpty() || !sameWord(p->group, last->group))
                    break;
                at = p->end;
            }
        }
        at = m_card.insertionAt(at);
        QByteArray text;
        const QByteArray group =
            item.property->group.isEmpty() ? QByteArray() : "item" + QByteArray::number(++m_lastGroup);
        text += contentLine(group, item.property->header, item.property->rawValue, m_card, at);
        if (item.label)
            text += contentLine(group, item.label->header, item.label->rawValue, m_card, at);
        m_edits.push_back({at, at, text});
    }

    const ParsedCard& m_card;
    const Export& m_was;
    const Export& m_now;
    std::vector<bool> m_used;
    std::vector<Edit> m_edits;
    int m_lastGroup = 0;
};

// The entry a card gives, as a sync reads it.
std::optional<Entry> entryOf(const QByteArray& card) {
    const ReadResult read = readVCards(card);
    if (read.contacts.empty())
        return std::nullopt;
    return toEntry(read.contacts.front().contact);
}

const Property* propertyNamed(const ParsedCard& card, QByteArrayView name) {
    for (const Property& p : card.properties) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// The exact text a line of ours carries, as the reader takes it.
QString exactTextOf(const QByteArray& bytes, const Property& p) {
    const ReadResult read =
        readVCards("BEGIN:VCARD\r\n" + bytes.sliced(p.begin, p.end - p.begin) + "\r\nEND:VCARD\r\n");
    if (read.contacts.empty())
        return {};
    const Contact& c = read.contacts.front().contact;
    return (p.name == "X-VELLORA-NAME" ? c.exactName : c.exactDetails).value_or(QString());
}

QByteArray exactLine(QByteArrayView name, const QString& text, const ParsedCard& card, qsizetype at) {
    QByteArray out;
    appendExactText(out, name, text);
    return asCardWrites(out, card, at);
}

// Whether details read back from a card are the entry's: the same, or with the "UID:" line
// toEntry() adds for a UID the entry does not derive, which the card keeps all the same.
bool givesDetails(const QString& read, const QString& wanted, const QString& uid) {
    if (saysSame(read, wanted))
        return true;
    QString withUid = wanted;
    if (!withUid.isEmpty() && !withUid.endsWith(QStringLiteral("\r\n")))
        withUid += QStringLiteral("\r\n");
    withUid += QStringLiteral("UID: ") + uid + QStringLiteral("\r\n");
    return !uid.isEmpty() && saysSame(read, withUid);
}

// The card of an entry written anew, with the UID it is to have.
QByteArray writtenCard(const Entry& entry, const QString& uid, VCardVersion version) {
    QByteArray bytes;
    UidSet uids;
    appendVCard(bytes, fromEntry(entry), version, uids);
    const std::optional<ParsedCard> card = readCard(bytes);
    const Property* line = card ? propertyNamed(*card, "UID") : nullptr;
    if (!line || uid.isEmpty() || fieldText(*line) == uid)
        return bytes;
    QByteArray uidLine;
    vcard::LineWriter lines(uidLine);
    lines.start("UID");
    lines.value(uid);
    lines.end();
    return applied(bytes, {{line->begin, line->end, uidLine}});
}

// The value of a line "UID:..." of bytes no reader takes, when it is one line of printable text.
QString uidLineOf(const QByteArray& bytes) {
    const qsizetype at = bytes.indexOf("\nUID:");
    if (at < 0)
        return {};
    qsizetype end = at + 5;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    const QByteArrayView value = QByteArrayView(bytes).sliced(at + 5, end - at - 5).trimmed();
    if (!value.isValidUtf8())
        return {};
    const QString uid = QString::fromUtf8(value);
    const bool printable =
        std::all_of(uid.begin(), uid.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7F; });
    return printable ? uid : QString();
}

// The edits that make the card's note (NOTE) the one of our export, unless an edit already did.
std::vector<Edit> noteAsOurs(const ParsedCard& card, const ParsedCard& ours, const std::vector<Edit>& edits) {
    const Property* our = propertyNamed(ours, "NOTE");
    std::vector<Edit> notes;
    for (const Property& p : card.properties) {
        if (p.name != "NOTE")
            continue;
        if (std::any_of(edits.begin(), edits.end(), [&p](const Edit& e) { return e.begin == p.begin; }))
            return {};
        const bool first = notes.empty();
        notes.push_back({p.begin, p.end,
                         first && our
                             ? contentLine(p.group, p.keepsHeader ? p.header : "NOTE", our->rawValue, card, p.end)
                             : QByteArray()});
    }
    const qsizetype end = card.insertionAt(card.endOfCard);
    if (notes.empty() && our)
        notes.push_back({end, end, contentLine({}, "NOTE", our->rawValue, card, end)});
    return notes;
}

} // namespace

QByteArray patchCard(const QByteArray& serverCard, const Entry& before, const Entry& after) {
    const std::optional<ParsedCard> card = readCard(serverCard);
    if (!card) {
        // Nothing of a card that cannot be read can be kept; its UID is, where one can be found.
        const QString uid = uidLineOf(serverCard);
        return writtenCard(after, uid, VCardVersion::V3);
    }
    const VCardVersion version = card->v4 ? VCardVersion::V4 : VCardVersion::V3;
    const Export was = exportOf(before, version);
    const Export now = exportOf(after, version);
    std::vector<Edit> edits = Patcher(*card, was, now).edits();

    // The exact texts the card carries follow the entry where it changed; those it lacks are added
    // when its own properties would not give the entry back.
    const Property* name = propertyNamed(*card, "X-VELLORA-NAME");
    const Property* details = propertyNamed(*card, "X-VELLORA-DETAILS");
    if (name && before.Name != after.Name && exactTextOf(serverCard, *name) != after.Name)
        edits.push_back({name->begin, name->end, exactLine("X-VELLORA-NAME", after.Name, *card, name->end)});
    if (details && before.Display != after.Display && exactTextOf(serverCard, *details) != after.Display)
        edits.push_back(
            {details->begin, details->end, exactLine("X-VELLORA-DETAILS", after.Display, *card, details->end)});
    QByteArray patched = applied(serverCard, edits);
    const std::optional<Entry> read = entryOf(patched);
    if (!read)
        return patched;
    const Property* uid = propertyNamed(*card, "UID");
    const QString uidText = uid ? fieldText(*uid) : QString();
    const qsizetype end = card->insertionAt(card->endOfCard);
    QByteArray missing;
    if (!name && !saysSame(read->Name, after.Name))
        missing += exactLine("X-VELLORA-NAME", after.Name, *card, end);
    const bool detailsMissing = !details && !givesDetails(read->Display, after.Display, uidText);
    if (detailsMissing)
        missing += exactLine("X-VELLORA-DETAILS", after.Display, *card, end);
    if (missing.isEmpty())
        return patched;
    edits.push_back({end, end, missing});
    const QByteArray withExact = applied(serverCard, edits);
    auto givesEntry = [&](const QByteArray& bytes) {
        const std::optional<Entry> r = entryOf(bytes);
        return r && saysSame(r->Name, after.Name) && givesDetails(r->Display, after.Display, uidText);
    };
    if (!detailsMissing || givesEntry(withExact))
        return withExact;
    // The exact details hold free lines that our export writes into the note: a card whose note
    // says otherwise reads as though another program had rewritten it. Its note becomes ours then,
    // but only when that gives the entry back.
    std::vector<Edit> notes = noteAsOurs(*card, now.card, edits);
    if (notes.empty())
        return withExact;
    edits.insert(edits.end() - 1, notes.begin(), notes.end());
    const QByteArray withNote = applied(serverCard, edits);
    return givesEntry(withNote) ? withNote : withExact;
}

QByteArray newCard(const Entry& entry, const QString& uid) {
    return writtenCard(entry, uid, VCardVersion::V3);
}

} // namespace carddav
