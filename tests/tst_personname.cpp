/*
 * Tests splitting a typed name into the five parts of N and joining the parts back into a name. It
 * also tests taking the parts from an entry's name lines and carrying N through card and CSV
 * import and export. nOf joins the parts in N's order, so each case compares against one plain
 * string. Each data function fills rows that its slot reads with QFETCH. The round-trip tests
 * import a file, turn its contact into an entry, and write the entry again as version 3 and
 * version 4 cards and as CSV.
 */
#include "interchange/csv.h"
#include "interchange/details.h"
#include "interchange/personname.h"
#include "interchange/vcard.h"

#include <QTest>

using namespace interchange;

namespace {

// The parts as N writes them: family;given;additional;prefixes;suffixes.
QString nOf(const NameParts& n) {
    // Joins family, given, additional, prefixes and suffixes with ';'. Family "Doe" and given
    // "John" with the rest empty give "Doe;John;;;". A list inside one part keeps its commas.
    return QStringList({n.family, n.given, n.additional, n.prefixes, n.suffixes}).join(u';');
}

} // namespace

// Names as people type them, and the parts a card files them under.
class TestPersonName : public QObject {
    Q_OBJECT

private slots:
    void partsOfTypedNames_data();
    void partsOfTypedNames();
    void namesFromParts_data();
    void namesFromParts();
    void entryNameLines_data();
    void entryNameLines();
    void nComesBackAsItCame_data();
    void nComesBackAsItCame();
    void contactWithoutAName_data();
    void contactWithoutAName();
};

void TestPersonName::partsOfTypedNames_data() {
    QTest::addColumn<QString>("name");
    // family;given;additional;prefixes;suffixes, as N writes them
    QTest::addColumn<QString>("parts");
    // The rows show several rules. Honorifics become prefixes: "Prof. Dr." gives "Prof.,Dr.".
    // Words between the given and family names become additional names. Particles such as "van
    // der" or "de la" stay with the family name. A comma puts the family name first. A title-like
    // word is not always a prefix: "Pan Wei" and "Don Johnson" file it as the given name. Text
    // that is no name, such as a phone number, e-mail address, web address, emoji alone or the
    // empty string, gives five empty parts.
    const QList<std::pair<const char*, const char*>> rows = {
        {"John Doe", "Doe;John;;;"},
        {"Cher", ";Cher;;;"},
        {"  Ann   Lee  ", "Lee;Ann;;;"},
        {"Doe, John", "Doe;John;;;"},
        {"Doe,John Paul", "Doe;John;Paul;;"},
        {"García López, María José", "García López;María;José;;"},
        {"Mark Müller 🚀", "Müller;Mark;;;"},
        {"🚀 Mark Müller ❤️ 2024", "Müller;Mark;;;"},
        {"Mr. John Richter James Doe Sr.", "Doe;John;Richter,James;Mr.;Sr."},
        {"Dr. Anna Schmidt", "Schmidt;Anna;;Dr.;"},
        {"Prof. Dr. Anna Schmidt", "Schmidt;Anna;;Prof.,Dr.;"},
        {"Frau Anna Schmidt", "Schmidt;Anna;;Frau;"},
        {"Mme Claire Dubois", "Dubois;Claire;;Mme;"},
        {"Sra. Ana Pérez", "Pérez;Ana;;Sra.;"},
        {"Pani Anna Nowak", "Nowak;Anna;;Pani;"},
        {"Pan Jan Kowalski", "Kowalski;Jan;;Pan;"},
        {"Pan Wei", "Wei;Pan;;;"},
        {"Don Johnson", "Johnson;Don;;;"},
        {"Dr. Who", "Who;;;Dr.;"},
        {"Mr. Smith", "Smith;;;Mr.;"},
        {"Dr.", ";Dr.;;;"},
        {"John Doe Jr.", "Doe;John;;;Jr."},
        {"John Doe, Jr.", "Doe;John;;;Jr."},
        {"Martin Luther King III", "King;Martin;Luther;;III"},
        {"Jane Roe PhD MD", "Roe;Jane;;;PhD,MD"},
        {"Doe, John, Jr.", "Doe;John;;;Jr."},
        {"Ludwig van Beethoven", "van Beethoven;Ludwig;;;"},
        {"Vincent van der Berg", "van der Berg;Vincent;;;"},
        {"Anna de la Cruz", "de la Cruz;Anna;;;"},
        {"Robert De Niro", "De Niro;Robert;;;"},
        {"Leonardo da Vinci", "da Vinci;Leonardo;;;"},
        {"Ahmad bin Ali", "bin Ali;Ahmad;;;"},
        {"Omar al Farouk", "al Farouk;Omar;;;"},
        {"Van Morrison", "Morrison;Van;;;"},
        {"María José García López", "López;María;José,García;;"},
        {"王伟", "王;伟;;;"},
        {"欧阳娜娜", "欧阳;娜娜;;;"},
        {"山田太郎", "山田;太郎;;;"},
        {"김민준", "김;민준;;;"},
        {"王 伟", "王;伟;;;"},
        {"王", ";王;;;"},
        {"🚀", ";;;;"},
        {"+1 555 0100", ";;;;"},
        {"anna@example.com", ";;;;"},
        {"https://www.linkedin.com/in/anna", ";;;;"},
        {"", ";;;;"},
        {"Νίκος Παπαδόπουλος", "Παπαδόπουλος;Νίκος;;;"},
    };
    // The typed name doubles as the row's tag, so a failure reports which name went wrong.
    for (const auto& [name, parts] : rows)
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(parts);
}

