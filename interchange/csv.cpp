/*
 * Reads contacts from CSV files of many programs and writes our own CSV export. On reading,
 * analyse turns the header into a Layout that gives each column a role, and gathers the columns
 * that together make one phone, e-mail, web page or address into Groups. RowReader turns each row
 * into a Contact: it fills plain fields directly, buffers group parts until the row ends, and then
 * emits them. readRows drives CsvReader and reports problems through callbacks; when the header
 * has our own Name and Details columns, onExactDetails rebuilds each entry from its exact texts
 * and lays the row's edited columns over it. On writing, Row picks a Contact's values for
 * CsvColumns, and writeRow writes them.
 */
#include "interchange/csv.h"

#include "interchange/csvsyntax.h"
#include "interchange/details.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <cstring>

namespace interchange {
namespace {

// ---- Reading ----------------------------------------------------------------------------------------

enum class Role {
    // Other and Dated are the only roles that knownColumns and readRows do not count as a column
    // we know.
    Other, // a Field labelled with the header
    Dated, // a Field too, but for Outlook's "no date"
    Name,
    FileAs,
    Given,
    Family,
    Middle,
    Prefix,
    Suffix,
    Organization,
    Title,
    Note,
    Details,
    Birthday,
    BirthYear,
    BirthMonth,
    BirthDay,
    Url,
    Phone, // a phone column of fixed types
    Email, // an e-mail column of fixed types
    // The column is one part of a Group: Column::group says which group, and Column::part says
    // which part.
    GroupPart,
};

// Ignored is last, so Parts, sized Ignored + 1, has a slot for every part. Columns outside any
// group keep Ignored.
enum class Part { Value, Type, Street, Extended, City, Region, PostalCode, Country, PoBox, Formatted, Ignored };

// The kind's number is the first character of a group's id in analyse. So "home" as an address and
// "home" under another kind stay apart: an address "home" has the id "2home".
enum class GroupKind { Phone, Email, Address, Url };

// Columns that together make one phone, address...: "Home Street" and "Home City", or "Phone 1 -
// Type" and "Phone 1 - Value".
struct Group {
    GroupKind kind;
    // The key is built from the header text; it is not shown to the user.
    QString key; // "phone1", "home"...
    // These are the default types, used only when the row leaves the group's Type part empty.
    // Fixed address groups get their kind ("home", "work", "other"); numbered groups get none.
    QStringList types;
    // analyse sets this for every numbered group that is not an address.
    bool multiValued = false; // numbered columns join several values with " ::: "
};

struct Column {
    // A column whose header matches nothing keeps Other and becomes a Field labelled with that
    // header.
    Role role = Role::Other;
    QString label;
    // These are the types from the fixed table. They are empty for an untyped "Phone" or "E-mail"
    // column.
    QStringList types; // Phone, Email
    int group = -1;    // GroupPart
    // A column outside any group keeps Ignored.
    Part part = Part::Ignored;
};

// This is built once from the header and then shared, read-only, by every row's RowReader::read.
struct Layout {
    std::vector<Column> columns;
    std::vector<Group> groups;
    // This is the first column whose key is exactly "name". "Full Name" and "Display Name" also
    // take Role::Name but never set it.
    int nameColumn = -1;
    int detailsColumn = -1; // only with a Name column: our own export
};

// Lower case, letters and digits only: "E-mail 2 Address" and "e_mail2address" are one header.
QString headerKey(QStringView header) {
    // Letters are tested with isLetterOrNumber, so non-Latin letters stay in the key. For example,
    // "Phone 1 - Value" becomes "phone1value".
    QString key;
    key.reserve(header.size());
    for (const QChar c : header) {
        if (c.isLetterOrNumber())
            key.append(c.toLower());
    }
    return key;
}

// A header key's role in the fixed table. The phone and e-mail types come with it.
struct Fixed {
    Role role;
    // For other roles this stays null. An empty string means a phone or e-mail with no type (see
    // analyse).
    const char* types = nullptr; // space-separated, for Phone and Email
};

// The table is built once, on the first call, by the static's initialiser. It is looked up by
// headerKey's result, and analyse checks it before the numbered and address forms. So "homepage"
// is a URL even though it starts with "home".
const QHash<QString, Fixed>& fixedColumns() {
    static const QHash<QString, Fixed> table = [] {
        QHash<QString, Fixed> t;
        auto add = [&t](Fixed f, std::initializer_list<const char*> keys) {
            for (const char* k : keys)
                t.insert(QLatin1StringView(k), f);
        };
        // Only the plain "name" key also marks the Layout's name column.
        add({Role::Name}, {"name", "fullname", "displayname"});
        add({Role::FileAs}, {"fileas"});
        add({Role::Given}, {"firstname", "givenname", "first"});
        add({Role::Family}, {"lastname", "familyname", "surname", "last"});
        add({Role::Middle}, {"middlename", "additionalname", "middle", "additionalnames"});
        add({Role::Prefix}, {"nameprefix", "prefix"});
        add({Role::Suffix}, {"namesuffix", "suffix"});
        add({Role::Organization}, {"company", "companyname", "organization", "organisation", "organizationname"});
        // analyse turns a "title" key into Role::Prefix when the header has a job title or a
        // Details column.
        add({Role::Title}, {"title", "jobtitle", "organizationtitle"});
        add({Role::Note}, {"notes", "note", "comments", "comment"});
        add({Role::Details}, {"details"});
        // No key maps to Role::BirthDay. analyse turns "birthday" into it when Birth Year or Birth
        // Month columns stand beside it.
        add({Role::Birthday}, {"birthday", "dateofbirth", "birthdate", "dob"});
        add({Role::BirthYear}, {"birthyear"});
        add({Role::BirthMonth}, {"birthmonth"});
        add({Role::Dated}, {"anniversary"});
        add({Role::Url}, {"webpage", "webpage1", "webpage2", "website", "url", "homepage", "personalwebpage",
                          "personalwebsite", "businesswebpage", "businesswebsite"});
        add({Role::Phone, "home"}, {"homephone", "homephone2"});
        add({Role::Phone, "cell"},
            {"mobilephone", "mobile", "mobilenumber", "cellphone", "cell", "cellular", "cellnumber"});
        add({Role::Phone, "work"}, {"businessphone", "businessphone2", "workphone", "officephone"});
        add({Role::Phone, "other"}, {"otherphone"});
        add({Role::Phone, "fax"}, {"fax", "faxnumber"});
        // The types are split on the space, so a "Business Fax" column holds phones typed work and
        // fax.
        add({Role::Phone, "work fax"}, {"businessfax", "workfax"});
        add({Role::Phone, "home fax"}, {"homefax"});
        add({Role::Phone, "other fax"}, {"otherfax"});
        add({Role::Phone, "pager"}, {"pager", "pagernumber"});
        add({Role::Phone, "pref"}, {"primaryphone"});
        add({Role::Phone, "car"}, {"carphone"});
        add({Role::Phone, ""}, {"phone", "telephone", "phonenumber"});
        add({Role::Email, ""}, {"email", "mail", "primaryemail", "secondaryemail", "alternateemail", "alternateemail1",
                                "alternateemail2"});
        add({Role::Email, "home"}, {"homeemail", "personalemail"});
        add({Role::Email, "work"}, {"workemail", "businessemail"});
        return t;
    }();
    return table;
}

// "Home Street", "Business City", "Zip": the address (home, work or other) and the part.
std::optional<std::pair<const char*, Part>> fixedAddressPart(QStringView key) {
    static const QHash<QString, Part> parts = [] {
        QHash<QString, Part> t;
        for (const char* k : {"street", "address", "streetaddress"})
            t.insert(QLatin1StringView(k), Part::Street);
        t.insert(QStringLiteral("addressline1"), Part::Street);
        for (const char* k : {"street2", "street3", "address2", "address3", "addressline2", "addressline3"})
            t.insert(QLatin1StringView(k), Part::Extended);
        t.insert(QStringLiteral("city"), Part::City);
        for (const char* k : {"state", "region", "province"})
            t.insert(QLatin1StringView(k), Part::Region);
        for (const char* k : {"postalcode", "zip", "zipcode", "postcode"})
            t.insert(QLatin1StringView(k), Part::PostalCode);
        for (const char* k : {"country", "countryregion"})
            t.insert(QLatin1StringView(k), Part::Country);
        t.insert(QStringLiteral("pobox"), Part::PoBox);
        return t;
    }();
    // Each pair is the header prefix, then the address kind it stands for.
    static constexpr std::pair<const char*, const char*> Prefixes[] = {
        {"home", "home"}, {"business", "work"}, {"work", "work"}, {"other", "other"}, {"", "home"},
    };
    for (const auto& [prefix, kind] : Prefixes) {
        const QLatin1StringView p(prefix);
        if (!key.startsWith(p))
            continue;
        // Only the text after the prefix is looked up: "otherpobox" looks up "pobox".
        const auto it = parts.constFind(key.sliced(p.size()).toString());
        if (it != parts.cend())
            return std::pair{kind, *it};
    }
    return std::nullopt;
}

// "Phone 1 - Value", "E-mail 2 Address", "E-mail Type", "Address 1 - City": the group and the part.
struct Numbered {
    // The key splits into three parts: the leading non-digits, the first run of digits, and what
    // follows them.
    GroupKind kind;
    QString group;
    Part part;
};

// Traced: "email2address" has the prefix "email", the digits "2" and the part "address", so it is
// Value of group "email2". "emailtype" has no digits, so its rest after "email" is "type": Type of
// group "email1". "phone1label" is Type of "phone1". Only e-mail columns may go without a number.
// A bare "email" is left to the fixed table.
std::optional<Numbered> numberedColumn(QStringView key) {
    qsizetype letters = 0;
    while (letters < key.size() && !key[letters].isDigit())
        ++letters;
    qsizetype digitsEnd = letters;
    while (digitsEnd < key.size() && key[digitsEnd].isDigit())
        ++digitsEnd;
    const QStringView prefix = key.first(letters);
    const QStringView digits = key.sliced(letters, digitsEnd - letters);
    const QStringView part = key.sliced(digitsEnd);
    // Outlook numbers its second and third addresses only: "E-mail Address", "E-mail 2 Address".
    const QString number = digits.isEmpty() ? QStringLiteral("1") : digits.toString();
    // Without digits, the e-mail word is the start of the prefix and the rest of the prefix is the
    // part. With digits, the prefix must be exactly "email".
    if (digits.isEmpty() ? prefix.startsWith(u"email") : prefix == u"email") {
        const QStringView rest = digits.isEmpty() ? prefix.sliced(5) : part;
        // "email2" alone, with digits but no part, is taken as the value. A bare "email" without
        // digits is not.
        if (rest == u"value" || rest == u"address" || (rest.isEmpty() && !digits.isEmpty()))
            return Numbered{GroupKind::Email, QStringLiteral("email") + number, Part::Value};
        if (rest == u"type" || rest == u"label")
            return Numbered{GroupKind::Email, QStringLiteral("email") + number, Part::Type};
        return std::nullopt;
    }
    if (digits.isEmpty())
        return std::nullopt;
    if (prefix == u"phone") {
        if (part == u"value")
            return Numbered{GroupKind::Phone, QStringLiteral("phone") + number, Part::Value};
        if (part == u"type" || part == u"label")
            return Numbered{GroupKind::Phone, QStringLiteral("phone") + number, Part::Type};
    } else if (prefix == u"website") {
        if (part == u"value")
            return Numbered{GroupKind::Url, QStringLiteral("website") + number, Part::Value};
        // A web page's label ("Profile", "Blog") has nowhere to go.
        if (part == u"type" || part == u"label")
            return Numbered{GroupKind::Url, QStringLiteral("website") + number, Part::Ignored};
    } else if (prefix == u"address") {
        // These are the parts of a numbered address, and the key's part must be one of them
        // exactly. "address1streetaddress" is no column here.
        static const QHash<QString, Part> parts = {
            {QStringLiteral("type"), Part::Type},
            {QStringLiteral("label"), Part::Type},
            {QStringLiteral("formatted"), Part::Formatted},
            {QStringLiteral("street"), Part::Street},
            {QStringLiteral("extendedaddress"), Part::Extended},
            {QStringLiteral("city"), Part::City},
            {QStringLiteral("region"), Part::Region},
            {QStringLiteral("postalcode"), Part::PostalCode},
            {QStringLiteral("country"), Part::Country},
            {QStringLiteral("pobox"), Part::PoBox},
        };
        const auto it = parts.constFind(part.toString());
        if (it != parts.cend())
            return Numbered{GroupKind::Address, QStringLiteral("address") + number, *it};
    }
    return std::nullopt;
}

// Each column takes the first form it matches: the fixed table, then a numbered group, then a
// fixed address part. Otherwise it stays Other, with its header as label. Groups are created in
// the order their first column stands, and that order is the order in which RowReader emits them.
Layout analyse(const QStringList& header) {
    Layout layout;
    std::vector<QString> keys;
    keys.reserve(std::size_t(header.size()));
    for (const QString& h : header)
        keys.push_back(headerKey(h));
    // This is true if any header key equals any of the wanted keys.
    auto has = [&keys](std::initializer_list<const char*> wanted) {
        for (const QString& k : keys) {
            for (const char* w : wanted) {
                if (k == QLatin1StringView(w))
                    return true;
            }
        }
        return false;
    };
    // Outlook's "Title" is the courtesy title before the name, beside its "Job Title"; elsewhere a
    // lone "Title" is the job.
    // Our own export has no job title column: its "Title" is the courtesy title.
    const bool titleIsPrefix = has({"jobtitle", "organizationtitle", "details"});
    // Thunderbird's "Birth Day" beside "Birth Year" and "Birth Month" reads as "Birthday".
    const bool birthdayIsDay = has({"birthyear", "birthmonth"});

    // A header may number thousands of groups: found by hash, not by a search through them.
    QHash<QString, int> groupIndex;
    auto groupFor = [&layout, &groupIndex](GroupKind kind, const QString& key, QStringList types, bool multiValued) {
        // The id is the kind's digit followed by the key, so a second column of one group finds
        // the group made by the first.
        const QString id = QChar(u'0' + int(kind)) + key;
        if (const auto it = groupIndex.constFind(id); it != groupIndex.cend())
            return *it;
        layout.groups.push_back({kind, key, std::move(types), multiValued});
        groupIndex.insert(id, int(layout.groups.size() - 1));
        return int(layout.groups.size() - 1);
    };

    for (qsizetype i = 0; i < header.size(); ++i) {
        Column col;
        // The label, not the key, is what Fields carry. An empty header is called "Column 3" for
        // the third column (1-based).
        col.label = header[i].trimmed();
        if (col.label.isEmpty())
            col.label = QStringLiteral("Column %1").arg(i + 1);
        const QString& key = keys[std::size_t(i)];
        const auto fixed = fixedColumns().constFind(key);
        if (fixed != fixedColumns().cend()) {
            col.role = fixed->role;
            // Checking *fixed->types keeps an empty types string from giving one empty type.
            if (fixed->types && *fixed->types)
                col.types = QString::fromLatin1(fixed->types).split(u' ');
            if (col.role == Role::Title && key == u"title" && titleIsPrefix)
                col.role = Role::Prefix;
            // Only the exact "birthday" key becomes the day. "Date of Birth" stays a whole date.
            if (col.role == Role::Birthday && key == u"birthday" && birthdayIsDay)
                col.role = Role::BirthDay;
            if (col.role == Role::Name && key == u"name" && layout.nameColumn < 0)
                layout.nameColumn = int(i);
            if (col.role == Role::Details && layout.detailsColumn < 0)
                layout.detailsColumn = int(i);
        } else if (const auto numbered = numberedColumn(key)) {
            col.role = Role::GroupPart;
            col.part = numbered->part;
            // Address groups never split a cell into several values, and every other numbered kind
            // does.
            col.group = groupFor(numbered->kind, numbered->group, {}, numbered->kind != GroupKind::Address);
        } else if (const auto address = fixedAddressPart(key)) {
            col.role = Role::GroupPart;
            col.part = address->second;
            // The address kind ("home", "work", "other") is both the group's key and its one
            // default type.
            col.group = groupFor(GroupKind::Address, QLatin1StringView(address->first),
                                 {QLatin1StringView(address->first)}, false);
        }
        layout.columns.push_back(std::move(col));
    }
    if (layout.nameColumn < 0)
        layout.detailsColumn = -1;
    // Details without Name is someone else's column, and the second of two is a Field.
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        if (layout.columns[i].role == Role::Details && int(i) != layout.detailsColumn)
            layout.columns[i].role = Role::Other;
    }
    return layout;
}

// A type column's text as types: "* Mobile" (Google's starred, preferred one) is cell and pref,
// "Work Fax" work and fax; a label of the user's own is one type, in lower case.
QStringList parseTypes(QStringView text) {
    // Traced: "* Mobile" gives ["pref", "cell"], and "Work Fax" gives ["work", "fax"]. "Home
    // Personal" gives ["home"], since mapped words are kept once. "Internet" gives [], since its
    // word maps to nothing. Any word not in the table makes the whole lower-cased text one type,
    // after "pref" if it was starred. For example, "My Cottage" gives ["my cottage"].
    QStringList types;
    text = text.trimmed();
    if (text.startsWith(u'*')) {
        types << QStringLiteral("pref");
        text = text.sliced(1).trimmed();
    }
    if (text.isEmpty())
        return types;
    static const QHash<QString, QString> words = {
        {QStringLiteral("mobile"), QStringLiteral("cell")},
        {QStringLiteral("cell"), QStringLiteral("cell")},
        {QStringLiteral("cellular"), QStringLiteral("cell")},
        {QStringLiteral("home"), QStringLiteral("home")},
        {QStringLiteral("personal"), QStringLiteral("home")},
        {QStringLiteral("work"), QStringLiteral("work")},
        {QStringLiteral("business"), QStringLiteral("work")},
        {QStringLiteral("office"), QStringLiteral("work")},
        {QStringLiteral("fax"), QStringLiteral("fax")},
        {QStringLiteral("pager"), QStringLiteral("pager")},
        {QStringLiteral("main"), QStringLiteral("main")},
        {QStringLiteral("other"), QStringLiteral("other")},
        {QStringLiteral("internet"), QString()},
        {QStringLiteral("smtp"), QString()},
    };
    QStringList mapped;
    const QString lower = text.toString().toLower();
    for (const QStringView word : QStringView(lower).split(u' ', Qt::SkipEmptyParts)) {
        const auto it = words.constFind(word.toString());
        if (it == words.cend())
            return types << lower;
        if (!it->isEmpty() && !mapped.contains(*it))
            mapped << *it;
    }
    return types + mapped;
}

// Outlook writes "0/0/00" for no birthday at all.
bool isNoDate(QStringView text) {
    // This is true only when every character is a 0, a slash, a dash, a dot or white space, and at
    // least one 0 stands among them. So "0/0/00" and "00-00" are true, while "" and "1/0/00" are
    // false.
    for (const QChar c : text) {
        if (c != u'0' && c != u'/' && c != u'-' && c != u'.' && !c.isSpace())
            return false;
    }
    return text.contains(u'0');
}

// The date must be a real day; a year of 0 means no year is known. The result never has month 0,
// so it is never a null Birthday.
std::optional<Birthday> checkedBirthday(int year, int month, int day) {
    // A date without a year may be the 29th of February.
    if (year < 0 || year > 9999 || !QDate(year ? year : 2000, month, day).isValid())
        return std::nullopt;
    return Birthday{year, month, day};
}

// The birthday forms of the common exports; the ones people type are parseDateOfBirth's.
std::optional<Birthday> parseBirthday(QStringView text) {
    // Anything that is not the yearless "--MM-DD" form of exactly seven characters goes to
    // parseDateOfBirth.
    text = text.trimmed();
    // Google's birthday without a year: "--03-14".
    if (text.size() == 7 && text.startsWith(u"--") && text[4] == u'-') {
        bool okMonth = false, okDay = false;
        const int month = text.sliced(2, 2).toInt(&okMonth);
        const int day = text.sliced(5, 2).toInt(&okDay);
        // The first character of each pair must be a digit, since toInt alone would also take a
        // sign such as "-3".
        if (okMonth && okDay && text[2].isDigit() && text[5].isDigit())
            return checkedBirthday(0, month, day);
        return std::nullopt;
    }
    return parseDateOfBirth(text);
}

// Accepts 1 to 4 ASCII digits after trimming, so "2024" gives 2024. "12345", "3a" and "" give
// nothing.
std::optional<int> parseNumber(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toInt();
}

// The same name in a spreadsheet's sort order adds nothing.
bool isNameAgain(const Contact& c, const QString& fileAs) {
    // With the given name "Ada" and the family name "Lovelace", the repeats are "Lovelace, Ada",
    // "Ada Lovelace", "Lovelace Ada", or the formatted name itself.
    const QString given = c.givenName, family = c.familyName;
    return fileAs == c.formattedName || fileAs == family + QStringLiteral(", ") + given ||
           fileAs == given + u' ' + family || fileAs == family + u' ' + given;
}

// Reads rows under one Layout, which must outlive it. The group buffers are sized once for the
// Layout's groups and reused for every row. read leaves them empty again, so each row starts
// fresh.
class RowReader {
public:
    explicit RowReader(const Layout& layout)
        : m_layout(layout), m_parts(layout.groups.size()), m_touched(layout.groups.size(), false) {}

