#include "interchange/contact.h"

#include "interchange/details.h"

#include <QDate>
#include <QVarLengthArray>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>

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
    KNote,
    KindCount,
    KOther = KindCount, // a field of the contact's own, under its own label
};
constexpr int TemplateKinds = 8;

constexpr std::array<QStringView, KindCount> Labels = {
    u"Address",      u"City",          u"State",    u"Zip",          u"Home Phone",   u"Cell Phone",
    u"Work Phone",   u"Date of Birth", u"Country",  u"Other Phone",  u"Fax",          u"Home Fax",
    u"Work Fax",     u"Pager",         u"E-mail",   u"Home Address", u"Work Address", u"Other Address",
    u"Organization", u"Title",         u"Web Page", u"Nickname",     u"Role",         u"Note",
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

// Fields a contact has at most one of: a second such line in the details is free text.
bool isSingle(int kind) {
    return kind == KCountry || kind == KOrganization || kind == KTitle || kind == KNote;
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView v) {
    qsizetype b = 0, e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

using detail::isOneLine;

// A value as one line of the details shows it (see isOneLine()), copied because it is not one yet.
QString oneLineCopy(QStringView v) {
    QString s = v.toString();
    for (QChar& c : s) {
        if (c.unicode() < 0x20)
            c = u' ';
    }
    return trimBlanks(s).toString();
}

QString oneLine(const QString& v) {
    return isOneLine(v) ? v : oneLineCopy(v);
}

bool isNoteSpace(QChar c) {
    return isBlank(c) || c == u'\n' || c == u'\r';
}

// A note as the details show it: every line break (CR LF, CR, LF) as one LF, other control
// characters as spaces, no white space around it.
QString noteText(const QString& v) {
    bool clean = v.isEmpty() || (!isNoteSpace(v.front()) && !isNoteSpace(v.back()));
    for (qsizetype i = 0; clean && i < v.size(); ++i)
        clean = v[i].unicode() >= 0x20 || v[i] == u'\n';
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
            s.append(c < 0x20 ? QChar(u' ') : QChar(c));
        }
    }
    qsizetype b = 0, e = s.size();
    while (b < e && isNoteSpace(s[b]))
        ++b;
    while (e > b && isNoteSpace(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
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

char16_t foldCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

bool sameIgnoringCase(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldCase(a[i].unicode()) != foldCase(b[i].unicode()))
            return false;
    }
    return true;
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
            folded[i] = foldCase(word[i].unicode());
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
    std::array<QString, TemplateKinds> fields; // all but the date of birth
    Birthday birth;
    std::vector<Item> extras;

    friend bool operator==(const Items&, const Items&) = default;
};

QStringView labelOf(const Item& item) {
    return item.kind == KOther ? QStringView(item.label) : Labels[std::size_t(item.kind)];
}

// The address the template's lines show: the home one, or the only one.
const Address* templateAddress(const Contact& c) {
    for (const Address& a : c.addresses) {
        if (typeBits(a.types) & THome)
            return &a;
    }
    return c.addresses.size() == 1 ? &c.addresses.front() : nullptr;
}

// Which of the contact's own fields to show: all of them, or those a writer can carry.
using Carried = bool (*)(QStringView label);

Items itemsOf(const Contact& c, Carried carried = nullptr) {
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
        if (label.isEmpty() || (carried && !carried(label)))
            continue;
        int kind = KOther;
        for (const int k : {int(KNickname), int(KRole)}) {
            if (sameIgnoringCase(label, Labels[std::size_t(k)]))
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

// "Label: value" and a line break, or "Label:" alone, piece by piece.
template <typename Sink> void emitLine(Sink& sink, QStringView label, QStringView value) {
    sink(label);
    sink(value.isEmpty() ? QStringView(u":") : QStringView(u": "));
    sink(value);
    sink(u"\r\n");
}

// The details the items make, piece by piece, to a sink that sizes, writes or compares them.
template <typename Sink> void emitDetails(const Items& it, Sink& sink) {
    sink(u"\r\n");
    for (int k = 0; k < TemplateKinds; ++k) {
        if (k == KBirth) {
            char16_t date[10];
            emitLine(sink, Labels[KBirth], QStringView(date, formatBirthday(it.birth, date)));
        } else {
            emitLine(sink, Labels[std::size_t(k)], it.fields[std::size_t(k)]);
            sink(u"\r\n");
        }
    }
    for (const Item& e : it.extras)
        emitLine(sink, labelOf(e), e.value);
}

QString render(const Items& it) {
    qsizetype size = 0;
    auto count = [&size](QStringView piece) { size += piece.size(); };
    emitDetails(it, count);
    QString out(size, Qt::Uninitialized);
    char16_t* at = reinterpret_cast<char16_t*>(out.data());
    auto write = [&at](QStringView piece) { at = std::copy(piece.utf16(), piece.utf16() + piece.size(), at); };
    emitDetails(it, write);
    return out;
}

// Whether the items render to exactly this text, without rendering it.
bool rendersAs(const Items& it, QStringView text) {
    qsizetype at = 0;
    bool same = true;
    auto compare = [&](QStringView piece) {
        if (!same)
            return;
        same = text.size() - at >= piece.size() &&
               std::equal(piece.utf16(), piece.utf16() + piece.size(), text.utf16() + at);
        at += piece.size();
    };
    emitDetails(it, compare);
    return same && at == text.size();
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

struct Parsed {
    std::array<Found, TemplateKinds> fields; // kind -1: the details have no such line
    QVarLengthArray<Found, 8> extras;        // the other fields, in the order they stand
};

struct LineSpan {
    qsizetype begin, end, next; // next: after the line break
    bool control;               // holds a control character
};

constexpr qsizetype LongestLabel = 13;

// The kinds whose label has each length, -1 after the last: a line's label is looked for only among
// those as long as the text before its colon.
constexpr auto KindsByLength = [] {
    std::array<std::array<signed char, 5>, LongestLabel + 1> t{};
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

// The label a line starts with ("Home Phone:", any case), or -1; colon: where its colon is. Runs on
// every line of every entry an export or import meets, hence by hand.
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
        while (i < c && foldCase(p[i]) == foldCase(l[i]))
            ++i;
        if (i == c) {
            *colon = c;
            return k;
        }
    }
    return -1;
}

// The lines of the details, split at CR LF only, each with whether it holds any other control
// character. Eight units at a time: details run to hundreds of units with a line break every twenty
// or so, and the control characters are found with the breaks.
template <typename Lines> void splitLines(QStringView text, Lines& lines) {
    const char16_t* t = text.utf16();
    const qsizetype n = text.size();
    qsizetype from = 0;
    bool control = false;
    // t[i] is a control character; an LF that a break took is behind `from`.
    auto atControl = [&](qsizetype i) {
        if (i < from)
            return;
        if (t[i] == u'\r' && i + 1 < n && t[i + 1] == u'\n') {
            lines.append({from, i, i + 2, control});
            from = i + 2;
            control = false;
        } else {
            control = true;
        }
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; n - i >= 8; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        // A unit below 0x20 is nothing once 0x1F is taken from it; two bits a unit.
        unsigned hits = unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x1F)), _mm_setzero_si128())));
        for (; hits; hits &= hits - 1, hits &= hits - 1)
            atControl(i + __builtin_ctz(hits) / 2);
    }
