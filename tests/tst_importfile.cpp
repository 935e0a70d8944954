#include "interchange/importfile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using interchange::readImportFile;

namespace {

// A pipe or standard input as a reader meets it: no size to ask for, only what comes.
class Pipe : public QIODevice {
public:
    explicit Pipe(const QByteArray& bytes) : m_bytes(bytes) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_at);
        std::memcpy(data, m_bytes.constData() + m_at, std::size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

} // namespace

class TestImportFile : public QObject {
    Q_OBJECT

private slots:
    // A file is read whole up to the limit; beyond it, the reason gives the size (or, from a pipe,
    // that it is larger) and the limit, each rounded so that a byte over never reads as the limit.
    void limit_data() {
        QTest::addColumn<bool>("sequential");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason"); // empty: read whole
        constexpr qint64 MiB = 1 << 20;
        const QString over = QStringLiteral(", and an import reads at most 1 MiB of a file: split it into smaller "
                                            "files and import them one after the other");
        for (const bool sequential : {false, true}) {
            const char* kind = sequential ? "pipe" : "file";
            QTest::addRow("%s: empty", kind) << sequential << qint64(0) << QString();
            QTest::addRow("%s: at the limit", kind) << sequential << MiB << QString();
            QTest::addRow("%s: a byte over", kind)
                << sequential << MiB + 1
                << (sequential ? QStringLiteral("it is larger than 1 MiB") : QStringLiteral("it is 1.1 MiB")) + over;
        }
        QTest::newRow("file: far over") << false << 3 * MiB << QStringLiteral("it is 3 MiB") + over;
    }
    void limit() {
        QFETCH(bool, sequential);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 26);
        std::unique_ptr<QIODevice> device =
            sequential ? std::unique_ptr<QIODevice>(std::make_unique<Pipe>(bytes)) : std::make_unique<QBuffer>(&bytes);
        QVERIFY(device->open(QIODevice::ReadOnly));
        const Result<QByteArray> read = readImportFile(*device, 1 << 20);
        QCOMPARE(read.error(), reason);
        if (reason.isEmpty())
            QCOMPARE(*read, bytes);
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
        const Result<QByteArray> read = readImportFile(file);
        QVERIFY2(read, qPrintable(read.error()));
        QCOMPARE(*read, card.repeated(3));
    }
};

QTEST_GUILESS_MAIN(TestImportFile)
#include "tst_importfile.moc"