    // Each non-empty field is handled by its column's role. Group parts are buffered and emitted
    // only after the whole row is seen. A value that cannot take its slot, because it is already
    // filled with something different or cannot be read, is kept as a Field under its column's
    // label rather than lost.
    Contact read(const QStringList& fields) {
        Contact c;
        QString fileAs, year, month, day;
        int yearColumn = -1, monthColumn = -1, dayColumn = -1;
        // The first value wins. A different later one, for example a "Given Name" of Augusta after
        // a "First Name" of Ada, becomes a Field labelled "Given Name". An equal one is dropped.
        auto set = [&c](QString& slot, const QString& value, const QString& label) {
            if (slot.isEmpty())
                slot = value;
            else if (slot != value)
                c.others.push_back({label, value});
        };
        const qsizetype known = qsizetype(m_layout.columns.size());
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QString& value = fields[i];
            // An empty field adds nothing, so a row shorter than the header is read like one
            // padded with empty fields.
            if (value.isEmpty())
                continue;
            if (i >= known) {
                // A field beyond the header's columns gets a label from its position: the tenth
                // field is "Column 10".
                c.others.push_back({QStringLiteral("Column %1").arg(i + 1), value});
                continue;
            }
            const Column& col = m_layout.columns[std::size_t(i)];
            switch (col.role) {
            case Role::Dated:
                // "No date" text is dropped; any other anniversary text becomes a Field, as an
                // Other column would.
                if (isNoDate(value))
                    break;
                [[fallthrough]];
            case Role::Other:
                c.others.push_back({col.label, value});
                break;
            case Role::Name:
                set(c.formattedName, value, col.label);
                break;
            case Role::FileAs:
                set(fileAs, value, col.label);
                break;
            case Role::Given:
                set(c.givenName, value, col.label);
                break;
            case Role::Family:
                set(c.familyName, value, col.label);
                break;
            case Role::Middle:
                set(c.additionalNames, value, col.label);
                break;
            case Role::Prefix:
                set(c.prefixes, value, col.label);
                break;
            case Role::Suffix:
                set(c.suffixes, value, col.label);
                break;
            case Role::Organization:
                set(c.organization, value, col.label);
                break;
            case Role::Title:
                set(c.title, value, col.label);
                break;
            case Role::Note:
                set(c.note, value, col.label);
                break;
            case Role::Details:
                // The Details text is taken whole after the loop, empty or not, and only from
                // detailsColumn.
                break;
            case Role::Birthday:
                if (isNoDate(value))
                    break;
                // A birthday that is read but differs from one already set is kept as a Field,
                // like one that cannot be read.
                if (const auto b = parseBirthday(value); b && (c.birthday.isNull() || c.birthday == *b))
                    c.birthday = *b;
                else
                    c.others.push_back({col.label, value});
                break;
            case Role::BirthYear:
                // The year, month and day are only collected here. takeBirthParts joins them after
                // the loop, whatever order the columns stand in.
                year = value, yearColumn = int(i);
                break;
            case Role::BirthMonth:
                month = value, monthColumn = int(i);
                break;
            case Role::BirthDay:
                day = value, dayColumn = int(i);
                break;
            case Role::Url:
                c.urls << value;
                break;
            case Role::Phone:
                c.phones.push_back({value, col.types});
                break;
            case Role::Email:
                c.emails.push_back({value, col.types});
                break;
            case Role::GroupPart:
                addPart(c, std::size_t(col.group), col, value);
                break;
            }
        }
        if (m_layout.detailsColumn >= 0) {
            // This runs only for our own export. The texts are taken even when empty, because the
            // loop above skipped empty fields but the round trip needs them.
            c.exactName = field(fields, m_layout.nameColumn);
            c.exactDetails = field(fields, m_layout.detailsColumn);
        }
        if (!year.isEmpty() || !month.isEmpty() || !day.isEmpty())
            takeBirthParts(c, {{year, yearColumn}, {month, monthColumn}, {day, dayColumn}});
        if (!fileAs.isEmpty()) {
            // A File As is the name only when the row gives no other name. Otherwise it is kept as
            // a Field, unless it merely repeats the name.
            if (c.formattedName.isEmpty() && c.givenName.isEmpty() && c.familyName.isEmpty())
                c.formattedName = fileAs;
            else if (!isNameAgain(c, fileAs))
                c.others.push_back({QStringLiteral("File As"), fileAs});
        }
        // Only the groups this row has values for: a short row under a wide header costs no more
        // than its own fields.
        std::sort(m_rowGroups.begin(), m_rowGroups.end());
        for (const std::size_t g : m_rowGroups) {
            emitGroup(c, m_layout.groups[g], m_parts[g]);
            // Clearing only the touched groups returns the buffers to empty for the next row.
            m_parts[g].fill({});
            m_touched[g] = false;
        }
        m_rowGroups.clear();
        return c;
    }

private:
    using Parts = std::array<QString, std::size_t(Part::Ignored) + 1>;