#endif
    for (; i < n; ++i) {
        if (t[i] < 0x20)
            atControl(i);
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
        if (kind < 0)
            continue;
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
            }
            continue;
        }
        if (isSingle(kind) && seen[std::size_t(kind)])
            continue;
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
        }
        if (!f.value.isEmpty())
            p.extras.push_back(f);
    }
    return p;
}

// The fields the details' labelled lines give, without the name, handed to a sink in the order a
// Contact holds each kind of them: the home address first (when any of its parts or another address
// is there), then the other addresses; the template's phones, then the others; and so on.
template <typename Sink> void emitFields(const Parsed& p, Sink& sink) {
    auto slot = [&p](int kind) { return p.fields[std::size_t(kind)].value; };
    QStringView country;
    bool otherAddresses = false;
    for (const Found& f : p.extras) {
        if (f.kind == KCountry)
            country = f.value;
        otherAddresses = otherAddresses || isAddress(f.kind);
    }
    const TypeLists& lists = typeLists();
    // The home address stands first even when empty if others follow, so that a reader takes it,
    // not one of them, for the template's lines again.
    if (!slot(KAddress).isEmpty() || !slot(KCity).isEmpty() || !slot(KState).isEmpty() || !slot(KZip).isEmpty() ||
        !country.isEmpty() || otherAddresses)
        sink.address(slot(KAddress), slot(KCity), slot(KState), slot(KZip), country, lists.home);
    for (const int kind : {int(KHomePhone), int(KCellPhone), int(KWorkPhone)}) {
        if (!slot(kind).isEmpty())
            sink.phone(slot(kind), phoneTypes(kind));
    }
    sink.birthday(parseDateOfBirth(slot(KBirth)).value_or(Birthday{}));
    for (const Found& f : p.extras) {
        if (isPhone(f.kind)) {
            sink.phone(f.value, phoneTypes(f.kind));
        } else if (isAddress(f.kind)) {
            sink.address(f.value, {}, {}, {}, {},
                         f.kind == KHomeAddress   ? lists.home
                         : f.kind == KWorkAddress ? lists.work
                                                  : lists.none);
        } else {
            switch (f.kind) {
            case KEmail:
                sink.email(f.value);
                break;
            case KOrganization:
                sink.organization(f.value);
                break;
            case KTitle:
                sink.title(f.value);
                break;
            case KWebPage:
                sink.url(f.value);
                break;
            case KNickname:
            case KRole:
                sink.other(Labels[std::size_t(f.kind)], f.value);
                break;
            case KNote:
                sink.note(f.value);
                break;
            }
        }
    }
}

