// The sync against a server that lies (tests/hostile_dav.py on 127.0.0.1): answers without end, too
// slow, or too many; hrefs that reach outside the address book; ETags that would add headers to our
// requests; the same card twice; a name that is not UTF-8. Nothing it sends may make the sync write
// outside the book, send its values back raw, lose an entry, or run without bound. The command line's
// part: what it keeps of the options and the password, and what it leaves in its environment and in
// a core dump.

#include "storage/datafile.h"
#include "sync/davhref.h"
#include "sync/run.h"
#include "sync/syncstore.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

#include "tests/davserver.h"

using namespace carddav;

namespace {

// What a second sync does after a first one that worked.
enum class Then { Nothing, DeleteAll, EditAll };

struct Folder {
    QTemporaryDir dir;
    QString dataPath = dir.filePath(QStringLiteral("Vellora.dat"));

    void write(const std::vector<Entry>& entries) {
        const Result<> saved = DataFile::save(dataPath, entries.empty() ? DataTable() : DataTable(entries));
        QVERIFY2(saved, qPrintable(saved.error()));
    }
    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        if (const Result<DataTable> table = DataFile::load(dataPath))
            for (const Entry& e : table->entries())
                if (!isBlank(e))
                    out.push_back(e);
        return out;
    }
    QByteArray bytes() const {
        QFile file(dataPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// The outcome of one sync as one text: the failure's message, or the summary's lines.
QString outcomeText(const SyncOutcome& outcome, const QString& dataPath) {
    if (const auto* summary = std::get_if<Summary>(&outcome))
        return summaryLines(*summary, dataPath, false).join(u'\n');
    const SyncFailure& failure = std::get<SyncFailure>(outcome);
    switch (failure.kind) {
    case SyncFailure::Kind::Server:
        return failure.server.message;
    case SyncFailure::Kind::Sync:
        return failure.reason;
    default:
        return QStringLiteral("no single address book");
    }
}

// The requests a server got, each as one line of text (request line, headers, body), for a look at
// what was sent back.
QByteArrayList requestsOf(const DavServer& server) {
    QByteArrayList lines;
    for (const QByteArray& line : server.requests().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        QByteArray text = o.value("method").toString().toUtf8() + ' ' + o.value("path").toString().toUtf8();
        for (const QJsonValue& header : o.value("headers").toArray())
            text += '\n' + header[0].toString().toUtf8() + ": " + header[1].toString().toUtf8();
        lines << text + "\n\n" + o.value("body").toString().toUtf8();
    }
    return lines;
}

Entry person(const QString& name) {
    return {name, QStringLiteral("\r\nCell Phone: +46 70 999 99 99\r\n")};
}

} // namespace

Q_DECLARE_METATYPE(Then)

class TestHostileServer : public QObject {
    Q_OBJECT

    static constexpr int Ok = 1, Fails = 0, Either = -1;

private slots:
    void answers_data();
    void answers();
    void hrefs_data();
    void hrefs();
    void passwordInTheUrlIsNotKept();
    void optionsGivenToAQuietSyncAreKept();
    void redirectToAnotherServerIsNamed();
    void passwordLeavesNoTrace();
};

// Each mode of the hostile server against one sync (and a second after local changes, where the
// mode's fault shows only when something is sent back).
void TestHostileServer::answers_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("localEntries"); // made before the first sync
    QTest::addColumn<int>("floorAfterMs"); // 0: the default limits
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("ok");           // Ok, Fails, Either
    QTest::addColumn<QString>("says");     // in the failure's message or the summary
    QTest::addColumn<Then>("then");        // the second sync, after a first that worked
    QTest::addColumn<int>("entries");      // in the data file at the end; -1: not checked
    QTest::addColumn<QByteArray>("never"); // neither in a request nor in the data file

    // Faults that were ours.
    QTest::newRow("a gigabyte of listing")
        << "huge" << 0 << 0 << 0 << Fails << "larger than 64 MiB" << Then::Nothing << 0 << QByteArray();
    QTest::newRow("a gigabyte announced")
        << "huge-announced" << 0 << 0 << 0 << Fails << "would be 1.0 GiB" << Then::Nothing << 0 << QByteArray();
    QTest::newRow("a hundred thousand hrefs")
        << "many" << 0 << 0 << 0 << Fails << "more than 6553" << Then::Nothing << 0 << QByteArray();
    QTest::newRow("a byte now and then") << "trickle" << 1 << 1000 << 0 << Fails << "too slowly" << Then::Nothing << 1
                                         << QByteArray();
    QTest::newRow("past the deadline") << "trickle" << 1 << 60000 << 1500 << Fails << "was not whole after"
                                       << Then::Nothing << 1 << QByteArray();
    QTest::newRow("an ETag with CR LF") << "crlf-etag" << 0 << 0 << 0 << Ok << "control character" << Then::DeleteAll
                                        << 0 << QByteArray("X-Injected");
    QTest::newRow("one card listed and sent twice")
        << "twice" << 0 << 0 << 0 << Ok << "pulled: 3 new" << Then::EditAll << 3 << QByteArray();
    // Faults that were already held, so that they stay held.
    QTest::newRow("entities without end")
        << "xml-bomb" << 0 << 0 << 0 << Fails << "not readable XML" << Then::Nothing << 0 << QByteArray("lollol");
    // Read without the entity, or refused: either way nothing of the file it names.
    QTest::newRow("an external entity") << "xxe" << 0 << 0 << 0 << Either << "" << Then::Nothing << -1
                                        << QByteArray("root:");
    QTest::newRow("a gzip bomb") << "gzip-bomb" << 0 << 0 << 0 << Fails << "compressed answer" << Then::Nothing << 0
                                 << QByteArray();
    QTest::newRow("redirects in a circle")
        << "redirect-loop" << 0 << 0 << 0 << Fails << "redirects without end" << Then::Nothing << 0 << QByteArray();
    QTest::newRow("every password refused")
        << "auth-loop" << 1 << 0 << 0 << Fails << "refused the password" << Then::Nothing << 1 << QByteArray();
    // The server's cards came before the card that found no room: nothing of either is lost.
    QTest::newRow("no room on the server")
        << "put-507" << 1 << 0 << 0 << Fails << "HTTP 507" << Then::Nothing << 4 << QByteArray();
    QTest::newRow("no ETags anywhere") << "no-etags" << 1 << 0 << 0 << Ok << "pulled: 3 new" << Then::EditAll << 4
                                       << QByteArray();
    // Given up after a thousand rounds, for the listing that needs no token.
    QTest::newRow("a token that never settles")
        << "token-churn" << 0 << 0 << 0 << Ok << "pulled: 3 new" << Then::Nothing << 3 << QByteArray();
}

void TestHostileServer::answers() {
    QFETCH(QString, mode);
    QFETCH(int, localEntries);
    QFETCH(int, floorAfterMs);
    QFETCH(int, deadlineMs);
    QFETCH(int, ok);
    QFETCH(QString, says);
    QFETCH(Then, then);
    QFETCH(int, entries);
    QFETCH(QByteArray, never);

    DavServer server(DavServer::Kind::Hostile, DavServer::Transport::Http, mode);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Folder folder;
    std::vector<Entry> local;
    for (int i = 0; i < localEntries; ++i)
        local.push_back(person(QStringLiteral("Local Person %1").arg(i)));
    folder.write(local);

    SyncAccount account{server.root(), server.hostileBook(), QStringLiteral("ann"), {}, {}};
    SyncOptions options;
    options.limits.deadline = std::chrono::milliseconds(deadlineMs > 0 ? deadlineMs : 60000);
    if (floorAfterMs > 0)
        options.limits.floorAfter = std::chrono::milliseconds(floorAfterMs);
    if (deadlineMs > 0)
        options.limits.floorBytesPerSecond = 0;
    SyncOutcome outcome = runSync(folder.dataPath, account, QStringLiteral("pw"), options);
    const QString text = outcomeText(outcome, folder.dataPath);
    if (ok != Either)
        QVERIFY2(std::holds_alternative<Summary>(outcome) == (ok == Ok), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
    // A message says where and why on one line, with no more of what the server sent than that.
    QVERIFY2(!text.contains(u'\r') && text.size() < 2000, qPrintable(text.left(2000)));

    if (std::holds_alternative<Summary>(outcome) && then != Then::Nothing) {
        std::vector<Entry> changed;
        if (then == Then::EditAll)
            for (Entry e : folder.entries())
                changed.push_back({e.Name, e.Display + QStringLiteral("\r\nNote: edited here")});
        folder.write(changed);
        options.yes = true;
        const SyncOutcome second = runSync(folder.dataPath, account, QStringLiteral("pw"), options);
        QVERIFY2(std::holds_alternative<Summary>(second), qPrintable(outcomeText(second, folder.dataPath)));
    }
    if (entries >= 0)
        QCOMPARE(qsizetype(folder.entries().size()), qsizetype(entries));
    if (!never.isEmpty()) {
        for (const QByteArray& request : requestsOf(server))
            QVERIFY2(!request.contains(never), request.constData());
        QVERIFY(!folder.bytes().contains(never));
    }
}

// Hrefs as a hostile server writes them: only members of the book are synced, each once, kept and
// sent back as the server spelled them; the rest is counted and never fetched, written or deleted.
void TestHostileServer::hrefs_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("synced");              // cards in the state after the first sync
    QTest::addColumn<QString>("says");            // in the first sync's summary
    QTest::addColumn<QByteArrayList>("sentBack"); // request lines of the second sync that must be there
    QTest::addColumn<QByteArrayList>("never");    // in no request

    QTest::newRow("outside the book") << "outside" << 3
                                      << "4 hrefs outside the address book ignored\n5 hrefs holding control characters"
                                      << QByteArrayList{"DELETE /u/book/a.vcf", "DELETE /u/book/b.vcf",
                                                        "DELETE /u/book/c.vcf"}
                                      << QByteArrayList{"secret", "passwd", "127.0.0.2", "deeper", "X-Injected", ".."};
    QTest::newRow("a name in ISO-8859-1")
        << "latin1" << 4 << "pulled: 4 new"
        << QByteArrayList{"DELETE /u/book/%E9t%E9.vcf", "<d:href>/u/book/%E9t%E9.vcf</d:href>"}
        << QByteArrayList{"%EF%BF%BD"};
}

void TestHostileServer::hrefs() {
    QFETCH(QString, mode);
    QFETCH(int, synced);
    QFETCH(QString, says);
    QFETCH(QByteArrayList, sentBack);
    QFETCH(QByteArrayList, never);

    DavServer server(DavServer::Kind::Hostile, DavServer::Transport::Http, mode);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Folder folder;
    SyncAccount account{server.root(), server.hostileBook(), QStringLiteral("ann"), {}, {}};
    const SyncOutcome first = runSync(folder.dataPath, account, QStringLiteral("pw"), {});
    QVERIFY2(std::holds_alternative<Summary>(first), qPrintable(outcomeText(first, folder.dataPath)));
    QVERIFY2(outcomeText(first, folder.dataPath).contains(says), qPrintable(outcomeText(first, folder.dataPath)));
    {
        const Result<SyncStore> store = SyncStore::open(folder.dataPath, SyncStore::Access::ReadOnly);
        QVERIFY2(store, qPrintable(store.error()));
        const Result<std::vector<SyncedCard>> cards = store->cards();
        QCOMPARE(int(cards->size()), synced);
        for (const SyncedCard& card : *cards)
            QVERIFY2(card.place.href.startsWith(QLatin1String("/u/book/")), qPrintable(card.place.href));
    }
    QCOMPARE(int(folder.entries().size()), synced);

    // Every entry deleted here: the cards go, and nothing else.
    folder.write({});
    SyncOptions options;
    options.yes = true;
    const SyncOutcome second = runSync(folder.dataPath, account, QStringLiteral("pw"), options);
    QVERIFY2(std::holds_alternative<Summary>(second), qPrintable(outcomeText(second, folder.dataPath)));
    QCOMPARE(std::get<Summary>(second).pushedDeleted, synced);
    const QByteArrayList requests = requestsOf(server);
    for (const QByteArray& wanted : sentBack)
        QVERIFY2(std::any_of(requests.begin(), requests.end(), [&](const QByteArray& r) { return r.contains(wanted); }),
                 wanted.constData());
    for (const QByteArray& request : requests) {
        QVERIFY2(!request.startsWith("DELETE") || request.startsWith("DELETE /u/book/"), request.constData());
        for (const QByteArray& bad : never)
            QVERIFY2(!request.contains(bad), request.constData());
    }
}

namespace {

struct Run {
    int status = -1;
    QString out, err;
};

// vellora-cli as a person runs it, without a keyring; `environment` adds to the system's.
Run cli(const QStringList& args, const QProcessEnvironment& environment = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("VELLORA_PASSWORD"));
    for (const QString& name : environment.keys())
        env.insert(name, environment.value(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELLORA_CLI), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QProcessEnvironment withPassword(const QString& password) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("VELLORA_PASSWORD"), password);
    return env;
}

} // namespace