    static QString field(const QStringList& fields, int column) {
        // Callers pass columns found in the header, so column is never negative here. A row
        // shorter than the header gives an empty text.
        return column < fields.size() ? fields[column] : QString();
    }

    void addPart(Contact& c, std::size_t group, const Column& col, const QString& value) {
        // Dropped before the group is marked, so a row with only Ignored parts of a group emits
        // nothing for it.
        if (col.part == Part::Ignored)
            return;
        if (!m_touched[group]) {
            m_touched[group] = true;
            m_rowGroups.push_back(group);
        }
        QString& slot = m_parts[group][std::size_t(col.part)];
        if (slot.isEmpty())
            slot = value;
        else if (col.part == Part::Extended)
            slot += QStringLiteral(", ") + value;
        else
            c.others.push_back({col.label, value});
    }

    // The parts come in the order year, month, day, each with its column. The year may be absent,
    // but if it is present it must read as a number; month and day are both needed. For example,
    // ("", "3", "14") gives a birthday of 14 March with no year. On any failure, or a clash with a
    // birthday already set, each non-empty part becomes a Field under its column's label.
    void takeBirthParts(Contact& c, std::initializer_list<std::pair<QString, int>> parts) {
        const auto y = parseNumber(parts.begin()[0].first);
        const auto m = parseNumber(parts.begin()[1].first);
        const auto d = parseNumber(parts.begin()[2].first);
        if ((y || parts.begin()[0].first.isEmpty()) && m && d) {
            if (const auto b = checkedBirthday(y.value_or(0), *m, *d)) {
                if (c.birthday.isNull() || c.birthday == *b) {
                    c.birthday = *b;
                    return;
                }
            }
        }
        for (const auto& [text, column] : parts) {
            // Only a non-empty text is used, and a text is only non-empty when its column was
            // seen, so the index is never -1.
            if (!text.isEmpty())
                c.others.push_back({m_layout.columns[std::size_t(column)].label, text});
        }
    }