// Those fields as a Contact. Borrowed: the texts point into the details instead of copying them, for
// a contact that is only compared and dropped before them.
Contact contactFrom(const Parsed& p, bool borrowed) {
    struct Builder {
        Contact& c;
        bool borrowed;

        QString own(QStringView v) const {
            return borrowed ? QString::fromRawData(reinterpret_cast<const QChar*>(v.utf16()), v.size()) : v.toString();
        }
        void address(QStringView street, QStringView city, QStringView region, QStringView postalCode,
                     QStringView country, const QStringList& types) {
            Address& a = c.addresses.emplace_back();
            a.street = own(street);
            a.city = own(city);
            a.region = own(region);
            a.postalCode = own(postalCode);
            a.country = own(country);
            a.types = types;
        }
        void phone(QStringView number, const QStringList& types) { c.phones.push_back({own(number), types}); }
        void birthday(const Birthday& b) { c.birthday = b; }
        void email(QStringView address) { c.emails.push_back({own(address), {}}); }
        void organization(QStringView v) { c.organization = own(v); }
        void title(QStringView v) { c.title = own(v); }
        void url(QStringView v) { c.urls.append(own(v)); }
        void other(QStringView label, QStringView value) { c.others.push_back({label.toString(), own(value)}); }
        void note(QStringView v) { c.note = noteText(own(v)); }
    };
    Contact c;
    Builder builder{c, borrowed};
    emitFields(p, builder);
    return c;
}

// noteText(raw) == note, without making the note text when the raw one is plain.
bool isNoteOf(const QString& note, QStringView raw) {
    if (!detail::isPlainNote(raw))
        return note == noteText(raw.toString());
    const char16_t* r = raw.utf16();
    const char16_t* const end = r + raw.size();
    const char16_t* n = QStringView(note).utf16();
    const char16_t* const noteEnd = n + note.size();
    for (; r != end; ++r, ++n) {
        if (n == noteEnd)
            return false;
        if (*r == u'\r') {
            ++r; // a plain note's CR comes with its LF
            if (*n != u'\n')
                return false;
        } else if (*r != *n) {
            return false;
        }
    }
    return n == noteEnd;
}

