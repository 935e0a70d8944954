/*
 * Tests the vCard syntax layer: a CardReader that turns raw bytes into a stream of events (a card
 * begins, a content line, a card ends, a card refused, input over), and the helpers that undo
 * escapes, split components and write folded lines. Most reader tests flatten every event into one
 * string through transcript() and compare the whole list with an expected one, so a single row
 * pins down order, line numbers and decoding together. One test reads a shared sample card both
 * here and through python3-vobject and compares the two readings. Other tests check inputs built
 * to be slow or huge, a reduced line limit, NUL bytes, and the LineWriter's escaping and folding
 * at 75 octets.
 */
#include "interchange/vcardsyntax.h"

#include "tests/servedcards.h"
#include "tests/visible.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using interchange::vcard::CardReader;
using interchange::vcard::ContentLine;

namespace {

// "3 item1.TEL;TYPE=cell:555" for a property on line 3: group, name, each parameter value, then the
// decoded value (or the raw bytes of a binary one).
QString describe(const ContentLine& l) {
    QString s = QString::number(l.line) + u' ';
    // The group and its dot are written only when there is one, so an ungrouped property starts
    // straight with its name.
    if (!l.group.isEmpty())
        s += QString::fromUtf8(l.group) + u'.';
    s += QString::fromUtf8(l.name);
    // Parameters appear in the order the reader keeps them; an unquoted comma list the reader
    // split shows as repeated TYPE= entries, and a bare 2.1 parameter shows under the name the
    // reader filled in.
    for (const auto& p : l.params)
        s += u';' + QString::fromUtf8(p.name) + u'=' + QString::fromUtf8(p.value);
    s += u':';
    // A binary value shows its undecoded bytes as Latin-1 between markers, so base64 text is
    // compared as written; a text value goes through visible(), and the rows below write a CR kept
    // in a value as \r.
    s += l.binary ? QStringLiteral("<binary %1>").arg(QString::fromLatin1(l.rawValue)) : visible(l.value);
    return s;
}

// Everything the reader reports, one string a step.
QStringList transcript(QByteArrayView bytes, qsizetype maxLine = interchange::MaxLineBytes) {
    QStringList out;
    // The reader works over the caller's bytes, which stay alive for the whole call since the
    // reader never leaves this function.
    CardReader reader(bytes, maxLine);
    // The loop leaves only when End is reported, so every row must lead the reader to End; after a
    // refusal it either resumes at the next card or stops, and both paths still reach End.
    for (;;) {
        switch (reader.next()) {
        case CardReader::Event::BeginCard:
            // Cards are counted from 1 and cardLine is the line of their BEGIN:VCARD; a second
            // card after a three-line first card reads "begin 2 at 4".
            out << QStringLiteral("begin %1 at %2").arg(reader.cardNumber()).arg(reader.cardLine());
            break;
        case CardReader::Event::Line:
            out << describe(reader.line());
            break;
        case CardReader::Event::EndCard:
            out << QStringLiteral("end");
            break;
        // problemLine need not be the offending line: for a missing END it is the card's BEGIN
        // line while the message names the later line, and a refusal outside any card reports card
        // 0.
        case CardReader::Event::Malformed:
            out << QStringLiteral("refused %1 at %2: %3")
                       .arg(reader.cardNumber())
                       .arg(reader.problemLine())
                       .arg(reader.problem());
            break;
        case CardReader::Event::End:
            return out;
        }
    }
}

QByteArray card(const QByteArray& lines) {
    return "BEGIN:VCARD\r\n" + lines + "END:VCARD\r\n";
}

} // namespace

// Data-driven tests: each *_data slot adds named rows, and the slot of the same name runs once per
// row with QFETCH pulling that row's columns.
class TestVCardSyntax : public QObject {
    Q_OBJECT

private slots:
    void cardsAndLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        const QStringList oneName = {"begin 1 at 1", "2 FN:Ann", "end"};