    void emitGroup(Contact& c, const Group& group, const Parts& parts) {
        auto part = [&parts](Part p) -> const QString& { return parts[std::size_t(p)]; };
        // A non-empty Type part replaces the group's default types entirely, even when parseTypes
        // maps it to no type at all.
        QStringList types = group.types;
        if (!part(Part::Type).isEmpty())
            types = parseTypes(part(Part::Type));
        if (group.kind == GroupKind::Address) {
            Address a;
            a.street = part(Part::Street);
            a.extended = part(Part::Extended);
            a.city = part(Part::City);
            a.region = part(Part::Region);
            a.postalCode = part(Part::PostalCode);
            a.country = part(Part::Country);
            a.poBox = part(Part::PoBox);
            // Google's formatted address repeats the parts; alone, it is all there is.
            if (a == Address{})
                a.street = part(Part::Formatted);
            // An address with no text in any part adds nothing to the contact.
            if (a == Address{})
                return;
            a.types = std::move(types);
            c.addresses.push_back(std::move(a));
            return;
        }
        const QString& value = part(Part::Value);
        if (value.isEmpty())
            return;
        // Google puts several values of one label in one cell.
        const QStringList values = group.multiValued ? value.split(QStringLiteral(" ::: ")) : QStringList{value};
        // Every piece of a split cell gets the same types. Web pages keep no types.
        for (const QString& v : values) {
            if (v.isEmpty())
                continue;
            if (group.kind == GroupKind::Phone)
                c.phones.push_back({v, types});
            else if (group.kind == GroupKind::Email)
                c.emails.push_back({v, types});
            else
                c.urls << v;
        }
    }