// Whether the contact has exactly the fields contactFrom(p) gives (not the name), compared as they are
// handed over rather than by making that contact: an import of our own export asks this of every
// card that carries its exact details.
bool hasFieldsOf(const Contact& c, const Parsed& p) {
    struct Comparer {
        const Contact& c;
        bool same = true;
        std::size_t addresses = 0, phones = 0, emails = 0, others = 0;
        qsizetype urls = 0;
        bool hasOrganization = false, hasTitle = false, hasNote = false;

        void address(QStringView street, QStringView city, QStringView region, QStringView postalCode,
                     QStringView country, const QStringList& types) {
            const std::size_t i = addresses++;
            same = same && i < c.addresses.size() && c.addresses[i].poBox.isEmpty() &&
                   c.addresses[i].extended.isEmpty() && c.addresses[i].street == street &&
                   c.addresses[i].city == city && c.addresses[i].region == region &&
                   c.addresses[i].postalCode == postalCode && c.addresses[i].country == country &&
                   c.addresses[i].types == types;
        }
        void phone(QStringView number, const QStringList& types) {
            const std::size_t i = phones++;
            same = same && i < c.phones.size() && c.phones[i].number == number && c.phones[i].types == types;
        }
        void birthday(const Birthday& b) { same = same && c.birthday == b; }
        void email(QStringView address) {
            const std::size_t i = emails++;
            same = same && i < c.emails.size() && c.emails[i].address == address && c.emails[i].types.isEmpty();
        }
        void organization(QStringView v) {
            hasOrganization = true;
            same = same && c.organization == v;
        }
        void title(QStringView v) {
            hasTitle = true;
            same = same && c.title == v;
        }
        void url(QStringView v) {
            const qsizetype i = urls++;
            same = same && i < c.urls.size() && c.urls[i] == v;
        }
        void other(QStringView label, QStringView value) {
            const std::size_t i = others++;
            same = same && i < c.others.size() && c.others[i].label == label && c.others[i].value == value;
        }
        void note(QStringView v) {
            hasNote = true;
            same = same && isNoteOf(c.note, v);
        }
    };
    Comparer compare{c};
    emitFields(p, compare);
    return compare.same && compare.addresses == c.addresses.size() && compare.phones == c.phones.size() &&
           compare.emails == c.emails.size() && compare.urls == c.urls.size() && compare.others == c.others.size() &&
           (compare.hasOrganization || c.organization.isEmpty()) && (compare.hasTitle || c.title.isEmpty()) &&
           (compare.hasNote || c.note.isEmpty());
}

// N from a name as people type it: "Last, First" or "First [Middle] Last"; one word is a given name.
void setName(Contact& c, const QString& name, bool borrowed) {
    auto own = [borrowed](QStringView v) {
        return borrowed ? QString::fromRawData(reinterpret_cast<const QChar*>(v.utf16()), v.size()) : v.toString();
    };
    c.formattedName = name;
    const QStringView n = trimBlanks(name);
    const qsizetype comma = n.indexOf(u',');
    if (comma >= 0) {
        c.familyName = own(trimBlanks(n.first(comma)));
        c.givenName = own(trimBlanks(n.sliced(comma + 1)));
        return;
    }
    const qsizetype space = n.lastIndexOf(u' ');
    if (space < 0) {
        c.givenName = own(n);
        return;
    }
    c.givenName = own(trimBlanks(n.first(space)));
    c.familyName = own(trimBlanks(n.sliced(space + 1)));
}

bool sameName(const Contact& a, const Contact& b) {
    return oneLine(a.formattedName) == oneLine(b.formattedName) && oneLine(a.familyName) == oneLine(b.familyName) &&
           oneLine(a.givenName) == oneLine(b.givenName) && oneLine(a.additionalNames) == oneLine(b.additionalNames) &&
           oneLine(a.prefixes) == oneLine(b.prefixes) && oneLine(a.suffixes) == oneLine(b.suffixes);
}

