/*
 * Checks that transliterate turns any text into text that passes isPlainWindows1252, and that it
 * reports every replacement it makes. The data-driven nearest test pairs each input with its
 * expected output and with the replacement list, which render writes as space-separated
 * "position:code points>replacement" items. Positions are UTF-16 indexes into the input: in the
 * emoji row the family sequence starts at 2 and the flag at 11. everyCodePointGivesStorableText
 * then runs every code point, each followed by a combining acute, through transliterate and fails
 * on the first output that storable rejects.
 */
#include "interchange/transliterate.h"

#include "core/textcodec.h"

#include <QTest>

using namespace interchange;

namespace {

// "position:code points>replacement" per replacement.
QString render(const std::vector<Replacement>& replacements) {
    // One item per replacement. An empty vector joins to an empty string, which is what the rows
    // that expect no replacements give.
    QStringList out;
    for (const Replacement& r : replacements)
        out << QStringLiteral("%1:%2>%3").arg(r.position).arg(codePoints(r.original), r.replacement);
    return out.join(u' ');
}

// The test's one meaning of storable: the text is plain Windows-1252 as textcodec judges it.
bool storable(const QString& text) {
    return textcodec::isPlainWindows1252(text);
}

// Reads the zero-terminated UTF-32 literal, so astral characters and combining sequences can be
// written in the rows as they appear.
QString u32(const char32_t* text) {
    return QString::fromUcs4(text);
}

} // namespace