    const Layout& m_layout;
    // Holds one array of part texts for each group, indexed like Layout::groups.
    std::vector<Parts> m_parts;
    // Marks which groups the current row has put a part in, so each group enters m_rowGroups once.
    std::vector<bool> m_touched;
    // Lists the groups touched by the current row, so read emits and clears only those.
    std::vector<std::size_t> m_rowGroups;
};

// This is also true for a row with no fields at all.
bool allEmpty(const QStringList& fields) {
    for (const QString& f : fields) {
        if (!f.isEmpty())
            return false;
    }
    return true;
}

// ---- Writing ----------------------------------------------------------------------------------------

// Types are kept in lower case.
bool hasType(const QStringList& types, QLatin1StringView type) {
    // The match is exact and case-sensitive, which holds because types are kept in lower case.
    return std::any_of(types.begin(), types.end(), [type](const QString& t) { return t == type; });
}

// Picks the first address typed home; failing that, the only address if there is exactly one. Two
// work addresses give none, and nothing goes into the address columns.
const Address* homeAddress(const Contact& c) {
    for (const Address& a : c.addresses) {
        if (hasType(a.types, QLatin1StringView("home")))
            return &a;
    }
    return c.addresses.size() == 1 ? &c.addresses.front() : nullptr;
}

// Returns the first phone carrying the type that is not also a fax or pager. For "cell", a phone
// typed "mobile" also counts, and it is taken without the fax and pager test. The view points into
// the contact.
QStringView phoneOf(const Contact& c, QLatin1StringView type) {
    for (const Phone& p : c.phones) {
        if (hasType(p.types, type) && !hasType(p.types, QLatin1StringView("fax")) &&
            !hasType(p.types, QLatin1StringView("pager")))
            return p.number;
        if (type == QLatin1StringView("cell") && hasType(p.types, QLatin1StringView("mobile")))
            return p.number;
    }
    return {};
}

