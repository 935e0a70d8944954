/*
 * Runs Sync Now from the window program and edits the account it uses. SyncAccountWindow checks
 * what the user typed, writes the account to the sync store beside the data file and puts a typed
 * password in the desktop keyring. PasswordDialog asks for a password that was not found
 * elsewhere. SyncController::syncNow saves unsaved changes, reads the account and a password, and
 * runs the sync on a worker thread in a loop: it reopens the account window when the server needs
 * an address book or a certificate, asks before going past a guard, then reads the data file again
 * into the session and reports. m_typedKey and m_typedPassword hold the last password typed in
 * this run; editAccount, password and syncNow all read or set them.
 */
#include "ui/syncwindow.h"

#include "storage/datafile.h"
#include "storage/location.h"
#include "sync/keyring.h"
#include "sync/run.h"
#include "sync/secret.h"
#include "ui/session.h"
#include "ui/synchost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Runs `work` on a thread of its own and waits for it in an event loop, so that the windows still
// paint while the sync goes on. Its waits for the server would not stop them (the client waits in an
// event loop of its own, as the keyring's calls do, which therefore need no thread), but its wait for
// the data file's lock while another program writes the file, and its reading of every card fetched,
// pairing and saving of a whole directory between the server's answers, would. `work` gets values
// only.
template <typename T, typename F> T inBackground(F work) {
    // Optional, so T needs no default constructor; the worker thread fills it, and it is read only
    // after that thread has been waited for.
    std::optional<T> out;
    QEventLoop loop;
    // The lambda captures by reference. That holds because this function does not return until the
    // thread has finished and has been waited on.
    QThread* thread = QThread::create([&] { out.emplace(work()); });
    // The thread emits finished from itself, and the loop lives in the calling thread, so quit
    // arrives as a queued call. Connecting before start means quit cannot be missed, even when the
    // work ends before exec runs.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The windows keep getting events while this runs, including menu commands, so callers must be
    // ready to be entered again.
    loop.exec();
    // finished is emitted before the thread has fully ended, so it must be joined before it is
    // deleted.
    thread->wait();
    delete thread;
    return std::move(*out);
}

// The fingerprint in groups of four, as easier to compare by eye with what the server's owner gives.
QString grouped(const QByteArray& sha256) {
    // Splits the array's text into groups of four characters, with any remainder last:
    // "ab12cd34ef" becomes "ab12 cd34 ef".
    QStringList groups;
    for (qsizetype i = 0; i < sha256.size(); i += 4)
        groups << QString::fromLatin1(sha256.mid(i, 4));
    return groups.join(u' ');
}

// The title shared by Sync Now's message boxes, the password dialog and the progress window.
const QString Title = QStringLiteral("Sync Now");

} // namespace

