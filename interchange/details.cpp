#include "interchange/details.h"

#include "interchange/text.h"

#include <QCryptographicHash>
#include <QDate>
#include <QUuid>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <utility>

namespace interchange {
namespace {

// The labelled lines of the details. The first eight are the template's, in its order; the others
// are the extra lines after it. Users see these labels and fromEntry() reads them back, so they
// never change.
enum Kind : int {
    KAddress,
    KCity,
    KState,
    KZip,
    KHomePhone,
    KCellPhone,
    KWorkPhone,
    KBirth,
    KCountry,
    KOtherPhone,
    KFax,
    KHomeFax,
    KWorkFax,
    KPager,
    KEmail,
    KHomeAddress,
    KWorkAddress,
    KOtherAddress,
    KOrganization,
    KTitle,
    KWebPage,
    KNickname,
    KRole,
    // The parts of a structured name, when they are not the ones the entry's name gives.
    KNamePrefix,
    KGivenName,
    KMiddleName,
    KFamilyName,
    KNameSuffix,
    KNote,
    KAnniversary,
    KCategories,
    KUid,
    // People the contact knows, by how.
    KSpouse,
    KPartner,
    KChild,
    KParent,
    KSibling,
    KFriend,
    KManager,
    KAssistant,
    KRelated,
    // Instant messaging addresses, by service; IM holds an address with its scheme.
    KAim,
    KIcq,
    KJabber,
    KSkype,
    KMsn,
    KYahoo,
    KGaduGadu,
    KIm,
    KSip,
    KQq,
    KMatrix,
    KTelegram,
    KFaceTime,
    KIrc,
    KWhatsApp,
    KSignal,
    KGroupWise,
    KWeChat, // the last of the IM kinds
    KindCount,
    KOther = KindCount, // a field of the contact's own, under its own label
};
constexpr int TemplateKinds = 8;

constexpr std::array<QStringView, KindCount> Labels = {
    u"Address",      u"City",          u"State",       u"Zip",          u"Home Phone",   u"Cell Phone",
    u"Work Phone",   u"Date of Birth", u"Country",     u"Other Phone",  u"Fax",          u"Home Fax",
    u"Work Fax",     u"Pager",         u"E-mail",      u"Home Address", u"Work Address", u"Other Address",
    u"Organization", u"Title",         u"Web Page",    u"Nickname",     u"Role",         u"Name Prefix",
    u"Given Name",   u"Middle Name",   u"Family Name", u"Name Suffix",  u"Note",         u"Anniversary",
    u"Categories",   u"UID",           u"Spouse",      u"Partner",      u"Child",        u"Parent",
    u"Sibling",      u"Friend",        u"Manager",     u"Assistant",    u"Related",      u"AIM",
    u"ICQ",          u"Jabber",        u"Skype",       u"MSN",          u"Yahoo",        u"Gadu-Gadu",
    u"IM",           u"SIP",           u"QQ",          u"Matrix",       u"Telegram",     u"FaceTime",
    u"IRC",          u"WhatsApp",      u"Signal",      u"GroupWise",    u"WeChat",
};

// The template's labels are core's; these must be the same words.
constexpr bool sameAsTemplate() {
    for (int k = 0; k < TemplateKinds; ++k) {
        const char* word = DetailsLabels[std::size_t(k)];
        const QStringView label = Labels[std::size_t(k)];
        qsizetype i = 0;
        for (; word[i] != ':'; ++i) {
            if (i == label.size() || label[i] != QChar(word[i]))
                return false;
        }
        if (i != label.size() || word[i + 1] != '\0')
            return false;
    }
    return true;
}
static_assert(sameAsTemplate());

bool isPhone(int kind) {
    return (kind >= KHomePhone && kind <= KWorkPhone) || (kind >= KOtherPhone && kind <= KPager);
}

bool isAddress(int kind) {
    return kind >= KHomeAddress && kind <= KOtherAddress;
}

bool isNamePart(int kind) {
    return kind >= KNamePrefix && kind <= KNameSuffix;
}

// Fields a contact has at most one of: a second such line in the details is free text.
bool isSingle(int kind) {
    return kind == KCountry || kind == KNote || kind == KUid || isNamePart(kind);
}

// The lines that become fields of the contact's own (Contact::others) under their label.
bool isOwnField(int kind) {
    return kind == KNickname || kind == KRole || (kind >= KAnniversary && kind <= KWeChat && kind != KUid);
}

// Instant messaging addresses: AIM to IM, then the services added after it.
bool isMessaging(int kind) {
    return kind >= KAim && kind <= KWeChat;
}

// C0 controls, DEL and C1 controls: an entry holds them only as spaces (withoutControls()).
bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A value as one line of the details shows it: no control characters (line breaks among them), no
// blanks at either end.
bool isOneLine(QStringView text) {
    return text.isEmpty() || (!isBlank(text.front()) && !isBlank(text.back()) &&
                              std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }));
}

QString oneLineCopy(QStringView v) {
    QString s = v.toString();
    for (QChar& c : s) {
        if (isControl(c.unicode()))
            c = u' ';
    }
    return trimBlanks(s).toString();
}

bool isNoteSpace(QChar c) {
    return isBlank(c) || c == u'\n' || c == u'\r';
}

QString joinNonEmpty(std::initializer_list<QString> parts, QStringView separator) {
    const QString* only = nullptr;
    int count = 0;
    for (const QString& p : parts) {
        if (!p.isEmpty()) {
            only = &p;
            ++count;
        }
    }
    if (count <= 1)
        return only ? *only : QString();
    QString s;
    for (const QString& p : parts) {
        if (p.isEmpty())
            continue;
        if (!s.isEmpty())
            s += separator;
        s += p;
    }
    return s;
}

enum TypeBit { THome = 1, TWork = 2, TFax = 4, TPager = 8, TCell = 16 };

// What a type says about a phone or an address, read as normalizedTypes() reads it.
int typeBits(const QString& t) {
    const QStringView word = QStringView(t).trimmed();
    char16_t folded[6];
    QString lowered;
    QStringView w;
    if (std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        if (word.size() < 3 || word.size() > 6)
            return 0;
        for (qsizetype i = 0; i < word.size(); ++i)
            folded[i] = foldAscii(word[i].unicode());
        w = QStringView(folded, word.size());
    } else {
        // A letter whose lower case is ASCII (the Kelvin sign) may make one of the words.
        lowered = word.toString().toLower();
        w = lowered;
    }
    if (w == u"home")
        return THome;
    if (w == u"work")
        return TWork;
    if (w == u"fax")
        return TFax;
    if (w == u"pager")
        return TPager;
    if (w == u"cell" || w == u"mobile" || w == u"iphone")
        return TCell;
    return 0;
}

int typeBits(const QStringList& types) {
    int bits = 0;
    for (const QString& t : types)
        bits |= typeBits(t);
    return bits;
}

