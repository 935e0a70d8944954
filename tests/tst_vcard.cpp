/*
 * Tests the vCard reader and writer against cards in the shapes other programs write, against the
 * exact bytes the writer must produce, and by round trips from entries to cards and back. An entry
 * becomes a contact through fromEntry, a contact becomes bytes through writeVCards or appendVCard,
 * bytes become contacts again through readVCards, and a contact becomes an entry through toEntry.
 * uidOf gives the UID an entry derives for a given occurrence. Helpers check single-card imports
 * and line lengths, and strip the program's own X- properties to show what a foreign reader gets.
 * Control characters other than tab, CR and LF come back as spaces, so round-trip comparisons go
 * through withControlsAsSpaces.
 */
#include "controls.h"
#include "interchange/vcard.h"

#include "interchange/details.h"

#include "core/datatable.h"
#include "core/textcodec.h"
#include "storage/datafile.h"
#include "tests/awkwardentries.h"
#include "tests/directory.h"
#include "tests/servedcards.h"

#include <QTest>

using namespace interchange;

// Lets Entry serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Entry)

namespace {

// The only card of the bytes as its entry; fails the test when there is not exactly one.
Entry imported(const QByteArray& bytes, NameOrder order = NameOrder::AsWritten) {
    // qFail records the failure but cannot leave the calling test function. The caller goes on
    // with an empty Entry, and its own comparisons then run against that.
    const ReadResult r = readVCards(bytes);
    if (r.contacts.size() != 1 || !r.problems.empty()) {
        QTest::qFail(qPrintable(QStringLiteral("%1 cards, %2 problems").arg(r.contacts.size()).arg(r.problems.size())),
                     __FILE__, __LINE__);
        return {};
    }
    // order only changes how the name is built from N, as the last-first row of realWorldCards
    // shows.
    return toEntry(r.contacts.front().contact, order);
}

// Every line at most 75 octets and ended by CR LF: what the writer promises any reader.
QString badLine(const QByteArray& bytes) {
    // from is the start of the current line and moves past each CR LF in turn.
    qsizetype from = 0;
    while (from < bytes.size()) {
        // The last line must end in CR LF too: any bytes after the final CR LF give "no CR LF at
        // the end".
        const qsizetype end = bytes.indexOf("\r\n", from);
        if (end < 0)
            return QStringLiteral("no CR LF at the end");
        const QByteArray line = bytes.sliced(from, end - from);
        // Length is counted in bytes, so each two-byte UTF-8 character counts twice. A bare CR or
        // LF inside a line also fails, and the offending line is returned as the message.
        if (line.size() > 75 || line.contains('\r') || line.contains('\n'))
            return QString::fromUtf8(line);
        // Skips the two bytes of CR LF.
        from = end + 2;
    }
    return {};
}

// The card without our own X-VELLORA- properties: what a reader that knows nothing of them sees.
QByteArray withoutOurOwn(const QByteArray& bytes) {
    QByteArray out;
    bool skipping = false;
    // Splitting on LF leaves each CR at the end of its piece, and adding '\n' back restores CR LF.
    // The empty piece after the final LF is skipped.
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        // A line starting with a space continues the property before it, so it is kept or dropped
        // with that property.
        if (line.startsWith(' ')) {
            if (!skipping)
                out += line + '\n';
            continue;
        }
        // Only the first line of a property decides skipping, which every following continuation
        // line then obeys.
        skipping = line.startsWith("X-VELLORA-");
        if (!skipping)
            out += line + '\n';
    }
    return out;
}

// Every field a contact holds, but its name and exact texts.
void compareFields(const Contact& actual, const Contact& expected) {
    // formattedName, the structured name and the exact texts are left out: they depend on the
    // entry, not on the fields a foreign reader keeps.
    QCOMPARE(actual.addresses, expected.addresses);
    QCOMPARE(actual.phones, expected.phones);
    QCOMPARE(actual.emails, expected.emails);
    QCOMPARE(actual.birthday, expected.birthday);
    QCOMPARE(actual.organization, expected.organization);
    QCOMPARE(actual.title, expected.title);
    QCOMPARE(actual.urls, expected.urls);
    QCOMPARE(actual.others, expected.others);
    QCOMPARE(actual.note, expected.note);
    QCOMPARE(actual.uid, expected.uid);
}

// All 256 bytes decoded as Windows-1252, control bytes and the code page's holes included, for the
// round-trip row that must survive every character.
QString allOfTheCodePage() {
    // Uninitialized is enough because the loop writes every byte.
    QByteArray bytes(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    return textcodec::decodeWindows1252(bytes);
}

// Bytes as QByteArray, so that hex escapes can sit right before letters.
QByteArray b(const char* text) {
    return QByteArray(text);
}

} // namespace

class TestVCard : public QObject {
    Q_OBJECT

private slots:
    // Cards as real programs write them (after RFC 2426, RFC 6350 and the vCard 2.1 text), and the
    // entries they become.
    void realWorldCards_data() {
        // lastFirst picks NameOrder::LastFirst over AsWritten. The entry's name and details are
        // both compared.
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<bool>("lastFirst");
        QTest::addColumn<Entry>("entry");

        // Quoted-printable soft breaks ("=" before CR LF) join "Germ" and "any", and "=0D=0A"
        // becomes the note's line break. The photo's indented continuation and the blank line
        // after it are taken without a problem. Fields the template lacks, such as Country, Work
        // Fax and Note, follow Date of Birth as labelled lines, and the birthday shows as
        // MM/DD/YYYY. No name lines appear because N says nothing the name does not.
        QTest::newRow("2.1 phone export: quoted-printable, bare types, photo")
            << b("BEGIN:VCARD\r\nVERSION:2.1\r\n"
                 "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg;;;\r\n"
                 "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg M=C3=BCller\r\n"
                 "TEL;CELL;PREF:+49 170 1234567\r\n"
                 "TEL;HOME:+49 30 123456\r\n"
                 "TEL;WORK;FAX:+49 30 654321\r\n"
                 "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Stra=C3=9Fe des 17. Juni 1;Berlin;;10623;Germ=\r\n"
                 "any\r\n"
                 "NOTE;ENCODING=QUOTED-PRINTABLE:Met at the fair.=0D=0A=\r\n"
                 "Call after 6.\r\n"
                 "BDAY:19610314\r\n"
                 "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQ\r\n"
                 "    AAAQABAAD\r\n"
                 "\r\n"
                 "END:VCARD\r\n")
            << false
            << Entry{"J\u00F6rg M\u00FCller",
                     "\r\nAddress: Stra\u00DFe des 17. Juni 1\r\n\r\nCity: Berlin\r\n\r\nState:\r\n\r\nZip: 10623\r\n"
                     "\r\nHome Phone: +49 30 123456\r\n\r\nCell Phone: +49 170 1234567\r\n\r\nWork Phone:\r\n"
                     "\r\nDate of Birth: 03/14/1961\r\n"
                     "Country: Germany\r\n"
                     "Work Fax: +49 30 654321\r\n"
                     "Note: Met at the fair.\r\nCall after 6.\r\n"};

        // The same kind of card as a server re-folded it, its folds inside "=XX" escapes.
        QTest::newRow("2.1 phone export re-folded by a server")
            << RefoldedPhoneCard21 << false
            << Entry{"\u00CD\u00F1igo N\u00FA\u00F1ez Ib\u00E1\u00F1ez",
                     "\r\nAddress: Calle de Espa\u00F1a 5\r\n\r\nCity: Logro\u00F1o\r\n\r\nState:\r\n\r\nZip: 26001\r\n"
                     "\r\nHome Phone:\r\n\r\nCell Phone: +34 600 123 456\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n"
                     // Two family names, which the name alone would not tell.
                     "Given Name: \u00CD\u00F1igo\r\nFamily Name: N\u00FA\u00F1ez Ib\u00E1\u00F1ez\r\n"
                     "Country: Espa\u00F1a\r\n"
                     "Note: Se\u00F1ora Mu\u00F1oz: llamar despu\u00E9s de las 18h\r\n"};

        QTest::newRow("3.0: type lists, escapes, the only address a work one, which stays one")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                 "FN:Frank Dawson\r\n"
                 "N:Dawson;Frank;;;\r\n"
                 "ORG:Lotus Development Corporation\r\n"
                 "ADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive;Raleigh;NC;27613-3502;U.S.A.\r\n"
                 "TEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515\r\n"
                 "TEL;TYPE=FAX,WORK:+1-919-676-9564\r\n"
                 "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\n"
                 "EMAIL;TYPE=INTERNET:fdawson@earthlink.net\r\n"
                 "URL:http\\://home.earthlink.net/~fdawson\r\n"
                 "NOTE:Likes\\, dislikes\\; and\\nline two\\\\three\r\n"
                 "BDAY:1953-10-15T23:10:00Z\r\n"
                 "END:VCARD\r\n")
            << false
            << Entry{"Frank Dawson", "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n"
                                     "\r\nHome Phone:\r\n\r\nCell Phone:\r\n\r\nWork Phone: +1-919-676-9515\r\n"
                                     "\r\nDate of Birth: 10/15/1953\r\n"
                                     "Work Fax: +1-919-676-9564\r\n"
                                     "E-mail: Frank_Dawson@Lotus.com\r\n"
                                     "E-mail: fdawson@earthlink.net\r\n"
                                     "Work Address: 6544 Battleford Drive, Raleigh, NC 27613-3502, U.S.A.\r\n"
                                     "Organization: Lotus Development Corporation\r\n"
                                     "Web Page: http://home.earthlink.net/~fdawson\r\n"
                                     "Note: Likes, dislikes; and\r\nline two\\three\r\n"};