class TestTransliterate : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the input, the expected text, and the rendered replacements, with "" when the
    // input passes unchanged.
    void nearest_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("nearest");
        QTest::addColumn<QString>("replacements");

        // Everything the code page holds comes through untouched: curly quotes, dashes, Œ, Š, Ž,
        // Ÿ, the euro sign, the ellipsis, even U+0081 and the no-break space.
        QTest::newRow("what the code page has stays")
            << u32(U"“Ça va?” – Œuvre, Šárka, Žofie, Ÿ, 5 €… — ‚x‘ „y“ ‹z› ™\u0081\u00A0")
            << u32(U"“Ça va?” – Œuvre, Šárka, Žofie, Ÿ, 5 €… — ‚x‘ „y“ ‹z› ™\u0081\u00A0") << "";
        // Ł has no decomposition, so its L comes from a table. ź decomposes to z plus an acute,
        // and the mark is dropped. The positions are 0 and 3 in the input.
        QTest::newRow("stroke from the table, acute from decomposition")
            << u32(U"Łódź") << "Lódz" << u32(U"0:U+0141>L 3:U+017A>z");
        QTest::newRow("double acute") << u32(U"Erdős") << "Erdos"
                                      << "3:U+0151>o";
        QTest::newRow("comma below and cedilla") << u32(U"ș ş ț") << "s s t"
                                                 << "0:U+0219>s 2:U+015F>s 4:U+021B>t";
        QTest::newRow("dotless i, breve") << u32(U"ığ") << "ig"
                                          << "0:U+0131>i 1:U+011F>g";
        QTest::newRow("no decomposition") << u32(U"đħĳŁ") << "dhijL"
                                          << "0:U+0111>d 1:U+0127>h 2:U+0133>ij 3:U+0141>L";
        // A base letter and its separate combining mark make one replacement at 3, whose original
        // lists both code points. They are composed to é, which the code page holds.
        QTest::newRow("decomposed letter is composed") << u32(U"Jose\u0301") << u32(U"José") << "3:U+0065 U+0301>é";
        // Only the marks the code page lacks are dropped: ǘ keeps its diaeresis as ü, and ễ and ệ
        // keep their circumflex as ê.
        QTest::newRow("marks the code page has are kept")
            << u32(U"ǘ Nguyễn ệ") << u32(U"ü Nguyên ê") << "0:U+01D8>ü 6:U+1EC5>ê 9:U+1EC7>ê";
        // Compatibility forms are expanded, but only where the result is storable. ½ is in the
        // code page and stays, while ⅓ becomes "1/3". ǅ becomes D plus ž, which the code page has.
        QTest::newRow("compatibility forms") << u32(U"ǅ ﬁ ＡＢ ⅓ ½") << u32(U"Dž fi AB 1/3 ½")
                                             << "0:U+01C5>Dž 2:U+FB01>fi 4:U+FF21>A 5:U+FF22>B 7:U+2153>1/3";
        QTest::newRow("dashes and primes") << u32(U"‐‑‒− ′″") << "---- '\""
                                           << "0:U+2010>- 1:U+2011>- 2:U+2012>- 3:U+2212>- 5:U+2032>' "
                                              "6:U+2033>\"";
        // The narrow no-break space becomes the no-break space, and the other spaces become a
        // plain space. The rendered replacement is that space itself.
        QTest::newRow("spaces") << u32(U"a\u202Fb\u2009c\u3000d") << u32(U"a\u00A0b c d")
                                << u32(U"1:U+202F>\u00A0 3:U+2009>  5:U+3000> ");
        // Zero-width and direction marks and the byte order mark are replaced by nothing. The
        // positions stay those of the input, 1, 3 and 5, not of the shorter output.
        QTest::newRow("invisible characters go") << u32(U"a\u200Bb\u200Ec\uFEFF") << "abc"
                                                 << "1:U+200B> 3:U+200E> 5:U+FEFF>";
        // The line separator becomes a CR LF pair, one replacement of two characters.
        QTest::newRow("line separator") << u32(U"a\u2028b") << "a\r\nb"
                                        << "1:U+2028>\r\n";
        // Cyrillic is mapped letter by letter, and one letter may become several, as Щ becomes
        // "Shch". Each letter is its own replacement.
        QTest::newRow("Cyrillic") << u32(U"Жуков Щёкин") << "Zhukov Shchyokin"
                                  << "0:U+0416>Zh 1:U+0443>u 2:U+043A>k 3:U+043E>o 4:U+0432>v 6:U+0429>Shch "
                                     "7:U+0451>yo 8:U+043A>k 9:U+0438>i 10:U+043D>n";
        QTest::newRow("Greek loses its accents") << u32(U"Ώπα") << "Opa"
                                                 << "0:U+038F>O 1:U+03C0>p 2:U+03B1>a";
        // U+0093 and U+0094 become the curly quotes that bytes 0x93 and 0x94 stand for in
        // Windows-1252.
        QTest::newRow("C1 control read as Latin-1 by mistake")
            << u32(U"\u0093hi\u0094") << u32(U"“hi”") << "0:U+0093>“ 3:U+0094>”";
        // Each whole character cluster gives a single "?" and a single replacement listing all its
        // code points: the joiner sequence runs from 2 to 10, the flag pair starts at 11, and the
        // skin-tone pair at 16.
        QTest::newRow("one question mark per character seen")
            << u32(U"王 👨\u200D👩\u200D👧 🇩🇪 👍🏽 한") << "? ? ? ? ?"
            << "0:U+738B>? 2:U+1F468 U+200D U+1F469 U+200D U+1F467>? 11:U+1F1E9 U+1F1EA>? "
               "16:U+1F44D U+1F3FD>? 21:U+D55C>?";
        // An unpaired low surrogate cannot be decoded, so it becomes "?" like any other character
        // the code page lacks.
        QTest::newRow("lone surrogate") << QString(QChar(0xDC00)) + "a"
                                        << "?a"
                                        << "0:U+DC00>?";
        // All hundred marks fold into the one replacement of their letter. Its original lists 101
        // code points and its result is the bare letter.
        QTest::newRow("letter under a hundred marks") << "a" + QString(100, QChar(0x0301)) << "a"
                                                      << "0:U+0061" + QString(" U+0301").repeated(100) + ">a";
        // A mark with no base before it forms a cluster alone and is dropped without a trace.
        QTest::newRow("combining mark with nothing before it") << u32(U"\u0301a") << "a"
                                                               << "0:U+0301>";
    }
    // Both the text and the list of replacements must match, so a right output reached through
    // wrong or shifted replacements still fails.
    void nearest() {
        QFETCH(QString, text);
        QFETCH(QString, nearest);
        QFETCH(QString, replacements);
        const Transliteration t = transliterate(text);
        QCOMPARE(t.text, nearest);
        QCOMPARE(render(t.replacements), replacements);
    }

    // Whatever comes in, what goes out can be stored.
    void everyCodePointGivesStorableText() {
        // c runs over every value up to 0x10FFFF, the surrogate range included. The appended
        // U+0301 tests each code point with a mark after it.
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            const QString text = QString::fromUcs4(&c, 1) + QChar(u'\u0301');
            const Transliteration t = transliterate(text);
            // On failure the code point is printed in hex, padded to at least four characters,
            // beside the code points that came out.
            if (!storable(t.text))
                QFAIL(qPrintable(QStringLiteral("U+%1 gives %2").arg(uint(c), 4, 16).arg(codePoints(t.text))));
        }
    }
};

// QTEST_GUILESS_MAIN gives the test a main without a GUI application.
QTEST_GUILESS_MAIN(TestTransliterate)
#include "tst_transliterate.moc"
