#include "interchange/importfile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using interchange::LineSource;

namespace {

// A pipe or standard input as a reader meets it: no size to ask for, and only a few bytes a read.
class Pipe : public QIODevice {
public:
    explicit Pipe(const QByteArray& bytes, qint64 failAt = -1) : m_bytes(bytes), m_failAt(failAt) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (m_failAt >= 0 && m_at >= m_failAt) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = std::min({maxSize, qint64(m_bytes.size()) - m_at, qint64(7)});
        std::memcpy(data, m_bytes.constData() + m_at, std::size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_failAt;
    qint64 m_at = 0;
};

// Every line as "text|break", a cut one marked "...".
QStringList linesOf(LineSource& source) {
    QStringList lines;
    QByteArrayView line, lineBreak;
    bool cut = false;
    while (source.next(line, lineBreak, cut)) {
        QByteArray shown = line.toByteArray() + (cut ? "..." : "") + '|' + lineBreak.toByteArray();
        shown.replace("\r", "\\r").replace("\n", "\\n");
        lines << QString::fromLatin1(shown);
    }
    return lines;
}

} // namespace

class TestImportFile : public QObject {
    Q_OBJECT

private slots:
    // Lines as they stand, from a file and from a pipe that gives a few bytes at a time, so that a
    // CR LF and a long line fall across reads; a line over the limit is given as its start.
    void lines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("maxLine");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("mixed breaks") << QByteArray("a\r\nb\nc\rd") << qsizetype(100)
                                      << QStringList{"a|\\r\\n", "b|\\n", "c|\\r", "d|"};
        QTest::newRow("empty lines and a last CR")
            << QByteArray("\r\n\n\r") << qsizetype(100) << QStringList{"|\\r\\n", "|\\n", "|\\r"};
        QTest::newRow("CR CR LF is one break") << QByteArray("a\r\r\nb\r\rc\r\r") << qsizetype(100)
                                               << QStringList{"a|\\r\\r\\n", "b|\\r", "|\\r", "c|\\r", "|\\r"};
        QTest::newRow("at the limit") << QByteArray("abcd\r\nef") << qsizetype(4) << QStringList{"abcd|\\r\\n", "ef|"};
        QTest::newRow("over the limit") << QByteArray("abcdefghij\r\nk\rlmnopqrst") << qsizetype(4)
                                        << QStringList{"abcd...|\\r\\n", "k|\\r", "lmno...|"};
        QTest::newRow("nothing") << QByteArray() << qsizetype(4) << QStringList{};
        // Far longer than a chunk: read past, not held.
        QTest::newRow("a long line") << QByteArray(300000, 'x') + "\r\nend" << qsizetype(3)
                                     << QStringList{"xxx...|\\r\\n", "end|"};
    }
    void lines() {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, maxLine);
        QFETCH(QStringList, lines);
        for (const bool pipe : {false, true}) {
            std::unique_ptr<QIODevice> device =
                pipe ? std::unique_ptr<QIODevice>(std::make_unique<Pipe>(bytes)) : std::make_unique<QBuffer>(&bytes);
            QVERIFY(device->open(QIODevice::ReadOnly));
            LineSource source(*device, maxLine);
            QCOMPARE(linesOf(source), lines);
            QCOMPARE(source.number(), lines.size());
        }
    }

    // UTF-16 with its mark is given as UTF-8, also when a character falls across two reads.
    void utf16() {
        const QString text = QStringLiteral("BEGIN:VCARD\r\nFN:Zo\u00EB \U0001F600\r\n");
        for (const bool little : {true, false}) {
            QByteArray bytes = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            for (const QChar c : text) {
                const char16_t u = c.unicode();
                const char hi = char(u >> 8), lo = char(u & 0xFF);
                bytes.append(little ? lo : hi).append(little ? hi : lo);
            }
            Pipe pipe(bytes);
            QVERIFY(pipe.open(QIODevice::ReadOnly));
            LineSource source(pipe, 100);
            QCOMPARE(source.takeByteOrderMark(), little ? LineSource::Mark::Utf16LE : LineSource::Mark::Utf16BE);
            QCOMPARE(linesOf(source),
                     (QStringList{"BEGIN:VCARD|\\r\\n", QString::fromLatin1("FN:Zo\xC3\xAB \xF0\x9F\x98\x80|\\r\\n")}));
        }
    }

    // Any encoding a decoder knows is given as UTF-8, a character across reads of a few bytes; bytes
    // that are not text in it are told.
    void decodedAs_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("failed");
        // 山田　太郎 in Shift_JIS, its full-width space across the pipe's second read.
        QTest::newRow("Shift_JIS") << QByteArray("Name\r\n\x8E\x52\x93\x63\x81\x40\x91\xBE\x98\x59\r\n")
                                   << QStringList{"Name|\\r\\n", QString::fromUtf8("山田　太郎") + "|\\r\\n"} << false;
        QTest::newRow("not Shift_JIS") << QByteArray("a\r\nb\x80\r\n") << QStringList{"a|\\r\\n", "b\x1A|\\r\\n"}
                                       << true;
    }
    void decodedAs() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(bool, failed);
        Pipe pipe(bytes);
        QVERIFY(pipe.open(QIODevice::ReadOnly));
        LineSource source(pipe, 100);
        QCOMPARE(source.head(2), QByteArrayView(bytes).first(2));
        source.decodeAs(std::make_unique<QStringDecoder>("Shift_JIS"));
        QStringList utf8;
        for (const QString& line : linesOf(source))
            utf8 << QString::fromUtf8(line.toLatin1());
        QCOMPARE(utf8, lines);
        QCOMPARE(source.decodingFailed(), failed);
    }

    // The names uchardet gives encodings are the decoder's too: a file in the encoding it found is
    // given as UTF-8 line by line, a character across the pipe's reads of a few bytes.
    void decodedAsDetected_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("encoding"); // as uchardet names it
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("second"); // how the second line starts
        QTest::newRow("Thunderbird's export in Shift_JIS")
            << "thunderbird-shift-jis.csv" << QByteArray("SHIFT_JIS") << 6
            << QString::fromUtf8("太郎,山田,山田 太郎,タロウ,taro.yamada@example.jp,,,,,,,090-1234-5678,丸の内1-1-1,,"
                                 "千代田区,東京都,100-0005,日本");
        QTest::newRow("Outlook's export in Windows-1251")
            << "outlook-windows-1251.csv" << QByteArray("WINDOWS-1251") << 5
            << QString::fromUtf8(
                   "\"\",\"Иван\",\"Сергеевич\",\"Петров\",\"\",\"ООО «Ромашка»\",\"\",\"Главный инженер\"");
    }
    void decodedAsDetected() {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, encoding);
        QFETCH(int, lines);
        QFETCH(QString, second);
        QFile file(QFINDTESTDATA("fixtures/" + fixture));
        QVERIFY(file.open(QIODevice::ReadOnly));
        Pipe pipe(file.readAll());
        QVERIFY(pipe.open(QIODevice::ReadOnly));
        LineSource source(pipe);
        source.decodeAs(std::make_unique<QStringDecoder>(encoding.constData()));
        QStringList utf8;
        for (const QString& line : linesOf(source))
            utf8 << QString::fromUtf8(line.toLatin1());
        QCOMPARE(utf8.size(), lines);
        QVERIFY2(utf8[1].startsWith(second), qPrintable(utf8[1]));
        QVERIFY(!source.decodingFailed());
    }

    // A device that fails is told apart from the end.
    void readError() {
        Pipe pipe(QByteArray("a\r\nb\r\nc\r\n").repeated(10), 12);
        QVERIFY(pipe.open(QIODevice::ReadOnly));
        LineSource source(pipe, 100);
        const QStringList lines = linesOf(source);
        QVERIFY(lines.size() < 10);
        QCOMPARE(source.error(), QStringLiteral("Input/output error"));
    }

    // Another program shortens the file after it was opened, before it is read: what the file still
    // holds is read, where a mapping of it would have taken the program down.
    void fileShortenedAfterOpening() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.vcf"));
        const QByteArray card = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n";
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(card.repeated(10000)), card.size() * 10000);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QFile::resize(path, card.size() * 3));
        LineSource source(file);
        QCOMPARE(linesOf(source).size(), 9);
        QVERIFY(source.error().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestImportFile)
#include "tst_importfile.moc"
