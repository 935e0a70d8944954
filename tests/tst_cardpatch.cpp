#include "sync/cardpatch.h"

#include "interchange/details.h"
#include "interchange/transliterate.h"
#include "interchange/vcard.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <cstring>

namespace {

// A card as an iPhone syncs it, with what Android's sync adapters add: grouped properties with
// their labels, a folded base64 photo, an Android property of its own, the writer's PRODID and REV.
const QByteArray PhoneCard = "BEGIN:VCARD\r\n"
                             "VERSION:3.0\r\n"
                             "PRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n"
                             "N:Kowalski;Anna;;;\r\n"
                             "FN:Anna Kowalski\r\n"
                             "ORG:Acme Corp;\r\n"
                             "TITLE:Engineer\r\n"
                             "item1.EMAIL;type=INTERNET;type=pref:anna@example.com\r\n"
                             "item1.X-ABLabel:_$!<Other>!$_\r\n"
                             "TEL;type=CELL;type=VOICE;type=pref:+1 555 0100\r\n"
                             "TEL;type=HOME;type=VOICE:+1 555 0111\r\n"
                             "item2.ADR;type=HOME;type=pref:;;12 Main St;Springfield;IL;62701;USA\r\n"
                             "item2.X-ABADR:us\r\n"
                             "NOTE:Met at the conference\r\n"
                             "CATEGORIES:Friends,Work\r\n"
                             "IMPP;X-SERVICE-TYPE=Jabber;type=HOME:xmpp:anna@jabber.example\r\n"
                             "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Annie;1;;;;;;;;;;;;;\r\n"
                             "BDAY:1985-04-12\r\n"
                             "item3.X-ABDATE;type=pref:2010-06-12\r\n"
                             "item3.X-ABLabel:_$!<Anniversary>!$_\r\n"
                             "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJ\r\n"
                             " CQgKDBQNDAsLDBkSEw8UHRofHiQdHBYeJyIkICEjJi4nJCosLjEyNjU2OT0+RkdIS1JTVldaW\r\n"
                             " 1xdXl9gYWJjZGVmZ2hpanN0dXZ3eHl6g4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tr\r\n"
                             " e4ubrCw8TFxsfIycrS09TV1tfY2drh4uPk5ebn6Onq8fLz9PX29/j5+v/Z\r\n"
                             "UID:8D3F2A1B-1234-4C5D-9E8F-0A1B2C3D4E5F\r\n"
                             "REV:2024-01-15T10:30:00Z\r\n"
                             "END:VCARD\r\n";

// A 4.0 card as a CardDAV server of the PHP world keeps one: quoted type lists, a tel: URI.
const QByteArray ServerCard4 = "BEGIN:VCARD\r\n"
                               "VERSION:4.0\r\n"
                               "PRODID:-//Sabre//Sabre VObject 4.5.4//EN\r\n"
                               "UID:6a3e9a52-8d1b-4c1e-9a63-2f1d8c0b7e11\r\n"
                               "FN:Jean Dupont\r\n"
                               "N:Dupont;Jean;;;\r\n"
                               "TEL;TYPE=\"cell,voice\";VALUE=uri:tel:+33-6-12-34-56-78\r\n"
                               "EMAIL;TYPE=work:jean@example.fr\r\n"
                               "ADR;TYPE=home:;;3 rue de la Paix;Paris;;75002;France\r\n"
                               "NOTE:Ancien coll\xC3\xA8gue\\, rencontr\xC3\xA9 \xC3\xA0 Lyon lors du salon des\r\n"
                               "  vins en 2019\\; pr\xC3\xA9"
                               "f\xC3\xA8re les appels le matin\r\n"
                               "REV:20240301T120000Z\r\n"
                               "END:VCARD\r\n";

// A card with text the data file holds transliterated (the Polish letters Windows-1252 lacks), as an
// Android sync adapter writes 3.0.
const QByteArray PolishCard = "BEGIN:VCARD\r\n"
                              "VERSION:3.0\r\n"
                              "PRODID:-//bitfire web engineering//DAVx5 4.3.13-ose//EN\r\n"
                              "UID:4f1c2d3e-aaaa-bbbb-cccc-0123456789ab\r\n"
                              "FN:\xC5\x81ukasz W\xC3\xB3jcik\r\n"
                              "N:W\xC3\xB3jcik;\xC5\x81ukasz;;;\r\n"
                              "ORG:\xC5\x81\xC3\xB3"
                              "d\xC5\xBA Tech\r\n"
                              "TEL;TYPE=cell:+48 600 100 200\r\n"
                              "ADR;TYPE=home:;;ul. Piotrkowska 12;\xC5\x81\xC3\xB3"
                              "d\xC5\xBA;;90-001;Polska\r\n"
                              "REV:20240110T081500Z\r\n"
                              "END:VCARD\r\n";

// A card our own 4.0 export wrote, as the server keeps it (its PRODID and REV added): the free line
// after the phone makes the exact details ride along.
const QByteArray OwnCard4 = "BEGIN:VCARD\r\n"
                            "VERSION:4.0\r\n"
                            "PRODID:-//Sabre//Sabre VObject 4.5.4//EN\r\n"
                            "UID:urn:uuid:bd54c0c0-cb7d-5c07-be14-9764a3a6968d\r\n"
                            "FN:Ann Lee\r\n"
                            "N:Lee;Ann;;;\r\n"
                            "TEL;TYPE=home:555-0100\r\n"
                            "NOTE:Gate code 4411\r\n"
                            "X-VELLORA-DETAILS:\\nAddress:\\n\\nCity:\\n\\nState:\\n\\nZip:\\n\\nHome Phone: 555-\r\n"
                            " 0100\\nGate code 4411\\nCell Phone:\\n\\nWork Phone:\\n\\nDate of Birth:\\n\r\n"
                            "REV:20240301T120000Z\r\n"
                            "END:VCARD\r\n";

// The same export of an entry whose card needs no exact texts.
const QByteArray PlainOwnCard = "BEGIN:VCARD\r\n"
                                "VERSION:3.0\r\n"
                                "UID:urn:uuid:48495161-9a26-539d-be11-ce0338039e66\r\n"
                                "FN:Ann Lee\r\n"
                                "N:Lee;Ann;;;\r\n"
                                "TEL;TYPE=HOME:555-0100\r\n"
                                "END:VCARD\r\n";

// A date of the person's own naming, as an iPhone writes one: the details show it as a line no
// field of theirs takes, which our export writes into the note.
const QByteArray DatedCard = "BEGIN:VCARD\r\n"
                             "VERSION:3.0\r\n"
                             "PRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n"
                             "N:Lee;Ann;;;\r\n"
                             "FN:Ann Lee\r\n"
                             "BDAY:1985-04-12\r\n"
                             "item1.X-ABDATE:2019-09-01\r\n"
                             "item1.X-ABLabel:Moved in\r\n"
                             "NOTE:Likes tea\r\n"
                             "UID:C2A1E5B3-0000-4C4F-9C3B-8A0B7E1F2D3C\r\n"
                             "END:VCARD\r\n";

// Messaging addresses as other programs write them: IMPP of a scheme no service of the details has,
// Apple's service named apart, Evolution's X- property, and two services with one address.
const QByteArray MessagingCard = "BEGIN:VCARD\r\n"
                                 "VERSION:3.0\r\n"
                                 "UID:0c9d6f1e-7a55-4e0f-bb0e-5d8a3e2f1c47\r\n"
                                 "FN:Bo Berg\r\n"
                                 "N:Berg;Bo;;;\r\n"
                                 "TEL;TYPE=CELL:555-0100\r\n"
                                 "IMPP;TYPE=HOME:tox:56A1ADE4B65B86BCD51CC73E2CD4E542179F47959FE3E0E21B4B0ACDADE5\r\n"
                                 "IMPP;X-SERVICE-TYPE=ICQ;type=HOME:aim:12345\r\n"
                                 "X-JABBER;X-EVOLUTION-UI-SLOT=1:bo@jabber.example.org\r\n"
                                 "IMPP:sip:bo@example.org\r\n"
                                 "IMPP:xmpp:bo@example.org\r\n"
                                 "END:VCARD\r\n";

// The entry a sync makes of a card: read as an import reads it, its text in plain Windows-1252.
Entry pulled(const QByteArray& card) {
    const interchange::ReadResult read = interchange::readVCards(card);
    if (read.contacts.size() != 1 || !read.problems.empty())
        return {QStringLiteral("<no card>"), QString()};
    const Entry entry = interchange::toEntry(read.contacts.front().contact);
    return {interchange::transliterate(entry.Name).text, interchange::transliterate(entry.Display).text};
}

// The kinds of line break the bytes hold, as the card reader tells them: CR CR LF, CR LF, LF, CR.
QSet<QByteArray> lineBreaksOf(const QByteArray& bytes) {
    QSet<QByteArray> kinds;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        for (const char* kind : {"\r\r\n", "\r\n", "\n", "\r"}) {
            if (bytes.sliced(i).startsWith(kind)) {
                kinds.insert(kind);
                i += qsizetype(std::strlen(kind)) - 1;
                break;
            }
        }
    }
    return kinds;
}

