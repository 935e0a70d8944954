// The directory that the tests in this folder export for other programs to read, and what each of
// its entries should show them.
//
//   outside_fixture write FOLDER   FOLDER/Vellora.dat and FOLDER/expected.json
//   outside_fixture dump FILE      the entries of a data file as JSON, exactly as stored
//
// What an entry should show is worked out from its details alone, not by the writer: the values
// fromEntry() reads from the labelled lines (phones, addresses, date of birth, e-mail, web pages,
// organization, title, nickname, role), the messaging addresses as IMPP URIs (imUri()), and for
// NOTE every line that none of the properties checked one by one carries, in
// its order. A line carries one when changing it changes them: a mark is appended to the line and
// the details read again. So a wrong export cannot hide behind the same mistake in the
// expectations. The realistic entries also have their expectations written out by hand, and the
// worked-out ones must agree with them before anything is written.

#include "interchange/details.h"
#include "storage/datafile.h"
#include "tests/awkwardentries.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace interchange;

namespace {

QJsonArray strings(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// A line NOTE should hold. A line of a label and nothing after it says nothing, so a card may leave
// it out (optional); one of a label and a value may travel as a property of its own instead
// (labelled: "Spouse: Ann" as RELATED).
QJsonObject note(const QString& text, bool optional = false, bool labelled = false) {
    return {{"text", text}, {"optional", optional}, {"labelled", labelled}};
}

QJsonObject phone(const QString& number, const QStringList& types) {
    return {{"number", number}, {"types", strings(types)}};
}

QJsonObject address(const QStringList& parts, const QStringList& types) {
    return {{"parts", strings(parts)}, {"types", strings(types)}};
}

// A messaging address as IMPP carries it: its URI, and the service named apart (X-SERVICE-TYPE) or "".
QJsonObject impp(const QString& uri, const QString& service = {}) {
    return {{"uri", uri}, {"service", service}};
}

QJsonValue birthday(const Birthday& b) {
    if (b.isNull())
        return QJsonValue::Null;
    return QJsonObject{{"year", b.year}, {"month", b.month}, {"day", b.day}};
}

bool isNicknameOrRole(const Field& f) {
    return f.label == u"Nickname" || f.label == u"Role";
}

// The fields that the properties checked one by one carry (all but the note and the fields of the
// contact's own beyond NICKNAME and ROLE) and the structured name, as one text.
QString standardFields(const QString& details) {
    Contact c = fromEntry({QString(), details});
    c.exactName.reset();
    c.exactDetails.reset();
    c.note.clear();
    std::erase_if(c.others, [](const Field& f) { return !isNicknameOrRole(f); });
    // N is checked one by one too: the name lines are no note.
    return renderDetails(c) +
           QStringList{c.familyName, c.givenName, c.additionalNames, c.prefixes, c.suffixes}.join(u';');
}

// The details' lines as they split them: at CR LF only (a lone CR or LF stays inside its line).
QStringList linesOf(const QString& details) {
    return details.split(QStringLiteral("\r\n"));
}

// What NOTE should hold: every line no property checked one by one carries, in its order, the Note
// line among them.
QJsonArray expectedNote(const QString& details) {
    const QString base = standardFields(details);
    const QStringList lines = linesOf(details);
    QJsonArray items;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList marked = lines;
        marked[i] += u'\uE123'; // a character no line holds, of no meaning to the details
        if (standardFields(marked.join(QStringLiteral("\r\n"))) != base)
            continue;
        const QString shown = oneLine(lines[i]);
        if (shown.isEmpty())
            continue;
        const qsizetype colon = shown.indexOf(u':');
        const bool hasValue = colon < 0 || !withoutControls(shown.sliced(colon + 1)).trimmed().isEmpty();
        items.append(note(shown, !hasValue, colon > 0 && hasValue));
    }
    return items;
}

QJsonObject expectedOf(const Entry& entry) {
    const Contact c = fromEntry(entry);
    QJsonArray tel, adr, email, url, nickname, role, messaging;
    for (const Phone& p : c.phones) {
        if (!oneLine(p.number).isEmpty())
            tel.append(phone(oneLine(p.number), p.types));
    }
    // An address of nothing but empty parts says nothing: a card may have it or not.
    for (const Address& a : c.addresses) {
        const QStringList parts = {oneLine(a.poBox),  oneLine(a.extended),   oneLine(a.street), oneLine(a.city),
                                   oneLine(a.region), oneLine(a.postalCode), oneLine(a.country)};
        if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return !p.isEmpty(); }))
            adr.append(address(parts, a.types));
    }
    for (const Email& e : c.emails) {
        if (!oneLine(e.address).isEmpty())
            email.append(oneLine(e.address));
    }
    for (const QString& u : c.urls) {
        if (!oneLine(u).isEmpty())
            url.append(oneLine(u));
    }
    for (const Field& f : c.others) {
        if (isNicknameOrRole(f))
            (f.label == u"Nickname" ? nickname : role).append(oneLine(f.value));
        // The URI the line's label and address make, and the service where the URI alone would
        // name another (imLine()).
        if (isImLabel(f.label) && !f.value.isEmpty()) {
            const QString uri = imUri(f.label, f.value);
            const QString service = imLine(uri, f.label).label;
            messaging.append(impp(uri, imLine(uri).label == service ? QString() : service));
        }
    }
    return {{"tel", tel},
            {"adr", adr},
            {"bday", birthday(c.birthday)},
            {"email", email},
            {"url", url},
            {"org", oneLine(c.organization)},
            {"title", oneLine(c.title)},
            {"nickname", nickname},
            {"role", role},
            {"impp", messaging},
            {"note", expectedNote(entry.Display)}};
}

