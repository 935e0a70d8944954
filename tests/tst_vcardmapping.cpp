/*
 * Tests how a Contact maps to and from a plain-text entry (a name plus a labelled details text),
 * how a messaging address maps to a labelled line, and how it goes through vCard writing and
 * reading. Most tests come as a QTest data function that builds rows and a matching slot that
 * fetches each row, runs fromEntry, toEntry, imLine, normalized, writeVCards/readVCards or
 * parseDateOfBirth, and compares the result. Where a row expects a Contact, it carries a Change
 * lambda that turns an empty Contact into the expected one. The constants FullDetails,
 * fullContact() and TypedDetails are only read, and replaced() derives expected texts from
 * TypedDetails, so no slot depends on another having run.
 */
#include "interchange/details.h"
#include "interchange/vcard.h"

#include <QTest>

#include <functional>

using namespace interchange;

using Change = std::function<void(Contact&)>;
// QTest can only hold column types registered as metatypes, so the Change lambdas and the optional
// birthdays in the data rows need these declarations.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(std::optional<Birthday>)

namespace {

// The details of a full contact as the template shows them, and the contact.
const QString FullDetails =
    "\r\nAddress: 14 Harbor Lane, Apt 2\r\n\r\nCity: Portland\r\n\r\nState: OR\r\n\r\nZip: 97201\r\n"
    "\r\nHome Phone: 503-555-0142\r\n\r\nCell Phone: 503-555-0188\r\n"
    "\r\nWork Phone: 503-555-0100\r\n\r\nDate of Birth: 03/14/1961\r\n"
    "Country: USA\r\n"
    "Home Phone: 503-555-0111\r\n"
    "Work Fax: 503-555-0199\r\n"
    "Other Phone: 555-0000\r\n"
    "Pager: 555-0001\r\n"
    "E-mail: rosa@example.com\r\n"
    "E-mail: r.alvarez@example.org\r\n"
    "Work Address: 1 Corp Way, Salem, OR 97301\r\n"
    "Organization: Harbor Works, Sales\r\n"
    "Title: Buyer\r\n"
    "Web Page: https://example.com/rosa\r\n"
    "Nickname: Ro\r\n"
    "Anniversary: 06/01/1990\r\n"
    "Note: Likes tea.\r\nCall after 6.\r\n";

// Builds the contact whose toEntry() text must equal FullDetails byte for byte, so each value here
// is placed to test one rule of how fields become labelled lines.
Contact fullContact() {
    Contact c;
    c.formattedName = "Rosa Alvarez";
    // The street comes third and the "Apt 2" before it is joined after the street, giving "14
    // Harbor Lane, Apt 2". The country has no slot in the template and so comes out as an extra
    // "Country:" line. The work address is written on one line with its city, state and zip.
    c.addresses = {{"", "Apt 2", "14 Harbor Lane", "Portland", "OR", "97201", "USA", {"home", "postal"}},
                   {"", "", "1 Corp Way", "Salem", "OR", "97301", "", {"work"}}};
    // The cell number is listed first, yet the template shows Home Phone first, so the slots are
    // filled by type and not by order. "CELL" in capitals still fills Cell Phone. The second home
    // number has no free slot and goes after the template as an extra "Home Phone:" line. An
    // untyped number shows as "Other Phone", and pager as "Pager".
    c.phones = {{"503-555-0188", {"CELL", "voice"}},
                {"503-555-0142", {"home"}},
                {"503-555-0100", {"work", "voice"}},
                {"503-555-0111", {"home"}},
                {"503-555-0199", {"work", "fax"}},
                {"555-0000", {}},
                {"555-0001", {"pager"}}};
    // The "internet" type changes nothing: both addresses are written as plain "E-mail:" lines, in
    // their order.
    c.emails = {{"rosa@example.com", {"internet"}}, {"r.alvarez@example.org", {}}};
    // Shown with leading zeros as "03/14/1961", month first.
    c.birthday = {1961, 3, 14};
    c.organization = "Harbor Works, Sales";
    c.title = "Buyer";
    c.urls = {"https://example.com/rosa"};
    // Fields of the contact's own come out as "label: value" lines after the standard extra lines,
    // in their order.
    c.others = {{"Nickname", "Ro"}, {"Anniversary", "06/01/1990"}};
    // Mixed CR LF and LF line ends both come out as CR LF, and the trailing line break adds no
    // empty line after the note.
    c.note = "Likes tea.\r\nCall after 6.\n";
    return c;
}

// Free text around non-canonical labelled lines: a value on the line under its label, trailing
// blanks, a date as M/D/YYYY, a line of the user's own.
const QString TypedDetails =
    "\r\nAddress:\r\n12 Main St\r\n\r\nCity: Portland   \r\n\r\nState: OR\r\n\r\nZip: 97201\r\n"
    "\r\nHome Phone: 555-0100\r\n\r\nCell Phone:\r\n\r\nWork Phone: 555-0199\r\n"
    "\r\nDate of Birth: 3/14/1961\r\n"
    "Fax: 555-0111\r\n"
    "E-mail: rosa@example.com\r\n"
    "Keys under the mat.\r\n"
    "Met at: the fair\r\n"
    "Nickname: Ro\r\n"
    "Note: gate code 1234\r\nring twice\r\n";

// Takes the text by value, so the shared constant stays untouched. QString::replace changes every
// occurrence. The assert makes an expected text with a mistyped "before" fail in a debug build
// instead of leaving the text silently unchanged.
QString replaced(QString text, const QString& before, const QString& after) {
    Q_ASSERT(text.contains(before));
    return text.replace(before, after);
}

} // namespace