int phoneKind(const QStringList& types) {
    const int bits = typeBits(types);
    const bool home = bits & THome, work = bits & TWork;
    if (bits & TFax)
        return home ? KHomeFax : work ? KWorkFax : KFax;
    if (bits & TPager)
        return KPager;
    if (bits & TCell)
        return KCellPhone;
    return work ? KWorkPhone : home ? KHomePhone : KOtherPhone;
}

// The types fromEntry() gives, shared rather than built for every phone and address.
struct TypeLists {
    QStringList none, home{QStringLiteral("home")}, work{QStringLiteral("work")}, cell{QStringLiteral("cell")},
        fax{QStringLiteral("fax")}, homeFax{QStringLiteral("home"), QStringLiteral("fax")},
        workFax{QStringLiteral("work"), QStringLiteral("fax")}, pager{QStringLiteral("pager")};
};

const TypeLists& typeLists() {
    static const TypeLists lists;
    return lists;
}

const QStringList& phoneTypes(int kind) {
    const TypeLists& t = typeLists();
    switch (kind) {
    case KHomePhone:
        return t.home;
    case KCellPhone:
        return t.cell;
    case KWorkPhone:
        return t.work;
    case KFax:
        return t.fax;
    case KHomeFax:
        return t.homeFax;
    case KWorkFax:
        return t.workFax;
    case KPager:
        return t.pager;
    default:
        return t.none;
    }
}

int addressKind(const QStringList& types) {
    const int bits = typeBits(types);
    return bits & THome ? KHomeAddress : bits & TWork ? KWorkAddress : KOtherAddress;
}

// MM/DD/YYYY, or MM/DD without a year, into out (room for 10); returns the length.
qsizetype formatBirthday(const Birthday& b, char16_t* out) {
    if (b.isNull())
        return 0;
    char16_t* p = out;
    auto two = [&p](int n) {
        *p++ = char16_t(u'0' + n / 10 % 10);
        *p++ = char16_t(u'0' + n % 10);
    };
    two(b.month);
    *p++ = u'/';
    two(b.day);
    if (b.year > 0) {
        *p++ = u'/';
        two(b.year / 100);
        two(b.year % 100);
    }
    return p - out;
}

QString formatBirthday(const Birthday& b) {
    char16_t text[10];
    return QStringView(text, formatBirthday(b, text)).toString();
}

// One line after the template's.
struct Item {
    int kind = KOther;
    QString label; // only for KOther
    QString value; // as shown; a note with CR LF line breaks

    friend bool operator==(const Item&, const Item&) = default;
};

// The labelled lines a contact shows.
struct Items {
    std::array<QString, TemplateKinds> fields; // the date of birth only as text no date is read from
    Birthday birth;
    std::vector<Item> extras;

    friend bool operator==(const Items&, const Items&) = default;
};

QStringView labelOf(const Item& item) {
    return item.kind == KOther ? QStringView(item.label) : Labels[std::size_t(item.kind)];
}

// The address the template's lines show: the home one, or the only one unless it is a work address.
const Address* templateAddress(const Contact& c) {
    for (const Address& a : c.addresses) {
        if (typeBits(a.types) & THome)
            return &a;
    }
    return c.addresses.size() == 1 && !(typeBits(c.addresses.front().types) & TWork) ? &c.addresses.front() : nullptr;
}

// The structured name a contact holds, as the details show it.
NameParts partsOf(const Contact& c) {
    return {oneLine(c.familyName), oneLine(c.givenName), oneLine(c.additionalNames), oneLine(c.prefixes),
            oneLine(c.suffixes)};
}

void setParts(Contact& c, NameParts n) {
    c.familyName = std::move(n.family);
    c.givenName = std::move(n.given);
    c.additionalNames = std::move(n.additional);
    c.prefixes = std::move(n.prefixes);
    c.suffixes = std::move(n.suffixes);
}

// The parts a name gives by itself: none when it names the organization, as a company's card does.
// Valid until the next call on the same thread.
const NameParts& derivedParts(const QString& name, QStringView organization) {
    static const NameParts none;
    if (!organization.isEmpty() && trimBlanks(name) == trimBlanks(organization))
        return none;
    // Reading an entry and rendering or comparing its details each ask for the parts of the same
    // name, one entry after another through a whole export or import: the last answer serves again.
    thread_local QString lastName;
    thread_local NameParts lastParts;
    if (name != lastName) {
        lastParts = partsOfName(name);
        lastName = name;
    }
    return lastParts;
}

// The name lines the details show for a contact of this structured name (partsOf()) under this
// name: none while it is the one the name gives, so that only a name another program filed
// otherwise takes lines.
std::array<QString, 5> nameLines(const NameParts& n, const Contact& c, const QString& name) {
    if (n.isEmpty() || n == derivedParts(name, oneLine(c.organization)))
        return {};
    return {n.prefixes, n.given, n.additional, n.family, n.suffixes};
}

// Which of the contact's own fields to show, under the name the entry has: all of them, or those a
// writer can carry.
Items itemsOf(const Contact& c, const QString& name) {
    Items it;
    std::vector<Item> phones, addresses;
    QString country;
    const Address* home = templateAddress(c);
    if (home) {
        it.fields[KAddress] =
            joinNonEmpty({oneLine(home->street), oneLine(home->extended), oneLine(home->poBox)}, QStringLiteral(", "));
        it.fields[KCity] = oneLine(home->city);
        it.fields[KState] = oneLine(home->region);
        it.fields[KZip] = oneLine(home->postalCode);
        country = oneLine(home->country);
    }
    std::array<bool, TemplateKinds> taken{};
    for (const Phone& p : c.phones) {
        QString number = oneLine(p.number);
        if (number.isEmpty())
            continue;
        const int kind = phoneKind(p.types);
        if (kind < TemplateKinds && !taken[std::size_t(kind)]) {
            taken[std::size_t(kind)] = true;
            it.fields[std::size_t(kind)] = std::move(number);
        } else {
            phones.push_back({kind, {}, std::move(number)});
        }
    }
    it.birth = c.birthday;
    for (const Address& a : c.addresses) {
        if (&a == home)
            continue;
        QString value =
            joinNonEmpty({oneLine(a.street), oneLine(a.extended), oneLine(a.poBox), oneLine(a.city),
                          joinNonEmpty({oneLine(a.region), oneLine(a.postalCode)}, u" "), oneLine(a.country)},
                         QStringLiteral(", "));
        if (!value.isEmpty())
            addresses.push_back({addressKind(a.types), {}, std::move(value)});
    }

    auto add = [&it](int kind, QString value, QString label = {}) {
        if (!value.isEmpty())
            it.extras.push_back({kind, std::move(label), std::move(value)});
    };
    std::array<QString, 5> names = nameLines(partsOf(c), c, name);
    for (int k = KNamePrefix; k <= KNameSuffix; ++k)
        add(k, std::move(names[std::size_t(k - KNamePrefix)]));
    add(KCountry, country);
    for (Item& p : phones)
        it.extras.push_back(std::move(p));
    for (const Email& e : c.emails)
        add(KEmail, oneLine(e.address));
    for (Item& a : addresses)
        it.extras.push_back(std::move(a));
    add(KOrganization, oneLine(c.organization));
    add(KTitle, oneLine(c.title));
    for (const QString& url : c.urls)
        add(KWebPage, oneLine(url));
    for (const Field& f : c.others) {
        const QString label = oneLine(f.label);
        if (label.isEmpty())
            continue;
        // A birthday as text (a card's BDAY no date was read from) stands where the date would.
        if (c.birthday.isNull() && it.fields[KBirth].isEmpty() && sameWord(label, u"Birthday")) {
            it.fields[KBirth] = oneLine(f.value);
            if (!it.fields[KBirth].isEmpty())
                continue;
        }
        int kind = KOther;
        for (int k = KOrganization; k < KindCount && kind == KOther; ++k) {
            if ((isOwnField(k) || k == KOrganization || k == KTitle) && sameWord(label, Labels[std::size_t(k)]))
                kind = k;
        }
        add(kind, oneLine(f.value), kind == KOther ? label : QString());
    }
    QString note = noteText(c.note);
    if (note.contains(u'\n'))
        note.replace(u'\n', QStringLiteral("\r\n"));
    add(KNote, std::move(note));
    return it;
}