        // Line endings
        QTest::newRow("CR LF") << card("FN:Ann\r\n") << oneName;
        QTest::newRow("LF alone") << QByteArray("BEGIN:VCARD\nFN:Ann\nEND:VCARD\n") << oneName;
        QTest::newRow("CR alone") << QByteArray("BEGIN:VCARD\rFN:Ann\rEND:VCARD\r") << oneName;
        // The last line needs no break after it, and CR LF and a lone CR may mix within one file.
        QTest::newRow("mixed, no final break") << QByteArray("BEGIN:VCARD\r\nFN:Ann\rEND:VCARD") << oneName;
        // A phone's export whose CR LF went through a second conversion: one line end, so that its
        // folds and the blank line that ends a 2.1 base64 value stay what they are.
        QTest::newRow("CR CR LF with a folded PHOTO")
            << QByteArray("BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nFN:Ann\r\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\r\n"
                          " SkZJRgABAQ==\r\r\nTEL;TYPE=CELL:555-0100\r\r\nEND:VCARD\r\r\n")
            << QStringList{"begin 1 at 1",
                           "2 VERSION:3.0",
                           "3 FN:Ann",
                           "4 PHOTO;ENCODING=b;TYPE=JPEG:<binary /9j/4AAQSkZJRgABAQ==>",
                           "6 TEL;TYPE=CELL:555-0100",
                           "end"};
        // CR CR LF counts as one break, so the blank line that ends the 2.1 base64 value still
        // reads as blank; lines run VERSION 2, PHOTO 3, "4AAQ" 4, blank 5, N 6.
        QTest::newRow("CR CR LF with 2.1 base64 ended by a blank line")
            << QByteArray("BEGIN:VCARD\r\r\nVERSION:2.1\r\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/\r\r\n4AAQ\r\r\n"
                          "\r\r\nN:Doe;Ann\r\r\nEND:VCARD\r\r\n")
            << QStringList{"begin 1 at 1", "2 VERSION:2.1", "3 PHOTO;ENCODING=BASE64;TYPE=JPEG:<binary /9j/4AAQ>",
                           "6 N:Doe;Ann", "end"};
        // A CR alone that no property follows belongs to the value (4.0 writers that leave it raw).
        QTest::newRow("bare CR inside a 4.0 value")
            << card("VERSION:4.0\r\nNOTE:first line\rsecond line: more\r\nFN:Ann\r\n")
            << QStringList{"begin 1 at 1", "2 VERSION:4.0", "3 NOTE:first line\\rsecond line: more", "5 FN:Ann", "end"};
        QTest::newRow("bare CR before a property, a fold or END ends the line")
            << QByteArray("BEGIN:VCARD\rVERSION:4.0\rNOTE:a\r b\ritem1.TEL;TYPE=\"cell,voice\":1\rEND:VCARD\r")
            << QStringList{"begin 1 at 1", "2 VERSION:4.0", "3 NOTE:ab", "5 item1.TEL;TYPE=cell,voice:1", "end"};
        QTest::newRow("bare CR never joins BEGIN:VCARD")
            << QByteArray("BEGIN:VCARD\rjunk\r\nFN:Ann\r\nEND:VCARD\r\n")
            << QStringList{"begin 1 at 1", "refused 1 at 2: a line without a colon: \"junk\""};
        // Junk and blank lines outside a card are skipped, even "more junk: x" with its colon;
        // blank lines inside are skipped too but still counted, so BEGIN is on 3 and FN on 5.
        QTest::newRow("blank lines and junk around cards")
            << QByteArray("junk\r\n\r\nBEGIN:VCARD\r\n\r\nFN:Ann\r\n\r\nEND:VCARD\r\nmore junk: x\r\n")
            << QStringList{"begin 1 at 3", "5 FN:Ann", "end"};
        // Property and parameter names come out upper-cased, while the parameter value "cell"
        // keeps its case.
        QTest::newRow("names and parameter names in any case")
            << card("fn:Ann\r\ntel;type=cell:1\r\n")
            << QStringList{"begin 1 at 1", "2 FN:Ann", "3 TEL;TYPE=cell:1", "end"};