// Fills the fields from the stored account. syncedCards is kept for the second-server check in
// accept().
SyncAccountWindow::SyncAccountWindow(QString dataPath, carddav::SyncAccount account, qsizetype syncedCards,
                                     QWidget* parent)
    : QDialog(parent), m_dataPath(std::move(dataPath)), m_account(std::move(account)), m_syncedCards(syncedCards) {
    setObjectName(QStringLiteral("syncAccountWindow"));
    setWindowTitle(QStringLiteral("Sync Account"));
    auto* layout = new QVBoxLayout(this);

    // Hidden until setMessage() gives it text. It shows plain text, so a message from a server is
    // shown as it is and not read as markup.
    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->hide();
    layout->addWidget(messageLabel);

    auto* form = new QFormLayout;
    urlEdit = new QLineEdit(m_account.server.toDisplayString(), this);
    urlEdit->setObjectName(QStringLiteral("urlEdit"));
    urlEdit->setPlaceholderText(QStringLiteral("https://dav.example.org/"));
    urlEdit->setMinimumWidth(360);
    userEdit = new QLineEdit(m_account.user, this);
    userEdit->setObjectName(QStringLiteral("userEdit"));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    // The hint appears only for an account that already has a server; accept() leaves the keyring
    // alone when the password field is empty.
    passwordEdit->setPlaceholderText(m_account.server.isEmpty() ? QString()
                                                                : QStringLiteral("unchanged when left empty"));
    form->addRow(QStringLiteral("Address &book or server:"), urlEdit);
    form->addRow(QStringLiteral("&User name:"), userEdit);
    form->addRow(QStringLiteral("&Password:"), passwordEdit);
    layout->addLayout(form);
    auto* where = new QLabel(QStringLiteral("The password is kept in the desktop keyring, never in a file. The "
                                            "account is kept beside the data file, where vellora-cli sync finds "
                                            "it too."),
                             this);
    where->setWordWrap(true);
    layout->addWidget(where);

    // The fingerprint and the trust box stay hidden until offerCertificate(); accept() takes a pin
    // only when the box is shown.
    fingerprintLabel = new QLabel(this);
    fingerprintLabel->setObjectName(QStringLiteral("fingerprintLabel"));
    fingerprintLabel->setWordWrap(true);
    fingerprintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fingerprintLabel->hide();
    layout->addWidget(fingerprintLabel);
    trustBox = new QCheckBox(QStringLiteral("&Trust this certificate"), this);
    trustBox->setObjectName(QStringLiteral("trustBox"));
    trustBox->hide();
    layout->addWidget(trustBox);

    // The list stays hidden until offerAddressBooks(); accept() reads a choice only while it is
    // visible.
    booksLabel = new QLabel(QStringLiteral("&Address book to sync with:"), this);
    booksLabel->hide();
    layout->addWidget(booksLabel);
    booksList = new QListWidget(this);
    booksList->setObjectName(QStringLiteral("booksList"));
    booksList->hide();
    booksLabel->setBuddy(booksList);
    layout->addWidget(booksList);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Save goes to this class's accept(), which checks the fields first; the window closes only
    // when that reaches QDialog::accept().
    connect(buttons, &QDialogButtonBox::accepted, this, &SyncAccountWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SyncAccountWindow::reject);
    layout->addWidget(buttons);
    (m_account.server.isEmpty() ? urlEdit : passwordEdit)->setFocus();
}

// Empty text hides the label, so a message can be taken away again.
void SyncAccountWindow::setMessage(const QString& text) {
    messageLabel->setText(text);
    messageLabel->setVisible(!text.isEmpty());
}

void SyncAccountWindow::offerCertificate(const QByteArray& sha256) {
    // Keeps the offered fingerprint for accept(). The box is unticked on each offer, so trusting a
    // certificate always takes the user's own tick.
    m_offeredPin = sha256;
    fingerprintLabel->setText(QStringLiteral("The server's certificate is not one this computer trusts. Its "
                                             "SHA-256 fingerprint:\n%1\nTrust it only if the server's owner "
                                             "gives you the same fingerprint.")
                                  .arg(grouped(sha256)));
    fingerprintLabel->show();
    trustBox->setChecked(false);
    trustBox->show();
}

// Each item carries its address book's URL under Qt::UserRole, and the first is preselected. With
// no books there is no current item, and accept() changes no address book.
void SyncAccountWindow::offerAddressBooks(const std::vector<carddav::AddressBook>& books) {
    booksList->clear();
    for (const carddav::AddressBook& book : books) {
        auto* item =
            new QListWidgetItem(QStringLiteral("%1  (%2)")
                                    .arg(book.displayName.isEmpty() ? QStringLiteral("no name") : book.displayName,
                                         book.url.toDisplayString()),
                                booksList);
        item->setData(Qt::UserRole, book.url);
    }
    booksList->setCurrentRow(0);
    booksLabel->show();
    booksList->show();
    booksList->setFocus();
}