// QTest runs each private slot as a test, and a slot named X_data supplies the rows for the slot
// X.
class TestVCardMapping : public QObject {
    Q_OBJECT

private slots:
    // Even an empty contact shows every labelled slot of the template, each with no value.
    void emptyContactShowsTheTemplate() { QCOMPARE(toEntry(Contact{}).Display, detailsTemplate()); }

    // The entry's name is taken from formattedName. The display must match FullDetails exactly, CR
    // LF line ends included.
    void contactFillsTheTemplateThenExtraLines() {
        const Entry e = toEntry(fullContact());
        QCOMPARE(e.Name, "Rosa Alvarez");
        QCOMPARE(e.Display, FullDetails);
    }

    // What fromEntry() reads back shows the same details again, so our own layout round-trips
    // through any format that carries the fields.
    void detailsReadBackShowTheSame() {
        // The text is read in order, so phones[0] is the template's home number and not the cell
        // number that fullContact() lists first, and phones[4] is the "Work Fax" line, typed work
        // and fax. The street and "Apt 2" stay joined in one field, and the extra "Country:" line
        // fills the first address. The note loses its CR characters and its trailing line break.
        Contact c = interchange::fromEntry({"Rosa Alvarez", FullDetails});
        // Written as 7u because size() is unsigned and QCOMPARE needs both sides of the same type.
        QCOMPARE(c.phones.size(), 7u);
        QCOMPARE(c.phones[0].number, "503-555-0142");
        QCOMPARE(c.phones[4].types, (QStringList{"work", "fax"}));
        QCOMPARE(c.addresses[0].street, "14 Harbor Lane, Apt 2");
        QCOMPARE(c.addresses[0].country, "USA");
        QCOMPARE(c.addresses[1].types, QStringList{"work"});
        QCOMPARE(c.birthday, (Birthday{1961, 3, 14}));
        QCOMPARE(c.note, "Likes tea.\nCall after 6.");
        QCOMPARE(c.others, (std::vector<Field>{{"Nickname", "Ro"}, {"Anniversary", "06/01/1990"}}));
        // Without this, toEntry() could simply echo the stored text. Cleared, the text must be
        // rebuilt from the fields alone, which proves the round trip.
        c.exactDetails.reset();
        QCOMPARE(toEntry(c).Display, FullDetails);
    }