        // Folding
        QTest::newRow("fold takes one space or tab")
            << card("NOTE:one\r\n  two\r\n\t three\r\n") << QStringList{"begin 1 at 1", "2 NOTE:one two three", "end"};
        // The fold falls between the two bytes of one UTF-8 character; the bytes are joined before
        // decoding, so the character comes out whole.
        QTest::newRow("fold inside a UTF-8 character")
            << card("FN:Jos\xC3\r\n \xA9\r\n") << QStringList{"begin 1 at 1", "2 FN:Jos\u00E9", "end"};
        QTest::newRow("fold inside the parameters")
            << card("TEL;TY\r\n PE=cell:1\r\n") << QStringList{"begin 1 at 1", "2 TEL;TYPE=cell:1", "end"};
        // In a 2.1 card the continuation keeps its leading blank: "a long" plus " line" gives "a
        // long line", where 3.0 unfolding would give "a longline".
        QTest::newRow("2.1 keeps the white space of a fold")
            << card("VERSION:2.1\r\nNOTE:a long\r\n line\r\n")
            << QStringList{"begin 1 at 1", "2 VERSION:2.1", "3 NOTE:a long line", "end"};
        QTest::newRow("the next card folds as 3.0 again")
            << card("VERSION:2.1\r\n") + card("NOTE:a\r\n b\r\n")
            << QStringList{"begin 1 at 1", "2 VERSION:2.1", "end", "begin 2 at 4", "5 NOTE:ab", "end"};

        // Quoted-printable
        QTest::newRow("quoted-printable with soft line breaks")
            << card("NOTE;ENCODING=QUOTED-PRINTABLE:line one=0D=0A=\r\nline =\r\ntwo\r\n")
            << QStringList{"begin 1 at 1", "2 NOTE;ENCODING=QUOTED-PRINTABLE:line one\\r\\nline two", "end"};
        // A bare QUOTED-PRINTABLE is reported as ENCODING=QUOTED-PRINTABLE, lower-case hex is
        // accepted, and the decoded bytes are then read in the named CHARSET.
        QTest::newRow("2.1 bare QUOTED-PRINTABLE and CHARSET, lower-case hex")
            << card("N;CHARSET=UTF-8;QUOTED-PRINTABLE:M=c3=bcller;J=C3=B6rg;;;\r\n")
            << QStringList{"begin 1 at 1", "2 N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M\u00FCller;J\u00F6rg;;;",
                           "end"};
        // The trailing "=" is a soft break, yet the END:VCARD after it is not joined to the value,
        // which stays "x" and the card still ends.
        QTest::newRow("a soft break before END does not take END")
            << card("NOTE;ENCODING=QUOTED-PRINTABLE:x=\r\n")
            << QStringList{"begin 1 at 1", "2 NOTE;ENCODING=QUOTED-PRINTABLE:x", "end"};
        // An "=" not followed by two hex digits is kept as it stands.
        QTest::newRow("a lone = stands for itself")
            << card("NOTE;ENCODING=QUOTED-PRINTABLE:a=b 1+1=2\r\n")
            << QStringList{"begin 1 at 1", "2 NOTE;ENCODING=QUOTED-PRINTABLE:a=b 1+1=2", "end"};
        // A 2.1 card as a server that folds at 75 octets serves it: the folds fall inside an "=XX" and
        // between two, and their blank is no part of the value, though 2.1 keeps it elsewhere.
        QTest::newRow("2.1 quoted-printable folded inside an escape")
            << card("VERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=91uez;=C3=91=20=C\r\n 3=91;;;\r\n")
            << QStringList{"begin 1 at 1", "2 VERSION:2.1",
                           "3 N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:\u00D1uez;\u00D1 \u00D1;;;", "end"};
        // Trace: the first line ends in "=20", the fold's blank before "=4D" is dropped, the "="
        // after "=75" joins the next line, giving "Se", n-tilde, "ora Mu", n-tilde, "oz".
        QTest::newRow("2.1 quoted-printable folded between escapes, then a soft break")
            << card("VERSION:2.1\r\nNOTE;QUOTED-PRINTABLE:=53=65=C3=B1=6F=72=61=20\r\n =4D=75=\r\n=C3=B1=6F=7A\r\n")
            << QStringList{"begin 1 at 1", "2 VERSION:2.1", "3 NOTE;ENCODING=QUOTED-PRINTABLE:Se\u00F1ora Mu\u00F1oz",
                           "end"};
        // Without quoted-printable a final "=" is an ordinary character and joins nothing.
        QTest::newRow("= at the end is no soft break without quoted-printable")
            << card("NOTE:a=\r\n") << QStringList{"begin 1 at 1", "2 NOTE:a=", "end"};

