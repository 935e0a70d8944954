/*
 * Starts a real CardDAV server (Radicale, Xandikos, Cyrus IMAP or sabre/dav) or the hostile script
 * in a temporary folder on a free local port, with one test user, and tells a test its URLs and
 * credentials. The constructor checks that the kind can run here, makes a certificate for https,
 * then tries up to three ports: launch() picks the kind's start, waitUntilUp() polls the port, and
 * Cyrus also gets its mailbox from prepareCyrus(). Any failing step leaves its reason in
 * `problem`, which error() returns; stop(), also run by the destructor, ends the process and, for
 * a started group, the whole group.
 */
#include "tests/davserver.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one account every server is set up with: Radicale's users file, Cyrus's sasldb and
// sabre/dav's database script all get it, and user() and password() give it to the tests.
const QString testUser = QStringLiteral("vellora");
const QString testPassword = QStringLiteral("throwaway-password");
// Cyrus's administrator, who makes the test user's mailbox.
const QString cyrusAdmin = QStringLiteral("cyrus");
// Written to the sasldb beside the test user; prepareCyrus() logs in with it over IMAP and nothing
// else uses it.
const QString cyrusAdminPassword = QStringLiteral("throwaway-admin-password");
// Ends in a slash because program paths are built by appending to it, as in cyrusBin + "master"
// and "%1imapd".
const QString cyrusBin = QStringLiteral("/usr/lib/cyrus/bin/");

// Listening on port 0 lets the system choose a free port; the probe closes when it goes out of
// scope, so the port is only probably still free when a server binds it, which is why the
// constructor tries three times. Returns 0 when listening fails, and every caller treats 0 as a
// failed attempt.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Empty when the file cannot be opened, as for log() before the server has written anything.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// True only when the whole buffer went out; WriteOnly truncates a file already there.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives the folder and everything in it to the user and group, as Cyrus wants its files.
bool giveTo(const QString& folder, const char* user, const char* group, QString* why) {
    const passwd* owner = ::getpwnam(user);
    const ::group* ownerGroup = ::getgrnam(group);
    if (!owner || !ownerGroup) {
        *why = QStringLiteral("no user %1 or group %2 (the cyrus-imapd package makes them)")
                   .arg(QLatin1String(user), QLatin1String(group));
        return false;
    }
    // The folder itself comes first, then everything below it, hidden files included; all paths
    // are gathered before any ownership changes.
    QStringList paths{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        // lchown changes a symbolic link itself rather than its target. The first failure stops
        // the walk and reports the path and the errno text through `why`.
        if (::lchown(QFile::encodeName(path).constData(), owner->pw_uid, ownerGroup->gr_gid) != 0) {
            *why = QStringLiteral("cannot give %1 to %2: %3").arg(path, QLatin1String(user), qt_error_string(errno));
            return false;
        }
    }
    return true;
}

// One IMAP command's tagged answer, read line by line; empty when none came in time.
QByteArray imapCommand(QTcpSocket& socket, const QByteArray& tag, const QByteArray& command) {
    // An empty command only reads. prepareCyrus() uses this with the tag "*" to wait for the
    // server's greeting, which begins "* ".
    if (!command.isEmpty())
        socket.write(tag + ' ' + command + "\r\n");
    QByteArray line;
    // One 20-second deadline covers the whole wait; lines with another tag, and untagged lines,
    // are read and dropped.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        while (socket.canReadLine()) {
            line = socket.readLine();
            if (line.startsWith(tag + ' '))
                return line.trimmed();
        }
        // Waits at most 200 ms for more bytes, so the deadline is checked again often.
        socket.waitForReadyRead(200);
    }
    // Empty on timeout, which fails the startsWith checks in prepareCyrus().
    return {};
}

} // namespace

// Every kind except Hostile.
QList<DavServer::Kind> DavServer::realKinds() {
    return {Kind::Radicale, Kind::Xandikos, Kind::Cyrus, Kind::Sabre, Kind::SabreDigest};
}

const char* DavServer::name(Kind kind) {
    switch (kind) {
    case Kind::Radicale:
        return "radicale";
    case Kind::Xandikos:
        return "xandikos";
    case Kind::Cyrus:
        return "cyrus";
    case Kind::Sabre:
        return "sabre";
    case Kind::SabreDigest:
        return "sabre-digest";
    case Kind::Hostile:
        return "hostile";
    }
    // Reached only for a value outside the enum.
    return "?";
}