    // The name "Ann" and the stored exact texts are handled in readsLabelledLines, so each row
    // only describes the fields.
    void readsLabelledLines_data() {
        QTest::addColumn<QString>("details");
        QTest::addColumn<Change>("expect"); // applied to an empty contact

        // A label with nothing after it takes the next line as its value, as Address and Zip do
        // here. State is followed by a blank line and stays empty. Any address read from the
        // template gets the type home.
        QTest::newRow("values after the label and on the line under it")
            << "\r\nAddress:\r\n12 Main St\r\n\r\nCity: Portland\r\n\r\nState:\r\n\r\nZip:\r\n97201\r\n"
            << Change([](Contact& c) {
                   c.addresses = {{"", "", "12 Main St", "Portland", "", "97201", "", {"home"}}};
               });
        // "City: Dayton" is itself a label, so it fills the city and the street stays empty.
        QTest::newRow("a label under an empty label is not its value")
            << "\r\nAddress:\r\nCity: Dayton\r\n"
            << Change([](Contact& c) {
                   c.addresses = {{"", "", "", "Dayton", "", "", "", {"home"}}};
               });
        // Labels match in any case and values are trimmed, so "  555-0100 " becomes "555-0100".
        // The empty "CELL PHONE:" adds no phone, and the blank line is dropped. The unknown label
        // and the free line are joined into the note with LF.
        QTest::newRow("labels in any case, free text and labels of the user's own into the note")
            << "Met at: the fair\r\nhome phone:  555-0100 \r\nCELL PHONE:\r\n\r\nsee you\r\n"
            << Change([](Contact& c) {
                   c.phones = {{"555-0100", {"home"}}};
                   c.note = "Met at: the fair\nsee you";
               });
        // A second Home Phone adds another phone typed home. A second City cannot open a second
        // address, so it stays in the note as text. Other Phone gets no type, and Home Fax gets
        // both home and fax.
        QTest::newRow("a second template phone is an extra one, a second city free text")
            << "Home Phone: 1\r\nCity: A\r\nHome Phone: 2\r\nCity: B\r\nOther Phone: 3\r\nHome Fax: 4\r\n"
            << Change([](Contact& c) {
                   c.addresses = {{"", "", "", "A", "", "", "", {"home"}}};
                   c.phones = {{"1", {"home"}}, {"2", {"home"}}, {"3", {}}, {"4", {"home", "fax"}}};
                   c.note = "City: B";
               });
        // The text after the first "Note:" and the free lines around it form one note in text
        // order. Indentation is kept. A second "Note:" keeps its label, as plain text inside the
        // note.
        QTest::newRow("free lines and the note, in their order, make one note")
            << "Met at the conference.\r\nNote: first line\r\n  second\r\nCustom 1: x\r\nNote: another\r\n"
            << Change([](Contact& c) {
                   c.note = "Met at the conference.\nfirst line\n  second\nCustom 1: x\nNote: another";
               });
        // Only the first Organization and Title fill the fields, and later ones become lines of
        // the contact's own. "manager" is capitalized and the anniversary gets leading zeros. The
        // empty item and the blanks in the categories are dropped. An IM value with the xmpp
        // scheme becomes a Jabber line without it, while "tox:" stays under IM. Only the first UID
        // is taken, and the second lands in the note.
        QTest::newRow("fields of the contact's own, organizations and titles in pairs")
            << "Organization: A\r\nTitle: Boss\r\nOrganization: B\r\nTitle: Cook\r\nSpouse: Ann\r\nmanager: Bo\r\n"
               "Anniversary: 6/1/1990\r\nCategories: a,, b ,c\r\nJabber: ann@example.org\r\nIM: xmpp:bo@example.org\r\n"
               "IM: tox:1234\r\nUID: abc-1\r\nUID: abc-2\r\n"
            << Change([](Contact& c) {
                   c.organization = "A";
                   c.title = "Boss";
                   c.others = {{"Organization", "B"},
                               {"Title", "Cook"},
                               {"Spouse", "Ann"},
                               {"Manager", "Bo"},
                               {"Anniversary", "06/01/1990"},
                               {"Categories", "a, b, c"},
                               {"Jabber", "ann@example.org"},
                               {"Jabber", "bo@example.org"},
                               {"IM", "tox:1234"}};
                   c.uid = "abc-1";
                   c.note = "UID: abc-2";
               });
        // Each value is rewritten to what the service's IMPP line reads back as. The Telegram
        // value gets its "tg:" scheme back, the schemes that name a service are dropped and the
        // service's label is used, and label case is fixed. An unknown scheme keeps IM.
        QTest::newRow("messaging lines of every service, each as the card written of it reads")
            << "SIP: bo@example.org\r\nMatrix: @bo:example.org\r\nTelegram: //resolve?domain=bo\r\nICQ: aim:123\r\n"
               "Jabber: xmpp:bo@example.org\r\nSkype: live:bo\r\nIM: sip:cy@example.org\r\n"
               "IM: tg://resolve?domain=cy\r\nwhatsapp: +15550100\r\nFACETIME: bo@icloud.example\r\nIM: foo:bo\r\n"
            << Change([](Contact& c) {
                   c.others = {{"SIP", "bo@example.org"},
                               {"Matrix", "@bo:example.org"},
                               {"Telegram", "tg://resolve?domain=bo"},
                               {"ICQ", "aim:123"},
                               {"Jabber", "bo@example.org"},
                               {"Skype", "live:bo"},
                               {"SIP", "cy@example.org"},
                               {"Telegram", "tg://resolve?domain=cy"},
                               {"WhatsApp", "+15550100"},
                               {"FaceTime", "bo@icloud.example"},
                               {"IM", "foo:bo"}};
               });
        // The note keeps its indented continuation line and stops at the blank line before the
        // next label. The blank line itself is not part of the note.
        QTest::newRow("the note runs to the next label")
            << "Note: gate code\r\n  ring twice\r\n\r\nE-mail: a@example.com\r\n"
            << Change([](Contact& c) {
                   c.note = "gate code\n  ring twice";
                   c.emails = {{"a@example.com", {}}};
               });
        // An untyped address does not fill the template, so an empty home address is put first and
        // the untyped one follows, with the whole text in its street.
        QTest::newRow("an untyped address makes the home address stand first")
            << "Other Address: 1 Corp Way, Salem\r\n"
            << Change([](Contact& c) {
                   c.addresses = {{"", "", "", "", "", "", "", {"home"}},
                                  {"", "", "1 Corp Way, Salem", "", "", "", "", {}}};
               });
        // Unlike the row above, a lone work address gets no empty home address in front of it.
        QTest::newRow("a work address alone is not the template's")
            << "Work Address: 1 Corp Way, Salem\r\n"
            << Change([](Contact& c) {
                   c.addresses = {{"", "", "", "", "", "", "", {"work"}}};
                   c.addresses[0].street = "1 Corp Way, Salem";
               });
        // A date that parseDateOfBirth() rejects is kept as text, as a field labelled "Birthday".
        QTest::newRow("a date nobody can read is no birthday, but text") << "Date of Birth: March 14\r\n"
                                                                         << Change([](Contact& c) {
                                                                                c.others = {{"Birthday", "March 14"}};
                                                                            });
        // Text with no labels at all becomes the whole note.
        QTest::newRow("no labels at all") << "just some text" << Change([](Contact& c) { c.note = "just some text"; });
    }
    // Each row's Change is applied to an empty contact to build the expected fields.
    void readsLabelledLines() {
        QFETCH(QString, details);
        QFETCH(Change, expect);
        Contact expected;
        expect(expected);
        // fromEntry() keeps the entry's name and details exactly as given, so that toEntry() can
        // give back the user's own text. Both are checked, then cleared, so that only the parsed
        // fields are compared. A one-word name gives both formattedName and givenName. On failure,
        // the message shows the details the parsed contact would display.
        Contact c = interchange::fromEntry({"Ann", details});
        QCOMPARE(c.exactName, std::optional<QString>("Ann"));
        QCOMPARE(c.exactDetails, std::optional<QString>(details));
        c.exactName.reset();
        c.exactDetails.reset();
        expected.formattedName = "Ann";
        expected.givenName = "Ann";
        QVERIFY2(c == expected, qPrintable(toEntry(c).Display));
    }