        // Charsets
        QTest::newRow("Windows-1252") << card("FN;CHARSET=WINDOWS-1252:Ren\xE9\x80\r\n")
                                      << QStringList{"begin 1 at 1", "2 FN;CHARSET=WINDOWS-1252:Ren\u00E9\u20AC",
                                                     "end"};
        // ISO-8859-1 is read as Windows-1252, so the bytes 0x93 and 0x94, which that charset maps
        // to curly quotes, come out as quotes.
        QTest::newRow("ISO-8859-1 read as Windows-1252")
            << card("FN;CHARSET=ISO-8859-1:\x93Ren\xE9\x94\r\n")
            << QStringList{"begin 1 at 1", "2 FN;CHARSET=ISO-8859-1:\u201CRen\u00E9\u201D", "end"};
        // A charset other than these two is handed to a general decoder, as the expected capital L
        // with stroke shows.
        QTest::newRow("other charsets through the decoder")
            << card("FN;CHARSET=ISO-8859-2:\xA3ukasz\r\n")
            << QStringList{"begin 1 at 1", "2 FN;CHARSET=ISO-8859-2:\u0141ukasz", "end"};
        // Without a charset each property is tried on its own: FN's bytes are valid UTF-8, ORG's
        // lone 0xE9 is not, so ORG falls back to Windows-1252.
        QTest::newRow("no charset: UTF-8, else Windows-1252")
            << card("FN:Ren\xC3\xA9\r\nORG:Caf\xE9\r\n")
            << QStringList{"begin 1 at 1", "2 FN:Ren\u00E9", "3 ORG:Caf\u00E9", "end"};
        // An unrecognized charset name is kept in the parameters but decoding behaves as if none
        // were given.
        QTest::newRow("unknown charset: as without one")
            << card("FN;CHARSET=X-NOTHING:Ren\xC3\xA9\r\n")
            << QStringList{"begin 1 at 1", "2 FN;CHARSET=X-NOTHING:Ren\u00E9", "end"};

        // Binary values
        QTest::newRow("3.0 base64 folded, not decoded")
            << card("PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n BBBB\r\nFN:Ann\r\n")
            << QStringList{"begin 1 at 1", "2 PHOTO;ENCODING=b;TYPE=JPEG:<binary AAAABBBB>", "4 FN:Ann", "end"};
        // 2.1 base64 continuation lines are not indented and a blank line ends them: PHOTO 2, data
        // on 3 and 4, blank 5, FN 6; bare BASE64 is reported as ENCODING=BASE64.
        QTest::newRow("2.1 base64 lines unindented, ended by a blank line")
            << card("PHOTO;BASE64:AAAA\r\nBB+/\r\nCC==\r\n\r\nFN:Ann\r\n")
            << QStringList{"begin 1 at 1", "2 PHOTO;ENCODING=BASE64:<binary AAAABB+/CC==>", "6 FN:Ann", "end"};