// "Label: value" and a line break, or "Label:" alone.
void appendLine(QString& out, QStringView label, QStringView value) {
    out += label;
    out += value.isEmpty() ? QStringView(u":") : QStringView(u": ");
    out += value;
    out += QStringView(u"\r\n");
}

// The details the items make, piece by piece, to a sink that counts or copies them: a text is sized
// once and then written in place, instead of growing with each of its many small pieces.
template <typename Sink> void emitDetails(const Items& it, Sink&& sink) {
    auto line = [&sink](QStringView label, QStringView value) {
        sink(label);
        sink(value.isEmpty() ? QStringView(u":") : QStringView(u": "));
        sink(value);
        sink(u"\r\n");
    };
    sink(u"\r\n");
    for (int k = 0; k < TemplateKinds; ++k) {
        if (k == KBirth) {
            char16_t date[10];
            line(Labels[KBirth], it.birth.isNull() ? QStringView(it.fields[KBirth])
                                                   : QStringView(date, formatBirthday(it.birth, date)));
        } else {
            line(Labels[std::size_t(k)], it.fields[std::size_t(k)]);
            sink(u"\r\n");
        }
    }
    for (const Item& e : it.extras)
        line(labelOf(e), e.value);
}

QString render(const Items& it) {
    qsizetype size = 0;
    emitDetails(it, [&size](QStringView piece) { size += piece.size(); });
    QString out(size, Qt::Uninitialized);
    char16_t* at = reinterpret_cast<char16_t*>(out.data());
    emitDetails(it, [&at](QStringView piece) { at = std::copy(piece.utf16(), piece.utf16() + piece.size(), at); });
    return out;
}

// ---- Reading the details back ----

// A labelled line of the details, and where its value stands.
struct Found {
    int kind = -1;
    QStringView value;
    // Replaced when the value changes: after the label's colon, or the whole next line when the
    // value was typed there.
    qsizetype valueBegin = 0, valueEnd = 0;
    bool sameLine = true;
    // The line or lines with their line breaks, removed when the field goes.
    qsizetype lineBegin = 0, lineEnd = 0;
    bool oneLine = true; // the value has no control character (it has no blanks at its ends)
};

// A line no field takes (free text, a label of the user's own, a second city), or the note: what the
// card's NOTE holds, in the order they stand.
struct FreeText {
    QStringView text;             // the line, or the note's value
    qsizetype lineBegin, lineEnd; // with its line break, removed when another program rewrote the note
};

struct Parsed {
    std::array<Found, TemplateKinds> fields; // kind -1: the details have no such line
    QVarLengthArray<Found, 8> extras;        // the other fields, in the order they stand
    QVarLengthArray<FreeText, 8> free;
};

struct LineSpan {
    qsizetype begin, end, next; // next: after the line break
    bool control;               // holds a control character
};

constexpr qsizetype LongestLabel = 13;

// The kinds whose label has each length, -1 after the last: a line's label is looked for only among
// those as long as the text before its colon.
constexpr auto KindsByLength = [] {
    std::array<std::array<signed char, 10>, LongestLabel + 1> t{};
    for (auto& kinds : t)
        kinds.fill(-1);
    for (int k = 0; k < KindCount; ++k) {
        auto& kinds = t[std::size_t(Labels[std::size_t(k)].size())];
        std::size_t i = 0;
        while (kinds[i] >= 0)
            ++i;
        kinds[i] = static_cast<signed char>(k);
    }
    return t;
}();
static_assert([] {
    for (const QStringView label : Labels) {
        if (label.size() > LongestLabel || KindsByLength[std::size_t(label.size())].back() >= 0)
            return false;
    }
    return true;
}());

// The label a line starts with ("Home Phone:", any case), or -1; colon: where its colon is.
int labelKind(QStringView line, qsizetype* colon) {
    const char16_t* p = line.utf16();
    const qsizetype limit = std::min(line.size(), LongestLabel + 1);
    qsizetype c = 0;
    while (c < limit && p[c] != u':')
        ++c;
    if (c == 0 || c == limit)
        return -1;
    for (const signed char k : KindsByLength[std::size_t(c)]) {
        if (k < 0)
            break;
        const char16_t* l = Labels[std::size_t(k)].utf16();
        qsizetype i = 0;
        while (i < c && foldAscii(p[i]) == foldAscii(l[i]))
            ++i;
        if (i == c) {
            *colon = c;
            return k;
        }
    }
    return -1;
}

// The lines of the details, split at CR LF only, each with whether it holds any other control
// character.
template <typename Lines> void splitLines(QStringView text, Lines& lines) {
    const char16_t* t = text.utf16();
    const qsizetype n = text.size();
    qsizetype from = 0;
    bool control = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (t[i] >= 0x20)
            continue;
        if (t[i] == u'\r' && i + 1 < n && t[i + 1] == u'\n') {
            lines.append({from, i, i + 2, control});
            from = i + 2;
            control = false;
            ++i;
        } else {
            control = true;
        }
    }
    lines.append({from, n, n, control});
}

