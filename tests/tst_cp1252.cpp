/*
 * Tests the Windows-1252 codec in cp1252. decode widens bytes to UTF-16 units. encode narrows a
 * QString into the caller's buffer and returns -1 when every unit had a byte, or else the index of
 * the first unit without one. byteFor maps a single unit to its byte. The tests check the whole
 * byte range, every position of a 17-byte run against several fillers, chosen table entries and
 * texts that must be refused.
 */
#include "core/cp1252.h"

#include <QTest>

class TestCp1252 : public QObject {
    Q_OBJECT

private slots:
    void everyByteRoundTrips() {
        // Each byte value appears once, in order, so decoding must yield exactly 256 units and
        // encoding must rebuild this same array.
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = cp1252::decode(all);
        QCOMPARE(text.size(), 256);
        QByteArray back(text.size(), Qt::Uninitialized);
        // -1 is the success value of encode; any other return is the index of a unit that has no
        // byte.
        QCOMPARE(cp1252::encode(text, back.data()), qsizetype(-1));
        QCOMPARE(back, all);
    }

    // Decoding scans eight bytes at a time and encoding narrows four units at a time, each then
    // finishing one by one: every byte must come back from every lane, beside neighbours that could
    // carry or borrow, and a character without a byte must be caught in every lane.
    void everyPositionOfEveryLane_data() {
        // The filler fills the 16 positions around the byte under test: 0x80 decodes to U+20AC,
        // far from its own value, while 0x7F, 0xA0 and 0xFF are their own units.
        QTest::addColumn<int>("filler");
        QTest::newRow("letters") << int('a');
        QTest::newRow("zeros") << 0x00;
        QTest::newRow("y diaeresis") << 0xFF;
        QTest::newRow("no-break space") << 0xA0;
        QTest::newRow("just below the controls") << 0x7F;
        QTest::newRow("euro") << 0x80;
    }
    void everyPositionOfEveryLane() {
        QFETCH(int, filler);
        // Seventeen positions are two eight-byte blocks plus one, and four four-unit blocks plus
        // one, so every lane of each block and the one-by-one tail are reached.
        for (int at = 0; at < 17; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                // The expected unit comes from decoding the byte alone, so the check is that
                // position and neighbours change nothing, not what the table holds.
                const char16_t unit = cp1252::decode(QByteArray(1, char(byte))).at(0).unicode();
                QByteArray bytes(17, char(filler));
                bytes[at] = char(byte);
                const QString text = cp1252::decode(bytes);
                QByteArray back(text.size(), Qt::Uninitialized);
                // A failure at any of three steps is reported: the unit at the position, encode
                // finding a unit without a byte, or the bytes not coming back.
                if (text.at(at).unicode() != unit || cp1252::encode(text, back.data()) != -1 || back != bytes)
                    QFAIL(qPrintable(QStringLiteral("byte %1 at %2").arg(byte).arg(at)));
            }
            QString text = cp1252::decode(QByteArray(17, char(filler)));
            // None of these has a byte, yet their low eight bits (0x00, 0x80, 0xAD, 0x41) are all
            // bytes, so plain truncation would let them through.
            for (const char16_t unit : {u'\u0100', u'\u0080', u'\u20AD', u'\uFF41'}) {
                // The text is rebuilt for each position and only that position is overwritten, so
                // there is one bad unit and encode must return exactly its index.
                text[at] = QChar(unit);
                QByteArray out(text.size(), Qt::Uninitialized);
                if (cp1252::encode(text, out.data()) != at)
                    QFAIL(qPrintable(QStringLiteral("unit %1 at %2").arg(int(unit), 0, 16).arg(at)));
            }
        }
    }

    // The five bytes without a 1252 glyph decode to the C1 unit of the same value, and byteFor
    // must map each unit back.
    void mapping_data() {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("unit");
        QTest::newRow("ascii") << 0x41 << 0x41;
        QTest::newRow("nul") << 0x00 << 0x00;
        QTest::newRow("euro") << 0x80 << 0x20AC;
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
        QCOMPARE(int(cp1252::decode(QByteArray(1, char(byte))).at(0).unicode()), unit);
        QCOMPARE(cp1252::byteFor(char16_t(unit)), byte);
    }

    void unmappableCharactersAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("badIndex");
        // U+0080 has no byte because byte 0x80 stands for the euro sign; for the emoji, the first
        // unit of its surrogate pair, at index 0, is the one reported.
        QTest::newRow("C1 control with a 1252 glyph") << QString("ab\u0080") << 2;
        QTest::newRow("greek") << QString("x\u03A9y") << 1;
        QTest::newRow("surrogate pair") << QString::fromUcs4(U"\U0001F600") << 0;
    }
    void unmappableCharactersAreRefused() {
        QFETCH(QString, text);
        QFETCH(int, badIndex);
        QByteArray out(text.size(), Qt::Uninitialized);
        QCOMPARE(cp1252::encode(text, out.data()), qsizetype(badIndex));
    }
};

// Runs the test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestCp1252)
#include "tst_cp1252.moc"