void TestPersonName::partsOfTypedNames() {
    QFETCH(QString, name);
    QFETCH(QString, parts);
    QCOMPARE(nOf(partsOfName(name)), parts);
}

void TestPersonName::namesFromParts_data() {
    QTest::addColumn<QString>("parts");
    QTest::addColumn<QString>("name");
    // nameOfParts writes the prefixes, given, additional, family and suffixes in that order,
    // separated by spaces, with a list's commas becoming spaces. The CJK rows join family then
    // given with no space. All empty parts give an empty name.
    QTest::newRow("plain") << "Doe;John;;;"
                           << "John Doe";
    QTest::newRow("every part") << "Doe;John;Richter,James;Mr.;Sr."
                                << "Mr. John Richter James Doe Sr.";
    QTest::newRow("family and honorific") << "Doe;;;Mr.;"
                                          << "Mr. Doe";
    QTest::newRow("Chinese") << "王;伟;;;"
                             << "王伟";
    QTest::newRow("Korean") << "김;민준;;;"
                            << "김민준";
    QTest::newRow("none") << ";;;;"
                          << "";
}

void TestPersonName::namesFromParts() {
    QFETCH(QString, parts);
    QFETCH(QString, name);
    // Every row holds four semicolons, so split gives exactly the five items indexed below.
    const QStringList p = parts.split(u';');
    QCOMPARE(nameOfParts({p[0], p[1], p[2], p[3], p[4]}), name);
    // A name typed as the parts write it gives the same parts again.
    if (!name.isEmpty()) {
        // Typing the joined name again must give back the same parts. This is skipped for the
        // empty name.
        QCOMPARE(nOf(partsOfName(name)), parts);
    }
}