    // A card's messaging address (IMPP's URI, and the service it names apart) as the line it gives,
    // and as IMPP goes out again: the same URI, in 3.0 and 4.0, and the same line read back, from the
    // card and from the details. The label is always one of the details' IM labels.
    void messagingAddresses_data() {
        // Each row gives a URI and its service type, the label and value that imLine() must give,
        // and the IMPP line that must be written.
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("service"); // X-SERVICE-TYPE
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written"); // the IMPP line, without its line break

        // When no written line is given, the row expects the URI unchanged after "IMPP:".
        auto row = [](const char* name, const QString& uri, const QString& service, const QString& label,
                      const QString& value, const QByteArray& written = {}) {
            QTest::newRow(name) << uri << service << label << value
                                << (written.isEmpty() ? "IMPP:" + uri.toUtf8() : written);
        };
        row("xmpp", "xmpp:ann@example.org", "", "Jabber", "ann@example.org");
        row("ymsgr", "ymsgr:ann.lee", "", "Yahoo", "ann.lee");
        row("msnim", "msnim:ann@live.example.com", "", "MSN", "ann@live.example.com");
        row("sip", "sip:ann@example.org", "", "SIP", "ann@example.org");
        // The sips scheme is kept, since a bare value under SIP would read back as sip:.
        row("sips", "sips:ann@example.org", "", "SIP", "sips:ann@example.org");
        row("qq", "qq:12345", "", "QQ", "12345");
        row("matrix", "matrix:u/ann:example.org", "", "Matrix", "u/ann:example.org");
        row("tg", "tg:annlee", "", "Telegram", "annlee");
        // Alias schemes such as "telegram:" here and "jabber:" below are kept in the value. Only
        // the scheme the label stands for is dropped.
        row("telegram", "telegram:annlee", "", "Telegram", "telegram:annlee");
        row("facetime", "facetime:ann@icloud.example", "", "FaceTime", "ann@icloud.example");
        row("irc, an authority", "irc://irc.example.org/ann", "", "IRC", "irc://irc.example.org/ann");
        row("whatsapp", "whatsapp:+15550100", "", "WhatsApp", "+15550100");
        row("signal", "signal:+15550100", "", "Signal", "+15550100");
        row("sgnl", "sgnl://signal.me/#p/+15550100", "", "Signal", "sgnl://signal.me/#p/+15550100");
        row("weixin", "weixin:annlee", "", "WeChat", "annlee");
        row("groupwise", "groupwise:ann@example.com", "", "GroupWise", "ann@example.com");
        row("an alias scheme kept", "jabber:ann@example.org", "", "Jabber", "jabber:ann@example.org");
        // The scheme is kept when written in capitals.
        row("a scheme in capitals kept", "XMPP:ann@example.org", "", "Jabber", "XMPP:ann@example.org");
        // Only the first scheme is dropped, so the address's own colon stays.
        row("an address with a colon of its own", "skype:live:ann", "", "Skype", "live:ann");
        // Dropping "skype:" would leave a value that starts with another known scheme, so the
        // whole URI is kept.
        row("an address that starts with a known scheme", "skype:aim:ann", "", "Skype", "skype:aim:ann");
        // When a scheme is shared, the service type picks the label, and the written line carries
        // X-SERVICE-TYPE so the label survives the card.
        row("Apple's ICQ under aim:", "aim:12345", "ICQ", "ICQ", "aim:12345", "IMPP;X-SERVICE-TYPE=ICQ:aim:12345");
        row("Apple's x-apple:", "x-apple:+15550100", "WhatsApp", "WhatsApp", "x-apple:+15550100",
            "IMPP;X-SERVICE-TYPE=WhatsApp:x-apple:+15550100");
        // The service's other name maps to its label, and the written X-SERVICE-TYPE uses the
        // label rather than the name read.
        row("a service by another of its names", "x-apple:ann", "Google Talk", "Jabber", "x-apple:ann",
            "IMPP;X-SERVICE-TYPE=Jabber:x-apple:ann");
        // A service that no label names is dropped, and the scheme alone decides the label. The
        // line is written without X-SERVICE-TYPE.
        row("a service no label names", "xmpp:ann@chat.example", "Facebook", "Jabber", "ann@chat.example");
        // With neither a known service nor a known scheme, the whole URI goes under IM.
        row("nor scheme", "x-apple:ann", "MikesIM", "IM", "x-apple:ann");
        row("an unknown scheme", "foo:ann", "", "IM", "foo:ann");
        row("no scheme", "ann@example.org", "", "IM", "ann@example.org");
        // Blanks around the URI are trimmed both in the value and in the written line.
        row("blanks around", "  xmpp:ann@example.org\t", "", "Jabber", "ann@example.org", "IMPP:xmpp:ann@example.org");
        // URIs that look like the note, the UID or a template label stay under IM, so that reading
        // the details back can never turn them into those lines.
        row("hostile: the note's label", "note:x", "", "IM", "note:x");
        row("hostile: the UID's label", "UID:x", "", "IM", "UID:x");
        row("hostile: a label of the template", "Date of Birth:01/02/2003", "", "IM", "Date of Birth:01/02/2003");
        row("hostile: a service of the note's label", "x-apple:x", "Note", "IM", "x-apple:x");
        row("hostile: a service of the UID's label", "uid:x", "UID", "IM", "uid:x");
        // The control character is written as a space.
        row("hostile: a control character", "no\x01te:x", "", "IM", "no\x01te:x", "IMPP:no te:x");
        // Each of CR and LF is written as a space, so the URI cannot break its IMPP line and start
        // a Note line.
        row("hostile: a line break", "a\r\nNote: b:c", "", "IM", "a\r\nNote: b:c", "IMPP:a  Note: b:c");
        // A long scheme is kept in full and treated as unknown, under IM.
        const QString longScheme(200, u'n');
        row("hostile: a scheme of 200 characters", longScheme + ":x", "", "IM", longScheme + ":x",
            "IMPP:" + longScheme.toUtf8() + ":x");
    }
    void messagingAddresses() {
        QFETCH(QString, uri);
        QFETCH(QString, service);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        // The label must be one that the details read back as a messaging line.
        const Field line = imLine(uri, service);
        QCOMPARE(line, (Field{label, value}));
        QVERIFY(isImLabel(line.label));

        Contact c;
        c.formattedName = "Ann Lee";
        c.others = {line};
        // The normalized form of the line is what every round trip below must give.
        const Field shown = normalized(c).others.front();
        // The same checks run for both vCard versions.
        for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
            const QByteArray card = writeVCards({c}, version);
            // Unfolded, the one IMPP line as it stands.
            const QByteArray lines = QByteArray(card).replace("\r\n ", "");
            // Searching with the leading line break finds IMPP only at the start of a line. "at >
            // 0" rules out the card's first line, and the second search makes sure the line
            // appears only once.
            const qsizetype at = lines.indexOf("\r\nIMPP");
            QVERIFY2(at > 0 && lines.indexOf("\r\nIMPP", at + 1) < 0, card.constData());
            // at + 2 skips the CR LF, and the slice ends at the line's own CR LF.
            QCOMPARE(lines.sliced(at + 2, lines.indexOf("\r\n", at + 2) - at - 2), written);
            const ReadResult read = readVCards(card);
            QCOMPARE(read.contacts.size(), 1u);
            QCOMPARE(read.contacts.front().contact.others, std::vector<Field>{shown});
        }
        // Through the details: the same line, and never a note or a UID of the address.
        const Contact back = fromEntry(toEntry(c));
        QCOMPARE(back.others, std::vector<Field>{shown});
        QVERIFY(back.note.isEmpty());
        QVERIFY(back.uid.isEmpty());
    }

    // With a comma the family name comes first. Without one, the last word is the family name and
    // the first word the given name. One word gives only a given name, and the blanks around each
    // part are trimmed.
    void nameGivesN_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("given");
        QTest::newRow("last, first") << "Alvarez, Rosa"
                                     << "Alvarez"
                                     << "Rosa";
        QTest::newRow("first last") << "Rosa Alvarez"
                                    << "Alvarez"
                                    << "Rosa";
        QTest::newRow("middle names are additional") << "Mary Ann Smith"
                                                     << "Smith"
                                                     << "Mary";
        QTest::newRow("particles before the comma") << "van der Berg, Sven"
                                                    << "van der Berg"
                                                    << "Sven";
        QTest::newRow("one word") << "Cher"
                                  << ""
                                  << "Cher";
        QTest::newRow("blanks") << "  Smith ,  John "
                                << "Smith"
                                << "John";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void nameGivesN() {
        QFETCH(QString, name);
        QFETCH(QString, family);
        QFETCH(QString, given);
        // With empty details, only the name is parsed, and formattedName keeps the name exactly as
        // typed.
        const Contact c = interchange::fromEntry({name, {}});
        QCOMPARE(c.formattedName, name);
        QCOMPARE(c.familyName, family);
        QCOMPARE(c.givenName, given);
    }

    void nameFromACard_data() {
        QTest::addColumn<Change>("card");
        QTest::addColumn<bool>("lastFirst");
        QTest::addColumn<QString>("name");
        // A full N, with no FN set. The rows join it to other changes with the comma operator, so
        // n runs first and FN is set after it.
        auto n = [](Contact& c) {
            c.givenName = "John";
            c.additionalNames = "Philip";
            c.familyName = "Stevenson";
            c.prefixes = "Dr.";
        };
        // With the name as written, FN wins over N.
        QTest::newRow("FN as written") << Change([n](Contact& c) { n(c), c.formattedName = "Johnny S."; }) << false
                                       << "Johnny S.";
        // Without FN, the name is composed from the prefix, the given name, the additional names
        // and the family name, in that order.
        QTest::newRow("from N without FN") << Change(n) << false << "Dr. John Philip Stevenson";
        // Last-first builds "family, given additional" from N, leaving out the prefix and ignoring
        // FN.
        QTest::newRow("last, first from N")
            << Change([n](Contact& c) { n(c), c.formattedName = "Johnny S."; }) << true << "Stevenson, John Philip";
        // Without N, last-first has nothing to reorder, so FN is used as written.
        QTest::newRow("last, first without N")
            << Change([](Contact& c) { c.formattedName = "Johnny S."; }) << true << "Johnny S.";
        // CR and LF each become a space, giving two spaces, and the outer blanks are trimmed.
        QTest::newRow("FN on one line") << Change([](Contact& c) { c.formattedName = " Ann\r\nLee "; }) << false
                                        << "Ann  Lee";
        // The contact still holds the exact name read, and FN and N still match it, so that text
        // is returned untrimmed even in last-first order.
        QTest::newRow("exact name while FN and N agree") << Change([](Contact& c) {
            c = interchange::fromEntry({" lee,ann\t", {}});
        }) << true << " lee,ann\t";
        // A blank FN counts as no name, so the name falls back to the organization, then to the
        // first non-blank e-mail, then to a phone.
        auto nameless = [](Contact& c) {
            c.formattedName = " ";
            c.organization = "Harbor Works";
            c.emails = {{" ", {}}, {"ann@example.com", {}}};
            c.phones = {{"555-0100", {}}};
        };
        QTest::newRow("no name: the organization") << Change(nameless) << true << "Harbor Works";
        QTest::newRow("no name nor organization: the first e-mail")
            << Change([nameless](Contact& c) { nameless(c), c.organization.clear(); }) << false << "ann@example.com";
        // The empty number is skipped and the next one is used, whatever its type.
        QTest::newRow("a number alone") << Change([](Contact& c) {
            c.phones = {{"", {}}, {"555-0100", {"cell"}}};
        }) << false << "555-0100";
        // Once FN differs from what was read, the exact name is no longer used.
        QTest::newRow("the new FN once it changed") << Change([](Contact& c) {
            c = interchange::fromEntry({"Lee, Ann", {}});
            c.formattedName = "Ann Lee-Smith";
        }) << false << "Ann Lee-Smith";
    }
    void nameFromACard() {
        QFETCH(Change, card);
        QFETCH(bool, lastFirst);
        QFETCH(QString, name);
        Contact c;
        card(c);
        QCOMPARE(toEntry(c, lastFirst ? NameOrder::LastFirst : NameOrder::AsWritten).Name, name);
    }

    // Accepts M/D/YYYY and M/D (year 0), ISO dates only with two-digit month and day, D.M.YYYY and
    // D.M. with a trailing dot (day first). The year must have four digits and not be zero.
    // February 29 is accepted without a year, and with a year only in a leap year. Blanks around
    // are trimmed, and any other text is rejected.
    void dateOfBirth_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Birthday>>("date");
        const std::optional<Birthday> none;
        QTest::newRow("MM/DD/YYYY") << "03/14/1961" << std::optional(Birthday{1961, 3, 14});
        QTest::newRow("M/D/YYYY") << "3/4/1961" << std::optional(Birthday{1961, 3, 4});
        QTest::newRow("MM/DD") << "12/25" << std::optional(Birthday{0, 12, 25});
        QTest::newRow("YYYY-MM-DD") << "1961-03-14" << std::optional(Birthday{1961, 3, 14});
        QTest::newRow("blanks around") << " 03/14/1961\t" << std::optional(Birthday{1961, 3, 14});
        QTest::newRow("Feb 29 without a year") << "02/29" << std::optional(Birthday{0, 2, 29});
        QTest::newRow("Feb 29 in a leap year") << "02/29/2000" << std::optional(Birthday{2000, 2, 29});
        QTest::newRow("Feb 29 in another year") << "02/29/1961" << none;
        QTest::newRow("Feb 30") << "02/30" << none;
        QTest::newRow("month 13") << "13/01/1961" << none;
        QTest::newRow("day 0") << "01/00/1961" << none;
        QTest::newRow("two-digit year") << "03/14/61" << none;
        QTest::newRow("year 0") << "03/14/0000" << none;
        QTest::newRow("ISO without leading zeros") << "1961-3-14" << none;
        QTest::newRow("DD.MM.YYYY, day first") << "14.03.1961" << std::optional(Birthday{1961, 3, 14});
        QTest::newRow("D.M.YYYY") << "4.3.1961" << std::optional(Birthday{1961, 3, 4});
        QTest::newRow("DD.MM. without a year") << "14.03." << std::optional(Birthday{0, 3, 14});
        QTest::newRow("dots without the last one") << "14.03" << none;
        QTest::newRow("dots and a two-digit year") << "14.03.61" << none;
        QTest::newRow("31 February with dots") << "31.02.1990" << none;
        QTest::newRow("month 13 with dots") << "01.13.1990" << none;
        QTest::newRow("words") << "March 14" << none;
        QTest::newRow("trailing text") << "03/14/1961 (about)" << none;
        QTest::newRow("empty") << "" << none;
    }
    void dateOfBirth() {
        QFETCH(QString, text);
        QFETCH(std::optional<Birthday>, date);
        QCOMPARE(parseDateOfBirth(text), date);
    }

    // Our own export carries the typed details whole; a field another program changed shows its
    // new value and the rest of the text stays as it was.
    void exactDetailsFollowTheFields_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("details");
        const QString& t = TypedDetails;
        // Unchanged, the typed text comes back verbatim, with its trailing blanks, the M/D/YYYY
        // date and the free lines.
        QTest::newRow("nothing changed") << Change([](Contact&) {}) << t;
        // phones[0] is the home number, because phones are read in text order.
        QTest::newRow("home phone") << Change([](Contact& c) { c.phones[0].number = "555-0123"; })
                                    << replaced(t, "Home Phone: 555-0100", "Home Phone: 555-0123");
        // The new value stays on the line under its label, where the user typed it.
        QTest::newRow("address typed under its label")
            << Change([](Contact& c) { c.addresses[0].street = "9 Elm St"; })
            << replaced(t, "Address:\r\n12 Main St\r\n", "Address:\r\n9 Elm St\r\n");
        // The changed value replaces the trailing blanks as well.
        QTest::newRow("city with trailing blanks") << Change([](Contact& c) { c.addresses[0].city = "Salem"; })
                                                   << replaced(t, "City: Portland   ", "City: Salem");
        // A changed birthday is written in the canonical MM/DD/YYYY form.
        QTest::newRow("birthday") << Change([](Contact& c) { c.birthday.day = 15; })
                                  << replaced(t, "Date of Birth: 3/14/1961", "Date of Birth: 03/15/1961");
        // A removed template phone leaves its label in place with no value.
        QTest::newRow("work phone removed") << Change([](Contact& c) {
            std::erase_if(c.phones, [](const Phone& p) { return p.types == QStringList{"work"}; });
        }) << replaced(t, "Work Phone: 555-0199", "Work Phone:");
        // A new cell number fills the empty Cell Phone slot instead of adding a line.
        QTest::newRow("cell phone added") << Change([](Contact& c) {
            c.phones.push_back({"555-0177", {"cell"}});
        }) << replaced(t, "Cell Phone:", "Cell Phone: 555-0177");
        // A removed extra line vanishes together with its line break.
        QTest::newRow("fax removed") << Change([](Contact& c) {
            std::erase_if(c.phones, [](const Phone& p) { return p.number == "555-0111"; });
        }) << replaced(t, "Fax: 555-0111\r\n", "");
        // A new e-mail with no line in the text is added at the end.
        QTest::newRow("e-mail added") << Change([](Contact& c) {
            c.emails.push_back({"ro@example.net", {}});
        }) << t + "E-mail: ro@example.net\r\n";
        // The card's note held the free lines too: a new one takes the place of them all.
        QTest::newRow("note") << Change([](Contact& c) { c.note = "gate code 4321"; })
                              << replaced(t,
                                          "Keys under the mat.\r\nMet at: the fair\r\nNickname: Ro\r\n"
                                          "Note: gate code 1234\r\nring twice\r\n",
                                          "Note: gate code 4321\r\nNickname: Ro\r\n");
        // Without a note, the free lines and the note's lines go, and the Nickname line stays.
        QTest::newRow("note removed") << Change([](Contact& c) { c.note.clear(); })
                                      << replaced(t,
                                                  "Keys under the mat.\r\nMet at: the fair\r\nNickname: Ro\r\n"
                                                  "Note: gate code 1234\r\nring twice\r\n",
                                                  "Nickname: Ro\r\n");
        // Clearing the fields of the contact's own leaves their lines in the text.
        QTest::newRow("a field of its own is never taken away") << Change([](Contact& c) { c.others.clear(); }) << t;
        // A field whose line the text already holds is not added again.
        QTest::newRow("a field of its own the text holds is not added twice") << Change([](Contact& c) {
            c.others.push_back({"Met at", "the fair"});
        }) << t;
        // Types that differ only in case or by words like voice and postal, and a note that holds
        // the same lines, count as no change.
        QTest::newRow("the same fields said another way") << Change([](Contact& c) {
            c.phones[0].types = {"HOME", "voice"};
            c.addresses[0].types = {"home", "postal"};
            c.note = "Keys under the mat.\r\nMet at: the fair\r\ngate code 1234\r\nring twice\r\n";
        }) << t;
        // A title with no line in the text is added at the end.
        QTest::newRow("a line the user deleted comes back at the end")
            << Change([](Contact& c) { c.title = "Buyer"; }) << t + "Title: Buyer\r\n";
    }
    void exactDetailsFollowTheFields() {
        QFETCH(Change, change);
        QFETCH(QString, details);
        // fromEntry() stores TypedDetails as the exact details, which toEntry() then updates to
        // follow the changed fields.
        Contact c = interchange::fromEntry({"Rosa", TypedDetails});
        change(c);
        QCOMPARE(toEntry(c).Display, details);
    }

    void normalizedIsWhatTheDetailsShow() {
        Contact c;
        // The tab becomes a space and the trailing line break is trimmed, giving "Ann Lee".
        c.formattedName = " Ann\tLee\r\n";
        c.phones = {{"555\x01"
                     "0100 ",
                     {" Cell", "cell", "X-Custom", "bad type"}}};
        // CR and CR LF become LF, and the leading blank line and blank are trimmed. The control
        // character and the blank after "c" do not survive.
        c.note = "\r\n a\rb\r\nc\x02 \n";
        const Contact n = normalized(c);
        QCOMPARE(n.formattedName, "Ann Lee");
        QCOMPARE(n.phones[0].number, "555 0100");
        QCOMPARE(n.phones[0].types, (QStringList{"cell", "x-custom"}));
        QCOMPARE(n.note, "a\nb\nc");
        // toEntry() shows the raw contact as it shows its normalized form.
        QCOMPARE(toEntry(n).Display, toEntry(c).Display);
    }

    // Types are read as normalized() writes them, letters beyond ASCII included.
    void nonAsciiTypes() {
        Contact c;
        // The Kelvin sign lowercases to a plain k under Unicode rules, so the first type becomes
        // "work". The other two are not known types and show as Other Phone.
        c.phones = {{"1", {"WOR\u212A"}}, {"2", {"h\u00F6me"}}, {"3", {"\u20AC\u20AC\u20AC"}}};
        QCOMPARE(normalized(c).phones[0].types, QStringList{"work"});
        QVERIFY(toEntry(c).Display.contains("Work Phone: 1\r\n"));
        QVERIFY(toEntry(c).Display.contains("Other Phone: 2\r\nOther Phone: 3\r\n"));
    }
};

// Makes a main() that runs the test without a GUI. The moc file is included here because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestVCardMapping)
#include "tst_vcardmapping.moc"