// A password pasted into --url serves that sync, is said to be seen by others, and is never kept.
void TestHostileServer::passwordInTheUrlIsNotKept() {
    DavServer server(DavServer::Kind::Hostile);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Folder folder;
    QUrl url = server.hostileBook();
    url.setUserInfo(QStringLiteral("ann:pasted-secret"));
    const Run run = cli({"--file", folder.dataPath, "sync", "--url", url.toString()});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("not kept")), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("pasted-secret")), qPrintable(run.err));
    // Used for that sync...
    const QByteArray basic = "Basic " + QByteArray("ann:pasted-secret").toBase64();
    QVERIFY(server.requests().contains(basic));
    // ...and nowhere on disk.
    for (QDirIterator it(folder.dir.path(), QDir::Files | QDir::Hidden); it.hasNext();) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString secret = QStringLiteral("pasted-secret");
        const QByteArray asUtf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
        QVERIFY2(!bytes.contains(secret.toUtf8()) && !bytes.contains(asUtf16), qPrintable(file.fileName()));
    }
    const Run status = cli({"--file", folder.dataPath, "sync", "status"});
    QVERIFY2(status.out.contains(QLatin1String("user: ann\n")), qPrintable(status.out));
    QVERIFY2(!status.out.contains(QLatin1String("pasted-secret")), qPrintable(status.out));
}