struct Realistic {
    Entry entry;
    QJsonObject expected;
};

// People as someone fills in the details by hand, with what a card of each must show.
std::vector<Realistic> realisticEntries() {
    const QString none;
    std::vector<Realistic> people;
    people.push_back(
        {{QStringLiteral("Robert Miller"),
          QStringLiteral("\r\nAddress: 12 Main St\r\n\r\nCity: Springfield\r\n\r\nState: IL\r\n\r\nZip: 62701\r\n\r\n"
                         "Home Phone: 555-0100\r\n\r\nCell Phone:\r\n\r\nWork Phone: 555-0199\r\n\r\n"
                         "Date of Birth: 03/14/1961\r\nE-mail: bob@example.com\r\n"
                         "Web Page: https://example.com/maps?q=12,Main;Springfield\r\n"
                         "Met at the 1999 reunion, table 4; brought cake\r\nSpouse: Ann\r\nCustom 1: x")},
         {{"tel", QJsonArray{phone("555-0100", {"home"}), phone("555-0199", {"work"})}},
          {"adr", QJsonArray{address({none, none, "12 Main St", "Springfield", "IL", "62701", none}, {"home"})}},
          {"bday", QJsonObject{{"year", 1961}, {"month", 3}, {"day", 14}}},
          {"email", QJsonArray{"bob@example.com"}},
          {"url", QJsonArray{"https://example.com/maps?q=12,Main;Springfield"}},
          {"org", none},
          {"title", none},
          {"nickname", QJsonArray{}},
          {"role", QJsonArray{}},
          {"impp", QJsonArray{}},
          {"note", QJsonArray{note("Met at the 1999 reunion, table 4; brought cake"), note("Spouse: Ann", false, true),
                              note("Custom 1: x", false, true)}}}});
    // Values typed on the line under their label, as the template leaves room for.
    people.push_back(
        {{QStringLiteral("Lee, Ann"),
          QStringLiteral("\r\nAddress:\r\n4 Elm Road\r\nCity:\r\nLeeds\r\nState:\r\n\r\nZip:\r\nLS1 4AP\r\n"
                         "Home Phone:\r\n\r\nCell Phone:\r\n+44 7700 900123\r\nWork Phone:\r\n\r\n"
                         "Date of Birth:\r\n02/29\r\nCountry: United Kingdom\r\n"
                         "Note: Call after 6pm\r\nleave a message otherwise\r\nNickname: Annie")},
         {{"tel", QJsonArray{phone("+44 7700 900123", {"cell"})}},
          {"adr",
           QJsonArray{address({none, none, "4 Elm Road", "Leeds", none, "LS1 4AP", "United Kingdom"}, {"home"})}},
          {"bday", QJsonObject{{"year", 0}, {"month", 2}, {"day", 29}}},
          {"email", QJsonArray{}},
          {"url", QJsonArray{}},
          {"org", none},
          {"title", none},
          {"nickname", QJsonArray{"Annie"}},
          {"role", QJsonArray{}},
          {"impp", QJsonArray{}},
          {"note", QJsonArray{note("Note: Call after 6pm", false, true), note("leave a message otherwise")}}}});
    people.push_back(
        {{QStringLiteral("Νίκος Παπαδόπουλος"),
          QStringLiteral("Work Phone: +30 210 555 0100\r\nOrganization: Ωμέγα Ltd; Athens\r\nTitle: Μηχανικός\r\n"
                         "E-mail: nikos@example.gr\r\nWork Address: Οδός Αθηνάς 5, Αθήνα\r\nFax: +30 210 555 0101\r\n"
                         "日本語のメモ 🙂")},
         {{"tel", QJsonArray{phone("+30 210 555 0100", {"work"}), phone("+30 210 555 0101", {"fax"})}},
          {"adr", QJsonArray{address({none, none, "Οδός Αθηνάς 5, Αθήνα", none, none, none, none}, {"work"})}},
          {"bday", QJsonValue::Null},
          {"email", QJsonArray{"nikos@example.gr"}},
          {"url", QJsonArray{}},
          {"org", "Ωμέγα Ltd; Athens"},
          {"title", "Μηχανικός"},
          {"nickname", QJsonArray{}},
          {"role", QJsonArray{}},
          {"impp", QJsonArray{}},
          {"note", QJsonArray{note("日本語のメモ 🙂")}}}});
    // File > New and nothing typed. A label alone carries nothing; a card may show it or not.
    people.push_back({{QStringLiteral("New Person"), detailsTemplate()},
                      {{"tel", QJsonArray{}},
                       {"adr", QJsonArray{}},
                       {"bday", QJsonValue::Null},
                       {"email", QJsonArray{}},
                       {"url", QJsonArray{}},
                       {"org", none},
                       {"title", none},
                       {"nickname", QJsonArray{}},
                       {"role", QJsonArray{}},
                       {"impp", QJsonArray{}},
                       {"note", QJsonArray{note("Date of Birth:", true)}}}});
    // Messaging addresses of every kind: each goes out as IMPP with its scheme, and the service named
    // apart where the scheme would say another.
    people.push_back(
        {{QStringLiteral("Cy Moss"),
          QStringLiteral("E-mail: cy@example.org\r\nJabber: cy@jabber.example.org\r\nSIP: cy@voip.example.org\r\n"
                         "Matrix: @cy:example.org\r\nTelegram: cymoss\r\nICQ: aim:12345\r\n"
                         "WhatsApp: x-apple:+15550100\r\nIRC: irc://irc.example.org/cymoss\r\nIM: foo:cy\r\n"
                         "Skype: live:cy.moss")},
         {{"tel", QJsonArray{}},
          {"adr", QJsonArray{}},
          {"bday", QJsonValue::Null},
          {"email", QJsonArray{"cy@example.org"}},
          {"url", QJsonArray{}},
          {"org", none},
          {"title", none},
          {"nickname", QJsonArray{}},
          {"role", QJsonArray{}},
          {"impp", QJsonArray{impp("xmpp:cy@jabber.example.org"), impp("sip:cy@voip.example.org"),
                              impp("matrix:@cy:example.org"), impp("tg:cymoss"), impp("aim:12345", "ICQ"),
                              impp("x-apple:+15550100", "WhatsApp"), impp("irc://irc.example.org/cymoss"),
                              impp("foo:cy"), impp("skype:live:cy.moss")}},
          {"note",
           QJsonArray{note("Jabber: cy@jabber.example.org", false, true), note("SIP: cy@voip.example.org", false, true),
                      note("Matrix: @cy:example.org", false, true), note("Telegram: cymoss", false, true),
                      note("ICQ: aim:12345", false, true), note("WhatsApp: x-apple:+15550100", false, true),
                      note("IRC: irc://irc.example.org/cymoss", false, true), note("IM: foo:cy", false, true),
                      note("Skype: live:cy.moss", false, true)}}}});
    return people;
}

