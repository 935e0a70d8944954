/*
 * Exercises textcodec, which reads stored bytes as Windows-1252 text and writes text back, putting
 * any character the code page lacks as a "&#x...;" reference to its code point in hexadecimal. The
 * bytes the code page leaves undefined read as the code points of the same value, so each of the
 * 256 bytes decodes to one unit and encodes back. A typed '&' that would otherwise read back as a
 * reference is written as "&#x26;", and encodedSize must match the length encode produces. The
 * tests cover single bytes, every byte at every position, fixed rows both ways, forms only reading
 * accepts, and random texts built from reference pieces.
 */
#include "core/textcodec.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QString u32(const char32_t* text) {
    return QString::fromUcs4(text);
}

} // namespace

class TestTextCodec : public QObject {
    Q_OBJECT

private slots:
    void everyByteRoundTrips() {
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        // One unit per byte: 256 bytes give 256 units, and the undefined bytes count as plain too,
        // since isPlainWindows1252 holds for the whole text.
        const QString text = textcodec::decode(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(textcodec::encode(text), all);
        QCOMPARE(textcodec::encodedSize(text), qsizetype(256));
        QVERIFY(textcodec::isPlainWindows1252(text));
    }

    // The plain paths check many units at once, a whole text or a block of it, and only then fall
    // back to one by one: every byte must come back from every position of a text longer than a few
    // blocks, beside neighbours that could carry or borrow, and a character without a byte must be
    // found in every position.
    void everyPositionOfEveryLane_data() {
        QTest::addColumn<int>("filler");
        QTest::newRow("letters") << int('a');
        QTest::newRow("zeros") << 0x00;
        QTest::newRow("y diaeresis") << 0xFF;
        QTest::newRow("no-break space") << 0xA0;
        QTest::newRow("just below the controls") << 0x7F;
        QTest::newRow("euro") << 0x80;
        QTest::newRow("ampersand") << int('&');
    }
    void everyPositionOfEveryLane() {
        QFETCH(int, filler);
        constexpr int Length = 71;
        for (int at = 0; at < Length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                // The unit this byte gives on its own; inside the filler it must give the same, so
                // reading a byte never depends on its neighbours.
                const char16_t unit = textcodec::decode(QByteArray(1, char(byte))).at(0).unicode();
                QByteArray bytes(Length, char(filler));
                bytes[at] = char(byte);
                const QString text = textcodec::decode(bytes);
                if (text.size() != Length || text.at(at).unicode() != unit || textcodec::encode(text) != bytes)
                    QFAIL(qPrintable(QStringLiteral("byte %1 at %2").arg(byte).arg(at)));
            }
            // A filler-only text is plain, so the unit placed at this position is the only one
            // needing a reference; each unit below replaces the last at the same position.
            QString text = textcodec::decode(QByteArray(Length, char(filler)));
            // U+0100 sits just above Latin-1, U+0080 is a code point whose byte 0x80 reads as the
            // euro, U+20AD sits next to the euro's U+20AC, and U+FF41 lies far above the code
            // page; none has a byte, so each must make the text not plain and come back through a
            // reference.
            for (const char16_t unit : {u'\u0100', u'\u0080', u'\u20AD', u'\uFF41'}) {
                text[at] = QChar(unit);
                const QByteArray bytes = textcodec::encode(text);
                if (textcodec::isPlainWindows1252(text) || textcodec::decode(bytes) != text ||
                    textcodec::encodedSize(text) != bytes.size())
                    QFAIL(qPrintable(QStringLiteral("unit %1 at %2").arg(int(unit), 0, 16).arg(at)));
            }
        }
    }