// Where each of CsvColumns stands.
enum OwnColumn : std::size_t {
    CName,
    CPrefix,
    CGiven,
    CMiddle,
    CFamily,
    CSuffix,
    CAddress,
    CCity,
    CState,
    CZip,
    CHomePhone,
    CCellPhone,
    CWorkPhone,
    CBirth,
    CEmail,
    CDetails,
};
static_assert(CDetails + 1 == CsvColumns.size());

// One contact's columns, in CsvColumns' order; the date is written into the row itself.
struct Row {
    // These are views into the Contact the Row was built from, so that Contact must outlive the
    // Row. The birth column may instead point into date.
    std::array<QStringView, CsvColumns.size()> columns;
    // Holds "MM/DD/YYYY" at most. No terminator is needed, since the view carries its length.
    char16_t date[10];

    explicit Row(const Contact& c) {
        columns[CName] = c.exactName ? QStringView(*c.exactName) : QStringView(c.formattedName);
        columns[CPrefix] = c.prefixes;
        columns[CGiven] = c.givenName;
        columns[CMiddle] = c.additionalNames;
        columns[CFamily] = c.familyName;
        columns[CSuffix] = c.suffixes;
        if (const Address* a = homeAddress(c)) {
            columns[CAddress] = a->street;
            columns[CCity] = a->city;
            columns[CState] = a->region;
            columns[CZip] = a->postalCode;
        }
        columns[CHomePhone] = phoneOf(c, QLatin1StringView("home"));
        columns[CCellPhone] = phoneOf(c, QLatin1StringView("cell"));
        columns[CWorkPhone] = phoneOf(c, QLatin1StringView("work"));
        columns[CBirth] = dateOfBirth(c);
        if (!c.emails.empty())
            columns[CEmail] = c.emails.front().address;
        if (c.exactDetails)
            columns[CDetails] = *c.exactDetails;
    }
    // A copy would keep views into the original's date buffer, so copying is not allowed.
    Row(const Row&) = delete;

private:
    QStringView dateOfBirth(const Contact& c) {
        const Birthday& b = c.birthday;
        // Only the ranges are checked here, not whether the day exists in the month. A null
        // birthday (month 0) also takes this path.
        if (b.month < 1 || b.month > 12 || b.day < 1 || b.day > 31 || b.year < 0 || b.year > 9999) {
            // A date no one could read is still what the user typed, and the reader keeps it so.
            for (const Field& f : c.others) {
                // The label is compared case-insensitively with the birth column's header, which
                // is the label the reader gives an unreadable date from that column.
                if (f.label.compare(QLatin1StringView(CsvColumns[CBirth]), Qt::CaseInsensitive) == 0)
                    return f.value;
            }
            return {};
        }
        return formatDate(b);
    }

    // Traced: {1985, 3, 7} gives "03/07/1985", and {0, 3, 7} gives "03/07". The year's two halves
    // are written as 19 and 85.
    QStringView formatDate(const Birthday& b) {
        auto two = [this](int at, int n) {
            date[at] = char16_t(u'0' + n / 10);
            date[at + 1] = char16_t(u'0' + n % 10);
        };
        two(0, b.month);
        date[2] = u'/';
        two(3, b.day);
        if (b.year == 0)
            return QStringView(date, 5);
        date[5] = u'/';
        two(6, b.year / 100);
        two(8, b.year % 100);
        return QStringView(date, 10);
    }
};

} // namespace