// Empty when the kind can run here; otherwise the constructor stops with this text as its error.
QString DavServer::unavailable(Kind kind) {
    // Cyrus's master runs as the user cyrus, which it can become only from root.
    if (kind == Kind::Cyrus && ::geteuid() != 0)
        return QStringLiteral("Cyrus runs as the user cyrus, which only root can start it as");
    return {};
}

// Order matters: the temporary folder must exist before anything is written, and the certificate
// must exist before launch(), because Radicale's configuration names its files.
DavServer::DavServer(Kind kind, Transport transport, const QString& hostileMode)
    : kind(kind), tls(transport == Transport::Https), mode(hostileMode) {
    if (!dir.isValid()) {
        problem = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return;
    }
    if (const QString why = unavailable(kind); !why.isEmpty()) {
        problem = why;
        return;
    }
    if (tls && kind != Kind::Radicale) {
        problem = QStringLiteral("only Radicale is started with https:// here");
        return;
    }
    // makeCertificate() sets `problem` itself when it fails.
    if (tls && !makeCertificate())
        return;
    // Another program may take the free port before the server does: then it tries another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 candidate = freePort();
        // Set before launch because root(), and therefore home(), read it: prepareCyrus() sends
        // its PROPFIND to this candidate port.
        port = candidate;
        // For Cyrus, both the httpd port and the imapd port must answer and the mailbox must be
        // made before the attempt counts.
        if (candidate && launch(candidate) && waitUntilUp(candidate) &&
            (kind != Kind::Cyrus || (waitUntilUp(imapPort) && prepareCyrus()))) {
            // Drops any reason left by an earlier failed attempt.
            problem.clear();
            return;
        }
        // Zero makes isRunning() false; stop() ends whatever this attempt started before the next
        // one.
        port = 0;
        stop();
    }
    // Covers steps that fail without a reason of their own, such as freePort() returning 0 or a
    // failed writeFile() in launch().
    if (problem.isEmpty())
        problem = QStringLiteral("the server did not start");
    // The server's own output is appended, so a failed start shows what the server said.
    problem += QStringLiteral("\n") + log();
}

DavServer::~DavServer() {
    stop();
}

bool DavServer::makeCertificate() {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                              "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                                              dir.filePath("key.pem"), "-out", certificatePath()});
    // Fails on a 60-second timeout or a non-zero exit, quoting openssl's merged output.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        problem = QStringLiteral("openssl made no certificate: %1").arg(QString::fromUtf8(openssl.readAll()));
        return false;
    }
    const auto certificates = QSslCertificate::fromPath(certificatePath());
    if (certificates.isEmpty()) {
        problem = QStringLiteral("%1 holds no certificate").arg(certificatePath());
        return false;
    }
    // Hex SHA-256 of the certificate, the same form SyncAccount::pin holds; certificateSha256()
    // returns it.
    sha256 = certificates.first().digest(QCryptographicHash::Sha256).toHex();
    return true;
}

// A helper program run to its end (saslpasswd2, php making sabre/dav's database).
bool DavServer::run(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess helper;
    // Merged channels let a failure message quote both stdout and stderr.
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(program, arguments);
    if (!helper.waitForStarted(10000)) {
        problem = QStringLiteral("cannot start %1: %2 (scripts/install-deps installs what the tests need)")
                      .arg(program, helper.errorString());
        return false;
    }
    // The input goes to standard input, which is then closed; saslpasswd2 with -p reads the
    // password from there without prompting.
    helper.write(input);
    helper.closeWriteChannel();
    // A timeout, a crash and a non-zero exit are all failures.
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        problem =
            QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(u' '), QString::fromUtf8(helper.readAll()));
        return false;
    }
    return true;
}

