#include "sync/keyring.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace carddav {

namespace {

// The keyring's entries are ours under this service, one per user and server.
const QString KeyringService = QStringLiteral("vellora");

// Runs a keyring job to its end, or gives up after a few seconds so that a keyring that does not
// answer (locked, no Secret Service behind the bus) falls through to the next way.
bool runKeyringJob(QKeychain::Job& job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(std::chrono::seconds(5), &loop, &QEventLoop::quit);
    job.setAutoDelete(false);
    job.start();
    if (!finished)
        loop.exec();
    return finished && job.error() == QKeychain::NoError;
}

} // namespace

QString keyringKey(const QString& user, const QUrl& server) {
    return QStringLiteral("%1@%2").arg(user, server.host());
}

// A keyring can only be asked over the session bus; without one (a console, a cron job) the job would
// wait for a service that never answers.
bool keyringReachable() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

std::optional<QString> passwordFromKeyring(const QString& key) {
    if (!keyringReachable())
        return std::nullopt;
    QKeychain::ReadPasswordJob job(KeyringService);
    job.setKey(key);
    if (!runKeyringJob(job))
        return std::nullopt;
    return job.textData();
}

bool storeInKeyring(const QString& key, const QString& password) {
    if (!keyringReachable())
        return false;
    QKeychain::WritePasswordJob job(KeyringService);
    job.setKey(key);
    job.setTextData(password);
    return runKeyringJob(job);
}

} // namespace carddav