// The card with every line break made `lineBreak`.
QByteArray withLineBreaks(QByteArray card, const char* lineBreak) {
    return card.replace("\r\n", lineBreak);
}

// Patches the card with the entry's edits (the name, text replacements in the details) and checks
// it against the card with only `changes` made (pairs: bytes of the card, what they become).
void checkPatch(const QByteArray& card, const QString& name, const QStringList& edits, const QByteArrayList& changes) {
    const Entry before = pulled(card);
    Entry after = before;
    if (!name.isEmpty())
        after.Name = name;
    for (qsizetype i = 0; i + 1 < edits.size(); i += 2) {
        QVERIFY2(after.Display.count(edits[i]) == 1, qPrintable(u"the details hold not once: "_qs + edits[i]));
        after.Display.replace(edits[i], edits[i + 1]);
    }

    const QByteArray patched = carddav::patchCard(card, before, after);

    // The card read back is the entry, as the next sync would read it; a UID the entry no longer
    // derives stays on the card and comes back as a UID line.
    const Entry read = pulled(patched);
    QCOMPARE(read.Name, after.Name);
    static const QRegularExpression uidLine(u"[\r\n]UID:([^\r\n]*)"_qs);
    const QString uid = uidLine.match(QString::fromUtf8(card)).captured(1);
    if (!after.Display.contains(u"UID: "_qs) && uid != interchange::uidOf(after))
        after.Display += u"UID: "_qs + uid + u"\r\n"_qs;
    QCOMPARE(read.Display, after.Display);

    // A card with one kind of line end keeps it in every line, the written ones too.
    const QSet<QByteArray> kinds = lineBreaksOf(card);
    if (kinds.size() == 1)
        QCOMPARE(lineBreaksOf(patched), kinds);

    // Byte for byte the server's card but for the changed lines. A change that ends in "..." is
    // compared up to there (the exact details, folded, which reading the card back checked), and
    // the rest of the server's card must follow it.
    QByteArray expected = card;
    for (qsizetype i = 0; i + 1 < changes.size(); i += 2) {
        QVERIFY2(expected.count(changes[i]) == 1, changes[i].constData());
        if (changes[i + 1].endsWith("...")) {
            const qsizetype at = expected.indexOf(changes[i]) + changes[i].size();
            const QByteArray added = changes[i + 1].sliced(changes[i].size()).chopped(3);
            QVERIFY2(patched.startsWith(expected.first(at) + added), patched);
            QVERIFY2(patched.endsWith(expected.sliced(at)), patched);
            return;
        }
        expected.replace(changes[i], changes[i + 1]);
    }
    // Whole, not cut short as QCOMPARE shows them: the difference may be anywhere.
    QVERIFY2(patched == expected, ("patched:\n" + patched + "\nexpected:\n" + expected).constData());
}

} // namespace

