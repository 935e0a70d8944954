// vellora-cli sync: the directory in step with one address book on a CardDAV server.

#include "cli/cli.h"
#include "storage/datafile.h"
#include "storage/location.h"
#include "sync/engine.h"
#include "sync/keyring.h"
#include "sync/run.h"
#include "sync/secret.h"

#include <QDir>
#include <QFile>

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

using carddav::DavError;
using carddav::keyringKey;
using carddav::keyringReachable;
using carddav::passwordFromKeyring;
using carddav::storeInKeyring;

// One line from the terminal without echo; nothing when stdin is no terminal.
std::optional<QString> promptPassword(const QString& prompt) {
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    carddav::keepSecretsOutOfCoreDumps();
    // Echo goes off before the prompt shows, so that nothing typed in answer to it is ever echoed, and
    // nothing typed ahead is thrown away (no flush), neither here nor when echo comes back.
    termios saved{};
    const bool hide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    QByteArray line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.append(char(c));
    if (hide)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    if (line.endsWith('\r'))
        line.chop(1);
    QString password = QString::fromLocal8Bit(line);
    carddav::wipe(line);
    return password;
}

bool askYes(const QString& question) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        return false;
    std::fputs((question + QStringLiteral(" [y/N] ")).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    QByteArray line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.append(char(c));
    line = line.trimmed().toLower();
    return line == "y" || line == "yes";
}

QString davMessage(const DavError& error) {
    switch (error.kind) {
    case DavError::Kind::Login:
        if (error.message.contains(QLatin1StringView("app password")))
            return error.message;
        return QStringLiteral("%1; the server refused the password. Accounts with two-factor login need an app "
                              "password made for this program")
            .arg(error.message);
    case DavError::Kind::Tls:
        // The client's message already names the fingerprint and --pin.
        if (error.certificateSha256.isEmpty())
            return error.message;
        return QStringLiteral("%1, or give its certificate authority with --ca-file FILE").arg(error.message);
    case DavError::Kind::Busy:
        if (error.retryAfter)
            return QStringLiteral("%1; the server asks to try again in %2 seconds")
                .arg(error.message)
                .arg(error.retryAfter->count());
        return error.message;
    default:
        return error.message;
    }
}

QString formatTime(const QDateTime& time) {
    return time.isValid() ? time.toLocalTime().toString(Qt::ISODate) : QStringLiteral("never");
}

Status showStatus(const Context& context, const carddav::SyncState& state) {
    if (state.server.isEmpty()) {
        outLine(QStringLiteral("%1 is not synced with a server; 'vellora-cli sync --url URL --user NAME' starts")
                    .arg(QDir::toNativeSeparators(context.dataPath)));
        return Done;
    }
    outLine(QStringLiteral("server: %1").arg(state.server.toDisplayString()));
    outLine(QStringLiteral("user: %1").arg(state.user));
    outLine(QStringLiteral("address book: %1").arg(state.addressBook.toDisplayString()));
    if (!state.pin.isEmpty())
        outLine(QStringLiteral("pinned certificate: %1").arg(QString::fromLatin1(state.pin)));
    if (!state.caFile.isEmpty())
        outLine(QStringLiteral("certificate authority: %1").arg(QDir::toNativeSeparators(state.caFile)));
    outLine(QStringLiteral("last sync: %1").arg(formatTime(state.lastSync)));
    outLine(QStringLiteral("synced cards: %1").arg(state.cards.size()));
    outLine(QStringLiteral("on the server only: %1").arg(state.serverOnly.size()));
    for (const carddav::SyncState::Aside& aside : state.serverOnly)
        outLine(QStringLiteral("  %1: %2").arg(aside.href, aside.reason));
    return state.serverOnly.empty() ? Done : Nothing;
}

void printSummary(const Context& context, const carddav::Summary& summary) {
    for (const QString& line :
         carddav::summaryLines(summary, context.dataPath, context.dataPath == DataFile::defaultPath()))
        outLine(line);
}

} // namespace