Parsed parse(QStringView text) {
    QVarLengthArray<LineSpan, 64> lines;
    splitLines(text, lines);
    auto lineText = [&](const LineSpan& l) { return text.sliced(l.begin, l.end - l.begin); };
    auto isLabelLine = [&](const LineSpan& l) {
        qsizetype colon;
        return labelKind(lineText(l), &colon) >= 0;
    };

    Parsed p;
    std::array<bool, KindCount> seen{};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LineSpan& l = lines[i];
        qsizetype colon = 0;
        const int kind = labelKind(lineText(l), &colon);
        auto keepFree = [&] {
            if (!trimBlanks(lineText(l)).isEmpty())
                p.free.push_back({lineText(l), l.begin, l.next});
        };
        if (kind < 0) {
            keepFree();
            continue;
        }
        Found f;
        f.kind = kind;
        f.valueBegin = l.begin + colon + 1;
        f.valueEnd = l.end;
        f.value = trimBlanks(text.sliced(f.valueBegin, f.valueEnd - f.valueBegin));
        f.lineBegin = l.begin;
        f.lineEnd = l.next;
        f.oneLine = !l.control;
        if (kind < TemplateKinds) {
            if (p.fields[std::size_t(kind)].kind < 0) {
                // The template leaves an empty line under each label, and people type there too.
                if (f.value.isEmpty() && i + 1 < lines.size() && !isLabelLine(lines[i + 1]) &&
                    !trimBlanks(lineText(lines[i + 1])).isEmpty()) {
                    const LineSpan& under = lines[++i];
                    f.value = trimBlanks(lineText(under));
                    f.valueBegin = under.begin;
                    f.valueEnd = under.end;
                    f.sameLine = false;
                    f.lineEnd = under.next;
                    f.oneLine = !under.control;
                }
                p.fields[std::size_t(kind)] = f;
            } else if (isPhone(kind) && !f.value.isEmpty()) {
                p.extras.push_back(f);
            } else if (!f.value.isEmpty()) {
                keepFree();
            }
            continue;
        }
        if (isSingle(kind) && seen[std::size_t(kind)]) {
            keepFree();
            continue;
        }
        seen[std::size_t(kind)] = true;
        if (kind == KNote) {
            // The note runs on to the next labelled line; blank lines at its end are not its own.
            qsizetype last = i;
            for (qsizetype k = i + 1; k < lines.size() && !isLabelLine(lines[k]); ++k) {
                if (!trimBlanks(lineText(lines[k])).isEmpty())
                    last = k;
            }
            f.valueEnd = lines[last].end;
            f.lineEnd = lines[last].next;
            f.value = text.sliced(f.valueBegin, f.valueEnd - f.valueBegin);
            while (!f.value.isEmpty() && isNoteSpace(f.value.front()))
                f.value = f.value.sliced(1);
            while (!f.value.isEmpty() && isNoteSpace(f.value.back()))
                f.value.chop(1);
            i = last;
            if (!f.value.isEmpty())
                p.free.push_back({f.value, f.lineBegin, f.lineEnd});
        }
        if (!f.value.isEmpty())
            p.extras.push_back(f);
    }
    return p;
}

// A field of the contact's own as a card gives it back: a date as the Date of Birth line writes it,
// categories one ", " apart, a messaging address as imLine() gives it.
Field ownField(int kind, QString value) {
    if (kind == KAnniversary) {
        if (const auto date = parseDateOfBirth(value))
            value = formatBirthday(*date);
    } else if (kind == KCategories) {
        QStringList words;
        for (const QStringView word : QStringView(value).split(u','))
            if (!trimBlanks(word).isEmpty())
                words.append(trimBlanks(word).toString());
        value = words.join(QStringLiteral(", "));
    } else if (isMessaging(kind)) {
        // As the card written of it reads: "IM: xmpp:ann@example.org" as "Jabber: ann@example.org".
        const QStringView label = Labels[std::size_t(kind)];
        return imLine(imUri(label, value), label);
    }
    return {Labels[std::size_t(kind)].toString(), std::move(value)};
}

// The free lines and the note, one after the other, as one note.
QString noteOf(const Parsed& p) {
    if (p.free.isEmpty())
        return {};
    if (p.free.size() == 1)
        return noteText(p.free.front().text.toString());
    QString all;
    for (const FreeText& f : p.free) {
        if (!all.isEmpty())
            all += u'\n';
        all += f.text;
    }
    return noteText(all);
}

// The fields the details' labelled lines give, without the name, in the order a Contact holds each
// kind of them: the home address first (when any of its parts or another address is there), then
// the other addresses; the template's phones, then the others; and so on.
Contact contactFrom(const Parsed& p) {
    Contact c;
    auto slot = [&p](int kind) { return p.fields[std::size_t(kind)].value; };
    QStringView country;
    bool otherAddresses = false;
    for (const Found& f : p.extras) {
        if (f.kind == KCountry)
            country = f.value;
        otherAddresses = otherAddresses || f.kind == KHomeAddress || f.kind == KOtherAddress;
    }
    const TypeLists& lists = typeLists();
    // The home address stands first even when empty if a home or untyped one follows, so that a
    // reader takes it, not that one, for the template's lines again. A work address alone is never
    // the template's.
    if (!slot(KAddress).isEmpty() || !slot(KCity).isEmpty() || !slot(KState).isEmpty() || !slot(KZip).isEmpty() ||
        !country.isEmpty() || otherAddresses) {
        Address& a = c.addresses.emplace_back();
        a.street = slot(KAddress).toString();
        a.city = slot(KCity).toString();
        a.region = slot(KState).toString();
        a.postalCode = slot(KZip).toString();
        a.country = country.toString();
        a.types = lists.home;
    }
    for (const int kind : {int(KHomePhone), int(KCellPhone), int(KWorkPhone)}) {
        if (!slot(kind).isEmpty())
            c.phones.push_back({slot(kind).toString(), phoneTypes(kind)});
    }
    if (const auto birth = parseDateOfBirth(slot(KBirth)))
        c.birthday = *birth;
    else if (!slot(KBirth).isEmpty())
        c.others.push_back({QStringLiteral("Birthday"), oneLine(slot(KBirth).toString())}); // a card's text BDAY
    bool haveOrganization = false, haveTitle = false;
    for (const Found& f : p.extras) {
        if (isPhone(f.kind)) {
            c.phones.push_back({f.value.toString(), phoneTypes(f.kind)});
        } else if (isAddress(f.kind)) {
            Address& a = c.addresses.emplace_back();
            a.street = f.value.toString();
            a.types = f.kind == KHomeAddress ? lists.home : f.kind == KWorkAddress ? lists.work : lists.none;
        } else {
            switch (f.kind) {
            case KEmail:
                c.emails.push_back({f.value.toString(), {}});
                break;
            case KOrganization:
                // The first pair is the contact's; the others follow it as fields of its own.
                if (std::exchange(haveOrganization, true))
                    c.others.push_back({Labels[KOrganization].toString(), f.value.toString()});
                else
                    c.organization = f.value.toString();
                break;
            case KTitle:
                if (std::exchange(haveTitle, true))
                    c.others.push_back({Labels[KTitle].toString(), f.value.toString()});
                else
                    c.title = f.value.toString();
                break;
            case KWebPage:
                c.urls.append(f.value.toString());
                break;
            case KUid:
                c.uid = oneLine(f.value.toString());
                break;
            default:
                if (isOwnField(f.kind))
                    c.others.push_back(ownField(f.kind, oneLine(f.value.toString())));
            }
        }
    }
    c.note = noteOf(p);
    return c;
}