void SyncAccountWindow::accept() {
    const auto refuse = [this](const QString& text, QWidget* field) {
        QMessageBox::warning(this, windowTitle(), text);
        field->setFocus();
    };
    // Trimmed before parsing, so spaces pasted around an address do not make it invalid.
    const QString typed = urlEdit->text().trimmed();
    const carddav::TypedServer server = carddav::readServerAddress(typed);
    // A user name and password pasted into the address go where they belong: the password into the
    // keyring, like one typed below, never into the state with the address.
    if (!server.user.isEmpty() || server.password) {
        // Credentials pasted into the address fill only empty fields, so a user name or password
        // typed in those fields wins.
        if (!server.user.isEmpty() && userEdit->text().trimmed().isEmpty())
            userEdit->setText(server.user);
        if (server.password && passwordEdit->text().isEmpty())
            passwordEdit->setText(*server.password);
        // Rewrites the address field without the credentials, so the address the user sees matches
        // what is saved.
        urlEdit->setText(server.url.toString());
    }
    const QUrl& given = server.url;
    // refuse() returns nothing, so each refusal returns from accept() with the window still open
    // and nothing saved.
    if (!server.valid)
        return refuse(QStringLiteral("\u201C%1\u201D is not a server's address. Type an https:// address, such as "
                                     "https://dav.example.org/.")
                          .arg(typed),
                      urlEdit);
    const QString user = userEdit->text().trimmed();
    if (user.isEmpty())
        return refuse(QStringLiteral("Type your user name on the server."), userEdit);
    // Refuses a different server while the store holds synced cards, with the store's path in the
    // text so the user can start afresh.
    if (carddav::isSecondServer(m_account, m_syncedCards, given))
        return refuse(QStringLiteral("%1 is synced with %2; a second server would see every entry as new. Sync with "
                                     "one server, or start afresh by removing %3.")
                          .arg(QDir::toNativeSeparators(m_dataPath), m_account.server.toDisplayString(),
                               QDir::toNativeSeparators(carddav::statePath(m_dataPath))),
                      urlEdit);

    carddav::SyncAccount account = m_account;
    // A new server or user makes the stored address book meaningless, so it is dropped; a book
    // picked from the list just below sets it again.
    if (given != account.server || user != account.user)
        account.addressBook.clear();
    account.server = given;
    account.user = user;
    if (trustBox->isVisible() && trustBox->isChecked())
        account.pin = m_offeredPin;
    if (booksList->isVisible() && booksList->currentItem())
        account.addressBook = booksList->currentItem()->data(Qt::UserRole).toUrl();
    // The account is written before the password is touched. If the store cannot be opened or
    // written, the window stays open and m_account stays as it was.
    Result<carddav::SyncStore> store = carddav::SyncStore::open(m_dataPath, carddav::SyncStore::Access::ReadWrite);
    const Result<> saved = store ? store->setAccount(account) : Result<>(fail(store.error()));
    if (!saved)
        return refuse(saved.error() + QStringLiteral("\n\nThe account is not saved."), urlEdit);
    m_account = std::move(account);

    // Kept even when the keyring refuses it, so the controller can use it for the rest of this run
    // through password().
    m_password = passwordEdit->text();
    if (!m_password.isEmpty() && carddav::keyringReachable()) {
        // The keyring call waits in an event loop of its own; disabling the window stops a second
        // Save while it waits.
        setEnabled(false);
        const bool kept = carddav::storeInKeyring(carddav::keyringKey(m_account.user, m_account.server), m_password);
        setEnabled(true);
        // A refused password only warns; the account is saved already, so the window still closes
        // as accepted.
        if (!kept)
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("The desktop keyring did not take the password. This window "
                                                "remembers it until My Vellora closes; after that, Sync Now asks "
                                                "for it again."));
    }
    QDialog::accept();
}