        // The tel: URI loses its scheme, and ";ext=102" becomes " ext. 102". The number typed work
        // and cell fills Cell Phone. The extended address follows the street in the Work Address
        // line, and the LABEL parameter is not used. A yearless birthday shows as MM/DD. N's
        // suffix brings the name lines in.
        QTest::newRow("4.0: tel URIs, quoted type lists, a birthday without a year")
            << b("BEGIN:VCARD\r\nVERSION:4.0\r\n"
                 "FN:Simon Perreault\r\n"
                 "N:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
                 "BDAY:--0203\r\n"
                 "ANNIVERSARY:20090808T1430-0500\r\n"
                 "GENDER:M\r\n"
                 "LANG;PREF=1:fr\r\n"
                 "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\n"
                 "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
                 "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\r\n"
                 "ADR;TYPE=work;LABEL=\"Suite D2-630\\n2875 Laurier, Quebec\":;Suite D2-630;2875 Laurier;\r\n"
                 " Quebec;QC;G1V 2M2;Canada\r\n"
                 "URL;TYPE=home:http://nomis80.org\r\n"
                 "END:VCARD\r\n")
            << false
            << Entry{"Simon Perreault", "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n"
                                        "\r\nHome Phone:\r\n\r\nCell Phone: +1-418-262-6501\r\n"
                                        "\r\nWork Phone: +1-418-656-9254 ext. 102\r\n\r\nDate of Birth: 02/03\r\n"
                                        "Given Name: Simon\r\nFamily Name: Perreault\r\nName Suffix: ing. jr,M.Sc.\r\n"
                                        "E-mail: simon.perreault@viagenie.ca\r\n"
                                        "Work Address: 2875 Laurier, Suite D2-630, Quebec, QC G1V 2M2, Canada\r\n"
                                        "Web Page: http://nomis80.org\r\n"
                                        "Anniversary: 08/08/2009\r\n"};

        // Neither VERSION nor CR is needed: bare LF ends lines and the card still reads.
        QTest::newRow("no VERSION line, bare LF")
            << b("BEGIN:VCARD\nFN:Ann Lee\nEMAIL:ann@example.com\nTEL;TYPE=HOME:555-0100\nEND:VCARD\n") << false
            << Entry{"Ann Lee",
                     "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone: 555-0100\r\n"
                     "\r\nCell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\nE-mail: ann@example.com\r\n"};

        // A card with only N, so the name has to be built from its parts.
        const QByteArray nOnly = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;Mei;Dr.;\r\nEND:VCARD\r\n";
        // As written, the name is prefix, given, middle, family. Since it tells N whole, the
        // details are the bare template.
        QTest::newRow("a name from N") << nOnly << false << Entry{"Dr. Ann Mei Lee", detailsTemplate()};
        // Filed by family name, the name leaves out the prefix: the lines keep N whole.
        QTest::newRow("last, first from N")
            << nOnly << true
            << Entry{"Lee, Ann Mei", detailsTemplate() + "Name Prefix: Dr.\r\nGiven Name: Ann\r\nMiddle Name: Mei\r\n"
                                                         "Family Name: Lee\r\n"};