// --user, --pin and --ca-file given to a sync that has nothing else to do are kept for the next.
void TestHostileServer::optionsGivenToAQuietSyncAreKept() {
    DavServer server(DavServer::Kind::Hostile);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Folder folder;
    const QStringList base{"--file", folder.dataPath, "sync"};
    const Run first =
        cli(base + QStringList{"--url", server.hostileBook().toString(), "--user", "ann"}, withPassword("pw"));
    QVERIFY2(first.status == 0, qPrintable(first.err));
    const QString pin(64, u'a');
    const QString caFile = folder.dir.filePath(QStringLiteral("ca.pem"));
    const Run quiet = cli(base + QStringList{"--user", "bo", "--pin", pin, "--ca-file", caFile}, withPassword("pw"));
    QVERIFY2(quiet.status == 0, qPrintable(quiet.err));
    QVERIFY2(quiet.out.contains(QLatin1String("pulled: 0 new")), qPrintable(quiet.out));
    const Result<SyncStore> store = SyncStore::open(folder.dataPath, SyncStore::Access::ReadOnly);
    QVERIFY2(store, qPrintable(store.error()));
    QCOMPARE(store->account().user, QStringLiteral("bo"));
    QCOMPARE(store->account().pin, pin.toLatin1());
    QCOMPARE(store->account().caFile, caFile);
    QCOMPARE(*store->cardCount(), 3);
}

