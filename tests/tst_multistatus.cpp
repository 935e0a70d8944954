#include "sync/multistatus.h"

#include <QBuffer>
#include <QStringEncoder>
#include <QTest>

using namespace carddav;

namespace {

// A multiget's answer for one card as a server of the Python world writes it: prefixes of its own,
// the card's text with < > & escaped and its CRs and LFs raw.
QByteArray pythonAnswer(const QByteArray& addressData) {
    return "<?xml version='1.0' encoding='utf-8'?>\n"
           "<ns0:multistatus xmlns:ns0=\"DAV:\" xmlns:ns1=\"urn:ietf:params:xml:ns:carddav\"><ns0:response>"
           "<ns0:href>/u/book/a.vcf</ns0:href><ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status><ns0:prop>"
           "<ns0:getetag>\"e1\"</ns0:getetag><ns1:address-data>" +
           addressData + "</ns1:address-data></ns0:prop></ns0:propstat></ns0:response></ns0:multistatus>";
}

// The same as libxml2 writes it (the PHP servers, Cyrus): each CR as "&#13;", indented.
QByteArray libxml2Answer(QByteArray card) {
    card.replace("\r", "&#13;");
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">\n"
           " <d:response>\n  <d:href>/u/book/a.vcf</d:href>\n  <d:propstat>\n   <d:prop>\n"
           "    <d:getetag>\"e1\"</d:getetag>\n    <card:address-data>" +
           card +
           "</card:address-data>\n   </d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n  </d:propstat>\n"
           " </d:response>\n</d:multistatus>\n";
}

const QByteArray CrLfCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\r\nFN:Ann Lee\r\nNOTE:Tom & Jerry <3\r\nEND:VCARD\r\n";
const QByteArray CrLfCardEscaped =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\r\nFN:Ann Lee\r\nNOTE:Tom &amp; Jerry &lt;3\r\nEND:VCARD\r\n";

QByteArray lf(QByteArray card) {
    return card.replace("\r\n", "\n");
}

} // namespace

class TestMultistatus : public QObject {
    Q_OBJECT

private slots:
    void cardsKeepTheirLineEnds_data();
    void cardsKeepTheirLineEnds();
};

// Each row: an answer as a server writes it, and the card's bytes as the server holds them. An XML
// reader takes every CR LF and every CR alone for LF; the card must come out as it was all the same.
void TestMultistatus::cardsKeepTheirLineEnds_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("card");

    QTest::newRow("CR LF, raw") << pythonAnswer(CrLfCardEscaped) << CrLfCard;
    QTest::newRow("LF, raw") << pythonAnswer(lf(CrLfCardEscaped)) << lf(CrLfCard);
    QTest::newRow("CR LF, as references") << libxml2Answer(CrLfCardEscaped) << CrLfCard;
    QTest::newRow("LF, through libxml2") << libxml2Answer(lf(CrLfCardEscaped)) << lf(CrLfCard);
    // A mail program's 4.0 export that leaves a CR raw inside a value.
    const QByteArray crInValue = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nX-CUSTOM3:Gate 4411\r\\nRing twice\r\n"
                                 "END:VCARD\r\n";
    QTest::newRow("CR alone inside a value, raw") << pythonAnswer(crInValue) << crInValue;
    QTest::newRow("CR alone inside a value, as a reference") << libxml2Answer(crInValue) << crInValue;
    QTest::newRow("mixed line ends, raw") << pythonAnswer("BEGIN:VCARD\nVERSION:3.0\r\nFN:Ann\nEND:VCARD\r\n")
                                          << QByteArray("BEGIN:VCARD\nVERSION:3.0\r\nFN:Ann\nEND:VCARD\r\n");
    QTest::newRow("CDATA, raw CR LF") << pythonAnswer("<![CDATA[" + CrLfCard + "]]>") << CrLfCard;
    QTest::newRow("CDATA, CR before its end and ]] in the card")
        << pythonAnswer("<![CDATA[BEGIN:VCARD\r\nNOTE:a]]]]><![CDATA[>b\r\nEND:VCARD\r]]>")
        << QByteArray("BEGIN:VCARD\r\nNOTE:a]]>b\r\nEND:VCARD\r");
    // CR LF between the elements, in the declaration, a comment and a tag: markup, which stays as it is.
    QByteArray windows = libxml2Answer(CrLfCardEscaped);
    windows.replace("\n", "\r\n").replace("&#13;\r\n", "\r\n");
    windows.replace("<d:response>", "<!-- one\r\ncard -->\r\n<d:response\r\n>");
    QTest::newRow("a body written with CR LF") << windows << CrLfCard;

    // An answer in UTF-16 is passed to the XML reader as it is: its line ends are then the reader's,
    // and the card's read as CR LF.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    QByteArray inUtf16 = pythonAnswer(lf(CrLfCardEscaped));
    inUtf16.replace("encoding='utf-8'", "encoding='utf-16'");
    QTest::newRow("UTF-16: CR LF") << QByteArray(utf16.encode(QString::fromUtf8(inUtf16))) << CrLfCard;
}

void TestMultistatus::cardsKeepTheirLineEnds() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, card);
    QBuffer device(&body);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QString error;
    const std::optional<Multistatus> read = readMultistatus(device, 10, &error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->responses.size(), std::size_t(1));
    const DavResponse& r = read->responses.front();
    QCOMPARE(r.href, QStringLiteral("/u/book/a.vcf"));
    QCOMPARE(r.etag, QByteArray("\"e1\""));
    QCOMPARE(r.addressData, card);
}

QTEST_GUILESS_MAIN(TestMultistatus)
#include "tst_multistatus.moc"