QString plainNameOf(const Contact& c, NameOrder order) {
    const QString family = oneLine(c.familyName), given = oneLine(c.givenName);
    const QString additional = oneLine(c.additionalNames);
    if (order == NameOrder::LastFirst && !(family.isEmpty() && given.isEmpty())) {
        const QString first = joinNonEmpty({given, additional}, u" ");
        return family.isEmpty() ? first : first.isEmpty() ? family : family + QStringLiteral(", ") + first;
    }
    const QString formatted = oneLine(c.formattedName);
    if (!formatted.isEmpty())
        return formatted;
    return joinNonEmpty({oneLine(c.prefixes), given, additional, family, oneLine(c.suffixes)}, u" ");
}

QString nameOf(const Contact& c, NameOrder order) {
    if (c.exactName) {
        Contact derived;
        setName(derived, *c.exactName, true);
        // A format without a structured name (our CSV) carries only the formatted one to compare.
        const bool structured = !(c.familyName.isEmpty() && c.givenName.isEmpty() && c.additionalNames.isEmpty() &&
                                  c.prefixes.isEmpty() && c.suffixes.isEmpty());
        if (structured ? sameName(derived, c) : oneLine(derived.formattedName) == oneLine(c.formattedName))
            return *c.exactName;
    }
    return plainNameOf(c, order);
}

QString lineOf(QStringView label, QStringView value) {
    QString line;
    auto append = [&line](QStringView piece) { line += piece; };
    emitLine(append, label, value);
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
        const QString value = k == KBirth ? formatBirthday(now.birth) : now.fields[std::size_t(k)];
        if (k == KBirth ? now.birth == was.birth : value == was.fields[std::size_t(k)])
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
        return a.kind == b.kind && (a.kind != KOther || sameIgnoringCase(a.label, b.label));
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
            } else if (j < found.size() && key->kind != KNickname && key->kind != KRole) {
                // Gone from the contact. Fields of the contact's own are only ever added: a format
                // that cannot carry them has not removed them.
                edits.push_back({found[j]->lineBegin, found[j]->lineEnd, QString()});
            }
        }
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

QString detailsOf(const Contact& c) {
    if (!c.exactDetails)
        return render(itemsOf(c));
    const QString& exact = *c.exactDetails;
    const Parsed p = parse(exact);
    if (hasFieldsOf(c, p))
        return exact;
    const Contact derived = contactFrom(p, true);
    const Items now = itemsOf(c);
    const Items was = itemsOf(derived);
    if (was == now)
        return exact;
    return patched(exact, p, was, now);
}

bool isTypeWord(const QString& t) {
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

} // namespace