// A server that sends discovery to another origin is refused with where it sent us.
void TestHostileServer::redirectToAnotherServerIsNamed() {
    DavServer server(DavServer::Kind::Hostile, DavServer::Transport::Http, QStringLiteral("redirect-foreign"));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Folder folder;
    const Run run = cli({"--file", folder.dataPath, "sync", "--url", server.root().toString(), "--user", "ann"},
                        withPassword("pw"));
    QCOMPARE(run.status, 2);
    const QString target = QStringLiteral("http://127.0.0.2:%1/dav/").arg(server.root().port());
    QVERIFY2(run.err.contains(target), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("names no address books")), qPrintable(run.err));
}

// While a sync holds the password, it is not in the program's environment (which every program it
// starts would inherit) and no core dump can carry it: a sync that aborts writes none.
void TestHostileServer::passwordLeavesNoTrace() {
    QTemporaryDir cwd;
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    if (!pattern.open(QIODevice::ReadOnly) || pattern.readAll().trimmed() != "core")
        QSKIP("cores are not written as files named core here");
    const auto abortedCore = [&](const QString& program, const QStringList& args, const QProcessEnvironment& env,
                                 const std::function<bool()>& ready) -> std::optional<QByteArray> {
        QProcess p;
        p.setWorkingDirectory(cwd.path());
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
        });
        p.start(program, args);
        if (!p.waitForStarted())
            return std::nullopt;
        for (int i = 0; i < 200 && !ready(); ++i)
            QTest::qWait(50);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(p.processId()));
        const QByteArray seen = environ.open(QIODevice::ReadOnly) ? environ.readAll() : QByteArray();
        ::kill(pid_t(p.processId()), SIGABRT);
        p.waitForFinished(30000);
        QByteArray core;
        for (QDirIterator it(cwd.path(), {"core*"}, QDir::Files); it.hasNext();) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                core += file.readAll();
            file.remove();
        }
        return seen + "\n--core--\n" + core;
    };
    // That this system writes a core for a program that holds no secret.
    const auto control = abortedCore(QStringLiteral("/bin/sleep"), {"60"}, QProcessEnvironment::systemEnvironment(),
                                     [] { return true; });
    QVERIFY(control);
    if (control->endsWith("--core--\n"))
        QSKIP("this system wrote no core for an aborted program");

    DavServer server(DavServer::Kind::Hostile, DavServer::Transport::Http, QStringLiteral("stall"));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Folder folder;
    const QString password = QStringLiteral("held-secret-7");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("VELLORA_PASSWORD"), password);
    const auto seen =
        abortedCore(QStringLiteral(VELLORA_CLI),
                    {"--file", folder.dataPath, "sync", "--url", server.hostileBook().toString(), "--user", "ann"}, env,
                    [&] { return server.requests().contains("REPORT"); });
    QVERIFY(seen);
    QVERIFY2(server.requests().contains("REPORT"), "the sync never asked the server");
    QVERIFY2(!seen->contains(password.toUtf8()), "the password is in the environment or a core");
    QVERIFY2(!seen->contains(QByteArray("ann:" + password.toUtf8()).toBase64()), "the credentials are in a core");
    QVERIFY2(seen->endsWith("--core--\n"), "a core was written");
}

QTEST_GUILESS_MAIN(TestHostileServer)
#include "tst_hostileserver.moc"