// The structured name the details' name lines give, when they have any.
std::optional<NameParts> namePartLines(const Parsed& p) {
    std::optional<NameParts> parts;
    for (const Found& f : p.extras) {
        if (!isNamePart(f.kind))
            continue;
        NameParts& n = parts ? *parts : parts.emplace();
        QString* slot[] = {&n.prefixes, &n.given, &n.additional, &n.family, &n.suffixes};
        *slot[f.kind - KNamePrefix] = oneLine(f.value.toString());
    }
    return parts;
}

// The name, and the structured name its details' lines give or else the name itself.
void setName(Contact& c, const QString& name, const Parsed& p) {
    c.formattedName = name;
    std::optional<NameParts> lines = namePartLines(p);
    setParts(c, lines ? std::move(*lines) : derivedParts(name, oneLine(c.organization)));
}

// The exact name, while the contact's names are still the ones it gives (`exact`: what the exact
// texts read as, when there are exact details).
// `parts`: partsOf(c); `exactParts`: partsOf(*exact).
QString nameOf(const Contact& c, NameOrder order, const NameParts& parts, const NameParts* exactParts) {
    if (c.exactName && oneLine(c.formattedName) == oneLine(*c.exactName)) {
        // A format without a structured name (our earlier CSV) carries only the formatted one.
        if (parts.isEmpty() ||
            parts == (exactParts ? *exactParts : derivedParts(*c.exactName, oneLine(c.organization))))
            return *c.exactName;
    }
    return plainName(c, order);
}

QString lineOf(QStringView label, QStringView value) {
    QString line;
    appendLine(line, label, value);
    return line;
}

// The exact details with the lines whose fields the contact changed brought up to date.
QString patched(const QString& exact, const Parsed& p, const Items& was, const Items& now) {
    struct Edit {
        qsizetype begin, end;
        QString text;
    };
    std::vector<Edit> edits;
    QString appended;
    auto replaceValue = [&edits](const Found& f, const QString& value) {
        edits.push_back({f.valueBegin, f.valueEnd,
                         !f.sameLine       ? value
                         : value.isEmpty() ? QString()
                                           : QStringLiteral(" ") + value});
    };

    for (int k = 0; k < TemplateKinds; ++k) {
        // The date of birth is a date, or the text no date was read from.
        const QString value =
            k == KBirth && !now.birth.isNull() ? formatBirthday(now.birth) : now.fields[std::size_t(k)];
        if ((k != KBirth || now.birth == was.birth) && now.fields[std::size_t(k)] == was.fields[std::size_t(k)])
            continue;
        const Found& f = p.fields[std::size_t(k)];
        if (f.kind >= 0)
            replaceValue(f, value);
        else if (!value.isEmpty())
            appended += lineOf(Labels[std::size_t(k)], value);
    }

    // The extras label by label: the n-th line of a label in the details is the n-th of the
    // contact's; a label of the contact's own is matched by its text.
    auto sameKey = [](const Item& a, const Item& b) {
        return a.kind == b.kind && (a.kind != KOther || sameWord(a.label, b.label));
    };
    std::vector<const Item*> keys;
    for (const std::vector<Item>* list : {&now.extras, &was.extras}) {
        for (const Item& item : *list) {
            if (std::none_of(keys.begin(), keys.end(), [&](const Item* k) { return sameKey(*k, item); }))
                keys.push_back(&item);
        }
    }
    const QString lines = QStringLiteral("\r\n") + exact;
    for (const Item* key : keys) {
        if (key->kind == KNote)
            continue;
        std::vector<const QString*> before, after;
        std::vector<const Found*> found;
        for (const Item& item : was.extras) {
            if (sameKey(item, *key))
                before.push_back(&item.value);
        }
        for (const Item& item : now.extras) {
            if (sameKey(item, *key))
                after.push_back(&item.value);
        }
        if (key->kind != KOther) {
            for (const Found& f : p.extras) {
                if (f.kind == key->kind)
                    found.push_back(&f);
            }
        }
        const std::size_t n = std::max(before.size(), after.size());
        for (std::size_t j = 0; j < n; ++j) {
            if (j < before.size() && j < after.size()) {
                if (*before[j] == *after[j])
                    continue;
                if (j < found.size())
                    replaceValue(*found[j], *after[j]);
                else
                    appended += lineOf(labelOf(*key), *after[j]);
            } else if (j < after.size()) {
                // A field of the contact's own may stand in the details as free text already.
                const QString line = lineOf(labelOf(*key), *after[j]);
                if (key->kind != KOther || !lines.contains(QStringLiteral("\r\n") + line))
                    appended += line;
            } else if (j < found.size() && !isOwnField(key->kind) &&
                       !((key->kind == KOrganization || key->kind == KTitle) && j > 0)) {
                // Gone from the contact. Fields of the contact's own (further organizations and
                // titles among them) are only ever added: a format that cannot carry them, as our
                // exports before them could not, has not removed them.
                edits.push_back({found[j]->lineBegin, found[j]->lineEnd, QString()});
            }
        }
    }

    // The card's note holds the free lines and the note: one another program rewrote replaces them
    // all, as a Note line where the first of them stood.
    auto noteOfItems = [](const Items& items) {
        const auto note =
            std::find_if(items.extras.begin(), items.extras.end(), [](const Item& item) { return item.kind == KNote; });
        return note == items.extras.end() ? QString() : note->value;
    };
    if (const QString note = noteOfItems(now); note != noteOfItems(was)) {
        const QString line = note.isEmpty() ? QString() : lineOf(Labels[KNote], note);
        for (const FreeText& f : p.free)
            edits.push_back({f.lineBegin, f.lineEnd, &f == p.free.begin() ? line : QString()});
        if (p.free.isEmpty())
            appended += line;
    }

    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    QString out;
    out.reserve(exact.size() + appended.size() + 64);
    qsizetype at = 0;
    for (const Edit& e : edits) {
        out += QStringView(exact).sliced(at, e.begin - at);
        out += e.text;
        at = e.end;
    }
    out += QStringView(exact).sliced(at);
    if (!appended.isEmpty()) {
        if (!out.isEmpty() && !out.endsWith(QStringLiteral("\r\n")))
            out += QStringLiteral("\r\n");
        out += appended;
    }
    return out;
}

// Every field but the name and the exact texts.
bool sameFields(const Contact& a, const Contact& b) {
    return a.addresses == b.addresses && a.phones == b.phones && a.emails == b.emails && a.birthday == b.birthday &&
           a.organization == b.organization && a.title == b.title && a.note == b.note && a.urls == b.urls &&
           a.others == b.others;
}

