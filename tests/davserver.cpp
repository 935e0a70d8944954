#include "tests/davserver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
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
#include <sys/prctl.h>

namespace {

const QString testUser = QStringLiteral("vellora");
const QString testPassword = QStringLiteral("throwaway-password");

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

DavServer::DavServer(Kind kind, Transport transport, const QString& hostileMode)
    : kind(kind), tls(transport == Transport::Https), mode(hostileMode) {
    if (!dir.isValid()) {
        problem = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return;
    }
    if (tls && !makeCertificate())
        return;
    // Another program may take the free port before the server does: then it tries another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 candidate = freePort();
        if (candidate && launch(candidate) && waitUntilUp(candidate)) {
            port = candidate;
            problem.clear();
            return;
        }
        stop();
    }
    if (problem.isEmpty())
        problem = QStringLiteral("the server did not start");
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
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        problem = QStringLiteral("openssl made no certificate: %1").arg(QString::fromUtf8(openssl.readAll()));
        return false;
    }
    const auto certificates = QSslCertificate::fromPath(certificatePath());
    if (certificates.isEmpty()) {
        problem = QStringLiteral("%1 holds no certificate").arg(certificatePath());
        return false;
    }
    sha256 = certificates.first().digest(QCryptographicHash::Sha256).toHex();
    return true;
}

bool DavServer::launch(quint16 candidate) {
    QStringList arguments;
    if (kind == Kind::Radicale) {
        if (!writeFile(dir.filePath("users"),
                       (testUser + QLatin1Char(':') + testPassword + QLatin1Char('\n')).toUtf8()))
            return false;
        QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n").arg(candidate);
        if (tls)
            config += QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n")
                          .arg(certificatePath(), dir.filePath("key.pem"));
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
    process.setChildProcessModifier([] {
        // The server ends with the test, even when the test itself is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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

void DavServer::stop() {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool DavServer::isRunning() const {
    return port != 0 && process.state() == QProcess::Running;
}

QString DavServer::error() const {
    return problem;
}

QUrl DavServer::root() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "https" : "http").arg(port));
}

QString DavServer::user() const {
    return testUser;
}

QString DavServer::password() const {
    return testPassword;
}

QUrl DavServer::hostileBook() const {
    return root().resolved(QUrl(QStringLiteral("/u/book/")));
}

QByteArray DavServer::requests() const {
    QFile file(dir.filePath("requests.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QUrl DavServer::home() const {
    return root().resolved(
        QUrl(kind == Kind::Radicale ? QStringLiteral("/%1/").arg(testUser) : QStringLiteral("/user/contacts/")));
}

QUrl DavServer::createAddressBook(const QString& name, const QString& displayName) {
    const QUrl url = home().resolved(QUrl(name + QLatin1Char('/')));
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                      "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                      "<d:displayname>" +
                      displayName.toHtmlEscaped().toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    request.setRawHeader("Authorization", "Basic " + (testUser + QLatin1Char(':') + testPassword).toUtf8().toBase64());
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
