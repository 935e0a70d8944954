// vellora-cli sync: the directory in step with one address book on a CardDAV server.

#include "cli/cli.h"
#include "storage/datafile.h"
#include "storage/location.h"
#include "sync/keyring.h"
#include "sync/run.h"
#include "sync/secret.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

using carddav::DavError;
using carddav::keyringKey;
using carddav::keyringReachable;
using carddav::storeInKeyring;

// One line from the terminal without echo; nothing when stdin is no terminal.
std::optional<QString> promptPassword(const QString& prompt) {
    // Without a terminal there is no one to type, and the caller turns nothing into its own error.
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    carddav::keepSecretsOutOfCoreDumps();
    // Echo goes off before the prompt shows, so that nothing typed in answer to it is ever echoed, and
    // nothing typed ahead is thrown away (no flush), neither here nor when echo comes back.
    termios saved{};
    // When the terminal settings cannot be read, the prompt still runs, with echo left as it is.
    const bool hide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL keeps the newline echoed, so the cursor moves past the prompt even though the
        // typed characters stay hidden.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    QByteArray line;
    // Bytes are read up to a newline or the end of input; the newline itself is not kept.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.append(char(c));
    if (hide)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    // A trailing carriage return, as from a terminal that sends CR LF, is dropped from the
    // password.
    if (line.endsWith('\r'))
        line.chop(1);
    QString password = QString::fromLocal8Bit(line);
    // The raw bytes are wiped once converted, leaving the returned string as the copy the caller
    // must wipe.
    carddav::wipe(line);
    return password;
}

