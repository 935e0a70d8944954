// File > Sync Now and Sync Account… in the real window against a real CardDAV server (Radicale,
// started here on 127.0.0.1): what the window saved reaches the server, what the server holds reaches
// the window's list, and what stops a sync is shown. The password comes from VELLORA_PASSWORD (as the
// program takes it from the environment at start), so no keyring is asked.

#include "sync/davclient.h"
#include "sync/syncstore.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "ui/syncwindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QTest>

#include "tests/davserver.h"
#include "tests/uitest.h"

using namespace carddav;

namespace {

const Entry Bob{QStringLiteral("Bob Jones"), QStringLiteral("\r\nCity: Ogdenville\r\n")};
const Entry Ann{QStringLiteral("Ann Smith"), QStringLiteral("\r\nCity: Springfield\r\n")};

// No keyring answers while the guard lives: there is no session bus to find one on.
[[nodiscard]] auto withoutSessionBus() {
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return qScopeGuard([bus] {
        if (!bus.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    });
}

// The test case's Radicale over each transport, started when a test first needs it.
DavServer& sharedServer(DavServer::Transport transport) {
    static std::map<DavServer::Transport, std::unique_ptr<DavServer>> servers;
    std::unique_ptr<DavServer>& server = servers[transport];
    if (!server)
        server = std::make_unique<DavServer>(DavServer::Kind::Radicale, transport);
    return *server;
}

// The server, an address book of the test's own, a data folder and the window on it. A test that
// looks at every address book of the user has a server of its own.
struct Fixture {
    enum class Own { Shared, Alone };
    explicit Fixture(DavServer::Transport transport = DavServer::Transport::Http, Own own = Own::Shared)
        : alone(own == Own::Alone ? std::make_unique<DavServer>(DavServer::Kind::Radicale, transport) : nullptr),
          dav(alone ? *alone : sharedServer(transport)) {
        static int books = 0;
        QVERIFY2(dav.isRunning(), qPrintable(dav.error()));
        book = dav.createAddressBook(QStringLiteral("book-%1").arg(++books), QStringLiteral("Book"));
        QVERIFY2(!book.isEmpty(), qPrintable(dav.error()));
        session.setEnvironmentPassword(dav.password());
        folder.writeEntries({Bob});
    }

    // The account as vellora-cli sync --url BOOK --user NAME leaves it.
    void saveAccount() {
        Result<SyncStore> store = SyncStore::open(folder.filePath(), SyncStore::Access::ReadWrite);
        QVERIFY2(store, qPrintable(store.error()));
        const Result<> saved = store->setAccount({book, {}, dav.user(), {}, {}});
        QVERIFY2(saved, qPrintable(saved.error()));
    }
    SyncStore state() const {
        Result<SyncStore> store = SyncStore::open(folder.filePath(), SyncStore::Access::ReadOnly);
        [&] { QVERIFY2(store, qPrintable(store.error())); }();
        return std::move(*store);
    }
    void openWindow() {
        window = std::make_unique<MainWindow>(session);
        QVERIFY(window->loadAtStart());
        window->show();
    }
    DavClient client(const QUrl& url) const {
        ServerSettings settings;
        settings.url = url;
        settings.user = dav.user();
        settings.password = dav.password();
        settings.timeout = std::chrono::seconds(20);
        // The test's own look at the server trusts its certificate; the window is told nothing.
        settings.pin = dav.certificateSha256();
        return DavClient(settings);
    }
    // The cards of an address book, as the server has them.
    QList<QByteArray> cards(const QUrl& url) const {
        DavClient c = client(url);
        DavResult<Changes> listed = c.changes(url, {});
        if (!std::holds_alternative<Changes>(listed))
            return {{"<cannot list: " + std::get<DavError>(listed).message.toUtf8() + ">"}};
        QStringList hrefs;
        for (const RemoteCard& card : std::get<Changes>(listed).changed)
            hrefs << card.href;
        DavResult<std::vector<RemoteCard>> fetched = c.fetch(url, hrefs);
        QList<QByteArray> out;
        if (auto* got = std::get_if<std::vector<RemoteCard>>(&fetched))
            for (const RemoteCard& card : *got)
                out << card.data;
        return out;
    }
    QStringList names() const {
        QStringList out;
        for (int row = 0; row < window->namesList->count(); ++row)
            out << window->namesList->rowText(row);
        return out;
    }

    std::unique_ptr<DavServer> alone;
    DavServer& dav;
    QUrl book;
    DataFolder folder;
    Session session{folder.filePath()};
    std::unique_ptr<MainWindow> window;
};

bool onServer(const QList<QByteArray>& cards, const QByteArray& fn) {
    return std::any_of(cards.begin(), cards.end(), [&](const QByteArray& c) { return c.contains("FN:" + fn); });
}

} // namespace

class TestSyncWindow : public QObject {
    Q_OBJECT

private slots:
    void syncBothWays();
    void unsavedChangesAskFirst();
    void wrongPassword();
    void accountWindowChoosesBook();
    void guardShowsThePlanUntilGoOn();
    void certificateTrustedInTheAccountWindow();
    void passwordAskedOncePerRun();
};

// An entry added and saved in the window goes to the server; a card put on the server comes into the
// list; the selection stays on its entry.
void TestSyncWindow::syncBothWays() {
    Fixture f;
    if (QTest::currentTestFailed())
        return;
    f.saveAccount();
    f.openWindow();
    QVERIFY(f.session.apply(QStringLiteral("New"), {TableEdit::added(Ann)}));
    f.window->refillList();
    QVERIFY(f.window->onFileSave());
    {
        DavClient c = f.client(f.book);
        const QByteArray dana = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:dana-park\r\nFN:Dana Park\r\nN:Park;Dana;;;\r\n"
                                "TEL;TYPE=HOME:555-0400\r\nEND:VCARD\r\n";
        const DavResult<QByteArray> put =
            c.put(DavClient::urlOf(f.book, DavClient::hrefFor(f.book, "dana.vcf")), dana, {});
        if (const auto* error = std::get_if<DavError>(&put))
            QFAIL(qPrintable(error->message));
    }
    f.window->namesList->setCurrentRow(1);

    MessageBoxAnswerer answerer(QMessageBox::Ok);
    f.window->syncNowAction->trigger();

    QCOMPARE(answerer.seen().count, 1);
    QVERIFY2(answerer.seen().text.contains(QStringLiteral("pushed: 2 new")), qPrintable(answerer.seen().text));
    QVERIFY2(answerer.seen().text.contains(QStringLiteral("pulled: 1 new")), qPrintable(answerer.seen().text));
    const QList<QByteArray> cards = f.cards(f.book);
    QVERIFY(onServer(cards, "Ann Smith"));
    QVERIFY(onServer(cards, "Bob Jones"));
    QVERIFY2(f.names().contains(QStringLiteral("Dana Park")), qPrintable(f.names().join(u',')));
    QCOMPARE(f.window->namesList->currentRow() >= 0 ? f.names()[f.window->namesList->currentRow()] : QString(),
             QStringLiteral("Ann Smith"));
    QVERIFY(!f.session.table().isDirty());
}

// The sync works on the data file, so unsaved changes are saved first or the sync does not run.
void TestSyncWindow::unsavedChangesAskFirst() {
    Fixture f;
    if (QTest::currentTestFailed())
        return;
    f.saveAccount();
    f.openWindow();
    QVERIFY(f.session.apply(QStringLiteral("New"), {TableEdit::added(Ann)}));
    f.window->refillList();
    {
        MessageBoxAnswerer cancel(QMessageBox::Cancel);
        f.window->syncNowAction->trigger();
        QCOMPARE(cancel.seen().count, 1);
        QCOMPARE(cancel.seen().text, QStringLiteral("Save Changes?"));
        // No way round the save: only Yes and Cancel.
        QCOMPARE(cancel.seen().buttons, QMessageBox::Yes | QMessageBox::Cancel);
    }
    QVERIFY(f.session.table().isDirty());
    QCOMPARE(f.folder.entries().size(), size_t(1));
    QVERIFY(!f.state().lastSync().isValid());

    MessageBoxAnswerer yes({QMessageBox::Yes, QMessageBox::Ok});
    f.window->syncNowAction->trigger();
    QCOMPARE(yes.seen().count, 2);
    QVERIFY2(yes.seen().text.contains(QStringLiteral("pushed: 2 new")), qPrintable(yes.seen().text));
    QVERIFY(!f.session.table().isDirty());
    QCOMPARE(f.folder.entries().size(), size_t(2));
    QVERIFY(onServer(f.cards(f.book), "Ann Smith"));
}

// A refused password is named as the reason, with where it came from; nothing changes.
void TestSyncWindow::wrongPassword() {
    Fixture f;
    if (QTest::currentTestFailed())
        return;
    f.saveAccount();
    f.openWindow();
    f.session.setEnvironmentPassword(QStringLiteral("not the password"));
    const QByteArray before = f.folder.bytes();

    MessageBoxAnswerer answerer(QMessageBox::Ok);
    f.window->syncNowAction->trigger();

    QCOMPARE(answerer.seen().count, 1);
    QCOMPARE(answerer.seen().icon, QMessageBox::Warning);
    QVERIFY2(answerer.seen().text.contains(QStringLiteral("refused the password in VELLORA_PASSWORD")),
             qPrintable(answerer.seen().text));
    QCOMPARE(f.folder.bytes(), before);
    QVERIFY(f.cards(f.book).isEmpty());
}

// Without an account Sync Now opens the account window; a server with two address books has them
// listed to choose from; the account lands in the state file the verb reads, without the password.
// The user name and password come pasted into the address, as people copy them: the password serves
// the sync and never reaches the file.
void TestSyncWindow::accountWindowChoosesBook() {
    Fixture f(DavServer::Transport::Http, Fixture::Own::Alone);
    if (QTest::currentTestFailed())
        return;
    f.session.setEnvironmentPassword(std::nullopt);
    const auto noKeyring = withoutSessionBus();
    const QUrl other = f.dav.createAddressBook(QStringLiteral("other"), QStringLiteral("Other"));
    QVERIFY2(!other.isEmpty(), qPrintable(f.dav.error()));
    f.openWindow();

    QStringList shownBooks;
    int accountWindows = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* account = qobject_cast<SyncAccountWindow*>(QApplication::activeModalWidget());
        if (!account || account->property("answered").toBool())
            return;
        account->setProperty("answered", true);
        ++accountWindows;
        if (account->booksList->isVisible()) {
            for (int row = 0; row < account->booksList->count(); ++row) {
                shownBooks << account->booksList->item(row)->text();
                if (account->booksList->item(row)->data(Qt::UserRole).toUrl() == other)
                    account->booksList->setCurrentRow(row);
            }
        } else {
            QUrl pasted = f.dav.root();
            pasted.setUserName(f.dav.user());
            pasted.setPassword(f.dav.password());
            account->urlEdit->setText(pasted.toString());
        }
        account->accept();
    });
    poll.start(5);
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    f.window->syncNowAction->trigger();

    QCOMPARE(accountWindows, 2);
    QCOMPARE(shownBooks.size(), 2);
    QVERIFY2(answerer.seen().text.contains(QStringLiteral("pushed: 1 new")), qPrintable(answerer.seen().text));
    const SyncStore state = f.state();
    QCOMPARE(state.account().server, f.dav.root());
    QCOMPARE(state.account().user, f.dav.user());
    QCOMPARE(state.account().addressBook, other);
    QFile stateFile(statePath(f.folder.filePath()));
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    const QByteArray saved = stateFile.readAll();
    const QString password = f.dav.password();
    QVERIFY(!saved.contains(password.toUtf8()));
    QVERIFY(!saved.contains(QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)));
    QVERIFY(onServer(f.cards(other), "Bob Jones"));
    QVERIFY(f.cards(f.book).isEmpty());
}