    void mapping_data() {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("unit");
        QTest::newRow("ascii") << 0x41 << 0x41;
        QTest::newRow("nul") << 0x00 << 0x00;
        // Byte 0x80 reads as U+20AC, and windows1252Byte maps U+20AC back to 0x80 rather than
        // U+0080.
        QTest::newRow("euro") << 0x80 << 0x20AC;
        // An undefined byte keeps the code point of the same value, so 0x81 reads as U+0081 and
        // U+0081 is stored as 0x81.
        QTest::newRow("undefined 81") << 0x81 << 0x81;
        QTest::newRow("undefined 8D") << 0x8D << 0x8D;
        QTest::newRow("undefined 8F") << 0x8F << 0x8F;
        QTest::newRow("undefined 90") << 0x90 << 0x90;
        QTest::newRow("undefined 9D") << 0x9D << 0x9D;
        QTest::newRow("left quote") << 0x93 << 0x201C;
        QTest::newRow("trade mark") << 0x99 << 0x2122;
        QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
        QTest::newRow("no-break space") << 0xA0 << 0xA0;
        QTest::newRow("y diaeresis") << 0xFF << 0xFF;
    }
    void mapping() {
        QFETCH(int, byte);
        QFETCH(int, unit);
        QCOMPARE(int(textcodec::decode(QByteArray(1, char(byte))).at(0).unicode()), unit);
        QCOMPARE(textcodec::windows1252Byte(char32_t(unit)), byte);
    }