// Cyrus IMAP's master with its httpd (CardDAV) on the port and its imapd on another, everything
// under cyrus/ in the folder, given to the user cyrus.
bool DavServer::launchCyrus(quint16 candidate) {
    // A second port for imapd. It is checked against the HTTP port because both come from
    // freePort() and the first probe has already let its port go.
    imapPort = freePort();
    if (!imapPort || imapPort == candidate)
        return false;
    const QString root = dir.filePath(QStringLiteral("cyrus"));
    // A retry starts from an empty tree rather than the last attempt's files.
    QDir(root).removeRecursively();
    // The directories that imapd.conf below points at.
    for (const char* sub : {"lib", "spool", "sieve", "run/proc", "run/lock", "run/socket"})
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub))) {
            problem = QStringLiteral("cannot make %1/%2").arg(root, QLatin1String(sub));
            return false;
        }
    const QString imapdConf = root + QStringLiteral("/imapd.conf");
    const QString cyrusConf = root + QStringLiteral("/cyrus.conf");
    const QString sasldb = root + QStringLiteral("/sasldb2");
    // Keeps all of Cyrus's state under root, names cyrusAdmin as administrator and the sasldb as
    // the password source, and allows plaintext logins, which the IMAP LOGIN and the HTTP Basic
    // requests here use without TLS.
    const QString imapd = QStringLiteral("configdirectory: %1/lib\n"
                                         "proc_path: %1/run/proc\n"
                                         "mboxname_lockpath: %1/run/lock\n"
                                         "defaultpartition: default\n"
                                         "partition-default: %1/spool\n"
                                         "sievedir: %1/sieve\n"
                                         "lmtpsocket: %1/run/socket/lmtp\n"
                                         "idlesocket: %1/run/socket/idle\n"
                                         "notifysocket: %1/run/socket/notify\n"
                                         "admins: %2\n"
                                         "servername: localhost\n"
                                         "altnamespace: no\n"
                                         "unixhierarchysep: no\n"
                                         "allowplaintext: yes\n"
                                         "allowanonymouslogin: no\n"
                                         "sasl_pwcheck_method: auxprop\n"
                                         "sasl_auxprop_plugin: sasldb\n"
                                         "sasl_sasldb_path: %3\n"
                                         "sasl_mech_list: PLAIN LOGIN\n"
                                         "httpmodules: carddav\n"
                                         "httpallowcompress: no\n"
                                         "autocreate_quota: 0\n"
                                         "umask: 077\n"
                                         "hashimapspool: true\n"
                                         "syslog_prefix: vellora-test\n")
                              .arg(root, cyrusAdmin, sasldb);
    const QString services =
        QStringLiteral("START {\n  recover cmd=\"%1ctl_cyrusdb -C %2 -r\"\n}\n"
                       "SERVICES {\n"
                       "  imap cmd=\"%1imapd -C %2\" listen=\"127.0.0.1:%3\" prefork=0 maxchild=10\n"
                       "  http cmd=\"%1httpd -C %2\" listen=\"127.0.0.1:%4\" prefork=0 maxchild=20\n"
                       "}\nEVENTS {\n}\nDAEMON {\n}\n")
            .arg(cyrusBin, imapdConf)
            .arg(imapPort)
            .arg(candidate);
    if (!writeFile(imapdConf, imapd.toUtf8()) || !writeFile(cyrusConf, services.toUtf8())) {
        problem = QStringLiteral("cannot write the configuration in %1").arg(root);
        return false;
    }
    // Both users go into the same sasldb under the realm localhost; -c creates each entry and the
    // password comes through run()'s standard input.
    for (const auto& [user, password] : {std::pair{testUser, testPassword}, std::pair{cyrusAdmin, cyrusAdminPassword}})
        if (!run(QStringLiteral("/usr/sbin/saslpasswd2"), {"-p", "-c", "-f", sasldb, "-u", "localhost", user},
                 password.toUtf8()))
            return false;
    // The temporary folder is root's alone (0700): the user cyrus goes through it to its own.
    if (::chmod(QFile::encodeName(dir.path()).constData(), 0711) != 0 || !giveTo(root, "cyrus", "mail", &problem))
        return false;

    // The master gets the two configuration files and a pid file under root, and is started
    // through the shell of startGroup().
    return startGroup(cyrusBin + QStringLiteral("master"),
                      {"-C", imapdConf, "-M", cyrusConf, "-p", root + QStringLiteral("/run/master.pid")});
}