// An entry files under its name lines when it has any, else under its name's parts; a company's
// entry under none.
void TestPersonName::entryNameLines_data() {
    // Name lines match their label in any case, and blanks around the value are trimmed. A second
    // Family Name line does not replace the first. An Organization line equal to the entry's name
    // gives no parts, while a person's name beside an unrelated organization is still split.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("parts");
    QTest::newRow("derived") << "María José García López"
                             << "Cell Phone: 1"
                             << "López;María;José,García;;";
    QTest::newRow("family line") << "María José García López"
                                 << "Cell Phone: 1\r\nFamily Name: García López\r\nGiven Name: María José"
                                 << "García López;María José;;;";
    QTest::newRow("any case, blanks") << "Mom"
                                      << "family name:   Smith  \r\nGIVEN NAME: Jane"
                                      << "Smith;Jane;;;";
    QTest::newRow("every line") << "X"
                                << "Name Prefix: Dr.\r\nGiven Name: A\r\nMiddle Name: B,C\r\nFamily Name: D\r\n"
                                   "Name Suffix: Jr."
                                << "D;A;B,C;Dr.;Jr.";
    QTest::newRow("second line is text") << "X"
                                         << "Family Name: D\r\nFamily Name: E"
                                         << "D;;;;";
    QTest::newRow("company") << "Acme Corp"
                             << "Organization: Acme Corp"
                             << ";;;;";
    QTest::newRow("person at a company") << "Ann Lee"
                                         << "Organization: Acme Corp"
                                         << "Lee;Ann;;;";
}

void TestPersonName::entryNameLines() {
    QFETCH(QString, name);
    QFETCH(QString, details);
    QFETCH(QString, parts);
    // namePartsOf and fromEntry must give the same parts, so a standalone lookup and the full
    // contact conversion file the person alike.
    QCOMPARE(nOf(namePartsOf({name, details})), parts);
    const Contact c = fromEntry({name, details});
    QCOMPARE(nOf({c.familyName, c.givenName, c.additionalNames, c.prefixes, c.suffixes}), parts);
}

// A card or a row another program wrote, imported and exported again, files the person as it did.
void TestPersonName::nComesBackAsItCame_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QByteArray>("n");
    // A shared card header. The rows after it add N and FN, so the N written back must equal the
    // imported one even when FN is a nickname or the card is a company with an empty N.
    const QByteArray iphone = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n";
    QTest::newRow("iPhone, two family names") << iphone + "N:Garc\xC3\xAD"
                                                          "a L\xC3\xB3pez;Mar\xC3\xAD"
                                                          "a Jos\xC3\xA9;;;\r\n"
                                                          "FN:Mar\xC3\xAD"
                                                          "a Jos\xC3\xA9 Garc\xC3\xAD"
                                                          "a L\xC3\xB3pez\r\nEND:VCARD\r\n"
                                              << false
                                              << QByteArray("N:Garc\xC3\xAD"
                                                            "a L\xC3\xB3pez;Mar\xC3\xAD"
                                                            "a Jos\xC3\xA9;;;");
    QTest::newRow("iPhone, a nickname as the name")
        << iphone + "N:Smith;Jane;;;\r\nFN:Mom\r\nTEL;type=CELL:555-0111\r\nEND:VCARD\r\n"
        << false << QByteArray("N:Smith;Jane;;;");
    QTest::newRow("iPhone, a company")
        << iphone + "N:;;;;\r\nFN:Acme Corp\r\nORG:Acme Corp;\r\nX-ABShowAs:COMPANY\r\nEND:VCARD\r\n"
        << false << QByteArray("N:;;;;");
    QTest::newRow("every part, lists") << QByteArray(
                                              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mr. John Richter James Doe Sr.\r\n"
                                              "N:Doe;John;Richter,James;Mr.;Sr.\r\nEND:VCARD\r\n")
                                       << false << QByteArray("N:Doe;John;Richter,James;Mr.;Sr.");
    // FN leaves the suffix list out, so the exported N must keep the imported parts rather than
    // rebuild them from FN.
    QTest::newRow("suffixes the name leaves out")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Simon Perreault\r\nN:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
                      "END:VCARD\r\n")
        << false << QByteArray("N:Perreault;Simon;;;ing. jr,M.Sc.");
    QTest::newRow("Google card, emoji in the name")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mark M\xC3\xBCller \xF0\x9F\x9A\x80\r\n"
                      "N:M\xC3\xBCller;Mark;;;\r\nEND:VCARD\r\n")
        << false << QByteArray("N:M\xC3\xBCller;Mark;;;");
    QTest::newRow("Chinese")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE7\x8E\x8B\xE4\xBC\x9F\r\nN:\xE7\x8E\x8B;\xE4\xBC\x9F;;;\r\n"
                      "END:VCARD\r\n")
        << false << QByteArray("N:\xE7\x8E\x8B;\xE4\xBC\x9F;;;");
    // A CSV with separate name columns: the Name Prefix column must land in the prefixes part, and
    // the Additional Name column stays empty.
    QTest::newRow("Google CSV")
        << QByteArray("Name,Given Name,Additional Name,Family Name,Name Prefix,Name Suffix,E-mail 1 - Value\r\n"
                      "Mar\xC3\xAD"
                      "a Jos\xC3\xA9 Garc\xC3\xAD"
                      "a L\xC3\xB3pez,Mar\xC3\xAD"
                      "a Jos\xC3\xA9,,"
                      "Garc\xC3\xAD"
                      "a L\xC3\xB3pez,Dra.,,mj@example.es\r\n")
        << true
        << QByteArray("N:Garc\xC3\xAD"
                      "a L\xC3\xB3pez;Mar\xC3\xAD"
                      "a Jos\xC3\xA9;;Dra.;");
    // Title, First Name, Middle Name, Last Name and Suffix must fill prefix, given, additional,
    // family and suffix.
    QTest::newRow("Outlook CSV")
        << QByteArray(
               "Title,First Name,Middle Name,Last Name,Suffix,Job Title\r\nDr.,Anna,Maria,Schmidt,PhD,Chemist\r\n")
        << true << QByteArray("N:Schmidt;Anna;Maria;Dr.;PhD");
}