// The structured name as readers list it: each of family, given, additional names, prefixes and
// suffixes as the list of its values.
QJsonArray nameOf(const NameParts& n) {
    QJsonArray parts;
    for (const QString& part : {n.family, n.given, n.additional, n.prefixes, n.suffixes}) {
        QStringList values = part.split(u',');
        values.removeAll(QString());
        parts.append(strings(values));
    }
    return parts;
}

struct NamedPerson {
    Entry entry;
    QJsonArray n;
};

// Names that are easy to file wrongly, with the structured name their cards must carry, written out
// by hand: some typed here, some with the name lines a card from a phone left.
std::vector<NamedPerson> awkwardNames() {
    const QJsonArray none;
    auto n = [](QStringList family, QStringList given, QStringList additional = {}, QStringList prefixes = {},
                QStringList suffixes = {}) {
        return QJsonArray{strings(family), strings(given), strings(additional), strings(prefixes), strings(suffixes)};
    };
    return {
        {{QStringLiteral("Mark Müller 🚀"), QStringLiteral("Cell Phone: +49 170 1234567")}, n({"Müller"}, {"Mark"})},
        {{QStringLiteral("Mr. John Richter James Doe Sr."), QString()},
         n({"Doe"}, {"John"}, {"Richter", "James"}, {"Mr."}, {"Sr."})},
        {{QStringLiteral("王伟"), QStringLiteral("Cell Phone: +86 139 1234 5678")}, n({"王"}, {"伟"})},
        {{QStringLiteral("María José García López"),
          QStringLiteral("Given Name: María José\r\nFamily Name: García López\r\nE-mail: mj@example.es")},
         n({"García López"}, {"María José"})},
        {{QStringLiteral("Doe, John"), QString()}, n({"Doe"}, {"John"})},
        {{QStringLiteral("Dr. Anna Schmidt"), QString()}, n({"Schmidt"}, {"Anna"}, {}, {"Dr."})},
        {{QStringLiteral("Ludwig van Beethoven"), QString()}, n({"van Beethoven"}, {"Ludwig"})},
        {{QStringLiteral("Jane Roe PhD MD"), QString()}, n({"Roe"}, {"Jane"}, {}, {}, {"PhD", "MD"})},
        {{QStringLiteral("Mom"), QStringLiteral("Cell Phone: 555-0111\r\nGiven Name: Jane\r\nFamily Name: Smith")},
         n({"Smith"}, {"Jane"})},
        {{QStringLiteral("Acme Corp"), QStringLiteral("Organization: Acme Corp\r\nWork Phone: 555-0199")}, n({}, {})},
        {{QStringLiteral("O'Brien-Smith, Seán"), QString()}, n({"O'Brien-Smith"}, {"Seán"})},
    };
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "outside_fixture: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

int write(const QString& folder) {
    std::vector<Entry> entries;
    QJsonArray expected;
    bool agree = true;
    for (const Realistic& r : realisticEntries()) {
        const QJsonObject worked = expectedOf(r.entry);
        if (worked != r.expected) {
            std::fprintf(stderr, "outside_fixture: the worked-out expectations of %s are not the written ones:\n%s\n",
                         qPrintable(r.entry.Name), QJsonDocument(worked).toJson().constData());
            agree = false;
        }
        entries.push_back(r.entry);
    }
    if (!agree)
        return 1;
    // The blank entry a new directory starts with, which makes no card.
    entries.push_back({QString(), detailsTemplate()});
    for (Entry& e : awkwardEntries(80))
        entries.push_back(std::move(e));
    for (const NamedPerson& p : awkwardNames()) {
        if (nameOf(namePartsOf(p.entry)) != p.n) {
            std::fprintf(stderr, "outside_fixture: %s is filed as %s\n", qPrintable(p.entry.Name),
                         QJsonDocument(nameOf(namePartsOf(p.entry))).toJson(QJsonDocument::Compact).constData());
            return 1;
        }
        entries.push_back(p.entry);
    }
    for (const Entry& e : entries) {
        QJsonObject o = expectedOf(e);
        o.insert("row", expected.size() + 1);
        o.insert("name", e.Name);
        o.insert("details", e.Display);
        o.insert("n", nameOf(namePartsOf(e)));
        // A blank entry (no name, and no details but the untouched template) makes no card: other
        // programs would show it as an empty contact or refuse it.
        o.insert("exported", !e.Name.isEmpty() || !(e.Display.isEmpty() || e.Display == detailsTemplate()));
        expected.append(o);
    }
    const QString dataFile = QDir(folder).filePath(QStringLiteral("Vellora.dat"));
    if (const Result<> saved = DataFile::save(dataFile, DataTable(std::move(entries))); !saved) {
        std::fprintf(stderr, "outside_fixture: %s\n", qPrintable(saved.error()));
        return 1;
    }
    return writeFile(QDir(folder).filePath(QStringLiteral("expected.json")), QJsonDocument(expected).toJson()) ? 0 : 1;
}

int dump(const QString& path) {
    const Result<DataTable> table = DataFile::load(path);
    if (!table) {
        std::fprintf(stderr, "outside_fixture: %s\n", qPrintable(table.error()));
        return 1;
    }
    QJsonArray entries;
    for (const Entry& e : table->entries())
        entries.append(QJsonObject{{"name", e.Name}, {"details", e.Display}});
    const QByteArray json = QJsonDocument(entries).toJson();
    return std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout) == std::size_t(json.size()) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArrayView(argv[1]) == "write")
        return write(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArrayView(argv[1]) == "dump")
        return dump(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: outside_fixture write FOLDER | dump FILE\n");
    return 2;
}