class TestCardPatch : public QObject {
    Q_OBJECT

private slots:
    void patchesOnlyWhatChanged_data();
    void patchesOnlyWhatChanged();
    void keepsLineEnds_data();
    void keepsLineEnds();
    void unreadableCardIsWrittenAnew();
    void newCardIsTheExport();
    void vobjectReadsPatchedCard();
};

// Each row: a server's card, the entry's edits (the name, text replacements in the details), and
// the card as it must come back: the same bytes with only these replaced.
void TestCardPatch::patchesOnlyWhatChanged_data() {
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("name");           // empty: unchanged
    QTest::addColumn<QStringList>("edits");      // pairs: text in the details, what it becomes
    QTest::addColumn<QByteArrayList>("changes"); // pairs: bytes of the card, what they become

    QTest::newRow("phone number edited") << PhoneCard << QString()
                                         << QStringList{"Cell Phone: +1 555 0100", "Cell Phone: +1 555 0199"}
                                         << QByteArrayList{"TEL;type=CELL;type=VOICE;type=pref:+1 555 0100\r\n",
                                                           "TEL;type=CELL;type=VOICE;type=pref:+1 555 0199\r\n"};
    QTest::newRow("e-mail added after the last, past its label")
        << PhoneCard << QString()
        << QStringList{"E-mail: anna@example.com\r\n", "E-mail: anna@example.com\r\nE-mail: anna@work.example\r\n"}
        << QByteArrayList{"item1.X-ABLabel:_$!<Other>!$_\r\n",
                          "item1.X-ABLabel:_$!<Other>!$_\r\nEMAIL:anna@work.example\r\n"};
    QTest::newRow("phone removed") << PhoneCard << QString() << QStringList{"Home Phone: +1 555 0111", "Home Phone:"}
                                   << QByteArrayList{"TEL;type=HOME;type=VOICE:+1 555 0111\r\n", ""};
    QTest::newRow("grouped e-mail removed with its label")
        << PhoneCard << QString() << QStringList{"E-mail: anna@example.com\r\n", ""}
        << QByteArrayList{"item1.EMAIL;type=INTERNET;type=pref:anna@example.com\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n",
                          ""};
    // A relation goes as the phones read one, under a group the card does not use yet.
    QTest::newRow("spouse added") << PhoneCard << QString()
                                  << QStringList{"Anniversary: 06/12/2010\r\n",
                                                 "Anniversary: 06/12/2010\r\nSpouse: Bob Kowalski\r\n"}
                                  << QByteArrayList{"REV:2024-01-15T10:30:00Z\r\n",
                                                    "REV:2024-01-15T10:30:00Z\r\n"
                                                    "item4.X-ABRELATEDNAMES:Bob Kowalski\r\n"
                                                    "item4.X-ABLabel:_$!<Spouse>!$_\r\n"};
    // The phones' anniversary is a date of their own naming: it stays one.
    QTest::newRow("anniversary edited") << PhoneCard << QString()
                                        << QStringList{"Anniversary: 06/12/2010", "Anniversary: 06/12/2011"}
                                        << QByteArrayList{"item3.X-ABDATE;type=pref:2010-06-12\r\n",
                                                          "item3.X-ABDATE;type=pref:2011-06-12\r\n"};
    // A blank the name ends with is the person's; only the exact name carries it.
    QTest::newRow("name changed") << PhoneCard << QStringLiteral("Anna Nowak ") << QStringList{}
                                  << QByteArrayList{"N:Kowalski;Anna;;;\r\n",
                                                    "N:Nowak;Anna;;;\r\n",
                                                    "FN:Anna Kowalski\r\n",
                                                    "FN:Anna Nowak\r\n",
                                                    "REV:2024-01-15T10:30:00Z\r\n",
                                                    "REV:2024-01-15T10:30:00Z\r\n"
                                                    "X-VELLORA-NAME;X-VELLORA-TEXT=refs:Anna Nowak&#x20\\;\r\n"};
    QTest::newRow("free text typed among the lines")
        << PhoneCard << QString() << QStringList{"City: Springfield\r\n", "City: Springfield\r\nGate code 4411\r\n"}
        << QByteArrayList{"NOTE:Met at the conference\r\n", "NOTE:Gate code 4411\\nMet at the conference\r\n",
                          "REV:2024-01-15T10:30:00Z\r\n",
                          "REV:2024-01-15T10:30:00Z\r\n"
                          "X-VELLORA-DETAILS:\\n..."};
    QTest::newRow("4.0: city and zip of the address")
        << ServerCard4 << QString() << QStringList{"City: Paris", "City: Lyon", "Zip: 75002", "Zip: 69001"}
        << QByteArrayList{"ADR;TYPE=home:;;3 rue de la Paix;Paris;;75002;France\r\n",
                          "ADR;TYPE=home:;;3 rue de la Paix;Lyon;;69001;France\r\n"};
    // A folded line goes whole, its continuation too, and comes back folded as the export folds.
    QTest::newRow("4.0: folded note edited")
        << ServerCard4 << QString() << QStringList{"les appels le matin", "les appels le soir"}
        << QByteArrayList{
               "NOTE:Ancien coll\xC3\xA8gue\\, rencontr\xC3\xA9 \xC3\xA0 Lyon lors du salon des\r\n"
               "  vins en 2019\\; pr\xC3\xA9"
               "f\xC3\xA8re les appels le matin\r\n",
               "NOTE:Ancien coll\xC3\xA8gue\\, rencontr\xC3\xA9 \xC3\xA0 Lyon lors du salon des vins en 2019\\;\r\n"
               "  pr\xC3\xA9"
               "f\xC3\xA8re les appels le soir\r\n"};
    QTest::newRow("4.0: a tel: URI edited as the export writes numbers")
        << ServerCard4 << QString() << QStringList{"Cell Phone: +33-6-12-34-56-78", "Cell Phone: +33 6 12 34 56 79"}
        << QByteArrayList{"TEL;TYPE=\"cell,voice\";VALUE=uri:tel:+33-6-12-34-56-78\r\n",
                          "TEL;TYPE=cell:+33 6 12 34 56 79\r\n"};
    // The entry holds "Lodz" and "Lukasz": the card keeps its letters in what did not change, the
    // city among the address's parts included.
    QTest::newRow("transliterated text kept where unchanged")
        << PolishCard << QString()
        << QStringList{"Zip: 90-001", "Zip: 90-002", "Cell Phone: +48 600 100 200", "Cell Phone: +48 600 100 201"}
        << QByteArrayList{"TEL;TYPE=cell:+48 600 100 200\r\n", "TEL;TYPE=cell:+48 600 100 201\r\n",
                          ";90-001;Polska\r\n", ";90-002;Polska\r\n"};
    // The card's UID was derived from the entry as it was: it stays, and so reads back as a UID line.
    QTest::newRow("exact details follow the entry")
        << OwnCard4 << QString() << QStringList{"Home Phone: 555-0100", "Home Phone: 555-0199"}
        << QByteArrayList{"TEL;TYPE=home:555-0100\r\n", "TEL;TYPE=home:555-0199\r\n", "Home Phone: 555-\r\n 0100\\n",
                          "Home Phone: 555-\r\n 0199\\n"};
    // An e-mail address typed at the end of the details, not where the card would show it: the
    // exact details carry it, and the note becomes our export's, which they then agree with.
    QTest::newRow("exact details added, the note made to agree")
        << DatedCard << QString()
        << QStringList{"UID: C2A1E5B3-0000-4C4F-9C3B-8A0B7E1F2D3C\r\n",
                       "UID: C2A1E5B3-0000-4C4F-9C3B-8A0B7E1F2D3C\r\nE-mail: ann@example.com\r\n"}
        << QByteArrayList{
               "NOTE:Likes tea\r\n", "NOTE:Date (Moved in): 09/01/2019\\nLikes tea\r\n",
               "UID:C2A1E5B3-0000-4C4F-9C3B-8A0B7E1F2D3C\r\n",
               "UID:C2A1E5B3-0000-4C4F-9C3B-8A0B7E1F2D3C\r\nEMAIL:ann@example.com\r\nX-VELLORA-DETAILS:\\n..."};
    // Nor does a UID line the card gives back call for them: no exact text would take it away.
    QTest::newRow("derived UID, no exact texts")
        << PlainOwnCard << QString() << QStringList{"Home Phone: 555-0100", "Home Phone: 555-0199"}
        << QByteArrayList{"TEL;TYPE=HOME:555-0100\r\n", "TEL;TYPE=HOME:555-0199\r\n"};
    // Every messaging line stays as the server has it while the person edits something else; one
    // edited is its own line, by its service, and keeps the service the card names apart.
    QTest::newRow("messaging: an unknown scheme untouched by another edit")
        << MessagingCard << QString() << QStringList{"Cell Phone: 555-0100", "Cell Phone: 555-0199"}
        << QByteArrayList{"TEL;TYPE=CELL:555-0100\r\n", "TEL;TYPE=CELL:555-0199\r\n"};
    QTest::newRow("messaging: one address of two services edited")
        << MessagingCard << QString() << QStringList{"SIP: bo@example.org", "SIP: bo@voip.example.org"}
        << QByteArrayList{"IMPP:sip:bo@example.org\r\n", "IMPP:sip:bo@voip.example.org\r\n"};
    QTest::newRow("messaging: Apple's service named apart kept")
        << MessagingCard << QString() << QStringList{"ICQ: aim:12345", "ICQ: aim:67890"}
        << QByteArrayList{"IMPP;X-SERVICE-TYPE=ICQ;type=HOME:aim:12345\r\n",
                          "IMPP;X-SERVICE-TYPE=ICQ;type=HOME:aim:67890\r\n"};
    QTest::newRow("messaging: an X- property edited becomes IMPP in its place")
        << MessagingCard << QString() << QStringList{"Jabber: bo@jabber.example.org", "Jabber: bo@xmpp.example.org"}
        << QByteArrayList{"X-JABBER;X-EVOLUTION-UI-SLOT=1:bo@jabber.example.org\r\n",
                          "IMPP:xmpp:bo@xmpp.example.org\r\n"};
    QTest::newRow("messaging: a new address after the others")
        << MessagingCard << QString()
        << QStringList{"Jabber: bo@example.org\r\n", "Jabber: bo@example.org\r\nMatrix: @bo:example.org\r\n"}
        << QByteArrayList{"IMPP:xmpp:bo@example.org\r\n",
                          "IMPP:xmpp:bo@example.org\r\nIMPP:matrix:@bo:example.org\r\n"};
    QTest::newRow("nothing changed") << PolishCard << QString() << QStringList{} << QByteArrayList{};
}