namespace detail {

QStringView oneLine(const QString& text, QString& storage) {
    if (isOneLine(text))
        return text;
    storage = oneLineCopy(text);
    return storage;
}

QString noteText(const QString& note) {
    return interchange::noteText(note);
}

bool areNormalTypes(const QStringList& types) {
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (!isTypeWord(types[i]) || types.first(i).contains(types[i]))
            return false;
    }
    return true;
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

bool showsDetails(const Contact& contact, QStringView details, bool (*carried)(QStringView label)) {
    return rendersAs(itemsOf(contact, carried), details);
}

QString plainName(const Contact& contact) {
    return plainNameOf(contact, NameOrder::AsWritten);
}

// contactFrom() and setName() of a borrowed contact, into views.
void readEntryFields(const Entry& entry, EntryFields& e) {
    const Parsed p = parse(entry.Display);
    e.changed.clear();
    auto shown = [&e](QStringView value, bool isOneLine) -> QStringView {
        if (isOneLine)
            return value;
        e.changed.push_back(oneLineCopy(value));
        return e.changed.back();
    };
    auto field = [&shown](const Found& f) { return shown(f.value, f.oneLine); };

    e.nameIsOneLine = isOneLine(entry.Name);
    e.name = shown(entry.Name, e.nameIsOneLine);
    // Parts of a name that is one line are one line once trimmed.
    const QStringView n = trimBlanks(entry.Name);
    QStringView family, given = n;
    if (const qsizetype comma = n.indexOf(u','); comma >= 0) {
        family = trimBlanks(n.first(comma));
        given = trimBlanks(n.sliced(comma + 1));
    } else if (const qsizetype space = n.lastIndexOf(u' '); space >= 0) {
        given = trimBlanks(n.first(space));
        family = trimBlanks(n.sliced(space + 1));
    }
    e.family = shown(family, e.nameIsOneLine);
    e.given = shown(given, e.nameIsOneLine);

    bool hasHome = false;
    QStringView* const homeParts[] = {&e.street, &e.city, &e.region, &e.postalCode};
    for (int k = KAddress; k <= KZip; ++k) {
        hasHome = hasHome || !p.fields[std::size_t(k)].value.isEmpty();
        *homeParts[k - KAddress] = field(p.fields[std::size_t(k)]);
    }
    e.country = {};
    e.phones.clear();
    e.addresses.clear();
    e.emails.clear();
    e.organization = {};
    e.title = {};
    e.urls.clear();
    e.others.clear();
    e.note = {};
    for (const int kind : {int(KHomePhone), int(KCellPhone), int(KWorkPhone)}) {
        const Found& f = p.fields[std::size_t(kind)];
        if (!f.value.isEmpty())
            e.phones.append({field(f), &phoneTypes(kind), kind});
    }
    e.birthday = parseDateOfBirth(p.fields[KBirth].value).value_or(Birthday{});
    const TypeLists& lists = typeLists();
    for (const Found& f : p.extras) {
        if (isPhone(f.kind)) {
            e.phones.append({field(f), &phoneTypes(f.kind), f.kind});
        } else if (isAddress(f.kind)) {
            e.addresses.append({field(f),
                                f.kind == KHomeAddress   ? &lists.home
                                : f.kind == KWorkAddress ? &lists.work
                                                         : &lists.none,
                                f.kind});
        } else {
            switch (f.kind) {
            case KCountry:
                hasHome = true;
                e.country = field(f);
                break;
            case KEmail:
                e.emails.append(field(f));
                break;
            case KOrganization:
                e.organization = field(f);
                break;
            case KTitle:
                e.title = field(f);
                break;
            case KWebPage:
                e.urls.append(field(f));
                break;
            case KNickname:
            case KRole:
                e.others.append({Labels[std::size_t(f.kind)], field(f), f.kind});
                break;
            case KNote:
                e.note = f.value;
                break;
            }
        }
    }
    e.noteIsPlain = isPlainNote(e.note);
    e.homeTypes = &lists.home;
    e.hasHome = hasHome || !e.addresses.isEmpty();
}

void readEntryColumns(const Entry& entry, EntryColumns& c) {
    const Parsed p = parse(entry.Display);
    c.street = p.fields[KAddress].value;
    c.city = p.fields[KCity].value;
    c.region = p.fields[KState].value;
    c.postalCode = p.fields[KZip].value;
    // The template's phone comes first, else the first of its kind after the template.
    QStringView* const phones[] = {&c.homePhone, &c.cellPhone, &c.workPhone};
    for (int kind = KHomePhone; kind <= KWorkPhone; ++kind)
        *phones[kind - KHomePhone] = p.fields[std::size_t(kind)].value;
    c.email = {};
    for (const Found& f : p.extras) {
        if (f.kind >= KHomePhone && f.kind <= KWorkPhone && phones[f.kind - KHomePhone]->isEmpty())
            *phones[f.kind - KHomePhone] = f.value;
        else if (f.kind == KEmail && c.email.isEmpty())
            c.email = f.value;
    }
    c.birthday = parseDateOfBirth(p.fields[KBirth].value).value_or(Birthday{});
}

// itemsOf() and rendersAs() of the contact the fields stand for, with views for items.
bool entryShowsDetails(const EntryFields& e, QStringView details) {
    std::array<QStringView, TemplateKinds> fields{};
    fields[KAddress] = e.street;
    fields[KCity] = e.city;
    fields[KState] = e.region;
    fields[KZip] = e.postalCode;
    struct Line {
        int kind;
        QStringView value;
    };
    QVarLengthArray<Line, 4> phones;
    std::array<bool, TemplateKinds> taken{};
    for (const EntryFields::Typed& phone : e.phones) {
        if (phone.value.isEmpty())
            continue;
        if (phone.kind < TemplateKinds && !taken[std::size_t(phone.kind)]) {
            taken[std::size_t(phone.kind)] = true;
            fields[std::size_t(phone.kind)] = phone.value;
        } else {
            phones.append({phone.kind, phone.value});
        }
    }

    qsizetype at = 0;
    bool same = true;
    auto compare = [&](QStringView piece) {
        if (!same)
            return;
        same = details.size() - at >= piece.size() &&
               std::equal(piece.utf16(), piece.utf16() + piece.size(), details.utf16() + at);
        at += piece.size();
    };
    compare(u"\r\n");
    for (int k = 0; k < TemplateKinds && same; ++k) {
        if (k == KBirth) {
            char16_t date[10];
            emitLine(compare, Labels[KBirth], QStringView(date, formatBirthday(e.birthday, date)));
        } else {
            emitLine(compare, Labels[std::size_t(k)], fields[std::size_t(k)]);
            compare(u"\r\n");
        }
    }
    auto extra = [&](int kind, QStringView value) {
        if (same && !value.isEmpty())
            emitLine(compare, Labels[std::size_t(kind)], value);
    };
    extra(KCountry, e.country);
    for (const Line& phone : phones)
        extra(phone.kind, phone.value);
    for (const QStringView email : e.emails)
        extra(KEmail, email);
    for (const EntryFields::Typed& address : e.addresses)
        extra(address.kind, address.value);
    extra(KOrganization, e.organization);
    extra(KTitle, e.title);
    for (const QStringView url : e.urls)
        extra(KWebPage, url);
    for (const EntryFields::Labelled& other : e.others)
        extra(other.kind, other.value);
    if (!e.note.isEmpty() && same) {
        if (e.noteIsPlain) {
            extra(KNote, e.note);
        } else {
            QString note = noteText(e.note.toString());
            note.replace(u'\n', QStringLiteral("\r\n"));
            extra(KNote, note);
        }
    }
    return same && at == details.size();
}

bool isPlainNote(QStringView note) {
    const qsizetype n = note.size();
    if (n > 0 && (isNoteSpace(note.front()) || isNoteSpace(note.back())))
        return false;
    const char16_t* p = note.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] >= 0x20)
            continue;
        if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace detail

