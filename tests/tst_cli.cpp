#include "storage/datafile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// vellora-cli as a person runs it: the built program, its exit status, what it prints on stdout and
// what it says on stderr.
namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

const std::vector<Entry> People = {
    {"Alvarez, Rosa", "\r\nAddress: 14 Harbor Lane\r\n\r\nCity: Portland\r\n\r\nDate of Birth: 03/14/1961\r\n"},
    {"Jos\u00E9 Garc\u00EDa", "\r\nCity: K\u00F6ln\r\n\r\nCell Phone: 555-0199\r\n\r\nDate of Birth: 12/24\r\n"},
    {"Str\u00F6m, Nils", "\r\nDate of Birth:\r\n1990-01-02\r\n"},
    {"jos\u00E9 garc\u00EDa", "second one\r\nDate of Birth: 14.3.1961\r\n"},
    {"Leap, Day", "Date of Birth: 02/29/2000\r\n"},
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;

    QString dataPath() const { return m_dir->filePath("Vellora.dat"); }

    Run run(const QStringList& args, const QByteArray& input = {}) const {
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        p.start(QStringLiteral(VELLORA_CLI), QStringList{"--file", dataPath()} + args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void init() {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        const Result<> saved = DataFile::save(dataPath(), DataTable(People));
        QVERIFY2(saved, qPrintable(saved.error()));
    }
    void cleanup() {
        delete m_dir;
        m_dir = nullptr;
    }

    void verbs_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // exactly, or "" to skip
        QTest::addColumn<QString>("err"); // contained
        QTest::newRow("list")
            << QStringList{"list"} << 0
            << "Alvarez, Rosa\nJos\u00E9 Garc\u00EDa\nStr\u00F6m, Nils\njos\u00E9 garc\u00EDa\nLeap, Day\n"
            << "";
        QTest::newRow("list numbered")
            << QStringList{"list", "-n"} << 0
            << "1\tAlvarez, Rosa\n2\tJos\u00E9 Garc\u00EDa\n3\tStr\u00F6m, Nils\n4\tjos\u00E9 "
               "garc\u00EDa\n5\tLeap, Day\n"
            << "";
        QTest::newRow("show by name, any case, every match")
            << QStringList{"show", "JOS\u00C9", "GARC\u00CDA"} << 0
            << "Jos\u00E9 Garc\u00EDa\n\nCity: K\u00F6ln\n\nCell Phone: 555-0199\n\nDate of Birth: 12/24\n\njos\u00E9 "
               "garc\u00EDa\nsecond one\nDate of Birth: 14.3.1961\n"
            << "";
        QTest::newRow("show by row") << QStringList{"show", "#5"} << 0 << "Leap, Day\nDate of Birth: 02/29/2000\n"
                                     << "";
        QTest::newRow("show no such name") << QStringList{"show", "Nobody"} << 1 << ""
                                           << "no entry is named";
        QTest::newRow("show no such row") << QStringList{"show", "#6"} << 1 << ""
                                          << "rows 1 to 5";
        QTest::newRow("show without a name") << QStringList{"show"} << 2 << ""
                                             << "a name or #ROW is needed";
        QTest::newRow("search ignores accents and case")
            << QStringList{"search", "koln"} << 0 << "2\tJos\u00E9 Garc\u00EDa\n\tCity: K\u00F6ln\n"
            << "";
        QTest::newRow("search names and lines") << QStringList{"search", "strom"} << 0 << "3\tStr\u00F6m, Nils\n"
                                                << "";
        QTest::newRow("search digits") << QStringList{"search", "0199"} << 0
                                       << "2\tJos\u00E9 Garc\u00EDa\n\tCell Phone: 555-0199\n"
                                       << "";
        QTest::newRow("search finds nothing") << QStringList{"search", "xyzzy"} << 1 << ""
                                              << "";
        QTest::newRow("birthdays ahead, soonest first")
            << QStringList{"birthdays", "--today", "2026-12-20", "--days", "20"} << 0
            << "12/24  in 4 days    Jos\u00E9 Garc\u00EDa\n01/02  in 13 days   Str\u00F6m, Nils, turns 37\n"
            << "";
        QTest::newRow("birthdays today, 29 February on the 28th")
            << QStringList{"birthdays", "--today", "2027-02-28", "--days", "0"} << 0
            << "02/28  today        Leap, Day, turns 27\n"
            << "";
        QTest::newRow("birthdays none") << QStringList{"birthdays", "--today", "2026-06-01", "--days", "5"} << 1 << ""
                                        << "";
        QTest::newRow("birthdays names what it cannot read")
            << QStringList{"birthdays", "--today", "2026-06-01", "--days", "5", "--verbose"} << 1 << ""
            << "row 4 (\u201Cjos\u00E9 garc\u00EDa\u201D): cannot read the date of birth \u201C14.3.1961\u201D";
        QTest::newRow("birthdays bad days") << QStringList{"birthdays", "--days", "x"} << 2 << ""
                                            << "--days";
        QTest::newRow("unknown verb") << QStringList{"frobnicate"} << 2 << ""
                                      << "\u201Cfrobnicate\u201D is not a verb";
        QTest::newRow("unknown option") << QStringList{"list", "--frob"} << 2 << ""
                                        << "list: Unknown option 'frob'";
        QTest::newRow("verb help") << QStringList{"search", "--help"} << 0 << ""
                                   << "";
    }
    void verbs() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run r = run(args);
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1, stderr: %2").arg(r.status).arg(r.err)));
        if (!out.isEmpty())
            QCOMPARE(r.out, out);
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    }

    void missingOrDamagedFileIsAFileError() {
        QVERIFY(QFile::remove(dataPath()));
        Run r = run({"list"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("Cannot open " + dataPath()), qPrintable(r.err));
        QVERIFY(!QFile::exists(dataPath()));

        const QByteArray damaged = QByteArray("-09/22/00-") + QByteArray::fromHex("0700");
        QFile f(dataPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
        f.close();
        r = run({"list"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("damaged"), qPrintable(r.err));
        r = run({"check"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("damaged") && r.out.contains(dataPath()), qPrintable(r.out));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), damaged);
    }

    void checkReportsASoundFile() {
        const Run r = run({"check"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out,
                 QStringLiteral("%1: 5 entries, %2 bytes, sound\n").arg(dataPath()).arg(QFileInfo(dataPath()).size()));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