        // Groups and parameters
        QTest::newRow("group prefix") << card("item1.TEL;type=CELL:555\r\nitem1.X-ABLabel:Mum\r\n")
                                      << QStringList{"begin 1 at 1", "2 item1.TEL;TYPE=CELL:555",
                                                     "3 item1.X-ABLABEL:Mum", "end"};
        // Inside quotes , ; and : do not end the parameter value; the quotes themselves are
        // dropped.
        QTest::newRow("quoted values hold , ; and :")
            << card("ADR;LABEL=\"1 Main St, Apt 2; Springfield: USA\";TYPE=home:;;1 Main St\r\n")
            << QStringList{"begin 1 at 1", "2 ADR;LABEL=1 Main St, Apt 2; Springfield: USA;TYPE=home:;;1 Main St",
                           "end"};
        // A quoted comma list stays one TYPE value, unlike the unquoted list in the next row.
        QTest::newRow("4.0 quoted type list stays one value")
            << card("TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+1-555\r\n")
            << QStringList{"begin 1 at 1", "2 TEL;VALUE=uri;TYPE=cell,voice:tel:+1-555", "end"};
        // An unquoted comma list is split into separate TYPE entries, and a repeated TYPE
        // parameter is kept after them in order.
        QTest::newRow("repeated and comma-joined TYPE")
            << card("TEL;TYPE=home,voice;TYPE=pref:1\r\n")
            << QStringList{"begin 1 at 1", "2 TEL;TYPE=home;TYPE=voice;TYPE=pref:1", "end"};
        // A bare 2.1 parameter becomes a TYPE value, except URL, which becomes VALUE=URL.
        QTest::newRow("2.1 bare parameters")
            << card("TEL;CELL;VOICE:1\r\nPHOTO;URL:http://x\r\n")
            << QStringList{"begin 1 at 1", "2 TEL;TYPE=CELL;TYPE=VOICE:1", "3 PHOTO;VALUE=URL:http://x", "end"};
        // A quote never closed is kept as a character, and the colon still ends the parameters.
        QTest::newRow("an unclosed quote is a character")
            << card("TEL;TYPE=\"cell:1\r\n") << QStringList{"begin 1 at 1", "2 TEL;TYPE=\"cell:1", "end"};
        // The reader leaves backslash escapes in the value; unescapeText and splitComponents undo
        // them later.
        QTest::newRow("escapes stay in the value")
            << card("NOTE:a\\nb\\,c\\;d\\\\\r\n") << QStringList{"begin 1 at 1", "2 NOTE:a\\nb\\,c\\;d\\\\", "end"};