Entry toEntry(const Contact& contact, NameOrder order) {
    return {nameOf(contact, order), detailsOf(contact)};
}

Contact fromEntry(const Entry& entry) {
    Contact c = contactFrom(parse(entry.Display), false);
    setName(c, entry.Name, false);
    c.exactName = entry.Name;
    c.exactDetails = entry.Display;
    return c;
}

Contact normalized(const Contact& contact) {
    Contact c = contact;
    for (QString* s : {&c.formattedName, &c.familyName, &c.givenName, &c.additionalNames, &c.prefixes, &c.suffixes,
                       &c.organization, &c.title})
        *s = oneLine(*s);
    for (Address& a : c.addresses) {
        for (QString* s : {&a.poBox, &a.extended, &a.street, &a.city, &a.region, &a.postalCode, &a.country})
            *s = oneLine(*s);
        a.types = detail::normalizedTypes(a.types);
    }
    for (Phone& p : c.phones) {
        p.number = oneLine(p.number);
        p.types = detail::normalizedTypes(p.types);
    }
    for (Email& e : c.emails) {
        e.address = oneLine(e.address);
        e.types = detail::normalizedTypes(e.types);
    }
    for (QString& url : c.urls)
        url = oneLine(url);
    for (Field& f : c.others) {
        f.label = oneLine(f.label);
        f.value = oneLine(f.value);
    }
    c.note = noteText(c.note);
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

} // namespace interchange