void TestCardPatch::patchesOnlyWhatChanged() {
    QFETCH(QByteArray, card);
    QFETCH(QString, name);
    QFETCH(QStringList, edits);
    QFETCH(QByteArrayList, changes);
    checkPatch(card, name, edits, changes);
}

// The same with cards stored with other line ends than CR LF: servers that keep the bytes they are
// sent hold what each writer wrote. Every line the patch leaves keeps its line end, and a line it
// writes ends as the line before it does.
void TestCardPatch::keepsLineEnds_data() {
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QByteArrayList>("changes");

    const QStringList email = {"E-mail: jean@example.fr", "E-mail: jean@example.org"};
    QTest::newRow("CR LF") << ServerCard4 << QString() << email
                           << QByteArrayList{"EMAIL;TYPE=work:jean@example.fr\r\n",
                                             "EMAIL;TYPE=work:jean@example.org\r\n"};
    QTest::newRow("LF") << withLineBreaks(ServerCard4, "\n") << QString() << email
                        << QByteArrayList{"EMAIL;TYPE=work:jean@example.fr\n", "EMAIL;TYPE=work:jean@example.org\n"};
    QTest::newRow("LF, a folded line written folded again")
        << withLineBreaks(ServerCard4, "\n") << QString() << QStringList{"les appels le matin", "les appels le soir"}
        << QByteArrayList{
               "NOTE:Ancien coll\xC3\xA8gue\\, rencontr\xC3\xA9 \xC3\xA0 Lyon lors du salon des\n"
               "  vins en 2019\\; pr\xC3\xA9"
               "f\xC3\xA8re les appels le matin\n",
               "NOTE:Ancien coll\xC3\xA8gue\\, rencontr\xC3\xA9 \xC3\xA0 Lyon lors du salon des vins en 2019\\;\n"
               "  pr\xC3\xA9"
               "f\xC3\xA8re les appels le soir\n"};
    QTest::newRow("LF, a name and the exact texts added")
        << withLineBreaks(PhoneCard, "\n") << QStringLiteral("Anna Nowak ")
        << QStringList{"City: Springfield\r\n", "City: Springfield\r\nGate code 4411\r\n"}
        << QByteArrayList{"N:Kowalski;Anna;;;\n",
                          "N:Nowak;Anna;;;\n",
                          "FN:Anna Kowalski\n",
                          "FN:Anna Nowak\n",
                          "NOTE:Met at the conference\n",
                          "NOTE:Gate code 4411\\nMet at the conference\n",
                          "REV:2024-01-15T10:30:00Z\n",
                          "REV:2024-01-15T10:30:00Z\nX-VELLORA-NAME;X-VELLORA-TEXT=refs:Anna Nowak&#x20\\;\n"
                          "X-VELLORA-DETAILS:\\n..."};
    // A card that two programs wrote to: the phone line one of them added ends in LF.
    QByteArray mixed = ServerCard4;
    mixed.replace("EMAIL;TYPE=work:jean@example.fr\r\n", "EMAIL;TYPE=work:jean@example.fr\n");
    QTest::newRow("mixed: an LF line edited, a line added after a CR LF one")
        << mixed << QString()
        << QStringList{"E-mail: jean@example.fr", "E-mail: jean@example.org", "Work Phone:", "Work Phone: 555-0111"}
        << QByteArrayList{"EMAIL;TYPE=work:jean@example.fr\n", "EMAIL;TYPE=work:jean@example.org\n",
                          "TEL;TYPE=\"cell,voice\";VALUE=uri:tel:+33-6-12-34-56-78\r\n",
                          "TEL;TYPE=\"cell,voice\";VALUE=uri:tel:+33-6-12-34-56-78\r\nTEL;TYPE=work:555-0111\r\n"};
    QTest::newRow("mixed: a line added after an LF one")
        << mixed << QString()
        << QStringList{"E-mail: jean@example.fr\r\n", "E-mail: jean@example.fr\r\nE-mail: jd@example.org\r\n"}
        << QByteArrayList{"EMAIL;TYPE=work:jean@example.fr\n",
                          "EMAIL;TYPE=work:jean@example.fr\nEMAIL:jd@example.org\n"};
    // A phone's export whose CR LF went through a second conversion, and an old Mac's CR alone.
    QTest::newRow("CR CR LF") << withLineBreaks(PhoneCard, "\r\r\n") << QString()
                              << QStringList{"Cell Phone: +1 555 0100", "Cell Phone: +1 555 0199"}
                              << QByteArrayList{"TEL;type=CELL;type=VOICE;type=pref:+1 555 0100\r\r\n",
                                                "TEL;type=CELL;type=VOICE;type=pref:+1 555 0199\r\r\n"};
    QTest::newRow("CR") << withLineBreaks(PolishCard, "\r") << QString()
                        << QStringList{"Cell Phone: +48 600 100 200", "Cell Phone: +48 600 100 201"}
                        << QByteArrayList{"TEL;TYPE=cell:+48 600 100 200\r", "TEL;TYPE=cell:+48 600 100 201\r"};
}