bool askYes(const QString& question) {
    // Both ends must be terminals: with no one to answer, or no screen to show the question, the
    // answer is no.
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        return false;
    std::fputs((question + QStringLiteral(" [y/N] ")).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    QByteArray line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.append(char(c));
    // Only y or yes, in any case and with surrounding blanks, count as yes; an empty line, the
    // default, is no.
    line = line.trimmed().toLower();
    return line == "y" || line == "yes";
}

// Turns a server error into one message, adding a hint fitted to the kind of error.
QString davMessage(const DavError& error) {
    switch (error.kind) {
    case DavError::Kind::Login:
        // A message that already mentions an app password is returned as it is, so the hint is not
        // given twice.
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
        // The server's requested wait is named only when it gave one.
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
    // An invalid time prints as never; a valid one prints in local time, ISO format.
    return time.isValid() ? time.toLocalTime().toString(Qt::ISODate) : QStringLiteral("never");
}

// Prints the stored account and what the last sync left. The status is Nothing while any card is
// kept aside on the server, so a script can tell it from Done.
Status showStatus(const Context& context, const carddav::SyncStore& store) {
    const carddav::SyncAccount& account = store.account();
    // An empty server means no sync has been set up; this is reported as information, with Done.
    if (account.server.isEmpty()) {
        outLine(QStringLiteral("%1 is not synced with a server; 'vellora-cli sync --url URL --user NAME' starts")
                    .arg(QDir::toNativeSeparators(context.dataPath)));
        return Done;
    }
    const Result<qsizetype> cards = store.cardCount();
    const Result<std::vector<carddav::AsideCard>> aside = store.aside();
    // Both reads come before any output, so a failure prints only its error.
    if (!cards || !aside) {
        complain(!cards ? cards.error() : aside.error());
        return Trouble;
    }
    outLine(QStringLiteral("server: %1").arg(account.server.toDisplayString()));
    outLine(QStringLiteral("user: %1").arg(account.user));
    outLine(QStringLiteral("address book: %1").arg(account.addressBook.toDisplayString()));
    if (!account.pin.isEmpty())
        outLine(QStringLiteral("pinned certificate: %1").arg(QString::fromLatin1(account.pin)));
    if (!account.caFile.isEmpty())
        outLine(QStringLiteral("certificate authority: %1").arg(QDir::toNativeSeparators(account.caFile)));
    outLine(QStringLiteral("last sync: %1").arg(formatTime(store.lastSync())));
    outLine(QStringLiteral("synced cards: %1").arg(*cards));
    outLine(QStringLiteral("on the server only: %1").arg(aside->size()));
    for (const carddav::AsideCard& card : *aside)
        outLine(QStringLiteral("  %1: %2").arg(card.href, card.reason));
    return aside->empty() ? Done : Nothing;
}

void printSummary(const Context& context, const carddav::Summary& summary) {
    // summaryLines is also told whether the data file is at the default path.
    for (const QString& line :
         carddav::summaryLines(summary, context.dataPath, context.dataPath == DataFile::defaultPath()))
        outLine(line);
}

} // namespace

// Reads the stored account read-only, merges the command-line options into it, and finds a
// password. It then runs runSync, reports the outcome, and maps it to the exit status the help
// describes.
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
    // The only word accepted after sync is status.
    if (!rest.isEmpty() && rest.first() != u"status")
        return verb.usageError(QStringLiteral("\u201C%1\u201D is not a word sync knows; 'sync status' tells what the "
                                              "last sync left")
                                   .arg(rest.first()));

    carddav::SyncAccount account;
    qsizetype syncedCards = 0;
    {
        // Read only: a status writes nothing, and the sync opens the state for itself.
        Result<carddav::SyncStore> store =
            carddav::SyncStore::open(context.dataPath, carddav::SyncStore::Access::ReadOnly);
        // A failed open becomes a failed count, so one check covers both.
        Result<qsizetype> cards = store ? store->cardCount() : Result<qsizetype>(fail(store.error()));
        if (!cards) {
            complain(cards.error());
            return Trouble;
        }
        // sync status ends here, having written nothing.
        if (!rest.isEmpty())
            return showStatus(context, *store);
        account = store->account();
        syncedCards = *cards;
    }

    // firstSync is taken before --url can fill in the server, so it tells whether the stored state
    // already had one.
    const bool firstSync = account.server.isEmpty();
    // A password pasted into --url serves this sync only: the address is kept without it.
    std::optional<QString> given;
    if (verb.parser().isSet(url)) {
        const carddav::TypedServer typed = carddav::readServerAddress(verb.parser().value(url));
        if (!typed.valid)
            return verb.usageError(QStringLiteral("--url takes an https:// address, such as https://dav.example.org/"));
        if (typed.password) {
            given = typed.password;
            carddav::keepSecretsOutOfCoreDumps();
            complain(QStringLiteral("--url holds a password, which other users of this computer can see in the list "
                                    "of its programs; it serves this sync only and is not kept. Keep it in the "
                                    "desktop keyring, or give it with --password-file FILE or in VELLORA_PASSWORD"));
        }
        // A user name inside the URL fills the account only when --user is absent: --user wins.
        if (!typed.user.isEmpty() && !verb.parser().isSet(user))
            account.user = typed.user;
        // A different server for a data file already tied to one is refused before the account is
        // changed, as the complaint explains.
        if (carddav::isSecondServer(account, syncedCards, typed.url)) {
            complain(QStringLiteral("%1 is synced with %2; a second server would see every entry as new. Sync with "
                                    "one server, or start afresh by removing %3")
                         .arg(QDir::toNativeSeparators(context.dataPath), account.server.toDisplayString(),
                              QDir::toNativeSeparators(carddav::statePath(context.dataPath))));
            return Trouble;
        }
        // A new server drops the remembered address book, so no book of the old server is used
        // with the new one.
        if (typed.url != account.server)
            account.addressBook.clear();
        account.server = typed.url;
    }
    if (verb.parser().isSet(user))
        account.user = verb.parser().value(user);
    if (account.server.isEmpty() || account.user.isEmpty())
        return verb.usageError(QStringLiteral("the first sync needs the server and the user name: --url URL --user "
                                              "NAME"));
    if (verb.parser().isSet(pin))
        account.pin = verb.parser().value(pin).toLatin1().toLower().replace(":", "");
    if (verb.parser().isSet(caFile))
        account.caFile = QDir::current().absoluteFilePath(verb.parser().value(caFile));

    // The password: never from a file of ours, never kept from the command line.
    const QString key = keyringKey(account.user, account.server);
    std::optional<QString> password;
    bool prompted = false;
    // Every copy of the password is done with when the verb returns.
    const auto wiped = qScopeGuard([&] {
        for (std::optional<QString>* held : {&password, &given})
            if (*held)
                carddav::wipe(**held);
    });
    if (verb.parser().isSet(passwordFile)) {
        const QString path = verb.parser().value(passwordFile);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            complain(DataFile::fileError(QStringLiteral("read"), path, file.errorString()));
            return Trouble;
        }
        // Only the first line is read, up to 4096 bytes. All trailing CR and LF characters are
        // stripped, so a line ending in CR LF yields the bare password.
        QByteArray line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        given = QString::fromUtf8(line);
        carddav::wipe(line);
    }
    // findPassword gets the password from the file or the URL, the VELLORA_PASSWORD value, and the
    // keyring key. Only when it finds none is the terminal prompt tried.
    if (std::optional<carddav::FoundPassword> found = carddav::findPassword(given, context.environmentPassword, key)) {
        password = found->password;
    } else if ((password = promptPassword(
                    QStringLiteral("Password for %1 on %2: ").arg(account.user, account.server.host())))) {
        // prompted records that the password was typed; only a typed password is ever offered to
        // the keyring.
        prompted = true;
    } else {
        complain(QStringLiteral("no password for %1 on %2: give it with --password-file FILE (its first line) or in "
                                "VELLORA_PASSWORD, keep it in the desktop keyring, or run on a terminal to type it")
                     .arg(account.user, account.server.host()));
        return Trouble;
    }

    carddav::keepSecretsOutOfCoreDumps();

    carddav::SyncOptions options;
    options.dryRun = verb.parser().isSet(dryRun);
    options.yes = verb.parser().isSet(yes);
    // Progress is drawn only when stderr is a terminal, and it is redrawn in place on one line.
    const bool terminal = isatty(STDERR_FILENO);
    bool progressShown = false;
    const auto progress = [&](const carddav::Progress& p) {
        const QString text = carddav::progressText(p);
        if (!terminal || text.isEmpty())
            return;
        // "\r" returns to the start of the line, and ESC [K clears whatever is left of a longer
        // earlier text.
        std::fputs(("\r" + text).toLocal8Bit().constData(), stderr);
        std::fputs("\x1b[K", stderr);
        std::fflush(stderr);
        progressShown = true;
    };
    carddav::SyncOutcome outcome = carddav::runSync(context.dataPath, account, *password, options, progress);
    // The last progress line is erased, so later messages start on a clean line.
    if (progressShown) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    // The outcome holds either a failure or a summary; every failure kind ends in Trouble.
    if (const auto* failure = std::get_if<carddav::SyncFailure>(&outcome)) {
        switch (failure->kind) {
        case carddav::SyncFailure::Kind::Server:
            complain(davMessage(failure->server));
            break;
        case carddav::SyncFailure::Kind::NoAddressBook:
            complain(QStringLiteral("%1 leads to no address book; give the address book's own address with --url")
                         .arg(account.server.toDisplayString()));
            break;
        case carddav::SyncFailure::Kind::ManyAddressBooks: {
            QStringList items;
            for (const carddav::AddressBook& book : failure->books)
                items << QStringLiteral("%1  %2").arg(book.displayName.isEmpty() ? QStringLiteral("(no name)")
                                                                                 : book.displayName,
                                                      book.url.toDisplayString());
            complain(QStringLiteral("%1 leads to %2 address books; give the one to sync with --url:")
                         .arg(account.server.toDisplayString())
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
    // A guard that tripped without --yes stops the verb with exit status 1, showing the plan it
    // would have carried out.
    if (!summary.guard.isEmpty() && !options.yes) {
        complain(QStringLiteral("stopped before changing anything: %1. The plan:").arg(summary.guard), summary.plan);
        complain(QStringLiteral("if that is what you want, run again with --yes"));
        return Nothing;
    }
    // A dry run prints the plan on stdout and exits Done even when there is work to do.
    if (options.dryRun) {
        if (summary.plan.isEmpty())
            outLine(QStringLiteral("in step: nothing to do"));
        for (const QString& line : summary.plan)
            outLine(line);
        // A guard is seen here only when --yes was given, since without it the verb returned
        // above; this tells what would happen without --yes.
        if (!summary.guard.isEmpty())
            complain(QStringLiteral("without --yes, this sync would stop first: %1").arg(summary.guard));
        return Done;
    }
    printSummary(context, summary);
    // The keyring is offered only after a first sync whose password was typed at a terminal, when
    // the keyring can be reached and the user answers yes.
    if (firstSync && prompted && isatty(STDIN_FILENO) && keyringReachable() &&
        askYes(QStringLiteral("Keep the password in the desktop keyring for the next sync?"))) {
        if (!storeInKeyring(key, *password))
            complain(QStringLiteral("the desktop keyring did not take the password; the next sync asks again"));
    }
    if (summary.changedMeanwhile)
        complain(carddav::changedMeanwhileText());
    // Done needs nothing left over; a conflict, a server-only card, a change made meanwhile or any
    // unsafe href gives Nothing, exit status 1.
    return summary.conflicts.empty() && summary.serverOnly.empty() && !summary.changedMeanwhile &&
                   summary.unsafeHrefs == 0
               ? Done
               : Nothing;
}

} // namespace cli