        // The grouped TEL labelled Other becomes Other Phone, and the number typed CELL fills Cell
        // Phone. Repeated type parameters are combined. The birthday whose year equals the
        // X-APPLE-OMIT-YEAR value is shown without a year, and the photo adds nothing.
        QTest::newRow("grouped properties, a birthday whose year was made up, a photo")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                 "N:Appleseed;John;;;\r\n"
                 "FN:John Appleseed\r\n"
                 "item1.TEL;type=pref:555-0101\r\n"
                 "item1.X-ABLabel:_$!<Other>!$_\r\n"
                 "TEL;type=IPHONE;type=CELL;type=VOICE:555-0102\r\n"
                 "item2.ADR;type=HOME;type=pref:;;1 Infinite Loop;Cupertino;CA;95014;United States\r\n"
                 "item2.X-ABADR:us\r\n"
                 "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-14\r\n"
                 "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRg==\r\n"
                 "END:VCARD\r\n")
            << false
            << Entry{"John Appleseed",
                     "\r\nAddress: 1 Infinite Loop\r\n\r\nCity: Cupertino\r\n\r\nState: CA\r\n\r\nZip: 95014\r\n"
                     "\r\nHome Phone:\r\n\r\nCell Phone: 555-0102\r\n\r\nWork Phone:\r\n\r\nDate of Birth: 03/14\r\n"
                     "Country: United States\r\n"
                     "Other Phone: 555-0101\r\n"};
    }
    // Only name and details are compared: what the user sees of the imported entry.
    void realWorldCards() {
        QFETCH(QByteArray, card);
        QFETCH(bool, lastFirst);
        QFETCH(Entry, entry);
        const Entry e = imported(card, lastFirst ? NameOrder::LastFirst : NameOrder::AsWritten);
        QCOMPARE(e.Name, entry.Name);
        QCOMPARE(e.Display, entry.Display);
    }

    // Cards in the shapes phones and address books write: every property a field takes becomes a
    // labelled line, the rest is named as left out; and the entry exported again gives a reader that
    // knows nothing of our own properties every field it holds.
    void foreignCardsTravelWhole_data() {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QStringList>("leftOut");
        // empty is the details template with every label blank. Rows append the lines their fields
        // add.
        const QString empty = detailsTemplate();
        // QString::replace changes every occurrence of "label:", and the template is taken to hold
        // each label once.
        auto filled = [&empty](const QString& label, const QString& value) {
            QString t = empty;
            return t.replace(label + ":", label + ": " + value);
        };

        // With N empty and no FN, the e-mail address becomes the name.
        QTest::newRow("a phone's card of an e-mail address alone")
            << b("BEGIN:VCARD\r\nVERSION:2.1\r\nN:;;;;\r\nEMAIL;HOME:ann@example.com\r\nEND:VCARD\r\n")
            << Entry{"ann@example.com", empty + "E-mail: ann@example.com\r\n"} << QStringList();

        // ORG components are joined with ", ", and each TITLE stays after the ORG it came with, in
        // card order.
        QTest::newRow("organizations and titles in pairs")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Rosa Alvarez\r\nN:Alvarez;Rosa;;;\r\n"
                 "ORG:Harbor Works;Sales\r\nTITLE:Buyer\r\nORG:City Choir\r\nTITLE:Treasurer\r\nEND:VCARD\r\n")
            << Entry{"Rosa Alvarez", empty + "Organization: Harbor Works, Sales\r\nTitle: Buyer\r\n"
                                             "Organization: City Choir\r\nTitle: Treasurer\r\n"}
            << QStringList();

        // IMPP schemes of known services (xmpp, skype) are dropped into service lines. An unknown
        // service keeps its whole value under IM. Related names and dates take their item labels:
        // Mother becomes Parent, and a free label gives "Date (Moved in)". The label-only item,
        // the unique ID and the photo are reported left out, by upper-case property name.
        QTest::newRow("3.0 of a phone: IMPP, related names and dates by item label, a photo")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.0//EN\r\n"
                 "N:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
                 "IMPP;X-SERVICE-TYPE=Jabber;type=HOME;type=pref:xmpp:ann@jabber.example.org\r\n"
                 "IMPP;X-SERVICE-TYPE=Skype;type=HOME:skype:ann.lee\r\n"
                 "IMPP;X-SERVICE-TYPE=Facebook;type=HOME:x-apple:ann.lee.9\r\n"
                 "item1.X-ABRELATEDNAMES;type=pref:Bo Lee\r\nitem1.X-ABLabel:_$!<Spouse>!$_\r\n"
                 "item2.X-ABLabel:_$!<Mother>!$_\r\nitem2.X-ABRELATEDNAMES:Cy Lee\r\n"
                 "item3.X-ABDATE;type=pref:2004-06-12\r\nitem3.X-ABLabel:_$!<Anniversary>!$_\r\n"
                 "item4.X-ABDATE:2019-09-01\r\nitem4.X-ABLabel:Moved in\r\n"
                 "item5.X-ABLabel:_$!<HomePage>!$_\r\n"
                 "X-ABUID:5B3C2A1E-0000-4C4F-9C3B-8A0B7E1F2D3C:ABPerson\r\n"
                 "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRg==\r\nEND:VCARD\r\n")
            << Entry{"Ann Lee", empty + "Jabber: ann@jabber.example.org\r\nSkype: ann.lee\r\nIM: x-apple:ann.lee.9\r\n"
                                        "Spouse: Bo Lee\r\nParent: Cy Lee\r\nAnniversary: 06/12/2004\r\n"
                                        "Date (Moved in): 09/01/2019\r\n"}
            << QStringList{"X-ABUID", "PHOTO", "X-ABLABEL"};

        // The X- messaging and relation properties of a desktop program map to the same lines as
        // IMPP and RELATED. Only X-MOZILLA-HTML is left out.
        QTest::newRow("3.0 of a desktop address book: X- IM addresses and relations")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Berg\r\nN:Berg;Bo;;;\r\n"
                 "X-JABBER;TYPE=HOME:bo@example.org\r\nX-AIM:bosn\r\nX-ICQ:12345\r\nX-SKYPE-USERNAME:bo.berg\r\n"
                 "X-MS-IMADDRESS:bo@live.example.com\r\nX-EVOLUTION-SPOUSE:Cy Berg\r\n"
                 "X-EVOLUTION-MANAGER:Di Stone\r\nX-MS-ASSISTANT:Ed Moss\r\nX-EVOLUTION-ANNIVERSARY:2001-05-20\r\n"
                 "X-MOZILLA-HTML:FALSE\r\nEND:VCARD\r\n")
            << Entry{"Bo Berg", empty + "Jabber: bo@example.org\r\nAIM: bosn\r\nICQ: 12345\r\nSkype: bo.berg\r\n"
                                        "IM: bo@live.example.com\r\nSpouse: Cy Berg\r\nManager: Di Stone\r\n"
                                        "Assistant: Ed Moss\r\nAnniversary: 05/20/2001\r\n"}
            << QStringList{"X-MOZILLA-HTML"};

        // Every messaging address arrives as a line of its service, whatever the program wrote it in;
        // each goes out again as IMPP with the scheme it came with.
        QTest::newRow("messaging: Google's IMPP of every scheme and X-GOOGLE-TALK")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                 "IMPP:ymsgr:ann.lee\r\nIMPP;TYPE=HOME:msnim:ann@live.example.com\r\n"
                 "X-GOOGLE-TALK:ann.lee@gmail.example\r\nitem1.IMPP;X-SERVICE-TYPE=QQ:x-apple:123456\r\n"
                 "item1.X-ABLabel:Other\r\nIMPP:xmpp:ann@jabber.example.org\r\nIMPP:skype:live:ann.lee_1\r\n"
                 "CATEGORIES:myContacts\r\nEND:VCARD\r\n")
            << Entry{"Ann Lee", empty + "Yahoo: ann.lee\r\nMSN: ann@live.example.com\r\n"
                                        "Jabber: ann.lee@gmail.example\r\nQQ: x-apple:123456\r\n"
                                        "Jabber: ann@jabber.example.org\r\nSkype: live:ann.lee_1\r\n"
                                        "Categories: myContacts\r\n"}
            << QStringList();
        // Apple names the service apart (X-SERVICE-TYPE), under its own x-apple: scheme or ICQ's
        // numbers under aim:, and writes the X- property of the service beside IMPP as well: that
        // twin is no second line.
        QTest::newRow("messaging: an iPhone's IMPP by X-SERVICE-TYPE")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n"
                 "N:Moss;Cy;;;\r\nFN:Cy Moss\r\n"
                 "IMPP;X-SERVICE-TYPE=Skype;type=pref:skype:cy.moss\r\n"
                 "item1.IMPP;X-SERVICE-TYPE=WhatsApp:x-apple:+15550100\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"
                 "item2.X-ICQ;type=pref:12345\r\nitem2.X-ABLabel:_$!<Other>!$_\r\n"
                 "item3.IMPP;X-SERVICE-TYPE=ICQ:aim:12345\r\nitem3.X-ABLabel:_$!<Other>!$_\r\n"
                 "IMPP;X-SERVICE-TYPE=GaduGadu;type=HOME:x-apple:7654321\r\n"
                 "IMPP;X-SERVICE-TYPE=Telegram;type=HOME:x-apple:cymoss\r\n"
                 "IMPP;X-SERVICE-TYPE=FaceTime:facetime:cy@icloud.example\r\n"
                 "IMPP;X-SERVICE-TYPE=MikesIM:x-apple:cy@mikes.example\r\nEND:VCARD\r\n")
            << Entry{"Cy Moss", empty + "Skype: cy.moss\r\nWhatsApp: x-apple:+15550100\r\nICQ: aim:12345\r\n"
                                        "Gadu-Gadu: x-apple:7654321\r\nTelegram: x-apple:cymoss\r\n"
                                        "FaceTime: cy@icloud.example\r\nIM: x-apple:cy@mikes.example\r\n"}
            << QStringList();
        // X-SIP loses a "sip:" scheme when there is one. The UI-slot parameters are ignored, and
        // X-TWITTER has no line, so it is left out.
        QTest::newRow("messaging: Evolution's X-SIP, X-GROUPWISE and the others")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Berg\r\nN:Berg;Bo;;;\r\n"
                 "X-SIP;TYPE=WORK:sip:bo@voip.example.org\r\nX-SIP;TYPE=HOME:bo@home.example.org\r\n"
                 "X-GROUPWISE;X-EVOLUTION-UI-SLOT=3:bo@groupwise.example.com\r\n"
                 "X-GADUGADU;X-EVOLUTION-UI-SLOT=1:123456\r\nX-QQ:654321\r\nX-YAHOO:bo.berg\r\nX-MSN:bo@msn.example\r\n"
                 "X-TWITTER:bosn\r\nEND:VCARD\r\n")
            << Entry{"Bo Berg", empty + "SIP: bo@voip.example.org\r\nSIP: bo@home.example.org\r\n"
                                        "GroupWise: bo@groupwise.example.com\r\nGadu-Gadu: 123456\r\nQQ: 654321\r\n"
                                        "Yahoo: bo.berg\r\nMSN: bo@msn.example\r\n"}
            << QStringList{"X-TWITTER"};
        // The first address has no scheme and goes under IM. The second starts with "sip:" and
        // becomes a SIP line without it. The postal-address flag is left out.
        QTest::newRow("messaging: Outlook's X-MS-IMADDRESS")
            << b("BEGIN:VCARD\r\nVERSION:2.1\r\nN;LANGUAGE=en-us:Stone;Di\r\nFN:Di Stone\r\n"
                 "X-MS-IMADDRESS:di@live.example.com\r\nX-MS-IMADDRESS:sip:di@lync.example.com\r\n"
                 "X-MS-OL-DEFAULT-POSTAL-ADDRESS:0\r\nEND:VCARD\r\n")
            << Entry{"Di Stone", empty + "IM: di@live.example.com\r\nSIP: di@lync.example.com\r\n"}
            << QStringList{"X-MS-OL-DEFAULT-POSTAL-ADDRESS"};
        // Known schemes are stripped: matrix, tg, whatsapp, signal, qq, and sip up to its first
        // colon, so "sip:ed:secret@…" keeps "ed:secret@…". sips, XMPP and jabber values stay whole
        // under their service, and an unknown scheme stays whole under IM. The empty "IMPP:sip:"
        // is left out as IMPP.
        QTest::newRow("messaging: schemes of every kind, each under its service or whole")
            << b("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ed Moss\r\n"
                 "IMPP:matrix:u/ed:example.org\r\nIMPP:tg:edmoss\r\nIMPP:irc://irc.example.org/edmoss\r\n"
                 "IMPP:whatsapp:+15550101\r\nIMPP:signal:+15550102\r\nIMPP:qq:13579\r\nIMPP:sips:ed@example.org\r\n"
                 "IMPP:XMPP:ed@example.org\r\nIMPP:jabber:ed@example.net\r\nIMPP:foo:ed\r\n"
                 "IMPP:sip:ed:secret@example.org\r\nIMPP:sip:\r\nEND:VCARD\r\n")
            << Entry{"Ed Moss", empty + "Matrix: u/ed:example.org\r\nTelegram: edmoss\r\n"
                                        "IRC: irc://irc.example.org/edmoss\r\nWhatsApp: +15550101\r\n"
                                        "Signal: +15550102\r\nQQ: 13579\r\nSIP: sips:ed@example.org\r\n"
                                        "Jabber: XMPP:ed@example.org\r\nJabber: jabber:ed@example.net\r\n"
                                        "IM: foo:ed\r\nSIP: ed:secret@example.org\r\n"}
            << QStringList{"IMPP"};
        // A scheme is never a label: one that names a line of the details, or holds control
        // characters or line breaks, or runs long, is an IM address like any other.
        const QByteArray hostile = b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Flo\r\n"
                                     "IMPP:note:not a note\r\nIMPP:uid:not-the-uid\r\nIMPP:E-mail:x@example.com\r\n"
                                     "IMPP:Date of Birth:01/02/2003\r\nIMPP;X-SERVICE-TYPE=Note:x-apple:flo\r\n"
                                     "IMPP;X-SERVICE-TYPE=UID:uid:flo\r\nIMPP:a\\nNote\\: injected:b\r\nIMPP:c\x01"
                                     "d:e\r\n");
        // The escaped line break and the \x01 byte arrive as spaces, so no value can start a new
        // line that would read as a label.
        const QString hostileLines = "IM: note:not a note\r\nIM: uid:not-the-uid\r\nIM: E-mail:x@example.com\r\n"
                                     "IM: Date of Birth:01/02/2003\r\nIM: x-apple:flo\r\nIM: uid:flo\r\n"
                                     "IM: a Note: injected:b\r\nIM: c d:e\r\n";
        // A 200-byte scheme, far beyond any service name.
        const QByteArray longScheme(200, 'z');
        // The hostile lines end with the long-scheme address and END:VCARD, and the whole card
        // must give plain IM lines with nothing left out.
        QTest::newRow("messaging: hostile schemes and services stay IM addresses")
            << hostile + "IMPP:" + longScheme + ":flo\r\nEND:VCARD\r\n"
            << Entry{"Flo", empty + hostileLines + "IM: " + longScheme + ":flo\r\n"} << QStringList();

        // RELATED types name the lines: spouse and friend do, and co-worker falls to Related. The
        // friend's URN is kept as it stands. CATEGORIES items are joined with ", ", the only
        // address is a work address, and KIND and GENDER are left out.
        QTest::newRow("4.0: RELATED, ANNIVERSARY, CATEGORIES, IMPP, a work address alone")
            << b("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nFN:Jane Doe\r\nN:Doe;Jane;;;\r\n"
                 "ADR;TYPE=work:;;100 Main St;Springfield;IL;62701;USA\r\n"
                 "RELATED;TYPE=spouse;VALUE=text:John Doe\r\n"
                 "RELATED;TYPE=friend:urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6\r\n"
                 "RELATED;TYPE=co-worker;VALUE=text:Sam\r\n"
                 "ANNIVERSARY:19960415\r\nCATEGORIES:TRAVEL AGENT,Friends\r\n"
                 "IMPP;PREF=1:xmpp:jane@example.com\r\nIMPP:sip:jane@example.com\r\n"
                 "GENDER:F\r\nEND:VCARD\r\n")
            << Entry{"Jane Doe", empty +
                                     "Work Address: 100 Main St, Springfield, IL 62701, USA\r\n"
                                     "Spouse: John Doe\r\nFriend: urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6\r\n"
                                     "Related: Sam\r\nAnniversary: 04/15/1996\r\nCategories: TRAVEL AGENT, Friends\r\n"
                                     "Jabber: jane@example.com\r\nSIP: jane@example.com\r\n"}
            << QStringList{"KIND", "GENDER"};

        // The field-like line stays inside the note on import. whatOtherReadersSee shows what the
        // export makes of it.
        QTest::newRow("a note with a line that looks like a field")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Moss\r\n"
                 "NOTE:first line\\nE-mail: x@example.com\\nlast line\r\nEND:VCARD\r\n")
            << Entry{"Cy Moss", empty + "Note: first line\r\nE-mail: x@example.com\r\nlast line\r\n"} << QStringList();

        // Both spellings read to the same literal commas and semicolons.
        QTest::newRow("URLs with commas and semicolons, escaped or not")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Di Stone\r\nURL:https://example.com/a\\,b\\;c\r\n"
                 "URL:https://example.com/d,e;f\r\nEND:VCARD\r\n")
            << Entry{"Di Stone",
                     empty + "Web Page: https://example.com/a,b;c\r\nWeb Page: https://example.com/d,e;f\r\n"}
            << QStringList();

        // A UID the card brings is kept as a UID line after the template, since the entry has no
        // other place for it.
        QTest::newRow("a server's UID")
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\nFN:Ed Moss\r\n"
                 "TEL;TYPE=CELL:555-0101\r\nEND:VCARD\r\n")
            << Entry{"Ed Moss", filled("Cell Phone", "555-0101") + "UID: 4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\n"}
            << QStringList();

        // A text birthday is shown as it is written.
        QTest::newRow("a birthday no reader can take for a date")
            << b("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Flo\r\nBDAY;VALUE=text:circa 1800\r\nEND:VCARD\r\n")
            << Entry{"Flo", filled("Date of Birth", "circa 1800")} << QStringList();
    }
    // First the import: exactly one card, the expected left-out names, name and details. Then the
    // entry's contact is exported in 3.0 and 4.0, stripped of the program's own properties, and
    // read again, which must leave nothing out and keep every field.
    void foreignCardsTravelWhole() {
        QFETCH(QByteArray, card);
        QFETCH(Entry, entry);
        QFETCH(QStringList, leftOut);
        const ReadResult r = readVCards(card);
        QCOMPARE(r.contacts.size(), 1u);
        QCOMPARE(r.contacts.front().leftOut, leftOut);
        const Entry e = toEntry(r.contacts.front().contact);
        QCOMPARE(e.Name, entry.Name);
        QCOMPARE(e.Display, entry.Display);

        // fields is what each second read is compared to. It gains a UID below when the entry had
        // none.
        Contact fields = normalized(fromEntry(e));
        for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
            const QByteArray bytes = withoutOurOwn(writeVCards({fields}, version));
            const ReadResult again = readVCards(bytes);
            QCOMPARE(again.contacts.size(), 1u);
            QCOMPARE(again.contacts.front().leftOut, QStringList());
            QVERIFY(!again.contacts.front().contact.uid.isEmpty());
            // A card without its own UID gets one on export. The first version's UID is adopted,
            // so the second export of the same contact must give the same one.
            if (!fields.uid.isEmpty())
                QCOMPARE(again.contacts.front().contact.uid, fields.uid);
            else
                fields.uid = again.contacts.front().contact.uid;
            compareFields(again.contacts.front().contact, fields);
        }
    }

    // What another program reads of a field-like note line and a URL: everything, whole.
    void whatOtherReadersSee() {
        // A note with a field-like line and a URL with bare commas and a semicolon, imported once.
        const Entry e = imported(b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Moss\r\n"
                                   "NOTE:first line\\nE-mail: x@example.com\\nlast line\r\n"
                                   "URL:https://example.com/a,b;c\r\nEND:VCARD\r\n"));
        // Exported from the entry, the e-mail line inside the note becomes an EMAIL property and
        // leaves NOTE. In 3.0 the URL's comma and semicolon are written escaped.
        const QByteArray bytes = writeVCards({fromEntry(e)}, VCardVersion::V3);
        QVERIFY2(bytes.contains("\r\nEMAIL:x@example.com\r\n"), bytes.constData());
        QVERIFY2(bytes.contains("\r\nNOTE:first line\\nlast line\r\n"), bytes.constData());
        QVERIFY2(bytes.contains("\r\nURL:https://example.com/a\\,b\\;c\r\n"), bytes.constData());
    }

    // Exports made before every card had a UID carried free lines only in the exact details.
    void oldExportsImportAsBefore() {
        // A card with no UID line whose details property is base64, folded over two lines.
        const Entry e = imported(
            b("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nN:;Ann;;;\r\nNOTE:call later\r\n"
              "X-VELLORA-DETAILS;ENCODING=b:TWV0IGF0IHRoZSBmYWlyDQpBbm5pdmVyc2FyeTogMDYvMDEvMTk5MA0KTm90ZTogY2Fs\r\n"
              " bCBsYXRlcg0KCQ==\r\nEND:VCARD\r\n"));
        // The name comes from FN. The details must come back exactly, the trailing tab included,
        // not rebuilt from NOTE.
        QCOMPARE(e.Name, "Ann");
        QCOMPARE(e.Display, "Met at the fair\r\nAnniversary: 06/01/1990\r\nNote: call later\r\n\t");
    }

    // The UIDs earlier exports gave stay what they were, or every card would seem new to the programs
    // that hold them: the hash of the name and details without control characters, a lone surrogate
    // as "?", a later occurrence counted in; or the value of a "UID:" line. An export and an import
    // find the same with the details read once.
    void derivedUids_data() {
        // occurrence counts how many times the same entry has appeared so far in one export,
        // starting at 1.
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<QString>("uid");
        const Entry ann{"Ann Lee", "E-mail: ann@example.com\r\n"};
        // A fixed derived value: any change to how UIDs are derived breaks this row. The second
        // occurrence of the same entry must differ.
        QTest::newRow("derived") << ann << 1 << "urn:uuid:85c2bac9-f6d9-5450-a635-953bcda1ad3f";
        QTest::newRow("a second occurrence") << ann << 2 << "urn:uuid:d456e3c8-782a-5e7a-938c-c32990c64041";
        // Lone surrogates in both name and details, hashed as the comment above describes.
        QTest::newRow("lone surrogates") << Entry{"Ann " + QString(QChar(0xD800)),
                                                  "Note: a" + QString(QChar(0xDC00)) + "b\r\n"}
                                         << 1 << "urn:uuid:ba1292ce-3241-58b0-88ab-593d6a66a6f9";
        QTest::newRow("a control character") << Entry{"Ann Lee", "Note: a\x01"
                                                                 "b\r\n"}
                                             << 1 << "urn:uuid:0f872e62-a04e-5312-91e2-b1b98b2adb40";
        // The value of a UID line is the UID, but only for the first occurrence. A repeat falls
        // back to a derived one.
        QTest::newRow("a UID line") << Entry{"Bo", "UID: x\r\n"} << 1 << "x";
        QTest::newRow("a UID line, a second occurrence")
            << Entry{"Bo", "UID: x\r\n"} << 2 << "urn:uuid:0414c352-298b-5b54-936f-0ecb6e1b7cce";
        // The label matches in lower case too, and controls and the blank around the value are
        // stripped, leaving "y".
        QTest::newRow("a UID line with controls around its value") << Entry{"Bo", "uid: \x01y\x02 \r\n"} << 1 << "y";
        // A value that is empty once its control character is gone counts as no UID, and one is
        // derived.
        QTest::newRow("a UID line of a control character alone")
            << Entry{"Bo", "UID: \x01\r\n"} << 1 << "urn:uuid:62cdd6db-5f81-5895-8ce8-545be0fccfea";
        // Only the first UID line counts: it is empty, so a UID is derived and the later "x" is
        // not used.
        QTest::newRow("an empty UID line before another")
            << Entry{"Bo", "UID:\r\nUID: x\r\n"} << 1 << "urn:uuid:d629dd2b-1e86-5887-820e-38af415711c4";
    }
    // uidOf is checked for every row. fromEntry takes no occurrence, so the export checks run for
    // first occurrences only.
    void derivedUids() {
        QFETCH(Entry, entry);
        QFETCH(int, occurrence);
        QFETCH(QString, uid);
        QCOMPARE(uidOf(entry, occurrence), uid);
        if (occurrence > 1)
            return;
        QString exported;
        // The second argument receives the UID fromEntry wrote for the entry, which must equal
        // uidOf's.
        Contact contact = fromEntry(entry, &exported);
        QCOMPARE(exported, uid);
        // Read back with that UID, the entry needs no line for it.
        contact.uid = uid;
        // Here controls are removed, not turned into spaces, matching how the derivation treats
        // them.
        QCOMPARE(toEntry(contact), (Entry{withoutControls(entry.Name), withoutControls(entry.Display)}));
    }

    // Every card of an export has a UID of its own, the same for the same entry on every export,
    // and an import of the export gives each entry back without a line for it.
    void everyCardHasAUidOfItsOwn() {
        // Two distinct entries each appear more than once, and one carries a UID line, so repeated
        // entries and repeated UID lines are both covered.
        const Entry a{"Ann Lee", "E-mail: ann@example.com\r\n"};
        const Entry withUid{"Bo", "UID: 4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\n"};
        const std::vector<Entry> entries = {a, a, withUid, withUid, a, {"Cy", ""}};
        std::vector<Contact> contacts;
        for (const Entry& e : entries)
            contacts.push_back(fromEntry(e));
        for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
            const QByteArray bytes = writeVCards(contacts, version);
            // Writing the same contacts twice must give the same bytes, so UIDs cannot depend on
            // anything but the entries and their order.
            QCOMPARE(writeVCards(contacts, version), bytes);
            const ReadResult r = readVCards(bytes);
            QCOMPARE(r.contacts.size(), entries.size());
            QStringList uids;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const QString uid = r.contacts[i].contact.uid;
                // Each UID must be non-empty and unlike every earlier one in the file, repeated
                // entries included.
                QVERIFY2(!uid.isEmpty() && !uids.contains(uid), qPrintable(uid));
                uids.append(uid);
                // Every entry comes back exactly, with no UID line added even where the UID was
                // derived or changed for a repeat.
                QCOMPARE(toEntry(r.contacts[i].contact), entries[i]);
            }
            // The first card's UID is the derived one, and the third keeps the UID its entry's
            // line gave.
            QCOMPARE(uids[0], uidOf(a));
            QVERIFY(uids[0].startsWith("urn:uuid:"));
            QCOMPARE(uids[2], "4fbe8971-0bc3-424c-9c26-36c3e1eff6b1");
        }
    }

    // shown holds the details from the "Date of Birth:" label to their end.
    void birthdays_data() {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("shown"); // everything from the Date of Birth line on
        QTest::newRow("basic") << b("BDAY:19610314") << "Date of Birth: 03/14/1961\r\n";
        QTest::newRow("extended") << b("BDAY:1961-03-14") << "Date of Birth: 03/14/1961\r\n";
        QTest::newRow("value=date") << b("BDAY;VALUE=date:1961-03-14") << "Date of Birth: 03/14/1961\r\n";
        QTest::newRow("with a time") << b("BDAY:1961-03-14T10:00:00Z") << "Date of Birth: 03/14/1961\r\n";
        QTest::newRow("no year") << b("BDAY:--0314") << "Date of Birth: 03/14\r\n";
        QTest::newRow("no year, extended") << b("BDAY:--03-14") << "Date of Birth: 03/14\r\n";
        // February 29 without a year is kept as a date, since some year has it.
        QTest::newRow("Feb 29 without a year") << b("BDAY:--0229") << "Date of Birth: 02/29\r\n";
        // A date that does not exist is shown as the raw value.
        QTest::newRow("no such day") << b("BDAY:19610230") << "Date of Birth: 19610230\r\n";
        QTest::newRow("text") << b("BDAY;VALUE=text:circa 1800") << "Date of Birth: circa 1800\r\n";
    }
    void birthdays() {
        QFETCH(QByteArray, property);
        QFETCH(QString, shown);
        // The card has no VERSION line, so these forms read the same whichever version a card
        // claims.
        const QString details = imported("BEGIN:VCARD\r\nFN:A\r\n" + property + "\r\nEND:VCARD\r\n").Display;
        // sliced keeps everything from the label on, so lines after the birthday would also have
        // to match.
        QCOMPARE(details.sliced(details.indexOf("Date of Birth:")), shown);
    }

    void byteOrderMarks_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QString card = "BEGIN:VCARD\r\nFN:Ren\u00E9\r\nEND:VCARD\r\n";
        QTest::newRow("UTF-8") << "\xEF\xBB\xBF" + card.toUtf8();
        // The FF FE mark followed by the string's UTF-16 code units copied as raw bytes.
        QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE") +
                                         QByteArray(reinterpret_cast<const char*>(card.utf16()), card.size() * 2);
    }
    // Either mark must be recognised and removed, or the first line would not read as BEGIN:VCARD.
    void byteOrderMarks() {
        QFETCH(QByteArray, bytes);
        QCOMPARE(imported(bytes).Name, "Ren\u00E9");
    }

    // The second card has a line without a colon, and the fourth never ends. Both are refused
    // while the first and third are read.
    void malformedCardsAreRefusedTheOthersRead() {
        const QByteArray file = "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n"
                                "BEGIN:VCARD\r\nFN:Two\r\nTEL 555-0100\r\nEND:VCARD\r\n"
                                "BEGIN:VCARD\r\nFN:Three\r\nEND:VCARD\r\n"
                                "BEGIN:VCARD\r\nFN:Four\r\n";
        const ReadResult r = readVCards(file);
        QCOMPARE(r.contacts.size(), 2u);
        QCOMPARE(r.contacts[0].contact.formattedName, "One");
        QCOMPARE(r.contacts[1].contact.formattedName, "Three");
        QCOMPARE(r.contacts[1].number, 3);
        QCOMPARE(r.contacts[1].line, 8);
        QCOMPARE(r.problems.size(), 2u);
        QCOMPARE(r.problems[0].number, 2);
        QCOMPARE(r.problems[0].line, 6);
        QCOMPARE(r.problems[0].reason, "a line without a colon: \"TEL 555-0100\"");
        QCOMPARE(r.problems[1].number, 4);
        QCOMPARE(r.problems[1].line, 11);
        QCOMPARE(r.problems[1].reason, "no END:VCARD before the end of the file");
    }

    // version is held as int for the data column and cast back to VCardVersion.
    void writtenBytes_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("bytes");

        // Fields the card carries, so no exact texts ride along; a note folded in front of a
        // two-byte character, never through it.
        const Entry fields{"M\u00FCller, J\u00F6rg",
                           "\r\nAddress: 1 Main St\r\n\r\nCity: Berlin\r\n\r\nState:\r\n\r\nZip: 10623\r\n"
                           "\r\nHome Phone:\r\n\r\nCell Phone: +49 170 1234567\r\n\r\nWork Phone:\r\n"
                           "\r\nDate of Birth: 03/14\r\nE-mail: j@example.com\r\n"
                           "Note: a;b,c\\d\r\n" +
                               QString(57, u'x') + "\u00E4yz\r\n"};
        // "NOTE:" plus the escaped "a\;b\,c\\d\n" is 17 bytes, and with 57 x's the line reaches
        // 74. The two-byte ä would make 76, over 75, so the fold comes before it and the
        // continuation starts with a space.
        const QByteArray note = "NOTE:a\\;b\\,c\\\\d\\n" + QByteArray(57, 'x') + "\r\n \xC3\xA4yz\r\n";
        // "Müller, Jörg" reads as family, given, so N is split that way and FN escapes the comma.
        // 3.0 writes upper-case types and an extended yearless birthday ("--03-14").
        QTest::newRow("3.0") << fields << int(VCardVersion::V3)
                             << b("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                  "UID:urn:uuid:cde6c717-a937-504d-bb7b-5112e227ae8f\r\n"
                                  "FN:M\xC3\xBCller\\, J\xC3\xB6rg\r\n"
                                  "N:M\xC3\xBCller;J\xC3\xB6rg;;;\r\n"
                                  "ADR;TYPE=HOME:;;1 Main St;Berlin;;10623;\r\n"
                                  "TEL;TYPE=CELL:+49 170 1234567\r\n"
                                  "EMAIL:j@example.com\r\n"
                                  "BDAY:--03-14\r\n") +
                                    note + "END:VCARD\r\n";
        // 4.0 differs only in lower-case types and the basic yearless birthday ("--0314"). The UID
        // is the same because it derives from the entry alone.
        QTest::newRow("4.0") << fields << int(VCardVersion::V4)
                             << b("BEGIN:VCARD\r\nVERSION:4.0\r\n"
                                  "UID:urn:uuid:cde6c717-a937-504d-bb7b-5112e227ae8f\r\n"
                                  "FN:M\xC3\xBCller\\, J\xC3\xB6rg\r\n"
                                  "N:M\xC3\xBCller;J\xC3\xB6rg;;;\r\n"
                                  "ADR;TYPE=home:;;1 Main St;Berlin;;10623;\r\n"
                                  "TEL;TYPE=cell:+49 170 1234567\r\n"
                                  "EMAIL:j@example.com\r\n"
                                  "BDAY:--0314\r\n") +
                                    note + "END:VCARD\r\n";

        // A blank after a label and after the name: the card's fields cannot say that, so the
        // texts ride along, as escaped text, with references for what plain text cannot carry.
        QString blank = detailsTemplate();
        // The trailing blank after the label is one no field can carry, so the exact texts must be
        // written.
        blank.replace("Home Phone:", "Home Phone: ");
        // The name's trailing blank is written as the reference "&#x20" with its semicolon
        // escaped, while FN and N drop it. The details line is exactly 75 bytes before its fold.
        // No ADR or TEL is written because every field is empty.
        QTest::newRow("exact texts")
            << Entry{"Lee, Ann ", blank} << int(VCardVersion::V3)
            << b("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                 "UID:urn:uuid:0173d2bc-87f5-58b7-853e-ab7572b51273\r\n"
                 "FN:Lee\\, Ann\r\n"
                 "N:Lee;Ann;;;\r\n"
                 "X-VELLORA-NAME;X-VELLORA-TEXT=refs:Lee\\, Ann&#x20\\;\r\n"
                 "X-VELLORA-DETAILS:\\nAddress:\\n\\nCity:\\n\\nState:\\n\\nZip:\\n\\nHome Phone: \\n\\n\r\n"
                 " Cell Phone:\\n\\nWork Phone:\\n\\nDate of Birth:\\n\r\n"
                 "END:VCARD\r\n");
        // A lone LF and a C1 control: references in our own property; the free text is the note,
        // the control a space as in the entry it becomes.
        QTest::newRow("exact texts that are not plain")
            << Entry{"Ann", "a\nb\u0081"} << int(VCardVersion::V4)
            << b("BEGIN:VCARD\r\nVERSION:4.0\r\n"
                 "UID:urn:uuid:7677d5b2-820c-5667-b88c-2f5a0b5e4c4e\r\n"
                 "FN:Ann\r\n"
                 "N:;Ann;;;\r\n"
                 "NOTE:a\\nb\r\n"
                 "X-VELLORA-DETAILS;X-VELLORA-TEXT=refs:a&#xA\\;b&#x81\\;\r\n"
                 "END:VCARD\r\n");
    }
    void writtenBytes() {
        QFETCH(Entry, entry);
        QFETCH(int, version);
        QFETCH(QByteArray, bytes);
        // The bytes of a one-card writeVCards must be exact.
        const QByteArray written = writeVCards({fromEntry(entry)}, VCardVersion(version));
        QCOMPARE(written, bytes);
        QByteArray appended = "before\r\n";
        UidSet uids;
        // appendVCard with a fresh UidSet must add exactly the same bytes after what the buffer
        // already held.
        appendVCard(appended, fromEntry(entry), VCardVersion(version), uids);
        QCOMPARE(appended, "before\r\n" + bytes);
        // Our own card, UID and all, read back: the entry byte for byte, with no line for its UID.
        QCOMPARE(imported(bytes), (Entry{withControlsAsSpaces(entry.Name), withControlsAsSpaces(entry.Display)}));
    }

    // Whatever the texts hold, importing what an export wrote gives the entry back byte for byte, but
    // for control characters (C0 but tab, CR and LF; DEL; C1), which come back as spaces.
    void roundTrip_data() {
        // Each row is written in both versions, checked line by line, and read back.
        QTest::addColumn<Entry>("entry");
        // The code page decoded in full, bytes 0 to 255.
        const QString all = allOfTheCodePage();
        QString typed = detailsTemplate();
        // A value on the line after its label and trailing blanks after another: shapes the fields
        // cannot hold, so the exact texts must carry them.
        typed.replace("Address:", "Address:\r\n12 Main St").replace("City:", "City: Portland   ");
        QTest::newRow("the template") << Entry{"Ann", detailsTemplate()};
        QTest::newRow("nothing") << Entry{"", ""};
        QTest::newRow("typed under a label, blanks after a value") << Entry{"Lee, Ann", typed};
        // Lone CR, lone LF and mixed endings, which line folding and escaping must not turn into
        // CR LF.
        QTest::newRow("line breaks alone") << Entry{"A\rB\nC", "one\rtwo\nthree\r\n\r\r\n\n"};
        // fromLatin1 with an explicit size keeps the NUL characters: 5 for the name, 16 for the
        // details.
        QTest::newRow("controls") << Entry{QString::fromLatin1("N\0\x01\x1F\x7F", 5),
                                           QString::fromLatin1("Home Phone: \0\t\x1B!", 16)};
        QTest::newRow("C1 and the code page's holes") << Entry{"\u0081\u008D\u008F\u0090\u009D", "Note: \u0081x\u009D"};
        QTest::newRow("blanks at the ends") << Entry{" Ann ", "\t Home Phone: 1 \t"};
        QTest::newRow("no-break spaces for values")
            << Entry{"\u00A0", "Other Phone: \u00A0\r\nNote: \u00A0x\u00A0\r\n"};
        QTest::newRow("escapes' own characters")
            << Entry{"a\\b;c,d:e", "Note: \\n \\, \\; \\\\ ;,:\r\nE-mail: a;b@c,d\r\n"};
        QTest::newRow("Windows-1252 letters") << Entry{"\u0160imek, Fran\u00E7oise \u201CFran\u201D",
                                                       "City: Z\u00FCrich\r\nNote: owes \u20AC5 \u2013 call\r\n"};
        QTest::newRow("all 256 characters of the code page") << Entry{all, all + "\r\n" + all};
        // Text that looks like references, some malformed or out of range, beside characters that
        // do need references. The reader must not turn the literal ones into characters.
        QTest::newRow("references' own characters beside what needs them")
            << Entry{" &#x41; Ann", "\t&#x9; &#x;&#xZ;&#x110000;\rlone CR\nlone LF \r\nNote: &#x20;\r\n "};
        QTest::newRow("labels inside a note") << Entry{"Ann", "Note: call\r\nHome Phone: 1\r\nmore\r\n"};
        // A home phone that looks like a tel: URI must come back as typed, "tel:" included, in 4.0
        // as well.
        QTest::newRow("a number that looks like a URI")
            << Entry{"Ann", "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone: tel:555\r\n"
                            "\r\nCell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n"};
        // 300 two-byte and 1000 three-byte UTF-8 characters, which force many folds, none allowed
        // to split a character.
        QTest::newRow("long lines") << Entry{QString(300, u'\u00E9'), "Note: " + QString(1000, u'\u20AC') + "\r\n"};
    }
    // Each version's bytes must pass badLine before they are read.
    void roundTrip() {
        QFETCH(Entry, entry);
        for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
            const QByteArray bytes = writeVCards({fromEntry(entry)}, version);
            QVERIFY2(badLine(bytes).isEmpty(), qPrintable(badLine(bytes)));
            const Entry back = imported(bytes);
            QCOMPARE(back.Name, withControlsAsSpaces(entry.Name));
            QCOMPARE(back.Display, withControlsAsSpaces(entry.Display));
        }
    }

    void roundTripSampleFixture() {
        // Result converts to false on failure, and error() then gives the message.
        const Result<DataTable> table = DataFile::load(QFINDTESTDATA("fixtures/sample.dat"));
        QVERIFY2(table, qPrintable(table.error()));
        checkRoundTrip(table->entries());
    }

    // A generated directory as large as a DataTable may be.
    void roundTripFullTable() { checkRoundTrip(generateDirectory(DataTable::MaxEntries)); }

    // 5000 generated entries with awkward details.
    void roundTripAwkwardDetails() { checkRoundTrip(awkwardEntries(5000)); }

    // A field changed in another program (a phone's contacts) before the import is what comes in,
    // and the card keeps its UID.
    void changedFieldTakesEffect_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("details");
        // t refers to the member TypedDetails, the details the card is written from.
        const QString& t = TypedDetails;
        // Every occurrence of was is replaced, and each row names a line that occurs once.
        auto with = [&t](const QString& was, const QString& now) {
            QString s = t;
            return s.replace(was, now);
        };
        QTest::newRow("phone number") << int(VCardVersion::V3) << b("TEL;TYPE=HOME:555-0100")
                                      << b("TEL;TYPE=HOME:555-0123")
                                      << with("Home Phone: 555-0100", "Home Phone: 555-0123");
        // 4.0 writes the number as plain text, and the edited card gives it as a tel: URI, which
        // must read the same.
        QTest::newRow("phone number, 4.0")
            << int(VCardVersion::V4) << b("TEL;TYPE=home:555-0100") << b("TEL;VALUE=uri;TYPE=home:tel:555-0123")
            << with("Home Phone: 555-0100", "Home Phone: 555-0123");
        // Once the field changes, the typed short form "3/14/1961" gives way to the formatted
        // "04/01/1961".
        QTest::newRow("birthday") << int(VCardVersion::V3) << b("BDAY:1961-03-14") << b("BDAY:1961-04-01")
                                  << with("Date of Birth: 3/14/1961", "Date of Birth: 04/01/1961");
        // The before text includes the line's CR LF, so the whole property is removed.
        QTest::newRow("phone removed") << int(VCardVersion::V3) << b("TEL;TYPE=WORK:555-0199\r\n") << b("")
                                       << with("Work Phone: 555-0199", "Work Phone:");
        // Adds a property by replacing the card's END:VCARD line, of which there is one.
        QTest::newRow("e-mail added") << int(VCardVersion::V3) << b("END:VCARD")
                                      << b("EMAIL:ro@example.net\r\nEND:VCARD") << t + "E-mail: ro@example.net\r\n";
        // Matches the city component of the ADR value. The changed city loses the trailing blank
        // the typed one had.
        QTest::newRow("city") << int(VCardVersion::V3) << b(";Portland;") << b(";Salem;")
                              << with("City: Portland ", "City: Salem");
        QTest::newRow("organization added")
            << int(VCardVersion::V4) << b("END:VCARD") << b("ORG:Harbor Works;Sales\r\nEND:VCARD")
            << t + "Organization: Harbor Works, Sales\r\n";
        QTest::newRow("note added") << int(VCardVersion::V3) << b("END:VCARD") << b("NOTE:call\\nlater\r\nEND:VCARD")
                                    << t + "Note: call\r\nlater\r\n";
        // Renaming the exact-details property leaves only the fields. The details are rebuilt from
        // them: the address moves onto its label's line, and the date is formatted.
        QTest::newRow("exact details dropped") << int(VCardVersion::V3) << b("X-VELLORA-DETAILS") << b("X-IGNORED")
                                               << "\r\nAddress: 12 Main St\r\n\r\nCity: Portland\r\n\r\nState: OR\r\n"
                                                  "\r\nZip: 97201\r\n\r\nHome Phone: 555-0100\r\n\r\nCell Phone:\r\n"
                                                  "\r\nWork Phone: 555-0199\r\n\r\nDate of Birth: 03/14/1961\r\n";
    }
    void changedFieldTakesEffect() {
        QFETCH(int, version);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, details);
        // The card is written from the typed details, so before must match what the writer
        // produces.
        QByteArray card = writeVCards({fromEntry({"Rosa", TypedDetails})}, VCardVersion(version));
        // Fails if before is missing, since a replace that changes nothing would test nothing.
        QVERIFY2(card.contains(before), card.constData());
        card.replace(before, after);
        const Entry e = imported(card);
        QCOMPARE(e.Name, "Rosa");
        // The entry is no longer the one the UID was derived from: the card's UID stays with it.
        QCOMPARE(e.Display, details + "UID: " + uidOf({"Rosa", TypedDetails}) + "\r\n");
    }