void TestPersonName::nComesBackAsItCame() {
    QFETCH(QByteArray, file);
    QFETCH(bool, csv);
    QFETCH(QByteArray, n);
    // The csv flag picks the reader. Each file holds exactly one contact.
    const ReadResult read = csv ? readCsv(file) : readVCards(file);
    QCOMPARE(read.contacts.size(), std::size_t(1));
    const Entry entry = toEntry(read.contacts.front().contact);
    // In both versions the N line must appear whole between CR LFs, so neither writer reorders or
    // drops a part. A failure prints the whole card.
    for (const VCardVersion version : {VCardVersion::V3, VCardVersion::V4}) {
        const QByteArray card = writeVCards({fromEntry(entry)}, version);
        QVERIFY2(card.contains("\r\n" + n + "\r\n"), card.constData());
    }
    // And through our own CSV, as a spreadsheet keeps it.
    const ReadResult again = readCsv(writeCsv({fromEntry(entry)}));
    // The entry written to CSV and read back must equal the original entry exactly.
    QCOMPARE(again.contacts.size(), std::size_t(1));
    QCOMPARE(toEntry(again.contacts.front().contact), entry);
}

// A professional network's export has rows of people who hid their names: the entry is still found
// by something.
void TestPersonName::contactWithoutAName_data() {
    // Each row leaves both name columns empty, so the entry's name falls back to something else.
    // The company or the e-mail address is preferred over the profile address, which is used only
    // when nothing else is there.
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("name");
    QTest::newRow("a profile's address alone")
        << QByteArray(",,https://www.linkedin.com/in/anna-k,,,,12 Mar 2024") << "https://www.linkedin.com/in/anna-k";
    QTest::newRow("the company before it")
        << QByteArray(",,https://www.linkedin.com/in/anna-k,,Acme,CEO,12 Mar 2024") << "Acme";
    QTest::newRow("the e-mail address before it")
        << QByteArray(",,https://www.linkedin.com/in/anna-k,anna@example.com,,,12 Mar 2024") << "anna@example.com";
}

void TestPersonName::contactWithoutAName() {
    QFETCH(QByteArray, row);
    QFETCH(QString, name);
    // A fixed header with seven columns, then the row, each ending in CR LF.
    const ReadResult read =
        readCsv("First Name,Last Name,URL,Email Address,Company,Position,Connected On\r\n" + row + "\r\n");
    QCOMPARE(read.contacts.size(), std::size_t(1));
    QCOMPARE(toEntry(read.contacts.front().contact).Name, name);
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestPersonName)
#include "tst_personname.moc"