// A server whose processes do not all end with the test by themselves (Cyrus's master once it has
// become the user cyrus, PHP's workers): a shell of root's stays between, in a process group of its
// own, and on the signal that the test's end sends it (or stop()'s) kills the whole group.
bool DavServer::startGroup(const QString& program, const QStringList& arguments) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server's output, which log() reads.
    process.setStandardOutputFile(dir.filePath("server.log"));
    // This runs in the child before exec. setsid() gives the shell a new process group whose id is
    // the shell's pid, which stop() later kills as a whole; PR_SET_PDEATHSIG sends the shell
    // SIGTERM if the test process dies.
    process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // "sh" becomes $0 and the program with its arguments become "$@". The shell runs them in the
    // background and waits, so it stays alive to catch TERM, INT or HUP, whose trap kills every
    // process in its group.
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", "trap 'kill -KILL 0' TERM INT HUP\n\"$@\" &\nwait", "sh", program} + arguments);
    if (!process.waitForStarted(10000)) {
        problem = QStringLiteral("cannot start /bin/sh: %1").arg(process.errorString());
        return false;
    }
    // Tells stop() to kill the group as well as the shell.
    grouped = true;
    return true;
}

// The test user's mailbox, made by the administrator over IMAP, and its address book home, which
// the httpd makes (with a book "Default") on the user's first request there.
bool DavServer::prepareCyrus() {
    QTcpSocket imap;
    imap.connectToHost(QHostAddress::LocalHost, imapPort);
    if (!imap.waitForConnected(10000)) {
        problem = QStringLiteral("Cyrus's imapd does not answer: %1").arg(imap.errorString());
        return false;
    }
    // The greeting is read first, so the tagged reads after it start at the server's replies.
    const QByteArray greeting = imapCommand(imap, "*", {});
    const QByteArray login =
        imapCommand(imap, "a1", "LOGIN " + cyrusAdmin.toUtf8() + ' ' + cyrusAdminPassword.toUtf8());
    // The mailbox is named user.<name> with a dot, because imapd.conf sets unixhierarchysep to no.
    const QByteArray create = imapCommand(imap, "a2", "CREATE user." + testUser.toUtf8());
    // The LOGOUT reply is not checked; only LOGIN and CREATE decide.
    imapCommand(imap, "a3", "LOGOUT");
    if (!login.startsWith("a1 OK") || !create.startsWith("a2 OK")) {
        problem = QStringLiteral("Cyrus did not make the mailbox user.%1: %2 / %3 / %4")
                      .arg(testUser, QString::fromUtf8(greeting), QString::fromUtf8(login), QString::fromUtf8(create));
        return false;
    }
    QNetworkAccessManager network;
    // A Depth 0 PROPFIND on the home, sent as the test user, is the first request that makes the
    // httpd create it; a 207 multistatus means it exists.
    QNetworkRequest request(home());
    request.setRawHeader("Authorization", "Basic " + (testUser + QLatin1Char(':') + testPassword).toUtf8().toBase64());
    request.setRawHeader("Depth", "0");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    QNetworkReply* reply = network.sendCustomRequest(
        request, "PROPFIND", "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><resourcetype/></prop></propfind>");
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A 30-second guard ends the loop when no reply comes; the status then reads 0 and the check
    // below fails.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status != 207) {
        problem = QStringLiteral("Cyrus gave %1 for the address book home %2").arg(status).arg(home().toString());
        return false;
    }
    return true;
}

// sabre/dav behind PHP's own web server, its SQLite database made first by the same script.
bool DavServer::launchSabre(quint16 candidate) {
    const QString database = dir.filePath(QStringLiteral("sabre.sqlite"));
    // Removed first, so that a retry's script builds the database from nothing.
    QFile::remove(database);
    if (!run(QStringLiteral("/usr/bin/php"), {QStringLiteral(SABRE_DAV_SCRIPT), database, testUser, testPassword}))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SABRE_DB"), database);
    // The script reads SABRE_DB, and SABRE_AUTH selects Digest for the SabreDigest kind.
    if (kind == Kind::SabreDigest)
        environment.insert(QStringLiteral("SABRE_AUTH"), QStringLiteral("digest"));
    // A PHP process reads one connection at a time: a connection Qt opens ahead and leaves unused
    // (it may, answering a Digest challenge on a connection the server closes) holds up the next
    // request until Qt closes it, seconds later. Workers read others meanwhile.
    environment.insert(QStringLiteral("PHP_CLI_SERVER_WORKERS"), QStringLiteral("8"));
    process.setProcessEnvironment(environment);
    // PHP's built-in web server, run under startGroup() so that its workers end with the group.
    return startGroup(QStringLiteral("/usr/bin/php"),
                      {"-S", QStringLiteral("127.0.0.1:%1").arg(candidate), QStringLiteral(SABRE_DAV_SCRIPT)});
}