// An address book emptied by another program stops Sync Now with its plan: Cancel, the default, changes
// nothing on either side; Go On does what the plan says.
void TestSyncWindow::guardShowsThePlanUntilGoOn() {
    Fixture f;
    if (QTest::currentTestFailed())
        return;
    f.folder.writeEntries({Bob, Ann});
    f.saveAccount();
    f.openWindow();
    {
        MessageBoxAnswerer first(QMessageBox::Ok);
        f.window->syncNowAction->trigger();
        QVERIFY2(first.seen().text.contains(QStringLiteral("pushed: 2 new")), qPrintable(first.seen().text));
    }
    {
        DavClient c = f.client(f.book);
        DavResult<Changes> listed = c.changes(f.book, {});
        QVERIFY(std::holds_alternative<Changes>(listed));
        for (const RemoteCard& card : std::get<Changes>(listed).changed)
            QVERIFY(std::holds_alternative<std::monostate>(c.remove(DavClient::urlOf(f.book, card.href), card.etag)));
    }
    const QByteArray before = f.folder.bytes();
    {
        MessageBoxAnswerer cancel(QMessageBox::Cancel);
        f.window->syncNowAction->trigger();
        QCOMPARE(cancel.seen().count, 1);
        QVERIFY2(cancel.seen().text.contains(QStringLiteral("the address book on the server is empty")),
                 qPrintable(cancel.seen().text));
        QCOMPARE(cancel.seen().defaultButton, QMessageBox::Cancel);
        QCOMPARE(cancel.seen().buttonTexts.value(QMessageBox::Yes), QStringLiteral("&Go On"));
    }
    QCOMPARE(f.folder.bytes(), before);
    QCOMPARE(f.names(), (QStringList{Bob.Name, Ann.Name}));

    MessageBoxAnswerer goOn({QMessageBox::Yes, QMessageBox::Ok});
    f.window->syncNowAction->trigger();
    QCOMPARE(goOn.seen().count, 2);
    QVERIFY2(goOn.seen().text.contains(QStringLiteral("pulled: 0 new, 0 changed, 2 deleted")),
             qPrintable(goOn.seen().text));
    QVERIFY2(!f.names().contains(Bob.Name) && !f.names().contains(Ann.Name), qPrintable(f.names().join(u',')));
}