    // Each row both ways: the text is stored as exactly these bytes, and these bytes read as the text.
    void storedForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << u32(U"Jos\u00E9 \u201C\u20AC\u201D") << QByteArray::fromHex("4a6f73e920938094");
        // Reference digits are upper-case hexadecimal without leading zeros, as in "&#x141;" for
        // U+0141.
        QTest::newRow("just above Latin-1") << u32(U"\u0100") << QByteArray("&#x100;");
        QTest::newRow("L with stroke") << u32(U"\u0141ukasz") << QByteArray("&#x141;ukasz");
        QTest::newRow("hyphen") << u32(U"a\u2010b") << QByteArray("a&#x2010;b");
        QTest::newRow("C1 control with a glyph elsewhere") << u32(U"\u0080") << QByteArray("&#x80;");
        // A surrogate pair becomes one reference to the full code point, not two.
        QTest::newRow("emoji, one reference") << u32(U"\U0001F600") << QByteArray("&#x1F600;");
        QTest::newRow("last code point") << u32(U"\U0010FFFF") << QByteArray("&#x10FFFF;");
        QTest::newRow("nothing but references")
            << u32(U"\u0141\u0104\u03A9\u4E2D\U0001F600") << QByteArray("&#x141;&#x104;&#x3A9;&#x4E2D;&#x1F600;");
        // A surrogate without its partner is written as a reference to its own unit value, so even
        // such a text round-trips.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + "x" << QByteArray("&#xD83D;x");
        QTest::newRow("lone low surrogate at the end") << "x" + QString(QChar(0xDE00)) << QByteArray("x&#xDE00;");
        // A typed text that reads as a reference has its '&' written as "&#x26;", so it reads back
        // as typed rather than as U+0141.
        QTest::newRow("typed reference") << QString("&#x141;") << QByteArray("&#x26;#x141;");
        QTest::newRow("typed escape") << QString("&#x26;") << QByteArray("&#x26;#x26;");
        QTest::newRow("ampersand before a typed reference") << QString("&&#x1F600;") << QByteArray("&&#x26;#x1F600;");
        QTest::newRow("ampersand before a character") << u32(U"&\u0141") << QByteArray("&&#x141;");
        // An '&' that starts no reference is stored as it is.
        QTest::newRow("plain ampersand") << QString("Smith & Sons") << QByteArray("Smith & Sons");
        // Decoding takes "&#x...;" as a reference only in the form encode writes for a character
        // without a byte, or as the "&#x26;" escape; each row from here on is read literally, so
        // typing it needs no escape.
        QTest::newRow("storable code point") << QString("&#x41;") << QByteArray("&#x41;");
        QTest::newRow("undefined byte's code point") << QString("&#x81;") << QByteArray("&#x81;");
        QTest::newRow("euro's code point") << QString("&#x20AC;") << QByteArray("&#x20AC;");
        QTest::newRow("lower-case hex") << QString("&#x1f600;") << QByteArray("&#x1f600;");
        QTest::newRow("lower-case digit among upper") << QString("&#x14a;") << QByteArray("&#x14a;");
        QTest::newRow("upper-case X") << QString("&#X141;") << QByteArray("&#X141;");
        QTest::newRow("leading zero") << QString("&#x0141;") << QByteArray("&#x0141;");
        QTest::newRow("zero") << QString("&#x0;") << QByteArray("&#x0;");
        QTest::newRow("no semicolon") << QString("&#x141 ") << QByteArray("&#x141 ");
        QTest::newRow("cut off") << QString("a&#x14") << QByteArray("a&#x14");
        QTest::newRow("no digits") << QString("&#x;") << QByteArray("&#x;");
        QTest::newRow("decimal") << QString("&#321;") << QByteArray("&#321;");
        QTest::newRow("seven digits") << QString("&#x1000000;") << QByteArray("&#x1000000;");
        QTest::newRow("above the last code point") << QString("&#x110000;") << QByteArray("&#x110000;");
        // The character cuts "&#x1" off before its ';', so that '&' stays plain while the
        // character gets its own reference.
        QTest::newRow("reference broken by a character") << u32(U"&#x1\u0141;") << QByteArray("&#x1&#x141;;");
    }
    void storedForm() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(textcodec::encode(text), bytes);
        QCOMPARE(textcodec::encodedSize(text), bytes.size());
        QCOMPARE(textcodec::decode(bytes), text);
    }

    // Bytes no save writes, as another program or an older file may hold them.
    void readOnlyForms_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Two surrogate references in a row join into the one character they encode.
        QTest::newRow("surrogates as two references") << QByteArray("&#xD83D;&#xDE00;") << u32(U"\U0001F600");
        QTest::newRow("escape at the end") << QByteArray("AT&#x26;") << QString("AT&");
        QTest::newRow("ampersand at the end") << QByteArray("a&") << QString("a&");
        QTest::newRow("old file's literal reference") << QByteArray("&#x3A9;mega") << u32(U"\u03A9mega");
    }
    void readOnlyForms() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(textcodec::decode(bytes), text);
        // And what a save then writes reads the same.
        QCOMPARE(textcodec::decode(textcodec::encode(text)), text);
    }

    // Texts built from the pieces references are made of, where the two directions' tests of
    // "a reference starts here" would part if they ever differed.
    void anyTextRoundTrips() {
        const QString pieces[] = {
            "&",
            "#",
            "x",
            "X",
            ";",
            "1",
            "4",
            "A",
            "F",
            "0",
            "D8",
            "10FFFF",
            "&#x",
            "&#x26;",
            "&#x141;",
            "a",
            u32(U"\u00E9"),
            u32(U"\u20AC"),
            u32(U"\u0081"),
            u32(U"\u0141"),
            u32(U"\U0001F600"),
            QString(QChar(0xD83D)),
            QString(QChar(0xDE00)),
            QString(QChar(0)),
        };
        // A fixed seed makes the random texts, and so any failure, the same from run to run.
        QRandomGenerator random(18);
        for (int round = 0; round < 20000; ++round) {
            QString text;
            // From none to eleven pieces, so the empty text is tried too.
            const int count = int(random.bounded(12));
            for (int i = 0; i < count; ++i)
                text += pieces[random.bounded(int(std::size(pieces)))];
            const QByteArray bytes = textcodec::encode(text);
            if (textcodec::decode(bytes) != text || textcodec::encodedSize(text) != bytes.size())
                QFAIL(qPrintable(QStringLiteral("\"%1\" is stored as \"%2\"")
                                     .arg(text.toHtmlEscaped(), QString::fromLatin1(bytes))));
        }
    }

    void plainWindows1252_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::newRow("empty") << QString() << true;
        // The euro, Š, Ÿ, the undefined U+0081 and even a typed "&#x141;" all have bytes of their
        // own, so the text is plain although its '&' is escaped when stored.
        QTest::newRow("code page's own") << u32(U"\u20AC\u0160\u0178\u0081 &#x141;") << true;
        QTest::newRow("letter beyond") << u32(U"abc\u0141") << false;
        QTest::newRow("emoji") << u32(U"\U0001F600") << false;
    }
    void plainWindows1252() {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QCOMPARE(textcodec::isPlainWindows1252(text), plain);
    }

    void appendsAfterWhatIsThere() {
        // The explicit length of 2 keeps the NUL, so the check shows appendEncoded leaves both
        // existing bytes, NUL included, ahead of what it adds.
        QByteArray out("\x05\x00", 2);
        textcodec::appendEncoded(u32(U"\u0141a"), out);
        QCOMPARE(out, QByteArray::fromHex("0500") + "&#x141;a");
    }
};

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