namespace {

// Our own export carries an entry's exact texts and, beside them, only some of its fields (the
// columns a spreadsheet user sorts and edits). Every other field of the entry (a note, a fax, an
// organization) stands in the exact details alone: taken from there, it is not mistaken for a field
// another program removed. The columns are laid over it, so that an edit in one is what is imported.
Contact onExactDetails(const Contact& row) {
    // row must carry both exact texts, as read sets them when the Layout has a Details column. was
    // holds the columns our export would write for the entry as its texts give it, and now holds
    // the row's columns as read. A column whose two values differ was edited, and only that column
    // changes the entry.
    Contact entry = fromEntry({*row.exactName, *row.exactDetails});
    const Row was(entry);
    const Row now(row);
    auto changed = [&](std::size_t column) { return was.columns[column] != now.columns[column]; };

    // An export from before the name columns has none: its names are the ones the exact texts give.
    const bool names = !(row.familyName.isEmpty() && row.givenName.isEmpty() && row.additionalNames.isEmpty() &&
                         row.prefixes.isEmpty() && row.suffixes.isEmpty());
    // The five name parts are replaced together, so an edit to one keeps the others as the row has
    // them.
    if (names && (changed(CPrefix) || changed(CGiven) || changed(CMiddle) || changed(CFamily) || changed(CSuffix))) {
        entry.prefixes = row.prefixes;
        entry.givenName = row.givenName;
        entry.additionalNames = row.additionalNames;
        entry.familyName = row.familyName;
        entry.suffixes = row.suffixes;
    }
    if (changed(CAddress) || changed(CCity) || changed(CState) || changed(CZip)) {
        const Address* home = homeAddress(entry);
        // An entry with no home address, and not exactly one address, gets a new one typed home to
        // receive the edited columns.
        if (!home) {
            entry.addresses.push_back({});
            entry.addresses.back().types = {QStringLiteral("home")};
            home = &entry.addresses.back();
        }
        // entry is not const; the const_cast only undoes homeAddress's const return.
        Address& a = const_cast<Address&>(*home);
        a.street = now.columns[CAddress].toString();
        a.city = now.columns[CCity].toString();
        a.region = now.columns[CState].toString();
        // Only these four parts come from columns; the address's other parts and types stay as the
        // details had them.
        a.postalCode = now.columns[CZip].toString();
    }
    const std::array<std::pair<std::size_t, QLatin1StringView>, 3> phones = {{{CHomePhone, QLatin1StringView("home")},
                                                                              {CCellPhone, QLatin1StringView("cell")},
                                                                              {CWorkPhone, QLatin1StringView("work")}}};
    for (const auto& [column, type] : phones) {
        if (!changed(column))
            continue;
        const QStringView number = now.columns[column];
        // Named here: clang 14 cannot capture a structured binding.
        const QStringView wasNumber = was.columns[column];
        auto it = std::find_if(entry.phones.begin(), entry.phones.end(),
                               [&](const Phone& p) { return p.number == wasNumber && !p.number.isEmpty(); });
        if (it == entry.phones.end())
            entry.phones.push_back({number.toString(), {QString(type)}});
        else if (number.isEmpty())
            entry.phones.erase(it);
        else
            it->number = number.toString();
    }
    if (changed(CBirth)) {
        // The birthday and any unreadable typed date, which travels as a Field labelled like the
        // birth column, are taken from the row together. Old date Fields cannot then stay beside a
        // new birthday.
        entry.birthday = row.birthday;
        const auto isDate = [](const Field& f) {
            return f.label.compare(QLatin1StringView(CsvColumns[CBirth]), Qt::CaseInsensitive) == 0;
        };
        std::erase_if(entry.others, isDate);
        for (const Field& f : row.others) {
            if (isDate(f))
                entry.others.push_back(f);
        }
    }
    if (changed(CEmail)) {
        // Only the first e-mail stands in the column. Emptying the column removes it, and the
        // others keep their order.
        if (now.columns[CEmail].isEmpty() && !entry.emails.empty())
            entry.emails.erase(entry.emails.begin());
        else if (entry.emails.empty())
            entry.emails.push_back({now.columns[CEmail].toString(), {}});
        else
            entry.emails.front().address = now.columns[CEmail].toString();
    }
    // The formatted name and the exact texts always come from the row, edited or not.
    entry.formattedName = row.formattedName;
    entry.exactName = row.exactName;
    entry.exactDetails = row.exactDetails;
    return entry;
}

} // namespace