Status sync(Context& context, const QStringList& args) {
    VerbParser verb(QStringLiteral("sync"),
                    QStringLiteral("Brings the directory and one address book on a CardDAV server in step, both "
                                   "ways, losing nothing. The first sync needs --url and --user; they are remembered "
                                   "beside the data file (never the password). 'sync status' tells what the last "
                                   "sync left. Exit status: 0 in step, 1 something kept aside (a conflict, a card "
                                   "left on the server only) or a guard stopped the sync, 2 an error."),
                    QStringLiteral("[status] [--url URL] [--user NAME] [--password-file FILE] [--ca-file FILE] "
                                   "[--pin SHA256] [--dry-run] [--yes]"));
    const QCommandLineOption url(QStringLiteral("url"),
                                 QStringLiteral("The server: its address, or any address below it (an address "
                                                "book). Plain http:// only to this computer."),
                                 QStringLiteral("URL"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("The user name on the server."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("A file whose first line is the password (else VELLORA_PASSWORD, the desktop keyring, or a "
                       "prompt)."),
        QStringLiteral("FILE"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("A PEM file of a private certificate authority to trust."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption pin(QStringLiteral("pin"),
                                 QStringLiteral("Accept the server's certificate with this SHA-256 fingerprint "
                                                "(remembered)."),
                                 QStringLiteral("SHA256"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("Print the plan; change nothing."));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("Go on past the guards (many deletions, an emptied address book, a "
                                                "replaced data file)."));
    verb.parser().addOptions({url, user, passwordFile, caFile, pin, dryRun, yes});
    if (const auto status = verb.parse(args, context, 1))
        return *status;
    const QStringList rest = verb.arguments();
    if (!rest.isEmpty() && rest.first() != u"status")
        return verb.usageError(QStringLiteral("\u201C%1\u201D is not a word sync knows; 'sync status' tells what the "
                                              "last sync left")
                                   .arg(rest.first()));

    Result<carddav::SyncState> loaded = carddav::loadState(context.dataPath);
    if (!loaded) {
        complain(loaded.error());
        return Trouble;
    }
    carddav::SyncState& state = *loaded;
    if (!rest.isEmpty())
        return showStatus(context, state);

    const bool firstSync = state.server.isEmpty();
    const carddav::SyncState before = state;
    // A password pasted into --url serves this sync only: the address is kept without it.
    std::optional<QString> urlPassword;
    if (verb.parser().isSet(url)) {
        const QString typed = verb.parser().value(url);
        QUrl given(typed.contains(QLatin1StringView("://")) ? typed : QStringLiteral("https://") + typed);
        if (!given.isValid() || (given.scheme() != u"https" && given.scheme() != u"http"))
            return verb.usageError(QStringLiteral("--url takes an https:// address, such as https://dav.example.org/"));
        if (!given.password().isEmpty()) {
            urlPassword = given.password();
            carddav::keepSecretsOutOfCoreDumps();
            complain(QStringLiteral("--url holds a password, which other users of this computer can see in the list "
                                    "of its programs; it serves this sync only and is not kept. Keep it in the "
                                    "desktop keyring, or give it with --password-file FILE or in VELLORA_PASSWORD"));
        }
        if (!given.userName().isEmpty() && !verb.parser().isSet(user))
            state.user = given.userName();
        given.setUserInfo(QString());
        if (!state.server.isEmpty() && given != state.server && !state.cards.empty()) {
            complain(QStringLiteral("%1 is synced with %2; a second server would see every entry as new. Sync with "
                                    "one server, or start afresh by removing %3")
                         .arg(QDir::toNativeSeparators(context.dataPath), state.server.toDisplayString(),
                              QDir::toNativeSeparators(carddav::statePath(context.dataPath))));
            return Trouble;
        }
        if (given != state.server)
            state.addressBook.clear();
        state.server = given;
    }
    if (verb.parser().isSet(user))
        state.user = verb.parser().value(user);
    if (state.server.isEmpty() || state.user.isEmpty())
        return verb.usageError(QStringLiteral("the first sync needs the server and the user name: --url URL --user "
                                              "NAME"));
    if (verb.parser().isSet(pin))
        state.pin = verb.parser().value(pin).toLatin1().toLower().replace(":", "");
    if (verb.parser().isSet(caFile))
        state.caFile = QDir::current().absoluteFilePath(verb.parser().value(caFile));

    // The password: never from a file of ours, never kept from the command line.
    const QString key = keyringKey(state.user, state.server);
    std::optional<QString> password;
    bool prompted = false;
    // Every copy of the password is done with when the verb returns.
    struct Wiped {
        std::optional<QString>& password;
        ~Wiped() {
            if (password)
                carddav::wipe(*password);
        }
    } wiped{password};
    if (verb.parser().isSet(passwordFile)) {
        const QString path = verb.parser().value(passwordFile);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            complain(DataFile::fileError(QStringLiteral("read"), path, file.errorString()));
            return Trouble;
        }
        QByteArray line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        password = QString::fromUtf8(line);
        carddav::wipe(line);
    } else if (urlPassword) {
        password = std::exchange(urlPassword, std::nullopt);
    } else if (context.environmentPassword) {
        password = *context.environmentPassword;
    } else if ((password = passwordFromKeyring(key))) {
    } else if ((password =
                    promptPassword(QStringLiteral("Password for %1 on %2: ").arg(state.user, state.server.host())))) {
        prompted = true;
    } else {
        complain(QStringLiteral("no password for %1 on %2: give it with --password-file FILE (its first line) or in "
                                "VELLORA_PASSWORD, keep it in the desktop keyring, or run on a terminal to type it")
                     .arg(state.user, state.server.host()));
        return Trouble;
    }

    carddav::keepSecretsOutOfCoreDumps();

    carddav::SyncOptions options;
    options.dryRun = verb.parser().isSet(dryRun);
    options.yes = verb.parser().isSet(yes);
    options.accountChanged = state.server != before.server || state.user != before.user || state.pin != before.pin ||
                             state.caFile != before.caFile;
    const bool terminal = isatty(STDERR_FILENO);
    bool progressShown = false;
    const auto progress = [&](const carddav::Progress& p) {
        if (!terminal || p.total == 0)
            return;
        const QString line = p.written > 0 || p.fetched >= p.total
                                 ? QStringLiteral("\rwritten %1 of %2 cards").arg(p.written).arg(p.total)
                                 : QStringLiteral("\rread %1 of %2 cards").arg(p.fetched).arg(p.total);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fputs("\x1b[K", stderr);
        std::fflush(stderr);
        progressShown = true;
    };
    carddav::SyncOutcome outcome = carddav::runSync(context.dataPath, state, *password, options, progress);
    if (progressShown) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    if (const auto* failure = std::get_if<carddav::SyncFailure>(&outcome)) {
        switch (failure->kind) {
        case carddav::SyncFailure::Kind::Server:
            complain(davMessage(failure->server));
            break;
        case carddav::SyncFailure::Kind::NoAddressBook:
            complain(QStringLiteral("%1 leads to no address book; give the address book's own address with --url")
                         .arg(state.server.toDisplayString()));
            break;
        case carddav::SyncFailure::Kind::ManyAddressBooks: {
            QStringList items;
            for (const carddav::AddressBook& book : failure->books)
                items << QStringLiteral("%1  %2").arg(book.displayName.isEmpty() ? QStringLiteral("(no name)")
                                                                                 : book.displayName,
                                                      book.url.toDisplayString());
            complain(QStringLiteral("%1 leads to %2 address books; give the one to sync with --url:")
                         .arg(state.server.toDisplayString())
                         .arg(failure->books.size()),
                     items);
            break;
        }
        case carddav::SyncFailure::Kind::Sync:
            complain(failure->reason);
            break;
        }
        return Trouble;
    }
    const carddav::Summary& summary = std::get<carddav::Summary>(outcome);
    if (!summary.guard.isEmpty() && !options.yes) {
        complain(QStringLiteral("stopped before changing anything: %1. The plan:").arg(summary.guard), summary.plan);
        complain(QStringLiteral("if that is what you want, run again with --yes"));
        return Nothing;
    }
    if (options.dryRun) {
        if (summary.plan.isEmpty())
            outLine(QStringLiteral("in step: nothing to do"));
        for (const QString& line : summary.plan)
            outLine(line);
        if (!summary.guard.isEmpty())
            complain(QStringLiteral("without --yes, this sync would stop first: %1").arg(summary.guard));
        return Done;
    }
    printSummary(context, summary);
    if (firstSync && prompted && isatty(STDIN_FILENO) && keyringReachable() &&
        askYes(QStringLiteral("Keep the password in the desktop keyring for the next sync?"))) {
        if (!storeInKeyring(key, *password))
            complain(QStringLiteral("the desktop keyring did not take the password; the next sync asks again"));
    }
    if (summary.changedMeanwhile)
        complain(QStringLiteral("the server kept changing cards while they were written; the next sync merges them"));
    return summary.conflicts.empty() && summary.serverOnly.empty() && !summary.changedMeanwhile &&
                   summary.unsafeHrefs == 0
               ? Done
               : Nothing;
}

} // namespace cli