PasswordDialog::PasswordDialog(const QString& user, const QString& host, bool keyringReachable, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(Title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Password for %1 on %2:").arg(user, host), this);
    layout->addWidget(label);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    label->setBuddy(passwordEdit);
    layout->addWidget(passwordEdit);
    keepBox = new QCheckBox(QStringLiteral("&Keep it in the desktop keyring"), this);
    keepBox->setObjectName(QStringLiteral("keepBox"));
    // The box is ticked and usable only when a keyring answers, so keep can be true only then.
    keepBox->setChecked(keyringReachable);
    keepBox->setEnabled(keyringReachable);
    if (!keyringReachable)
        keepBox->setToolTip(QStringLiteral("No desktop keyring answers in this session."));
    layout->addWidget(keepBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Parented to the main window, so it goes when that window does; the references must outlive it.
SyncController::SyncController(QWidget& main, Session& session, SyncHost& host)
    : QObject(&main), m_main(main), m_session(session), m_host(host) {}

namespace {

// The account the data file syncs with, and how many cards it holds.
Result<std::pair<carddav::SyncAccount, qsizetype>> readAccount(const QString& dataPath) {
    // Opened read-only; a store that cannot be opened or counted is a failure, and no account is
    // returned.
    Result<carddav::SyncStore> store = carddav::SyncStore::open(dataPath, carddav::SyncStore::Access::ReadOnly);
    if (!store)
        return fail(store.error());
    Result<qsizetype> cards = store->cardCount();
    if (!cards)
        return fail(cards.error());
    return std::pair{store->account(), *cards};
}

} // namespace

bool SyncController::editAccount() {
    // Reached from File > Sync Account. An unreadable store is reported and the window is not
    // shown. The account passed on is a local copy, since the window saves the result itself.
    const auto loaded = readAccount(m_session.dataFilePath());
    if (!loaded) {
        QMessageBox::warning(&m_main, QStringLiteral("Sync Account"),
                             loaded.error() + QStringLiteral("\n\nMove that file aside to set up the account "
                                                             "afresh."));
        return false;
    }
    carddav::SyncAccount account = loaded->first;
    return editAccount(account, {});
}

bool SyncController::editAccount(carddav::SyncAccount& account, const QString& message, const QByteArray& certificate,
                                 const std::vector<carddav::AddressBook>& books) {
    const auto loaded = readAccount(m_session.dataFilePath());
    // An unreadable store counts as zero synced cards for the second-server check.
    SyncAccountWindow window(m_session.dataFilePath(), account, loaded ? loaded->second : 0, &m_main);
    window.setMessage(message);
    if (!certificate.isEmpty())
        window.offerCertificate(certificate);
    if (!books.empty())
        window.offerAddressBooks(books);
    if (window.exec() != QDialog::Accepted)
        return false;
    // The caller's account becomes the one the window saved, so the next sync attempt uses it.
    account = window.account();
    // Remembered under the key made from user and server, so a later account with another user or
    // server does not reuse it.
    if (!window.password().isEmpty()) {
        m_typedKey = carddav::keyringKey(account.user, account.server);
        m_typedPassword = window.password();
    }
    return true;
}

std::optional<QString> SyncController::password(const carddav::SyncAccount& account, bool& keep) {
    // Only a password typed in the dialog below is offered to the keyring later; one found already
    // is not stored again.
    keep = false;
    const QString key = carddav::keyringKey(account.user, account.server);
    // A password typed earlier in this run counts only when it was typed for this same user and
    // server.
    const std::optional<QString> typed =
        key == m_typedKey && !m_typedPassword.isEmpty() ? std::optional(m_typedPassword) : std::nullopt;
    const bool reachable = carddav::keyringReachable();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<carddav::FoundPassword> found =
        carddav::findPassword(typed, m_session.environmentPassword(), reachable ? key : QString());
    QApplication::restoreOverrideCursor();
    if (found)
        return found->password;
    // Asked only when no password was found; Cancel returns nothing, and syncNow stops.
    PasswordDialog dialog(account.user, account.server.host(), reachable, &m_main);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    keep = dialog.keepBox->isChecked();
    // Remembered so that later attempts in this run do not ask again; a refused login clears it.
    m_typedKey = key;
    m_typedPassword = dialog.passwordEdit->text();
    return m_typedPassword;
}

void SyncController::reload() {
    // When the file cannot be read, the session keeps its table, which no longer matches the file,
    // hence the advice to close without saving.
    if (const Result<> loaded = m_session.load(); !loaded)
        QMessageBox::warning(&m_main, Title,
                             loaded.error() + QStringLiteral("\n\nThe window still shows the directory as it was "
                                                             "before the sync; close My Vellora without saving and "
                                                             "open it again."));
}

void SyncController::syncNow() {
    // The event loops a sync runs in let Sync Now arrive again; a second call while one runs does
    // nothing.
    if (m_running)
        return;
    m_running = true;
    // Clears the flag on every return from here on.
    const auto done = qScopeGuard([this] { m_running = false; });
    const QString dataPath = m_session.dataFilePath();

    if (m_host.entryBeingTyped()) {
        QMessageBox::information(&m_main, Title,
                                 QStringLiteral("Finish the entry window first (Save or Cancel), then Sync Now."));
        return;
    }
    // The sync works on the data file; changes only in this window would meet a file the sync
    // changed, so they are saved first.
    if (m_session.table().isDirty()) {
        QMessageBox prompt(QMessageBox::NoIcon, Title, QStringLiteral("Save Changes?"),
                           QMessageBox::Yes | QMessageBox::Cancel, &m_main);
        prompt.setInformativeText(QStringLiteral("Sync Now syncs the data file as saved, so your changes are "
                                                 "saved first."));
        prompt.setDefaultButton(QMessageBox::Yes);
        // Cancel, or a save that was not written, ends Sync Now before anything is synced.
        if (prompt.exec() != QMessageBox::Yes || !m_host.saveDirectory())
            return;
    }

    const auto loaded = readAccount(dataPath);
    if (!loaded) {
        QMessageBox::warning(&m_main, Title,
                             loaded.error() + QStringLiteral("\n\nNothing was synced. Move that file aside and set "
                                                             "up the account again in File > Sync Account\u2026."));
        return;
    }
    carddav::SyncAccount account = loaded->first;
    // An account with no server opens the account window first; cancelling it ends Sync Now.
    if (account.server.isEmpty() &&
        !editAccount(account, QStringLiteral("Sync Now needs the server to sync with and your user name there.")))
        return;

    bool keep = false;
    std::optional<QString> password = this->password(account, keep);
    if (!password)
        return;
    // Called once the password is in memory.
    carddav::keepSecretsOutOfCoreDumps();

    // An account corrected in the window brings the password typed there.
    const auto accountEdited = [&] {
        if (!m_typedPassword.isEmpty() && m_typedKey == carddav::keyringKey(account.user, account.server))
            password = m_typedPassword;
    };
    // Lives outside the loop, so options.yes, set after the user agrees to go past a guard, holds
    // for the run that follows.
    carddav::SyncOptions options;
    // Each pass runs the sync once. It continues after the account is corrected or a guard is
    // passed, and returns in every other case.
    for (;;) {
        // A range of 0 to 0 shows a busy bar until a report sets a maximum. There is no cancel
        // button, so the window cannot be closed while the worker runs.
        QProgressDialog progress(QStringLiteral("Syncing with %1\u2026").arg(account.server.host()), QString(), 0, 0,
                                 &m_main);
        progress.setObjectName(QStringLiteral("syncProgress"));
        progress.setWindowTitle(Title);
        progress.setWindowModality(Qt::WindowModal);
        progress.setCancelButton(nullptr);
        progress.setMinimumDuration(0);
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        progress.show();
        QProgressDialog* shown = &progress;
        // report runs on the worker thread; invokeMethod queues each update to the thread the
        // progress window lives in. The window is the context object, so calls still queued when
        // it is destroyed are dropped.
        const auto report = [shown](const carddav::Progress& p) {
            QMetaObject::invokeMethod(
                shown,
                [shown, p] {
                    QString text = carddav::progressText(p);
                    // An empty text is skipped, so text[0] below always exists.
                    if (text.isEmpty())
                        return;
                    text[0] = text[0].toUpper();
                    shown->setLabelText(text);
                    shown->setMaximum(int(p.total));
                    // Shows cards fetched until writing starts or all are fetched, then cards
                    // written: total 10, fetched 4, written 0 shows 4; fetched 10, written 3 shows
                    // 3.
                    shown->setValue(int(p.written > 0 || p.fetched >= p.total ? p.written : p.fetched));
                },
                Qt::QueuedConnection);
        };
        struct Ran {
            carddav::SyncOutcome outcome;
            carddav::SyncAccount account;
        };
        // The worker gets copies only, as inBackground requires.
        const QString pass = *password;
        // mutable, because the account copy goes to runSync and comes back as the run left it.
        Ran ran = inBackground<Ran>([dataPath, account, pass, options, report]() mutable {
            carddav::SyncOutcome outcome = carddav::runSync(dataPath, account, pass, options, report);
            return Ran{std::move(outcome), std::move(account)};
        });
        progress.close();
        // Keeps the account as the run left it for the messages and any further pass.
        account = ran.account;

        if (const auto* failure = std::get_if<carddav::SyncFailure>(&ran.outcome)) {
            using Kind = carddav::SyncFailure::Kind;
            const QString server = account.server.toDisplayString();
            // The account window opens with the list of books; after a choice, the loop runs the
            // sync again.
            if (failure->kind == Kind::ManyAddressBooks) {
                if (!editAccount(account,
                                 QStringLiteral("%1 leads to %2 address books. Choose the one to sync with.")
                                     .arg(server)
                                     .arg(failure->books.size()),
                                 {}, failure->books))
                    return;
                accountEdited();
                continue;
            }
            if (failure->kind == Kind::NoAddressBook) {
                if (!editAccount(account, QStringLiteral("%1 leads to no address book. Type the address book's own "
                                                         "address.")
                                              .arg(server)))
                    return;
                accountEdited();
                continue;
            }
            // A TLS failure with a fingerprint offers that certificate to trust; one without a
            // fingerprint falls through to the plain warning.
            if (failure->kind == Kind::Server && failure->server.kind == carddav::DavError::Kind::Tls &&
                !failure->server.certificateSha256.isEmpty()) {
                if (!editAccount(account, failure->server.message, failure->server.certificateSha256))
                    return;
                accountEdited();
                continue;
            }
            // A server failure shows the server's message; other failures show their reason.
            QString text = failure->kind == Kind::Server ? failure->server.message : failure->reason;
            if (failure->kind == Kind::Server && failure->server.kind == carddav::DavError::Kind::Login) {
                // The refused typed password is forgotten, so it is not offered again.
                m_typedPassword.clear();
                text += m_session.environmentPassword()
                            ? QStringLiteral("\n\nThe server refused the password in VELLORA_PASSWORD. Correct it "
                                             "there, or unset it and type the password in File > Sync Account\u2026.")
                            : QStringLiteral("\n\nThe server refused the password. Type the right one in File > Sync "
                                             "Account\u2026; an account with two-factor login needs an app password "
                                             "made for this program.");
            } else {
                text += QStringLiteral("\n\nThe data file is as it was. Check the connection and the account (File "
                                       "> Sync Account\u2026), then Sync Now again.");
            }
            QMessageBox::warning(&m_main, Title, text);
            // The table is read again from the file before returning, so the window shows what the
            // file now holds.
            reload();
            return;
        }

        const carddav::Summary& summary = std::get<carddav::Summary>(ran.outcome);
        // A non-empty guard means the run stopped before changing anything. It is asked about only
        // while options.yes is unset; after Go On, the same run is repeated with yes set.
        if (!summary.guard.isEmpty() && !options.yes) {
            QMessageBox box(QMessageBox::Warning, Title,
                            QStringLiteral("The sync stopped before changing anything: %1.\n\nThe plan:\n%2\n\nGo on "
                                           "if that is what you want.")
                                .arg(summary.guard, summary.plan.join(u'\n')),
                            QMessageBox::Yes | QMessageBox::Cancel, &m_main);
            box.button(QMessageBox::Yes)->setText(QStringLiteral("&Go On"));
            // Cancel is the default, so Enter does not go past the guard.
            box.setDefaultButton(QMessageBox::Cancel);
            if (box.exec() != QMessageBox::Yes)
                return;
            options.yes = true;
            continue;
        }

        // The sync wrote the data file, so the session reads it again before reporting.
        reload();
        // A password is stored only after a sync succeeded with it, so a refused one never reaches
        // the keyring.
        if (keep) {
            if (!carddav::storeInKeyring(carddav::keyringKey(account.user, account.server), *password))
                QMessageBox::warning(&m_main, Title,
                                     QStringLiteral("The desktop keyring did not take the password; the next Sync "
                                                    "Now after My Vellora closes asks for it again."));
        }
        // The last argument says whether the data file is the default one.
        QStringList lines = carddav::summaryLines(summary, dataPath, dataPath == DataFile::defaultPath());
        if (summary.changedMeanwhile) {
            // The text gets a full stop and a capital first letter, matching the lines before it.
            QString meanwhile = carddav::changedMeanwhileText() + u'.';
            meanwhile[0] = meanwhile[0].toUpper();
            lines << meanwhile;
        }
        // A warning icon when conflicts or entries found only on the server remain, else an
        // information icon.
        QMessageBox box(
            summary.conflicts.empty() && summary.serverOnly.empty() ? QMessageBox::Information : QMessageBox::Warning,
            Title,
            QStringLiteral("The directory is in step with %1.\n\n%2").arg(account.server.host(), lines.join(u'\n')),
            QMessageBox::Ok, &m_main);
        box.exec();
        return;
    }
}