// A server with a certificate of its own making: Sync Now opens the account window with the
// fingerprint; trusting it there pins it, and the sync goes on.
void TestSyncWindow::certificateTrustedInTheAccountWindow() {
    Fixture f(DavServer::Transport::Https);
    if (QTest::currentTestFailed())
        return;
    f.saveAccount();
    f.openWindow();
    QStringList shown;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* account = qobject_cast<SyncAccountWindow*>(QApplication::activeModalWidget());
        if (!account || account->property("answered").toBool())
            return;
        account->setProperty("answered", true);
        shown << (account->fingerprintLabel->isVisible() ? account->fingerprintLabel->text() : QString());
        if (account->trustBox->isVisible())
            account->trustBox->setChecked(true);
        account->accept();
    });
    poll.start(5);
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    f.window->syncNowAction->trigger();

    QCOMPARE(shown.size(), 1);
    const QByteArray sha = f.dav.certificateSha256();
    QVERIFY2(shown.first().contains(QString::fromLatin1(sha.left(4))) &&
                 shown.first().contains(QString::fromLatin1(sha.right(4))),
             qPrintable(shown.first()));
    QVERIFY2(answerer.seen().text.contains(QStringLiteral("pushed: 1 new")),
             qPrintable(answerer.seen().texts.join(u'|')));
    QCOMPARE(f.state().account().pin, sha);
    QVERIFY(onServer(f.cards(f.book), "Bob Jones"));
}

// Without VELLORA_PASSWORD and without a keyring (no session bus), Sync Now asks for the password, with
// keeping it in a keyring offered only where one answers; the next Sync Now of the run asks no more.
void TestSyncWindow::passwordAskedOncePerRun() {
    Fixture f;
    if (QTest::currentTestFailed())
        return;
    f.session.setEnvironmentPassword(std::nullopt);
    const auto noKeyring = withoutSessionBus();
    f.saveAccount();
    f.openWindow();
    int asked = 0;
    bool keepOffered = true;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        ++asked;
        keepOffered = dialog->keepBox->isEnabled();
        dialog->passwordEdit->setText(f.dav.password());
        dialog->accept();
    });
    poll.start(5);
    for (int run = 0; run < 2; ++run) {
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        f.window->syncNowAction->trigger();
        QVERIFY2(answerer.seen().text.contains(QStringLiteral("pulled: 0 new")), qPrintable(answerer.seen().text));
    }
    QCOMPARE(asked, 1);
    QVERIFY(!keepOffered);
    QVERIFY(onServer(f.cards(f.book), "Bob Jones"));
}

QTEST_MAIN(TestSyncWindow)
#include "tst_syncwindow.moc"