private:
    // Typed into the template the way people do: a value under its label, blanks after another,
    // a date in short form.
    const QString TypedDetails =
        "\r\nAddress:\r\n12 Main St\r\n\r\nCity: Portland \r\n\r\nState: OR\r\n\r\nZip: 97201\r\n"
        "\r\nHome Phone: 555-0100\r\n\r\nCell Phone:\r\n\r\nWork Phone: 555-0199\r\n"
        "\r\nDate of Birth: 3/14/1961\r\n";

    // Used by the fixture, full-table and awkward-entry tests with their entry lists.
    void checkRoundTrip(const std::vector<Entry>& entries) {
        std::vector<Contact> contacts;
        contacts.reserve(entries.size());
        for (const Entry& e : entries)
            contacts.push_back(fromEntry(e));
        for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
            const QByteArray bytes = writeVCards(contacts, version);
            const ReadResult r = readVCards(bytes);
            // A whole export must read with no problems and exactly one contact per entry, in
            // order.
            QCOMPARE(r.problems.size(), 0u);
            QCOMPARE(r.contacts.size(), entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const Entry back = toEntry(r.contacts[i].contact);
                // Index i pairs each read contact with the entry it was written from, which relies
                // on the reader keeping card order.
                QCOMPARE(back.Name, withControlsAsSpaces(entries[i].Name));
                QCOMPARE(back.Display, withControlsAsSpaces(entries[i].Display));
            }
        }
    }
};

// Same GUI-less main as the transliteration test.
QTEST_GUILESS_MAIN(TestVCard)
#include "tst_vcard.moc"