// Cyrus and sabre/dav have their own starts. The rest run /usr/bin/python3 directly, with no shell
// and no group, so `grouped` stays false and stop() ends that one process.
bool DavServer::launch(quint16 candidate) {
    if (kind == Kind::Cyrus)
        return launchCyrus(candidate);
    if (kind == Kind::Sabre || kind == Kind::SabreDigest)
        return launchSabre(candidate);
    QStringList arguments;
    if (kind == Kind::Radicale) {
        // A plain htpasswd line (user:password), matching htpasswd_encryption = plain below.
        if (!writeFile(dir.filePath("users"),
                       (testUser + QLatin1Char(':') + testPassword + QLatin1Char('\n')).toUtf8()))
            return false;
        QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n").arg(candidate);
        // Only Radicale reaches here with tls set, because the constructor refuses https for any
        // other kind.
        if (tls)
            config += QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n")
                          .arg(certificatePath(), dir.filePath("key.pem"));
        // owner_only lets a user reach only their own collections; the collections are stored
        // under the temporary folder.
        config += QStringLiteral("[auth]\ntype = htpasswd\nhtpasswd_filename = %1\nhtpasswd_encryption = plain\n"
                                 "[rights]\ntype = owner_only\n"
                                 "[storage]\nfilesystem_folder = %2\n"
                                 "[web]\ntype = none\n"
                                 "[logging]\nlevel = warning\n")
                      .arg(dir.filePath("users"), dir.filePath("collections"));
        if (!writeFile(dir.filePath("radicale.conf"), config.toUtf8()))
            return false;
        arguments = {"-m", "radicale", "--config", dir.filePath("radicale.conf")};
    } else if (kind == Kind::Hostile) {
        // The hostile script's mode defaults to "plain"; it writes the requests it gets to
        // requests.log, which requests() reads.
        arguments = {QStringLiteral(HOSTILE_DAV_SCRIPT),
                     "--port",
                     QString::number(candidate),
                     "--mode",
                     mode.isEmpty() ? QStringLiteral("plain") : mode,
                     "--log",
                     dir.filePath("requests.log")};
    } else {
        // --defaults makes the principal /user/ with its home set /user/contacts/.
        arguments = {"-m",
                     "xandikos.web",
                     "--defaults",
                     "-d",
                     dir.filePath("store"),
                     "-l",
                     "127.0.0.1",
                     "-p",
                     QString::number(candidate)};
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir.filePath("server.log"));
    // No new session here, since each of these servers is one process that terminate() reaches.
    process.setChildProcessModifier([] {
        // The server ends with the test, even when the test itself is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps Python from writing .pyc files.
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // The Debian packages' own Python, whatever python3 comes first on PATH.
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process.waitForStarted(10000)) {
        problem = QStringLiteral("cannot start /usr/bin/python3: %1").arg(process.errorString());
        return false;
    }
    return true;
}

// Polls every 50 ms for up to 30 seconds. A process that has already ended fails at once, since it
// will never listen; a successful connect only shows that something listens on the port, which for
// Cyrus is the master.
bool DavServer::waitUntilUp(quint16 candidate) {
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running) {
            problem = QStringLiteral("the server ended at once");
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, candidate);
        if (probe.waitForConnected(500))
            return true;
        QThread::msleep(50);
    }
    problem = QStringLiteral("the server did not answer within 30 seconds");
    return false;
}

// Does nothing when no process runs. The group id is read before terminating, because QProcess
// reports pid 0 once the process has ended.
void DavServer::stop() {
    if (process.state() == QProcess::NotRunning)
        return;
    // A group of its own (see startGroup) goes whole, whatever the shell did.
    const pid_t group = grouped ? pid_t(process.processId()) : 0;
    // SIGTERM first, which the startGroup() shell turns into a kill of its group; kill() follows
    // after 10 seconds, and SIGKILL to the whole group ends whatever is left.
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (group > 0)
        ::kill(-group, SIGKILL);
}