namespace {

// Counts how many fields would take a known role if the fields were a header. It is given to
// CsvReader through its options.
int knownColumns(const QStringList& fields) {
    const Layout layout = analyse(fields);
    return int(std::count_if(layout.columns.begin(), layout.columns.end(),
                             [](const Column& col) { return col.role != Role::Other && col.role != Role::Dated; }));
}

Result<> readRows(CsvReader& reader, const std::function<bool(ReadContact&)>& onContact,
                  const std::function<void(Problem&)>& onProblem, CsvFileInfo* info) {
    // Told as the reading goes, so that it is right wherever the reading stops.
    auto tell = [&reader, info] {
        if (info)
            *info = {reader.encoding(), reader.delimiter(), reader.linesBeforeHeader(), reader.encodingInDoubt(),
                     reader.encodingName()};
    };
    // Called at the start and again on every exit through ended, so info is filled even when
    // reading stops at the header.
    tell();
    auto ended = [&reader, &tell]() -> Result<> {
        tell();
        // A read error turns any stop into a failure carrying that error's text. Other stops
        // succeed, whatever problems were reported.
        if (!reader.readError().isEmpty())
            return fail(reader.readError());
        return {};
    };
    // The header: without it no row can be read, since the columns are not known.
    CsvReader::Step step = reader.next();
    if (step == CsvReader::Step::End) {
        // A read error speaks for itself, so no "no rows" problem is added to it.
        if (!reader.readError().isEmpty())
            return ended();
        Problem none{0, 0, QStringLiteral("the file holds no rows, not even a header")};
        onProblem(none);
        return ended();
    }
    if (step == CsvReader::Step::Problem) {
        Problem first = reader.problem();
        // A problem numbered 0 concerns the whole file rather than a row.
        const bool wholeFile = first.number == 0;
        onProblem(first);
        // The file's encoding is not known: it says all there is.
        if (wholeFile)
            return ended();
        Problem header{first.number, first.line,
                       QStringLiteral("row %1: the header row could not be read, so no row is").arg(first.number)};
        onProblem(header);
        return ended();
    }
    const CsvRecord& headerRecord = reader.record();
    const Layout layout = analyse(headerRecord.fields);
    bool anyKnown = false;
    for (const Column& col : layout.columns)
        anyKnown = anyKnown || (col.role != Role::Other && col.role != Role::Dated);
    // Without one known column the first row is taken not to be a header, so no row is read.
    if (!anyKnown) {
        Problem unknown{headerRecord.row, headerRecord.line,
                        QStringLiteral("row %1: none of its columns is one we know (such as Name, First Name, "
                                       "E-mail Address): the first row must name the columns")
                            .arg(headerRecord.row)};
        onProblem(unknown);
        return ended();
    }
    RowReader rows(layout);
    for (;;) {
        switch (reader.next()) {
        case CsvReader::Step::End:
            return ended();
        case CsvReader::Step::Problem: {
            Problem p = reader.problem();
            onProblem(p);
            // A bad row is reported and reading goes on with the next.
            break;
        }
        case CsvReader::Step::Record: {
            const CsvRecord& record = reader.record();
            // In our own export a row of empty fields is an entry with an empty name and details,
            // which the round trip must give back; elsewhere it is a spreadsheet's empty row.
            if (layout.detailsColumn < 0 && allEmpty(record.fields))
                break;
            Contact contact = rows.read(record.fields);
            if (layout.detailsColumn >= 0)
                contact = onExactDetails(contact);
            ReadContact read{std::move(contact), record.row, record.line, {}};
            // The caller stops the reading by returning false. That still ends in success unless
            // the reader met a read error.
            if (!onContact(read))
                return ended();
            break;
        }
        }
    }
}

} // namespace

// Streams the file: each contact and problem goes to its callback as it is read.
Result<> readCsv(QIODevice& device, const std::function<bool(ReadContact&)>& onContact,
                 const std::function<void(Problem&)>& onProblem, CsvOptions options, CsvFileInfo* info) {
    options.knownColumns = knownColumns;
    CsvReader reader(device, options);
    return readRows(reader, onContact, onProblem, info);
}

// Reads the whole buffer, keeping every contact and problem. The contact callback always returns
// true, so reading goes on to the end.
ReadResult readCsv(QByteArrayView bytes, CsvOptions options, CsvFileInfo* info) {
    ReadResult result;
    options.knownColumns = knownColumns;
    CsvReader reader(bytes, options);
    (void)readRows(
        reader,
        [&result](ReadContact& c) {
            result.contacts.push_back(std::move(c));
            return true;
        },
        [&result](Problem& p) { result.problems.push_back(std::move(p)); }, info);
    return result;
}

namespace {

void writeHeader(CsvWriter& out) {
    // The header is the CsvColumns names, written in their order.
    for (const char* name : CsvColumns)
        out.field(QString::fromLatin1(name));
    out.endRecord();
}

// Controls are written as spaces (CsvWriter); the columns of an entry that holds some are then taken
// from its texts as an import will read them, so that they agree with its details and the row
// imports back to the same entry.
std::optional<Contact> withoutControlsInExactTexts(const Contact& c) {
    // Returns nothing when the contact has no exact texts or no control would change them; the
    // caller then writes the contact as it is.
    if (!c.exactName || !c.exactDetails)
        return std::nullopt;
    const QString name = withoutControls(*c.exactName);
    const QString details = withoutControls(*c.exactDetails);
    if (name == *c.exactName && details == *c.exactDetails)
        return std::nullopt;
    return fromEntry({name, details});
}

void writeRow(CsvWriter& out, const Contact& contact) {
    const std::optional<Contact> cleaned = withoutControlsInExactTexts(contact);
    // cleaned lives until the function ends, so the Row's views into c stay valid while its fields
    // are written.
    const Contact& c = cleaned ? *cleaned : contact;
    const Row row(c);
    for (const QStringView column : row.columns)
        out.field(column);
    out.endRecord();
}

void writeRows(CsvWriter& out, const std::vector<Contact>& contacts) {
    writeHeader(out);
    for (const Contact& c : contacts)
        writeRow(out, c);
}

} // namespace

QByteArray writeCsv(const std::vector<Contact>& contacts, QChar delimiter) {
    // Sizes the buffer before writing: each header name plus one byte, then each column's most
    // bytes and 4 more per row. The total goes to CsvWriter with the delimiter.
    qsizetype bytes = 0;
    for (const char* name : CsvColumns)
        bytes += qsizetype(std::strlen(name)) + 1;
    for (const Contact& c : contacts) {
        const Row row(c);
        for (const QStringView column : row.columns)
            bytes += CsvWriter::maxBytes(column);
        bytes += 4;
    }
    CsvWriter out(delimiter, bytes);
    writeRows(out, contacts);
    return out.take();
}

Result<> writeCsv(QIODevice& device, const std::vector<Contact>& contacts, QChar delimiter) {
    // Writes straight to the device; finish gives the result of the writing.
    CsvWriter out(delimiter, device);
    writeRows(out, contacts);
    return out.finish();
}

QByteArray csvHeader(QChar delimiter) {
    // The header alone, for callers who add rows one at a time with appendCsvRow.
    CsvWriter out(delimiter);
    writeHeader(out);
    return out.take();
}

void appendCsvRow(QByteArray& out, const Contact& contact, QChar delimiter) {
    // out's bytes are moved into the writer and taken back with the row added after them. The
    // delimiter must be the one the header was written with.
    CsvWriter writer(delimiter, std::move(out));
    writeRow(writer, contact);
    out = writer.take();
}

} // namespace interchange