void TestCardPatch::keepsLineEnds() {
    QFETCH(QByteArray, card);
    QFETCH(QString, name);
    QFETCH(QStringList, edits);
    QFETCH(QByteArrayList, changes);
    checkPatch(card, name, edits, changes);
}

// Nothing of a card that cannot be read can be kept; the entry goes out whole, with the card's UID.
void TestCardPatch::unreadableCardIsWrittenAnew() {
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:abc-123\r\nFN:Broken\r\nthis line has no colon\r\n";
    const Entry entry{u"Ann Lee"_qs,
                      u"\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone: 555-0100\r\n\r\n"
                      u"Cell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\nUID: abc-123\r\n"_qs};
    const QByteArray patched = carddav::patchCard(card, entry, entry);
    QVERIFY2(patched.contains("\r\nUID:abc-123\r\n"), patched);
    QCOMPARE(pulled(patched), entry);
}

// A new card is the export's 3.0 card of the entry with the UID it is given in place of the derived one.
void TestCardPatch::newCardIsTheExport() {
    const Entry entry{u"Ann Lee"_qs,
                      u"\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone: 555-0100\r\n\r\n"
                      u"Cell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\nGate code 4411\r\n"_qs};
    const QByteArray derived = interchange::writeVCards({interchange::fromEntry(entry)}, interchange::VCardVersion::V3);
    QCOMPARE(carddav::newCard(entry, interchange::uidOf(entry)), derived);
    QCOMPARE(pulled(derived), entry);

    const QByteArray card = carddav::newCard(entry, u"0b7e11aa-5f3c-4d7e-8a9b-c0d1e2f30405"_qs);
    QByteArray expected = derived;
    expected.replace(("UID:" + interchange::uidOf(entry) + "\r\n").toUtf8(),
                     "UID:0b7e11aa-5f3c-4d7e-8a9b-c0d1e2f30405\r\n");
    QCOMPARE(card, expected);
    QVERIFY(card.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
}

// python3-vobject, which many programs read cards with, takes the patched phone card: its new number,
// its photo whole.
void TestCardPatch::vobjectReadsPatchedCard() {
    const QString python = QStandardPaths::findExecutable(u"python3"_qs, {u"/usr/bin"_qs});
    if (python.isEmpty() || QProcess::execute(python, {u"-c"_qs, u"import vobject"_qs}) != 0)
        QSKIP("python3-vobject is not installed");
    const Entry before = pulled(PhoneCard);
    Entry after = before;
    after.Display.replace(u"Cell Phone: +1 555 0100"_qs, u"Cell Phone: +1 555 0199"_qs);
    after.Display.replace(u"City: Springfield\r\n"_qs, u"City: Springfield\r\nGate code 4411\r\n"_qs);
    const QByteArray patched = carddav::patchCard(PhoneCard, before, after);

    QProcess reader;
    reader.start(python, {u"-c"_qs, u"import sys, vobject\n"
                                    u"card = vobject.readOne(sys.stdin.read())\n"
                                    u"print(card.fn.value)\n"
                                    u"print(sorted(t.value for t in card.tel_list))\n"
                                    u"print(len(card.photo.value))\n"
                                    u"print('Gate code 4411' in card.contents['x-vellora-details'][0].value)\n"_qs});
    QVERIFY(reader.waitForStarted());
    reader.write(patched);
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished());
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    QCOMPARE(reader.readAllStandardOutput(), QByteArray("Anna Kowalski\n['+1 555 0111', '+1 555 0199']\n189\nTrue\n"));
}

QTEST_GUILESS_MAIN(TestCardPatch)
#include "tst_cardpatch.moc"