// A zero port means no attempt succeeded, even when a process still runs.
bool DavServer::isRunning() const {
    return port != 0 && process.state() == QProcess::Running;
}

QString DavServer::error() const {
    return problem;
}

// Port 0 before a successful start, so the URL is only usable when isRunning() is true.
QUrl DavServer::root() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "https" : "http").arg(port));
}

QString DavServer::user() const {
    return testUser;
}

QString DavServer::password() const {
    return testPassword;
}

// The book path the hostile script serves.
QUrl DavServer::hostileBook() const {
    return root().resolved(QUrl(QStringLiteral("/u/book/")));
}

// Empty when the script logged no requests or no log exists.
QByteArray DavServer::requests() const {
    QFile file(dir.filePath("requests.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Radicale's principal is the same URL as its home; Xandikos and Hostile share /user/.
QUrl DavServer::principal() const {
    switch (kind) {
    case Kind::Radicale:
        return home();
    case Kind::Cyrus:
        return root().resolved(QUrl(QStringLiteral("/dav/principals/user/%1/").arg(testUser)));
    case Kind::Sabre:
    case Kind::SabreDigest:
        return root().resolved(QUrl(QStringLiteral("/principals/%1/").arg(testUser)));
    case Kind::Xandikos:
    case Kind::Hostile:
        break;
    }
    // Xandikos gets /user/ from --defaults.
    return root().resolved(QUrl(QStringLiteral("/user/")));
}

QUrl DavServer::home() const {
    switch (kind) {
    case Kind::Radicale:
        return root().resolved(QUrl(QStringLiteral("/%1/").arg(testUser)));
    case Kind::Cyrus:
        return root().resolved(QUrl(QStringLiteral("/dav/addressbooks/user/%1/").arg(testUser)));
    case Kind::Sabre:
    case Kind::SabreDigest:
        return root().resolved(QUrl(QStringLiteral("/addressbooks/%1/").arg(testUser)));
    case Kind::Xandikos:
    case Kind::Hostile:
        break;
    }
    // The home set Xandikos's --defaults makes.
    return root().resolved(QUrl(QStringLiteral("/user/contacts/")));
}

QUrl DavServer::createAddressBook(const QString& name, const QString& displayName) {
    // The name is taken relative to the home, with a slash added: home /user/contacts/ and name
    // "b" give /user/contacts/b/.
    const QUrl url = home().resolved(QUrl(name + QLatin1Char('/')));
    // An extended MKCOL that sets the collection's type to address book and its display name, with
    // the name HTML-escaped so it cannot break the XML.
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                      "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                      "<d:displayname>" +
                      displayName.toHtmlEscaped().toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    // Digest is answered when the server asks, by Qt.
    if (kind != Kind::SabreDigest)
        request.setRawHeader("Authorization",
                             "Basic " + (testUser + QLatin1Char(':') + testPassword).toUtf8().toBase64());
    QObject::connect(&network, &QNetworkAccessManager::authenticationRequired, &network,
                     [asked = 0](QNetworkReply*, QAuthenticator* authenticator) mutable {
                         if (asked++ == 0) {
                             authenticator->setUser(testUser);
                             authenticator->setPassword(testPassword);
                         }
                     });
    QNetworkReply* reply = network.sendCustomRequest(request, "MKCOL", body);
    // The helper's own requests trust the run's certificate; the client under test must not.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    // Only 201 Created counts. Otherwise `problem` gets the status, Qt's error text and the body,
    // and an empty URL is returned.
    if (status != 201) {
        problem = QStringLiteral("MKCOL %1 gave %2 (%3): %4")
                      .arg(url.toString())
                      .arg(status)
                      .arg(reply->errorString(), QString::fromUtf8(answer));
        return {};
    }
    return url;
}

QString DavServer::certificatePath() const {
    return dir.filePath("cert.pem");
}

QByteArray DavServer::certificateSha256() const {
    return sha256;
}

QString DavServer::log() const {
    return readAll(dir.filePath("server.log"));
}