// The details toEntry() gives the contact under its name; `exact` is what the exact details read as
// (`read`), when the contact has them. When the result is the exact details as they stand, their
// reading is left in *read for the caller.
QString detailsOf(const Contact& c, const QString& name, const Contact* exact, std::optional<Parsed>* read,
                  const NameParts& parts, const NameParts* exactParts) {
    if (!c.exactDetails)
        return render(itemsOf(c, name));
    const QString& text = *c.exactDetails;
    // Our own export read back: the card's fields are the ones the details give, so they show the
    // same lines (and, compared as fields, cost no rendering of either).
    const bool sameNameLines = (name == exact->formattedName && parts == *exactParts) ||
                               nameLines(*exactParts, *exact, exact->formattedName) == nameLines(parts, c, name);
    if (sameFields(*exact, c) && sameNameLines)
        return text;
    const Items was = itemsOf(*exact, exact->formattedName);
    const Items now = itemsOf(c, name);
    if (was == now)
        return text;
    QString details = patched(text, **read, was, now);
    read->reset();
    return details;
}

bool isTypeWord(const QString& t) {
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

bool areNormalTypes(const QStringList& types) {
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (!isTypeWord(types[i]) || types.first(i).contains(types[i]))
            return false;
    }
    return true;
}

} // namespace

QString oneLine(const QString& text) {
    return isOneLine(text) ? text : oneLineCopy(text);
}