        // Cards in cards and refusals
        QTest::newRow("2.1 agent's card is skipped")
            << card("FN:Ann\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\nTEL:1\r\n")
            << QStringList{"begin 1 at 1", "2 FN:Ann", "3 AGENT:", "7 TEL:1", "end"};
        QTest::newRow("a line without a colon refuses its card only")
            << card("FN:Ann\r\nTEL 555\r\nNOTE:x\r\n") + card("FN:Bob\r\n")
            << QStringList{"begin 1 at 1", "2 FN:Ann", "refused 1 at 3: a line without a colon: \"TEL 555\"",
                           "begin 2 at 6", "7 FN:Bob", "end"};
        QTest::newRow("no END before the next card")
            << QByteArray("BEGIN:VCARD\r\nFN:Ann\r\n") + card("FN:Bob\r\n")
            << QStringList{
                   "begin 1 at 1", "2 FN:Ann", "refused 1 at 1: no END:VCARD before the next BEGIN:VCARD on line 3",
                   "begin 2 at 3", "4 FN:Bob", "end"};
        // Card 2 reports its FN before the refusal, since the missing END is known only at the end
        // of the input.
        QTest::newRow("no END before the end of the file")
            << card("FN:Ann\r\n") + "BEGIN:VCARD\r\nFN:Bob\r\n"
            << QStringList{"begin 1 at 1", "2 FN:Ann", "end",
                           "begin 2 at 4", "5 FN:Bob", "refused 2 at 4: no END:VCARD before the end of the file"};
        // Without a BEGIN:VCARD nothing is reported; a stray END and a line of only ":" are
        // skipped like other junk.
        QTest::newRow("nothing but junk") << QByteArray("hello\r\nEND:VCARD\r\n:\r\n") << QStringList{};
        // Empty input yields End at once, so the transcript is empty.
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }
    void cardsAndLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QCOMPARE(transcript(bytes), expected);
    }

    // A 2.1 card re-folded by a server reads as python3-vobject (and the programs built on it) reads
    // it: every property's value, decoded, escapes still in.
    void refoldedQuotedPrintableAsOtherReadersReadIt() {
        // With a non-empty path list findExecutable searches only those paths, so python3 is
        // looked up only in /usr/bin.
        const QString python = QStandardPaths::findExecutable(u"python3"_qs, {u"/usr/bin"_qs});
        // Importing vobject exits non-zero when the module is missing, which skips the test
        // instead of failing it.
        if (python.isEmpty() || QProcess::execute(python, {u"-c"_qs, u"import vobject"_qs}) != 0)
            QSKIP("python3-vobject is not installed");
        QProcess reader;
        // The script reads one card from stdin with values left untransformed and quoted-printable
        // allowed, and writes one name:value line per property as UTF-8.
        reader.start(python,
                     {u"-c"_qs, u"import sys, vobject\n"
                                u"card = vobject.readOne(sys.stdin.read(), transform=False, allowQP=True)\n"
                                u"for line in card.lines():\n"
                                u"    sys.stdout.buffer.write(('%s:%s\\n' % (line.name, line.value)).encode())\n"_qs});
        QVERIFY(reader.waitForStarted());
        // Stdin is closed after the sample is written so that the script's read() returns.
        reader.write(RefoldedPhoneCard21);
        reader.closeWriteChannel();
        QVERIFY(reader.waitForFinished());
        // The script's stderr becomes the failure message, so a Python traceback shows in the test
        // log.
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        // SkipEmptyParts drops the empty piece after the final newline, so both lists hold only
        // properties.
        const QStringList theirs = QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

        QStringList ours;
        CardReader cards(RefoldedPhoneCard21);
        // Only Line events are collected, in order; a Malformed event fails the test at once.
        for (CardReader::Event e = cards.next(); e != CardReader::Event::End; e = cards.next()) {
            QVERIFY(e != CardReader::Event::Malformed);
            if (e == CardReader::Event::Line)
                ours << QString::fromUtf8(cards.line().name) + u':' + cards.line().value.toString();
        }
        // Same properties, same order, same decoded values.
        QCOMPARE(ours, theirs);
        // Checks one decoded name explicitly, so the comparison cannot pass with both readings
        // empty or both left undecoded.
        QVERIFY(ours.contains(u"FN:\u00CD\u00F1igo N\u00FA\u00F1ez Ib\u00E1\u00F1ez"_qs));
    }

    // Inputs that a careless reader takes quadratic time or unbounded memory over; each is read once,
    // and a slow one would hold the suite up past its timeout.
    void hostileInputs_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("lastLine");
        // N is 1,048,576, so each row is megabytes long.
        constexpr int N = 1 << 20;
        // 262,144 parameters without values on one line: the card must still be read to its end.
        QTest::newRow("a quarter million parameters")
            << card("TEL" + QByteArray(";a").repeated(N / 4) + ":1\r\n") << QStringLiteral("end");
        // 131,072 opening quotes that never close, each one a character by the rule above; the
        // card still ends normally.
        QTest::newRow("an eighth of a million unclosed quotes")
            << card("TEL" + QByteArray(";A=\"").repeated(N / 8) + ":1\r\n") << QStringLiteral("end");
        // The refusal expected when one unfolded line passes the default limit, named in its
        // message as 1 MiB; reading then stops.
        const QString tooLong =
            QStringLiteral("refused 1 at 2: line 2 is longer than 1 MiB with its folds undone, more "
                           "than any contact can hold; the file is read no further (is it a "
                           "vCard file?)");
        // Unfolding leaves the name plus 1,048,576 "=" characters, over 1 MiB before any colon
        // appears.
        QTest::newRow("a million soft breaks without a colon")
            << card("NOTE;ENCODING=QUOTED-PRINTABLE" + QByteArray("=\r\n ").repeated(N) + "\r\n") << tooLong;
        // Unfolded, this is "NOTE:" plus 1,048,576 x's, just over 1 MiB.
        QTest::newRow("a million folds") << card("NOTE:" + QByteArray("x\r\n ").repeated(N) + "\r\n") << tooLong;
        // A single physical line of 2 MiB is refused the same way.
        QTest::newRow("a line of 2 MiB") << card("NOTE:" + QByteArray(2 * N, 'x') + "\r\n") << tooLong;
        // A photo is no text: however long, it is read past and the card kept.
        QTest::newRow("a photo of 3 MiB") << card("PHOTO;ENCODING=b:" + QByteArray("QUFB").repeated(N / 2) + "\r\n" +
                                                  QByteArray(" QUFB\r\n").repeated(N / 4) + "FN:Ann\r\n")
                                          << QStringLiteral("end");
        // Only LF breaks, over a million short lines: splitting must stay linear so the card
        // reaches its end in time.
        QTest::newRow("a million lines without breaks of one kind")
            << QByteArray("BEGIN:VCARD\n") + QByteArray("X:1\n").repeated(N) + "END:VCARD\n"
            << QStringLiteral("end");
    }
    // Only the final event is compared, since the full transcripts are far too long to spell out.
    void hostileInputs() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, lastLine);
        QCOMPARE(transcript(bytes).constLast(), lastLine);
    }

    // Lines over the limit (16 bytes here) and NUL bytes: every card the reader cannot take is said.
    void limitsAndNul_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        const QString over = QStringLiteral("is longer than 16 bytes with its folds undone, more than any contact can "
                                            "hold; the file is read no further (is it a vCard file?)");
        const QByteArray next = card("FN:B\r\n");
        // "NOTE:0123456789abcdef" is 21 bytes, over 16; reading stops, so the following card is
        // never reported.
        QTest::newRow("a text line over the limit ends the reading")
            << card("NOTE:0123456789abcdef\r\n") + next
            << QStringList{"begin 1 at 1", "refused 1 at 2: line 2 " + over};
        // The first line is 15 bytes and fits; the fold adds 6 more, 21 once unfolded.
        QTest::newRow("folds over the limit") << card("NOTE:0123456789\r\n abcdef\r\n") + next
                                              << QStringList{"begin 1 at 1", "refused 1 at 2: line 2 " + over};
        // An 18-byte junk line outside any card also stops the reading, reported as card 0.
        QTest::newRow("outside a card") << "0123456789abcdefgh\r\n" + next
                                        << QStringList{"refused 0 at 1: line 1 " + over};
        QTest::newRow("a binary value over the limit is read past")
            << card("PHOTO;BASE64:QUFBQUFBQUFB\r\n QUFBQUFB\r\n QUFB\r\nFN:Ann\r\n")
            << QStringList{"begin 1 at 1", "5 FN:Ann", "end"};
        QTest::newRow("a NUL in BEGIN:VCARD")
            << QByteArray("BEGIN:VCARD\0\r\nFN:A\r\nEND:VCARD\r\n", 31) + next
            << QStringList{"refused 1 at 1: its BEGIN:VCARD line holds a NUL byte", "begin 2 at 4", "5 FN:B", "end"};
        // A line with a NUL inside BEGIN still counts as a BEGIN:VCARD line and refuses its card;
        // here card 1 spans two lines, so card 2 begins on 3.
        QTest::newRow("a NUL inside BEGIN")
            << QByteArray("BEG\0IN:VCARD\r\nEND:VCARD\r\n", 25) + next
            << QStringList{"refused 1 at 1: its BEGIN:VCARD line holds a NUL byte", "begin 2 at 3", "4 FN:B", "end"};
        QTest::newRow("a NUL in a card's line")
            << card(QByteArray("FN:A\0B\r\n", 8)) + next
            << QStringList{"begin 1 at 1",
                           "refused 1 at 2: line 2 holds a NUL byte, which no text of a card has (is the file UTF-16 "
                           "without a byte order mark?)",
                           "begin 2 at 4", "5 FN:B", "end"};
    }
    void limitsAndNul() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        // Runs with a 16-byte limit so the over-limit cases stay short.
        QCOMPARE(transcript(bytes, 16), expected);
    }

    void unescape_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << "plain, text; here"
                              << "plain, text; here";
        QTest::newRow("all") << "a\\,b\\;c\\\\d\\ne\\Nf\\:g"
                             << "a,b;c\\d\ne\nf:g";
        // The escaped backslash is consumed as a pair, so the n after it stays a letter.
        QTest::newRow("escaped backslash before n") << "C:\\\\new"
                                                    << "C:\\new";
        QTest::newRow("unknown escape kept") << "C:\\Users\\x"
                                             << "C:\\Users\\x";
        // A backslash with nothing after it is kept.
        QTest::newRow("trailing backslash kept") << "a\\"
                                                 << "a\\";
    }
    void unescape() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(interchange::vcard::unescapeText(value), text);
    }

    // splitComponents splits on each unescaped ";" into at most maxParts parts, unescaping each
    // part; commas are not split.
    void components_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("maxParts");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("N") << "Stevenson;John;Philip,Paul;Dr.;Jr." << 5
                           << QStringList{"Stevenson", "John", "Philip,Paul", "Dr.", "Jr."};
        // The escaped semicolon stays inside "O;Brien", and the trailing ";;;" yields three empty
        // parts.
        QTest::newRow("escaped semicolon and backslash")
            << "O\\;Brien;Ann\\\\;;;" << 5 << QStringList{"O;Brien", "Ann\\", "", "", ""};
        QTest::newRow("fewer parts") << "Smith;John" << 5 << QStringList{"Smith", "John"};
        // Parts past maxParts are dropped, not joined into the last one.
        QTest::newRow("more parts dropped") << "a;b;c;d" << 2 << QStringList{"a", "b"};
        // An empty value still gives one empty part.
        QTest::newRow("empty") << "" << 5 << QStringList{""};
        QTest::newRow("escape at the very end") << "a;b\\" << 5 << QStringList{"a", "b\\"};
    }
    void components() {
        QFETCH(QString, value);
        QFETCH(int, maxParts);
        QFETCH(QStringList, parts);
        QCOMPARE(interchange::vcard::splitComponents(value, maxParts), parts);
    }

    // The overload taking field pointers fills them in order and clears any field with no part
    // left.
    void componentsIntoFields() {
        // Seeded with "x" so that a field left untouched rather than cleared would show.
        QString family = "x", given = "x", additional = "x";
        interchange::vcard::splitComponents(u"Smith;John\\;Jr", {&family, &given});
        QCOMPARE(family, "Smith");
        QCOMPARE(given, "John;Jr");
        interchange::vcard::splitComponents(u"Smith", {&family, &given, &additional});
        QCOMPARE((QStringList{family, given, additional}), (QStringList{"Smith", "", ""}));
    }

    // A property's text value as the writer puts it out: escaped, in UTF-8, folded at 75 octets
    // between characters, each continuation after one space.
    void writtenValue_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Backslash, comma and semicolon are escaped; the colon is written as it is.
        QTest::newRow("escapes") << "a\\b,c;d:e" << QByteArray("NOTE:a\\\\b\\,c\\;d:e\r\n");
        // CR LF and a lone LF each become \n, while a lone CR is dropped: "c\rd" is written "cd".
        QTest::newRow("line breaks") << "a\r\nb\nc\rd" << QByteArray("NOTE:a\\nb\\ncd\r\n");
        QTest::newRow("a CR LF at the end") << "a\r\n" << QByteArray("NOTE:a\\n\r\n");
        QTest::newRow("two, three and four bytes") << QString::fromUcs4(U"\u00E9\u20AC\U0001F600")
                                                   << QByteArray("NOTE:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n");
        // No UTF-8 stands for a lone surrogate: the replacement character does, also where an escape
        // or the end of the value follows it.
        QTest::newRow("lone surrogates") << QString(QChar(0xDC00)) + "a" + QChar(0xD800) + ";" + QChar(0xD83D)
                                         << QByteArray("NOTE:\xEF\xBF\xBD"
                                                       "a\xEF\xBF\xBD\\;\xEF\xBF\xBD\r\n");
        // A valid surrogate pair is written as one four-byte character even with escapes on both
        // sides.
        QTest::newRow("a pair beside escapes")
            << "," + QString::fromUcs4(U"\U0001F600") + "," << QByteArray("NOTE:\\,\xF0\x9F\x98\x80\\,\r\n");
        // "NOTE:" plus 70 x's fills exactly 75 octets; the other 10 follow on a continuation line
        // after one space.
        QTest::newRow("folded at 75 octets")
            << QString(80, u'x') << "NOTE:" + QByteArray(70, 'x') + "\r\n " + QByteArray(10, 'x') + "\r\n";
        // The 75th octet would be the second of a two-byte character, which goes whole to the next line.
        QTest::newRow("a fold never splits a character")
            << QString(69, u'x') + QString(3, u'\u00E9')
            << "NOTE:" + QByteArray(69, 'x') + "\r\n \xC3\xA9\xC3\xA9\xC3\xA9\r\n";
    }
    // The writer is used in the order start, value, end; end adds the final CR LF.
    void writtenValue() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QByteArray out;
        interchange::vcard::LineWriter writer(out);
        writer.start("NOTE");
        writer.value(text);
        writer.end();
        QCOMPARE(out, bytes);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which QProcess needs and which needs
// no display.
QTEST_GUILESS_MAIN(TestVCardSyntax)
#include "tst_vcardsyntax.moc"