QString noteText(const QString& v) {
    bool clean = v.isEmpty() || (!isNoteSpace(v.front()) && !isNoteSpace(v.back()));
    for (qsizetype i = 0; clean && i < v.size(); ++i)
        clean = !isControl(v[i].unicode()) || v[i] == u'\n';
    if (clean)
        return v;
    QString s;
    s.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char16_t c = v[i].unicode();
        if (c == u'\r') {
            if (i + 1 < v.size() && v[i + 1] == u'\n')
                ++i;
            s.append(u'\n');
        } else if (c == u'\n') {
            s.append(u'\n');
        } else {
            s.append(isControl(c) ? QChar(u' ') : QChar(c));
        }
    }
    qsizetype b = 0, e = s.size();
    while (b < e && isNoteSpace(s[b]))
        ++b;
    while (e > b && isNoteSpace(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

QString noteLineOf(const QString& details) {
    const Parsed p = parse(details);
    for (const Found& f : p.extras) {
        if (f.kind == KNote)
            return noteText(f.value.toString());
    }
    return {};
}

QStringList normalizedTypes(const QStringList& types) {
    if (areNormalTypes(types))
        return types;
    QStringList out;
    for (const QString& t : types) {
        const QString lower = t.trimmed().toLower();
        if (isTypeWord(lower) && !out.contains(lower))
            out.append(lower);
    }
    return out;
}

QString plainName(const Contact& c, NameOrder order) {
    const QString family = oneLine(c.familyName), given = oneLine(c.givenName);
    const QString additional = oneLine(c.additionalNames).replace(u',', u' ');
    if (order == NameOrder::LastFirst && !(family.isEmpty() && given.isEmpty())) {
        const QString first = joinNonEmpty({given, additional}, u" ");
        return family.isEmpty() ? first : first.isEmpty() ? family : family + QStringLiteral(", ") + first;
    }
    const QString formatted = oneLine(c.formattedName);
    if (!formatted.isEmpty())
        return formatted;
    QString name = nameOfParts(partsOf(c));
    // Phones write cards of a company, or of an address or a number alone: the entry is still
    // found by something.
    if (name.isEmpty())
        name = oneLine(c.organization);
    for (const Email& e : c.emails) {
        if (!name.isEmpty())
            break;
        name = oneLine(e.address);
    }
    for (const Phone& p : c.phones) {
        if (!name.isEmpty())
            break;
        name = oneLine(p.number);
    }
    // A professional network's export has rows with nothing but the profile's address.
    for (const QString& url : c.urls) {
        if (!name.isEmpty())
            break;
        name = oneLine(url);
    }
    return name;
}

QString renderDetails(const Contact& contact) {
    return render(itemsOf(contact, plainName(contact)));
}

NameParts namePartsOf(const Entry& entry) {
    const Parsed read = parse(entry.Display);
    std::optional<NameParts> lines = namePartLines(read);
    if (lines)
        return std::move(*lines);
    QString organization;
    for (const Found& f : read.extras) {
        if (f.kind == KOrganization) {
            organization = oneLine(f.value.toString());
            break;
        }
    }
    return derivedParts(entry.Name, organization);
}

namespace {

// What a terminal or another program may act upon rather than show: C0 controls, DEL, C1 controls.
bool isUnshownControl(char16_t c) {
    return (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') || (c >= 0x7F && c <= 0x9F);
}

bool hasUnshownControl(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isUnshownControl(c.unicode()); });
}

// "urn:uuid:" and a name-based UUID of the texts, with a later occurrence counted in. The hash takes
// each text's UTF-8 as it is made (a lone surrogate as "?", as it always was), never the texts
// joined.
QString derivedUid(const QString& name, const QString& details, int occurrence) {
    // Our own namespace for the UUIDs derived from entries; it never changes, or every card would
    // seem new to the programs that hold our earlier exports.
    static const QByteArray Namespace = QUuid(QStringLiteral("5f8eb80d-636d-4ce3-9db7-5fff590b79be")).toRfc4122();
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(Namespace);
    sha1.addData(name.toUtf8());
    sha1.addData("\n");
    sha1.addData(details.toUtf8());
    if (occurrence > 1) {
        sha1.addData("\n");
        sha1.addData(QByteArray::number(occurrence));
    }
    // Version 5 of RFC 4122: the hash's first 16 bytes, with the version and the variant written in.
    QUuid uuid = QUuid::fromRfc4122(sha1.resultView().first(16));
    uuid.data3 = ushort((uuid.data3 & 0x0FFF) | 0x5000);
    uuid.data4[0] = uchar((uuid.data4[0] & 0x3F) | 0x80);
    return QStringLiteral("urn:uuid:") + uuid.toString(QUuid::WithoutBraces);
}

// uidOf() of the texts without control characters, their details read into `read` (needed only for
// the first occurrence).
QString uidOf(const QString& name, const QString& details, const Parsed& read, int occurrence) {
    if (occurrence <= 1) {
        for (const Found& f : read.extras) {
            if (f.kind == KUid)
                return oneLine(f.value.toString());
        }
    }
    return derivedUid(name, details, occurrence);
}

} // namespace

QString withoutControls(const QString& text) {
    if (!hasUnshownControl(text))
        return text;
    QString clean = text;
    for (QChar& c : clean) {
        if (isUnshownControl(c.unicode()))
            c = u' ';
    }
    return clean;
}

Entry toEntry(const Contact& contact, NameOrder order) {
    // Every way in ends here: an exact text from a card's base64 or our own CSV is cleaned as the
    // card's own properties are, so that no text a program wrote can drive the terminal that shows it.
    std::optional<Parsed> read;
    std::optional<Contact> exact;
    std::optional<NameParts> exactParts;
    if (contact.exactDetails) {
        const Parsed& p = read.emplace(parse(*contact.exactDetails));
        exact.emplace(contactFrom(p));
        setName(*exact, contact.exactName ? *contact.exactName : plainName(contact, order), p);
        exactParts = partsOf(*exact);
    }
    const NameParts parts = partsOf(contact);
    const NameParts* given = exactParts ? &*exactParts : nullptr;
    const QString name = nameOf(contact, order, parts, given);
    const QString details = detailsOf(contact, name, exact ? &*exact : nullptr, &read, parts, given);
    // Details that cleaning changes are read again, should the UID need them.
    const bool controls = hasUnshownControl(details);
    if (controls)
        read.reset();
    Entry entry{withoutControls(name), controls ? withoutControls(details) : details};
    // A UID our export did not derive from this very entry is the contact's identity elsewhere (a
    // server's, a phone's): it stays in the details, so that the next export gives it back.
    const QString uid = oneLine(withoutControls(contact.uid));
    if (uid.isEmpty())
        return entry;
    if (!read)
        read.emplace(parse(entry.Display));
    if (uid == uidOf(entry.Name, entry.Display, *read, contact.uidOccurrence))
        return entry;
    const auto line =
        std::find_if(read->extras.begin(), read->extras.end(), [](const Found& f) { return f.kind == KUid; });
    if (line != read->extras.end()) {
        entry.Display.replace(line->valueBegin, line->valueEnd - line->valueBegin, QStringLiteral(" ") + uid);
    } else {
        if (!entry.Display.isEmpty() && !entry.Display.endsWith(QStringLiteral("\r\n")))
            entry.Display += QStringLiteral("\r\n");
        entry.Display += lineOf(Labels[KUid], uid);
    }
    return entry;
}

QString detailsWithoutUid(const QString& details) {
    if (!details.contains(Labels[KUid], Qt::CaseInsensitive))
        return details;
    const Parsed read = parse(details);
    const auto line =
        std::find_if(read.extras.begin(), read.extras.end(), [](const Found& f) { return f.kind == KUid; });
    if (line == read.extras.end())
        return details;
    QString text = details;
    text.remove(line->lineBegin, line->lineEnd - line->lineBegin);
    return text;
}

QString uidOf(const Entry& entry, int occurrence) {
    const QString name = withoutControls(entry.Name), details = withoutControls(entry.Display);
    return uidOf(name, details, occurrence <= 1 ? parse(details) : Parsed(), occurrence);
}

namespace {

struct ImService {
    QStringView scheme, label;
};

// The services the details name, by the URI scheme of their addresses; the first of a label is the
// one written, the others are read too (and so are the services' names that cards give apart, see
// serviceLabel()).
constexpr std::array<ImService, 30> ImServices = {{
    {u"aim", u"AIM"},
    {u"icq", u"ICQ"},
    {u"xmpp", u"Jabber"},
    {u"jabber", u"Jabber"},
    {u"googletalk", u"Jabber"},
    {u"gtalk", u"Jabber"},
    {u"skype", u"Skype"},
    {u"msnim", u"MSN"},
    {u"msn", u"MSN"},
    {u"ymsgr", u"Yahoo"},
    {u"yahoo", u"Yahoo"},
    {u"gg", u"Gadu-Gadu"},
    {u"gadugadu", u"Gadu-Gadu"},
    {u"gadu", u"Gadu-Gadu"},
    {u"sip", u"SIP"},
    {u"sips", u"SIP"},
    {u"qq", u"QQ"},
    {u"matrix", u"Matrix"},
    {u"tg", u"Telegram"},
    {u"telegram", u"Telegram"},
    {u"facetime", u"FaceTime"},
    {u"facetime-audio", u"FaceTime"},
    {u"irc", u"IRC"},
    {u"ircs", u"IRC"},
    {u"whatsapp", u"WhatsApp"},
    {u"signal", u"Signal"},
    {u"sgnl", u"Signal"},
    {u"groupwise", u"GroupWise"},
    {u"weixin", u"WeChat"},
    {u"wechat", u"WeChat"},
}};

constexpr bool sameText(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Every service's label is the label of one of the details' IM kinds, and every IM kind but IM's
// own is a service's: what a card gives is a line the details read back, and the other way round.
constexpr bool servicesAreImKinds() {
    for (const ImService& s : ImServices) {
        bool found = false;
        for (int k = KAim; k <= KWeChat; ++k)
            found = found || (k != KIm && sameText(s.label, Labels[std::size_t(k)]));
        if (!found)
            return false;
    }
    for (int k = KAim; k <= KWeChat; ++k) {
        bool found = k == KIm;
        for (const ImService& s : ImServices)
            found = found || sameText(s.label, Labels[std::size_t(k)]);
        if (!found)
            return false;
    }
    return true;
}
static_assert(servicesAreImKinds());

// Apple's scheme for an address of a service with no scheme of its own, which X-SERVICE-TYPE names.
constexpr QStringView AppleScheme = u"x-apple";

// The same name of a service, compared by its ASCII letters and digits alone, without case:
// "GaduGadu" and "Gadu-Gadu", "Google Talk" and "googletalk".
bool sameServiceName(QStringView a, QStringView b) {
    auto next = [](QStringView s, qsizetype& i) -> char16_t {
        for (; i < s.size(); ++i) {
            const char16_t c = foldAscii(s[i].unicode());
            if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
                ++i;
                return c;
            }
        }
        return 0;
    };
    qsizetype i = 0, j = 0;
    for (;;) {
        const char16_t x = next(a, i), y = next(b, j);
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

// The label of a service a card names apart from the address (X-SERVICE-TYPE=GoogleTalk): a
// service's label or one of its schemes, however written; empty when it names none.
QStringView serviceLabel(QStringView service) {
    if (service.isEmpty() || service.size() > 64)
        return {};
    for (const ImService& s : ImServices) {
        if (sameServiceName(service, s.label) || sameServiceName(service, s.scheme))
            return s.label;
    }
    return {};
}

// Whether an address starts with the scheme of a known service (or Apple's x-apple): it is then
// written as it stands, under whichever label.
bool hasServiceScheme(QStringView address) {
    const qsizetype colon = address.indexOf(u':');
    if (colon <= 0)
        return false;
    const QStringView scheme = address.first(colon);
    return !imLabelOfScheme(scheme).isEmpty() || sameWord(scheme, AppleScheme);
}

QString schemeAndAddress(QStringView scheme, QStringView address) {
    QString uri;
    uri.reserve(scheme.size() + 1 + address.size());
    uri += scheme;
    uri += u':';
    uri += address;
    return uri;
}

} // namespace

QStringView imLabelOfScheme(QStringView scheme) {
    for (const ImService& s : ImServices) {
        if (sameWord(scheme, s.scheme))
            return s.label;
    }
    return {};
}

QStringView imSchemeOfLabel(QStringView label) {
    for (const ImService& s : ImServices) {
        if (sameWord(label, s.label))
            return s.scheme;
    }
    return {};
}

bool isImLabel(QStringView label) {
    return sameWord(label, Labels[KIm]) || !imSchemeOfLabel(label).isEmpty();
}

QString imUri(QStringView label, QStringView address) {
    if (sameWord(label, Labels[KIm]))
        return address.toString();
    const QStringView scheme = imSchemeOfLabel(label);
    if (scheme.isEmpty())
        return {};
    if (hasServiceScheme(address))
        return address.toString();
    return schemeAndAddress(scheme, address);
}

Field imLine(QStringView uri, QStringView service) {
    uri = trimBlanks(uri);
    const qsizetype colon = uri.indexOf(u':');
    const QStringView scheme = colon > 0 ? uri.first(colon) : QStringView();
    // The service the card names apart tells more than the scheme: Apple writes ICQ numbers as aim:.
    QStringView label = serviceLabel(service);
    if (label.isEmpty())
        label = imLabelOfScheme(scheme);
    if (!label.isEmpty()) {
        // The address alone where the label's scheme gives the URI back from it; not a URI with an
        // authority (irc://irc.example.org/ann), which reads best whole.
        const QStringView address = colon > 0 ? trimBlanks(uri.sliced(colon + 1)) : QStringView();
        if (!address.isEmpty() && !address.startsWith(u"//") &&
            imUri(label, address) == schemeAndAddress(scheme, address))
            return {label.toString(), address.toString()};
        if (imUri(label, uri) == uri)
            return {label.toString(), uri.toString()};
    }
    return {Labels[KIm].toString(), uri.toString()};
}

Contact fromEntry(const Entry& entry, QString* uid) {
    const Parsed read = parse(entry.Display);
    Contact c = contactFrom(read);
    setName(c, entry.Name, read);
    c.exactName = entry.Name;
    c.exactDetails = entry.Display;
    if (uid) {
        // The details just read serve unless they hold control characters, which a UID's text has not.
        *uid = hasUnshownControl(entry.Display) ? uidOf(entry)
                                                : uidOf(withoutControls(entry.Name), entry.Display, read, 1);
    }
    return c;
}

Contact normalized(Contact c) {
    for (QString* s : {&c.formattedName, &c.familyName, &c.givenName, &c.additionalNames, &c.prefixes, &c.suffixes,
                       &c.organization, &c.title})
        *s = oneLine(*s);
    for (Address& a : c.addresses) {
        for (QString* s : {&a.poBox, &a.extended, &a.street, &a.city, &a.region, &a.postalCode, &a.country})
            *s = oneLine(*s);
        a.types = normalizedTypes(a.types);
    }
    for (Phone& p : c.phones) {
        p.number = oneLine(p.number);
        p.types = normalizedTypes(p.types);
    }
    for (Email& e : c.emails) {
        e.address = oneLine(e.address);
        e.types = normalizedTypes(e.types);
    }
    for (QString& url : c.urls)
        url = oneLine(url);
    for (Field& f : c.others) {
        f.label = oneLine(f.label);
        f.value = oneLine(f.value);
    }
    c.note = noteText(c.note);
    c.uid = oneLine(c.uid);
    return c;
}

std::optional<Birthday> parseDateOfBirth(QStringView text) {
    const QStringView t = trimBlanks(text);
    qsizetype i = 0;
    // A number of min to max digits at i, or -1 (too few or too many).
    auto number = [&](int min, int max) {
        int value = 0, count = 0;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && count <= max) {
            value = value * 10 + (t[i].unicode() - u'0');
            ++i;
            ++count;
        }
        return count >= min && count <= max ? value : -1;
    };
    auto skip = [&](QChar c) {
        if (i == t.size() || t[i] != c)
            return false;
        ++i;
        return true;
    };
    Birthday b;
    bool hasYear = false;
    const int first = number(1, 4);
    if (first < 0)
        return std::nullopt;
    if (i == 4 && skip(u'-')) {
        hasYear = true;
        b.year = first;
        b.month = number(2, 2);
        if (b.month < 0 || !skip(u'-'))
            return std::nullopt;
        b.day = number(2, 2);
    } else if (i <= 2 && skip(u'/')) {
        b.month = first;
        b.day = number(1, 2);
        if (b.day >= 0 && skip(u'/')) {
            hasYear = true;
            b.year = number(4, 4);
        }
    } else if (i <= 2 && skip(u'.')) {
        // Dots are how day-first dates are written: 14.03.1961, 14.3.1961, or 14.03. without a year.
        b.day = first;
        b.month = number(1, 2);
        if (b.month < 0 || !skip(u'.'))
            return std::nullopt;
        if (i < t.size()) {
            hasYear = true;
            b.year = number(4, 4);
        }
    } else {
        return std::nullopt;
    }
    if (i != t.size() || b.day < 0 || (hasYear && b.year <= 0))
        return std::nullopt;
    // Without a year, 02/29 is a real birthday: it is checked against a leap year.
    if (b.month < 1 || b.month > 12 || !QDate::isValid(hasYear ? b.year : 2000, b.month, b.day))
        return std::nullopt;
    return b;
}

namespace {

// "Word: ..." or "Two Words:": a line that labels a value of its own, whatever the label, and so is
// no value for the label above it.
bool looksLabelled(QStringView line) {
    const qsizetype colon = line.indexOf(u':');
    if (colon < 1 || colon > 30 || !line[0].isLetter())
        return false;
    for (const QChar c : line.first(colon)) {
        if (!c.isLetter() && c != u' ' && c != u'-' && c != u'.')
            return false;
    }
    return colon + 1 == line.size() || line[colon + 1].isSpace();
}

} // namespace

QString dateOfBirthText(QStringView details) {
    // The parser splits at CR LF, as the window program writes them; a text with other line breaks
    // is read as if it had those.
    QString crLf;
    const qsizetype pairs = details.count(u"\r\n");
    if (details.count(u'\n') != pairs || details.count(u'\r') != pairs) {
        crLf = details.toString();
        crLf.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        crLf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        details = crLf;
    }
    const Parsed parsed = parse(details);
    const Found& f = parsed.fields[KBirth];
    if (f.kind < 0 || (!f.sameLine && looksLabelled(f.value)))
        return QString();
    return f.value.toString();
}

std::optional<Birthday> dateOfBirth(QStringView details) {
    const QString text = dateOfBirthText(details);
    if (text.isEmpty())
        return std::nullopt;
    return parseDateOfBirth(text);
}

} // namespace interchange
