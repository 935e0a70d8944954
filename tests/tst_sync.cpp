// One sync of a data file with a real CardDAV server (Radicale, Xandikos, Cyrus and sabre/dav, started
// here on 127.0.0.1 with a throwaway configuration and storage): what each side changed arrives on the
// other, and nothing is lost on either. What matters on every server runs once per server (see
// addServerRows()); the rest on one.

#include "interchange/details.h"
#include "interchange/vcard.h"
#include "storage/datafile.h"
#include "storage/versions.h"
#include "sync/cardpatch.h"
#include "sync/engine.h"
#include "sync/run.h"
#include "sync/syncstore.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "tests/davserver.h"
#include "tests/servedcards.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace carddav;

Q_DECLARE_METATYPE(DavServer::Kind)

// What QCOMPARE prints of entries that differ.
char* toString(const std::vector<Entry>& entries) {
    QStringList shown;
    for (const Entry& e : entries)
        shown << e.Name + QStringLiteral(" | ") +
                     QString(e.Display).replace(QStringLiteral("\r\n"), QStringLiteral("/"));
    return qstrdup(shown.join(QStringLiteral("\n    ")).toUtf8().constData());
}

namespace {

// The test case's server of each kind, started when a test first needs it and stopped when the
// test case ends (by its process, however it ends).
DavServer& sharedServer(DavServer::Kind kind, DavServer::Transport transport) {
    static std::map<std::pair<DavServer::Kind, DavServer::Transport>, std::unique_ptr<DavServer>> servers;
    std::unique_ptr<DavServer>& server = servers[{kind, transport}];
    if (!server)
        server = std::make_unique<DavServer>(kind, transport);
    return *server;
}

// An address book of its own for one test, on the test case's server of that kind, or on a server of
// the test's own for a test that stops it.
class Server {
public:
    using Kind = DavServer::Kind;
    enum class Own { Shared, Alone };

    explicit Server(Kind kind, DavServer::Transport transport = DavServer::Transport::Http, Own own = Own::Shared)
        : m_alone(own == Own::Alone ? std::make_unique<DavServer>(kind, transport) : nullptr),
          m_dav(m_alone ? *m_alone : sharedServer(kind, transport)), m_tls(transport == DavServer::Transport::Https) {
        static int books = 0;
        QVERIFY2(m_dav.isRunning(), qPrintable(m_dav.error()));
        m_book = m_dav.createAddressBook(QStringLiteral("book-%1").arg(++books), QStringLiteral("Book"));
        QVERIFY2(!m_book.isEmpty(), qPrintable(m_dav.error()));
    }

    QUrl root() const { return m_dav.root(); }
    QUrl book() const { return m_book; }
    QString user() const { return m_dav.user(); }
    QString password() const { return m_dav.password(); }
    QByteArray certificateSha256() const { return m_dav.certificateSha256(); }
    // The test's own requests trust the server's certificate; the command under test is told nothing.
    ServerSettings settings(const QString& password = QString()) const {
        ServerSettings s;
        s.url = book();
        s.user = user();
        s.password = password.isNull() ? m_dav.password() : password;
        s.timeout = std::chrono::seconds(20);
        if (m_tls)
            s.pin = m_dav.certificateSha256();
        return s;
    }
    // Another address book beside the first.
    QUrl makeBook(const QString& name, const QString& displayName) {
        const QUrl url = m_dav.createAddressBook(name, displayName);
        [&] { QVERIFY2(!url.isEmpty(), qPrintable(m_dav.error())); }();
        return url;
    }
    void stop() { m_dav.stop(); }

private:
    std::unique_ptr<DavServer> m_alone;
    DavServer& m_dav;
    bool m_tls;
    QUrl m_book;
};

// Details as the template gives them, with these values.
QString details(const QString& address, const QString& city, const QString& phone) {
    return QStringLiteral("\r\nAddress: %1\r\n\r\nCity: %2\r\n\r\nState:\r\n\r\nZip:\r\n\r\nHome Phone: %3\r\n\r\n"
                          "Cell Phone:\r\n\r\nWork Phone:\r\n\r\nDate of Birth:\r\n")
        .arg(address, city, phone);
}

Entry person(const QString& name, const QString& city = QStringLiteral("Springfield"),
             const QString& phone = QStringLiteral("555-0100")) {
    return {name, details(QStringLiteral("12 Elm Street"), city, phone)};
}

// One side of the sync as the test drives it.
struct Fixture {
    explicit Fixture(Server::Kind kind, DavServer::Transport transport = DavServer::Transport::Http,
                     Server::Own own = Server::Own::Shared)
        : server(kind, transport, own) {
        dataPath = dir.filePath(QStringLiteral("Vellora.dat"));
    }

    void write(const std::vector<Entry>& entries) {
        const Result<> saved = DataFile::save(dataPath, entries.empty() ? DataTable() : DataTable(entries));
        QVERIFY2(saved.ok(), qPrintable(saved.error()));
    }
    std::vector<Entry> entries() const {
        const Result<DataTable> table = DataFile::load(dataPath);
        if (!table)
            return {};
        std::vector<Entry> out;
        for (const Entry& e : table->entries())
            if (!isBlank(e))
                out.push_back(e);
        return out;
    }
    Result<Summary> sync(SyncOptions options = {}, const std::function<void(const Progress&)>& progress = {}) {
        Result<SyncStore> store = SyncStore::open(dataPath, SyncStore::Access::ReadWrite);
        if (!store)
            return fail(store.error());
        if (const Result<> set = store->setAccount({server.root(), server.book(), server.user(), {}, {}}); !set)
            return fail(set.error());
        DavClient client(server.settings());
        return syncOnce(dataPath, client, *store, options, progress);
    }
    // Every card of the book, with its bytes.
    std::vector<RemoteCard> cards() {
        DavClient client(server.settings());
        DavResult<Changes> listed = client.changes(server.book(), QString());
        if (!std::holds_alternative<Changes>(listed))
            return {};
        QStringList hrefs;
        for (const RemoteCard& card : std::get<Changes>(listed).changed)
            hrefs << card.href;
        if (hrefs.isEmpty())
            return {};
        DavResult<std::vector<RemoteCard>> got = client.fetch(server.book(), hrefs);
        return std::holds_alternative<std::vector<RemoteCard>>(got) ? std::get<std::vector<RemoteCard>>(got)
                                                                    : std::vector<RemoteCard>{};
    }
    static Entry entryOf(const QByteArray& card) {
        // As the sync reads a card: its UID belongs to the card, not to the entry.
        interchange::ReadResult read = interchange::readVCards(card);
        if (read.contacts.empty())
            return {};
        read.contacts.front().contact.uid.clear();
        return interchange::toEntry(read.contacts.front().contact);
    }
    std::vector<Entry> serverEntries() {
        std::vector<Entry> out;
        for (const RemoteCard& card : cards())
            out.push_back(entryOf(card.data));
        std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.Name, a.Display) < std::tie(b.Name, b.Display);
        });
        return out;
    }
    // Changes the card of the entry called `name` as a phone would: one property's line rewritten.
    bool editThere(const QString& name, const std::function<QByteArray(QByteArray)>& edit) {
        for (const RemoteCard& card : cards()) {
            if (entryOf(card.data).Name != name)
                continue;
            DavClient client(server.settings());
            return std::holds_alternative<QByteArray>(
                client.put(server.book().resolved(QUrl(card.href)), edit(card.data), card.etag));
        }
        return false;
    }
    bool deleteThere(const QString& name) {
        for (const RemoteCard& card : cards()) {
            if (entryOf(card.data).Name != name)
                continue;
            DavClient client(server.settings());
            return std::holds_alternative<std::monostate>(
                client.remove(server.book().resolved(QUrl(card.href)), card.etag));
        }
        return false;
    }
    bool putThere(const QString& fileName, const QByteArray& card) {
        DavClient client(server.settings());
        return std::holds_alternative<QByteArray>(
            client.put(server.book().resolved(QUrl(fileName)), card, QByteArray()));
    }

    // vellora-cli sync as a person runs it, the password in a file of the person's; no keyring.
    struct Run {
        int status = -1;
        QString out, err;
    };
    Run cli(const QStringList& args, const QString& password = QString()) {
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        QFile file(passwordFile);
        const QString given = password.isNull() ? server.password() : password;
        if (!file.open(QIODevice::WriteOnly) || file.write((given + u'\n').toUtf8()) < 0)
            return {};
        file.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("VELLORA_PASSWORD"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELLORA_CLI), QStringList{QStringLiteral("--file"), dataPath} + args +
                                                 QStringList{QStringLiteral("--password-file"), passwordFile});
        p.closeWriteChannel();
        if (!p.waitForFinished(120000))
            return {};
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    Server server;
    QTemporaryDir dir;
    QString dataPath;
};

// A card's property line (unfolded) with `from` replaced by `to` in its value: how another program
// changes one field and leaves the rest of the card as it was.
QByteArray replaceInProperty(QByteArray card, const QByteArray& property, const QByteArray& from,
                             const QByteArray& to) {
    card.replace("\r\n ", "");
    QList<QByteArray> lines = card.split('\n');
    for (QByteArray& line : lines) {
        const QByteArray name = line.left(line.indexOf(':')).toUpper();
        if (name == property || name.startsWith(property + ';') || name.endsWith('.' + property) ||
            name.contains('.' + property + ';'))
            line.replace(from, to);
        // Our exports carry the whole details too; a phone that rewrites a field drops what no longer
        // says the same, so the edit is made there as well.
        if (name.startsWith("X-VELLORA-DETAILS"))
            line.replace(from, to);
    }
    return lines.join('\n');
}

// The rows of a test that runs on every kind of server, one per kind, named by it ("cyrus",
// "sabre-digest"). A test with columns of its own beside "kind" adds the column "kind" first, then
// for each of DavServer::realKinds() its rows: serverRow(kind, "what the row is") << ...
void addServerRows() {
    QTest::addColumn<DavServer::Kind>("kind");
    for (DavServer::Kind kind : DavServer::realKinds())
        QTest::newRow(DavServer::name(kind)) << kind;
}

[[maybe_unused]] QTestData& serverRow(DavServer::Kind kind, const char* what) {
    return QTest::addRow("%s, %s", DavServer::name(kind), what) << kind;
}

} // namespace

// A kind of server that cannot run here (Cyrus without root) skips its row, saying why.
#define SKIP_UNLESS_RUNS(kind)                                                                                         \
    do {                                                                                                               \
        if (const QString why = DavServer::unavailable(kind); !why.isEmpty())                                          \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

// After a sync of Ann and Bob: Ann's city changed here and Bob's number on the server; one sync
// brings each change to the other side.
void editOnEachSideAndSync(Fixture& f) {
    f.write({person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville")), person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.editThere(QStringLiteral("Bob Jones"),
                        [](QByteArray card) { return replaceInProperty(card, "TEL", "555-0100", "555-2222"); }));
    const Result<Summary> synced = f.sync();
    QVERIFY2(synced.ok(), qPrintable(synced.error()));
    QCOMPARE(synced->pushedChanged, 1);
    QCOMPARE(synced->pulledChanged, 1);
    const std::vector<Entry> expected{
        person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville")),
        person(QStringLiteral("Bob Jones"), QStringLiteral("Springfield"), QStringLiteral("555-2222"))};
    QCOMPARE(f.entries(), expected);
    QCOMPARE(f.serverEntries(), expected);
}

class TestSync : public QObject {
    Q_OBJECT

private slots:
    void phoneCardKeepsWhatItDoesNotShow();
    void structuredNameTravels();
    void secondSyncChangesNothing();
    void guards_data();
    void guards();
    void interruptedFirstSyncResumes();
    void transliteratedTextIsListed();
    void fullTableLeavesCardsOnTheServer();
    void commandKeepsConflictAndTellsTheRestore();
    void wrongPasswordIsRefused_data();
    void wrongPasswordIsRefused();
    void severalBooksAreListed();
    void unreachableServerChangesNothing();
    void cardChangedWhileWritten();
    void runMergesWhatChangedWhileWritten();
    void cardGrownTooLongStaysThere();
    void staleTokenFallsBackToTheListing_data();
    void staleTokenFallsBackToTheListing();
    void selfSignedCertificateNeedsThePin();
    void terminalPromptAndKeyring();

    // On every server.
    void firstSync_data();
    void firstSync();
    void editOnEachSide_data();
    void editOnEachSide();
    void conflictKept_data();
    void conflictKept();
    void deleteOnEachSide_data();
    void deleteOnEachSide();
    void digestLoginThroughTheCommand();
    void samePersonNewOnBothSides_data();
    void samePersonNewOnBothSides();

    void cardsOfOtherProgramsKeepTheirBytes();
};

// A card as a phone writes it: a photo, categories, an instant-messaging address and a property of
// the phone's own. Edited here, only the changed line changes on the server.
void TestSync::phoneCardKeepsWhatItDoesNotShow() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    const QByteArray photo = QByteArray(300, 'A');
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone//Contacts 12.1//EN\r\n"
                            "N:Okafor;Chidi;;;\r\nFN:Chidi Okafor\r\n"
                            "TEL;TYPE=CELL;TYPE=VOICE;TYPE=pref:+1 555 0142\r\n"
                            "EMAIL;TYPE=INTERNET;TYPE=HOME:c.okafor@example.org\r\n"
                            "IMPP;X-SERVICE-TYPE=Jabber;type=HOME:xmpp:chidi@example.org\r\n"
                            "CATEGORIES:Friends,Book club\r\n"
                            "X-PHONE-RINGTONE:marimba\r\n"
                            "PHOTO;ENCODING=b;TYPE=JPEG:" +
                            photo + "\r\nUID:4F1C2A6E-9B1D-4C3E-8F00-AB12CD34EF56\r\nEND:VCARD\r\n";
    QVERIFY(f.putThere(QStringLiteral("4F1C2A6E.vcf"), card));
    QVERIFY(f.sync().ok());
    const std::vector<RemoteCard> before = f.cards();
    QCOMPARE(before.size(), std::size_t(1));

    std::vector<Entry> entries = f.entries();
    QCOMPARE(entries.size(), std::size_t(1));
    QVERIFY2(entries[0].Display.contains(QStringLiteral("c.okafor@example.org")), qPrintable(entries[0].Display));
    entries[0].Display.replace(QStringLiteral("c.okafor@example.org"), QStringLiteral("c.okafor@example.net"));
    f.write(entries);
    Result<Summary> second = f.sync();
    QVERIFY2(second.ok(), qPrintable(second.error()));
    QCOMPARE(second->pushedChanged, 1);

    // Every line the server had, as the server wrote it, but the one the edit touched (and our own
    // copy of the details, which follows the entry).
    const auto unfoldedLines = [](QByteArray card) {
        card.replace("\r\n ", "");
        return card.split('\n');
    };
    const std::vector<RemoteCard> after = f.cards();
    QCOMPARE(after.size(), std::size_t(1));
    const QList<QByteArray> linesAfter = unfoldedLines(after[0].data);
    for (const QByteArray& line : unfoldedLines(before[0].data)) {
        if (line.contains("c.okafor@example.org") || line.startsWith("X-VELLORA-") || line.startsWith("REV:"))
            continue;
        QVERIFY2(linesAfter.contains(line), line.constData());
    }
    QVERIFY(after[0].data.contains("c.okafor@example.net"));
    QVERIFY(after[0].data.contains("PHOTO"));
    QCOMPARE(Fixture::entryOf(after[0].data), f.entries().front());
}

// N as a phone filed the person: byte for byte while another line changes here; as the name or the
// name line says once they change here.
void TestSync::structuredNameTravels() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    const QByteArray phone = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n";
    QVERIFY(f.putThere(QStringLiteral("john.vcf"),
                       phone + "N:Doe;John;Richter,James;Mr.;Sr.\r\nFN:Mr. John Richter James Doe Sr.\r\n"
                               "TEL;type=CELL;type=VOICE;type=pref:+1 555 0142\r\nUID:john-doe\r\nEND:VCARD\r\n"));
    QVERIFY(f.putThere(QStringLiteral("maria.vcf"),
                       phone + "N:Garc\xC3\xAD"
                               "a L\xC3\xB3pez;Mar\xC3\xAD"
                               "a Jos\xC3\xA9;;;\r\n"
                               "FN:Mar\xC3\xAD"
                               "a Jos\xC3\xA9 Garc\xC3\xAD"
                               "a L\xC3\xB3pez\r\n"
                               "TEL;type=CELL:+34 600 123 456\r\nUID:maria-garcia\r\nEND:VCARD\r\n"));
    QVERIFY(f.sync().ok());
    const auto nOf = [&f](QByteArrayView uid) {
        for (const RemoteCard& card : f.cards()) {
            if (!card.data.contains("UID:" + uid.toByteArray()))
                continue;
            QByteArray unfolded = card.data;
            unfolded.replace("\r\n ", "");
            for (const QByteArray& line : unfolded.split('\n')) {
                if (line.startsWith("N:"))
                    return line.trimmed();
            }
        }
        return QByteArray();
    };
    auto edit = [&f](const std::function<void(Entry&)>& change) {
        std::vector<Entry> entries = f.entries();
        for (Entry& e : entries)
            change(e);
        f.write(entries);
        const Result<Summary> synced = f.sync();
        QVERIFY2(synced.ok(), qPrintable(synced.error()));
        QCOMPARE(synced->pushedChanged, 2);
    };

    edit([](Entry& e) { e.Display += QStringLiteral("\r\nE-mail: someone@example.org"); });
    QCOMPARE(nOf("john-doe"), QByteArray("N:Doe;John;Richter,James;Mr.;Sr."));
    QCOMPARE(nOf("maria-garcia"), QByteArray("N:Garc\xC3\xAD"
                                             "a L\xC3\xB3pez;Mar\xC3\xAD"
                                             "a Jos\xC3\xA9;;;"));

    edit([](Entry& e) {
        if (e.Name.startsWith(u"Mr."))
            e.Name = QStringLiteral("John Doe");
        else
            e.Display.replace(QStringLiteral("Family Name: Garc\u00EDa L\u00F3pez"),
                              QStringLiteral("Family Name: Garc\u00EDa-L\u00F3pez"));
    });
    QCOMPARE(nOf("john-doe"), QByteArray("N:Doe;John;;;"));
    QCOMPARE(nOf("maria-garcia"), QByteArray("N:Garc\xC3\xAD"
                                             "a-L\xC3\xB3pez;Mar\xC3\xAD"
                                             "a Jos\xC3\xA9;;;"));
}

// Nothing changed: nothing is written, also after the server rewrote a card in its own way.
void TestSync::secondSyncChangesNothing() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.sync().ok());
    const QByteArray fileBefore = [&] {
        QFile file(f.dataPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const std::vector<RemoteCard> before = f.cards();

    // The same card with its properties in another order, as a server that rewrites cards stores it.
    QVERIFY(f.editThere(QStringLiteral("Bob Jones"), [](QByteArray card) {
        QList<QByteArray> lines = card.split('\n');
        std::swap(lines[2], lines[3]);
        return lines.join('\n');
    }));
    Result<Summary> second = f.sync();
    QVERIFY2(second.ok(), qPrintable(second.error()));
    QVERIFY2(second->plan.isEmpty(), qPrintable(second->plan.join(u'\n')));
    QCOMPARE(second->pushedChanged + second->pushedNew + second->pulledChanged + second->pulledNew, 0);
    QFile file(f.dataPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fileBefore);

    // Nothing at all to do: only the time of the last sync moves on.
    const auto state = [&] {
        Result<SyncStore> store = SyncStore::open(f.dataPath, SyncStore::Access::ReadOnly);
        [&] { QVERIFY2(store, qPrintable(store.error())); }();
        return std::tuple{store->lastSync(), *store->cardCount(), store->syncToken()};
    };
    const auto stateBefore = state();
    QTest::qWait(20);
    Result<Summary> third = f.sync();
    QVERIFY2(third.ok(), qPrintable(third.error()));
    QVERIFY2(third->plan.isEmpty(), qPrintable(third->plan.join(u'\n')));
    const auto after = state();
    QVERIFY(std::get<0>(after) > std::get<0>(stateBefore));
    QCOMPARE(std::get<1>(after), std::get<1>(stateBefore));
    QCOMPARE(std::get<2>(after), std::get<2>(stateBefore));
}

std::vector<Entry> people(int count) {
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i)
        out.push_back(person(QStringLiteral("Person %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Springfield"),
                             QStringLiteral("555-%1").arg(1000 + i)));
    return out;
}

// What would lose much at once stops the sync with the plan, changing nothing, until --yes.
void TestSync::guards_data() {
    QTest::addColumn<Server::Kind>("kind");
    QTest::addColumn<std::vector<Entry>>("synced");
    QTest::addColumn<std::vector<Entry>>("now");
    QTest::addColumn<bool>("emptyThere");
    QTest::addColumn<QString>("guard");

    const std::vector<Entry> two = people(2);
    const std::vector<Entry> thirty = people(30);
    QTest::newRow("address book emptied") << Server::Kind::Xandikos << two << two << true << QStringLiteral("empty");
    QTest::newRow("most entries deleted here")
        << Server::Kind::Radicale << thirty << std::vector<Entry>(thirty.begin(), thirty.begin() + 5) << false
        << QStringLiteral("25 of the 30 synced entries were deleted here");
    // Another directory put in its place: nothing in it is what was synced.
    std::vector<Entry> other;
    for (int i = 0; i < 4; ++i)
        other.push_back({QStringLiteral("Other %1").arg(i), QStringLiteral("Work Phone: 777-%1\r\nNote: club").arg(i)});
    QTest::newRow("data file gone") << Server::Kind::Xandikos << people(3) << std::vector<Entry>{} << false
                                    << QStringLiteral("is gone");
    QTest::newRow("data file replaced") << Server::Kind::Radicale << people(4) << other << false
                                        << QStringLiteral("was replaced");
}

void TestSync::guards() {
    QFETCH(Server::Kind, kind);
    QFETCH(std::vector<Entry>, synced);
    QFETCH(std::vector<Entry>, now);
    QFETCH(bool, emptyThere);
    QFETCH(QString, guard);

    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    f.write(synced);
    QVERIFY(f.sync().ok());
    if (now.empty())
        QVERIFY(QFile::remove(f.dataPath));
    else
        f.write(now);
    if (emptyThere)
        for (const Entry& e : synced)
            QVERIFY(f.deleteThere(e.Name));
    const std::vector<Entry> serverBefore = f.serverEntries();
    const QByteArray stateBefore = [&] {
        QFile file(statePath(f.dataPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    Result<Summary> stopped = f.sync();
    QVERIFY2(stopped.ok(), qPrintable(stopped.error()));
    QVERIFY2(stopped->guard.contains(guard), qPrintable(stopped->guard));
    QVERIFY(!stopped->plan.isEmpty());
    QCOMPARE(f.entries(), now);
    QCOMPARE(f.serverEntries(), serverBefore);
    QFile state(statePath(f.dataPath));
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(state.readAll(), stateBefore);

    SyncOptions yes;
    yes.yes = true;
    Result<Summary> confirmed = f.sync(yes);
    QVERIFY2(confirmed.ok(), qPrintable(confirmed.error()));
    const std::vector<Entry> expected = emptyThere ? std::vector<Entry>{} : now;
    QCOMPARE(f.entries(), expected);
    QCOMPARE(f.serverEntries(), expected);
}

// A first sync that ended after its cards were written but before the state was: the next one pairs
// every card with its entry and writes nothing twice.
void TestSync::interruptedFirstSyncResumes() {
    Fixture f(Server::Kind::Xandikos);
    if (QTest::currentTestFailed())
        return;
    const std::vector<Entry> entries = people(3);
    f.write(entries);
    QVERIFY(f.sync().ok());
    QVERIFY(QFile::remove(statePath(f.dataPath)));

    Result<Summary> again = f.sync();
    QVERIFY2(again.ok(), qPrintable(again.error()));
    QVERIFY2(again->plan.isEmpty(), qPrintable(again->plan.join(u'\n')));
    QCOMPARE(f.entries(), entries);
    QCOMPARE(f.serverEntries(), entries);
}

// Every character arrives as the server has it; details that fit the data file only as their nearest
// Windows-1252 letters (each Greek letter takes 8 bytes as a code) arrive so and are listed, and the
// server keeps the original until they are changed here.
void TestSync::transliteratedTextIsListed() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(f.putThere(QStringLiteral("lukasz.vcf"),
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:lukasz-1\r\nFN:\xC5\x81ukasz W\xC3\xB3jcik\r\n"
                       "N:W\xC3\xB3jcik;\xC5\x81ukasz;;;\r\nTEL;TYPE=CELL:+48 600 100 200\r\nEND:VCARD\r\n"));
    const QString greek = QString(5000, QChar(0x03B1)); // 5,000 letters alpha: 40,000 bytes as codes
    QVERIFY(f.putThere(QStringLiteral("nikos.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:nikos-1\r\nFN:Nikos\r\nNOTE:" +
                                                        greek.toUtf8() + "\r\nEND:VCARD\r\n"));
    Result<Summary> first = f.sync();
    QVERIFY2(first.ok(), qPrintable(first.error()));
    QCOMPARE(first->transliterated, std::vector<QString>{QStringLiteral("Nikos")});
    QStringList names;
    for (const Entry& e : f.entries())
        names << e.Name;
    names.sort();
    QCOMPARE(names, QStringList({QStringLiteral("Nikos"), QStringLiteral("\u0141ukasz W\u00F3jcik")}));

    Result<Summary> second = f.sync();
    QVERIFY2(second.ok(), qPrintable(second.error()));
    QVERIFY2(second->plan.isEmpty(), qPrintable(second->plan.join(u'\n')));
    QCOMPARE(second->pushedChanged, 0);
    for (const RemoteCard& card : f.cards()) {
        const QByteArray unfolded = QByteArray(card.data).replace("\r\n ", "");
        QVERIFY(unfolded.contains("FN:\xC5\x81ukasz") || unfolded.contains("NOTE:" + greek.toUtf8() + "\r\n"));
    }
}

// The table holds 32,767 entries at most: the cards beyond stay on the server, named, and are never
// deleted there.
void TestSync::fullTableLeavesCardsOnTheServer() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    // Blank entries take places in the table but never travel, so the table is full without a card
    // to write for each of its entries. One place is left.
    f.write(std::vector<Entry>(std::size_t(DataTable::MaxEntries - 1)));
    QVERIFY(f.putThere(QStringLiteral("a.vcf"), newCard(person(QStringLiteral("Ann Smith")),
                                                        interchange::uidOf(person(QStringLiteral("Ann Smith"))))));
    QVERIFY(f.putThere(QStringLiteral("b.vcf"), newCard(person(QStringLiteral("Bob Jones")),
                                                        interchange::uidOf(person(QStringLiteral("Bob Jones"))))));
    Result<Summary> summary = f.sync();
    QVERIFY2(summary.ok(), qPrintable(summary.error()));
    // One card comes in, the other stays on the server with the reason.
    QCOMPARE(summary->pulledNew, 1);
    QCOMPARE(summary->serverOnly.size(), std::size_t(1));
    QVERIFY(summary->serverOnly.front().reason.contains(QString::number(DataTable::MaxEntries)));
    QCOMPARE(f.entries().size(), std::size_t(1));

    // And so it stays, sync after sync: listed again, never deleted there.
    Result<Summary> again = f.sync();
    QVERIFY2(again.ok(), qPrintable(again.error()));
    QCOMPARE(again->serverOnly.size(), std::size_t(1));
    QCOMPARE(again->pushedDeleted, 0);
    QCOMPARE(f.cards().size(), std::size_t(2));
    const Result<SyncStore> store = SyncStore::open(f.dataPath, SyncStore::Access::ReadOnly);
    QVERIFY2(store, qPrintable(store.error()));
    QCOMPARE(store->aside()->size(), std::size_t(1));
}

// The command as a person meets it: the first sync remembers the server, a conflict ends with status 1
// and the restore that brings the server's text back, and that restore does.
void TestSync::commandKeepsConflictAndTellsTheRestore() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"))});
    Fixture::Run first = f.cli({QStringLiteral("sync"), QStringLiteral("--url"), f.server.book().toString(),
                                QStringLiteral("--user"), f.server.user()});
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    QVERIFY2(first.out.contains(QStringLiteral("pushed: 2 new, 0 changed, 0 deleted")), qPrintable(first.out));

    f.write({person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-1111")),
             person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.editThere(QStringLiteral("Ann Smith"),
                        [](QByteArray card) { return replaceInProperty(card, "TEL", "555-0100", "555-2222"); }));
    // A dry run shows the plan and changes nothing anywhere.
    const std::vector<Entry> localBefore = f.entries();
    const std::vector<Entry> serverBefore = f.serverEntries();
    Fixture::Run dry = f.cli({QStringLiteral("sync"), QStringLiteral("--dry-run")});
    QCOMPARE(dry.status, 0);
    QVERIFY2(dry.out.contains(QStringLiteral("conflict")), qPrintable(dry.out));
    QCOMPARE(f.entries(), localBefore);
    QCOMPARE(f.serverEntries(), serverBefore);

    // No --url or --user: both remembered.
    Fixture::Run second = f.cli({QStringLiteral("sync")});
    QCOMPARE(second.status, 1);
    const QRegularExpression hint(QStringLiteral("vellora-cli --file (.+) restore 1 --entry 'Ann Smith'"));
    const QRegularExpressionMatch found = hint.match(second.out);
    QVERIFY2(found.hasMatch(), qPrintable(second.out));

    QProcess restore;
    restore.start(QStringLiteral(VELLORA_CLI),
                  {QStringLiteral("--file"), f.dataPath, QStringLiteral("restore"), QStringLiteral("1"),
                   QStringLiteral("--entry"), QStringLiteral("Ann Smith")});
    QVERIFY(restore.waitForFinished(60000));
    QCOMPARE(restore.exitCode(), 0);
    const std::vector<Entry> entries = f.entries();
    QCOMPARE(entries.back(),
             person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-2222")));

    Fixture::Run status = f.cli({QStringLiteral("sync"), QStringLiteral("status")});
    QCOMPARE(status.status, 0);
    QVERIFY2(status.out.contains(f.server.book().toDisplayString()), qPrintable(status.out));
    QVERIFY2(status.out.contains(QStringLiteral("synced cards: 2")), qPrintable(status.out));
}

// A server root that leads to two address books: both listed, nothing synced until --url names one.
void TestSync::severalBooksAreListed() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    const QUrl work = f.server.makeBook(QStringLiteral("work"), QStringLiteral("Work"));
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith"))});
    Fixture::Run run = f.cli({QStringLiteral("sync"), QStringLiteral("--url"), f.server.root().toString(),
                              QStringLiteral("--user"), f.server.user()});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("--url")), qPrintable(run.err));
    for (const QUrl& url : {f.server.book(), work})
        QVERIFY2(run.err.contains(url.toDisplayString()), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Work")), qPrintable(run.err));
    QVERIFY(f.cards().empty());
}

// The server gone between two syncs: the sync ends with the reason, and neither the data file nor the
// state moved.
void TestSync::unreachableServerChangesNothing() {
    Fixture f(Server::Kind::Xandikos, DavServer::Transport::Http, Server::Own::Alone);
    if (QTest::currentTestFailed())
        return;
    f.write(people(2));
    QVERIFY(f.sync().ok());
    f.write(people(3));
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray data = bytesOf(f.dataPath), state = bytesOf(statePath(f.dataPath));
    f.server.stop();

    Result<Summary> failed = f.sync();
    QVERIFY(!failed.ok());
    QVERIFY2(failed.error().contains(QStringLiteral("127.0.0.1")), qPrintable(failed.error()));
    QCOMPARE(bytesOf(f.dataPath), data);
    QCOMPARE(bytesOf(statePath(f.dataPath)), state);
}

// Another program changes the card between this sync's read and its write: the write is refused
// (412), nothing is overwritten, and the next sync merges both changes.
void TestSync::cardChangedWhileWritten() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith"))});
    QVERIFY(f.sync().ok());
    f.write({person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-1111"))});

    bool edited = false;
    Result<Summary> raced = f.sync({}, [&](const Progress& p) {
        // The writes are about to start.
        if (!edited && p.total > 0 && p.written == 0) {
            edited = f.editThere(QStringLiteral("Ann Smith"), [](QByteArray card) {
                return replaceInProperty(card, "ADR", "Springfield", "Shelbyville");
            });
        }
    });
    QVERIFY(edited);
    QVERIFY2(raced.ok(), qPrintable(raced.error()));
    QVERIFY(raced->changedMeanwhile);
    QCOMPARE(raced->pushedChanged, 0);
    QCOMPARE(f.serverEntries(), std::vector<Entry>{person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville"))});

    Result<Summary> merged = f.sync();
    QVERIFY2(merged.ok(), qPrintable(merged.error()));
    QCOMPARE(merged->merged, 1);
    const Entry both = person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville"), QStringLiteral("555-1111"));
    QCOMPARE(f.entries(), std::vector<Entry>{both});
    QCOMPARE(f.serverEntries(), std::vector<Entry>{both});
}

// The same race through the whole run, as both programs sync: the address book is found from the
// server's address, the refused write is read again and merged by a further round at once, and the
// summary counts every round.
void TestSync::runMergesWhatChangedWhileWritten() {
    // A server of its own: the address book is found among the user's, and there must be one.
    Fixture f(Server::Kind::Radicale, DavServer::Transport::Http, Server::Own::Alone);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith"))});
    QVERIFY(f.sync().ok());
    f.write({person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-1111"))});

    SyncAccount account{f.server.root(), {}, f.server.user(), {}, {}};
    bool edited = false;
    const SyncOutcome outcome = runSync(f.dataPath, account, f.server.settings().password, {}, [&](const Progress& p) {
        if (!edited && p.total > 0 && p.written == 0) {
            edited = f.editThere(QStringLiteral("Ann Smith"), [](QByteArray card) {
                return replaceInProperty(card, "ADR", "Springfield", "Shelbyville");
            });
        }
    });
    QVERIFY(edited);
    const auto* failure = std::get_if<SyncFailure>(&outcome);
    QVERIFY2(!failure, failure ? qPrintable(failure->reason + failure->server.message) : "");
    const Summary& summary = std::get<Summary>(outcome);
    QVERIFY(!summary.changedMeanwhile);
    QCOMPARE(summary.merged, 1);
    QCOMPARE(summary.pushedChanged, 1);
    QCOMPARE(account.addressBook, f.server.book());
    const Entry both = person(QStringLiteral("Ann Smith"), QStringLiteral("Shelbyville"), QStringLiteral("555-1111"));
    QCOMPARE(f.entries(), std::vector<Entry>{both});
    QCOMPARE(f.serverEntries(), std::vector<Entry>{both});
}

// A synced card changed there into more than the data file can hold: the entry stays as it was, the
// card stays as it is, listed; no second card is made for the entry.
void TestSync::cardGrownTooLongStaysThere() {
    Fixture f(Server::Kind::Xandikos);
    if (QTest::currentTestFailed())
        return;
    // Made on a phone, under a name and UID of the phone's own.
    QVERIFY(f.putThere(QStringLiteral("A41F-77.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:A41F-77\r\nFN:Ann Smith\r\n"
                                                      "N:Smith;Ann;;;\r\nTEL;TYPE=CELL:555-0100\r\nEND:VCARD\r\n"));
    QVERIFY(f.sync().ok());
    const std::vector<Entry> before = f.entries();
    QCOMPARE(before.size(), std::size_t(1));
    const QByteArray longNote = "NOTE:" + QByteArray(DataTable::MaxTextBytes + 10, 'x') + "\r\n";
    QVERIFY(f.editThere(QStringLiteral("Ann Smith"), [&](QByteArray card) {
        card.replace("END:VCARD", longNote + "END:VCARD");
        return card;
    }));

    for (int round = 0; round < 2; ++round) {
        Result<Summary> summary = f.sync();
        QVERIFY2(summary.ok(), qPrintable(summary.error()));
        QCOMPARE(summary->serverOnly.size(), std::size_t(1));
        QCOMPARE(summary->pushedNew + summary->pushedChanged + summary->pushedDeleted, 0);
        QCOMPARE(f.entries(), before);
        QCOMPARE(f.cards().size(), std::size_t(1));
    }
}

void TestSync::staleTokenFallsBackToTheListing_data() {
    QTest::addColumn<Server::Kind>("kind");
    QTest::newRow("radicale") << Server::Kind::Radicale;
    QTest::newRow("xandikos") << Server::Kind::Xandikos;
}

// A token the server no longer knows (its history pruned, the book restored from a backup): the sync
// lists the whole book instead, and changes on both sides still arrive, with no card twice.
void TestSync::staleTokenFallsBackToTheListing() {
    QFETCH(Server::Kind, kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.sync().ok());
    {
        Result<SyncStore> store = SyncStore::open(f.dataPath, SyncStore::Access::ReadWrite);
        QVERIFY2(store, qPrintable(store.error()));
        QVERIFY2(!store->syncToken().isEmpty(), "the server gave no sync token");
        // Same shape as the server's own tokens, so that only the server can tell it is unknown.
        QVERIFY(store->recordToken(store->syncToken().chopped(8) + QStringLiteral("deadbeef")));
    }

    editOnEachSideAndSync(f);
}

// A server with a certificate of its own making: refused with its fingerprint, taken with --pin of that
// fingerprint, and known from then on without it.
void TestSync::selfSignedCertificateNeedsThePin() {
    Fixture f(Server::Kind::Radicale, DavServer::Transport::Https);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith"))});
    const QStringList first{QStringLiteral("sync"), QStringLiteral("--url"), f.server.book().toString(),
                            QStringLiteral("--user"), f.server.user()};
    const QString fingerprint = QString::fromLatin1(f.server.certificateSha256());
    Fixture::Run refused = f.cli(first);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("--pin ") + fingerprint), qPrintable(refused.err));
    QVERIFY(f.cards().empty());

    Fixture::Run pinned = f.cli(first + QStringList{QStringLiteral("--pin"), fingerprint.toUpper()});
    QVERIFY2(pinned.status == 0, qPrintable(pinned.err));
    QCOMPARE(f.serverEntries(), f.entries());
    Fixture::Run again = f.cli({QStringLiteral("sync")});
    QVERIFY2(again.status == 0, qPrintable(again.err));

    // Another fingerprint given later is a certificate the server does not have.
    Fixture::Run wrong = f.cli({QStringLiteral("sync"), QStringLiteral("--pin"), QString(64, QLatin1Char('a'))});
    QCOMPARE(wrong.status, 2);
    QVERIFY2(wrong.err.contains(fingerprint), qPrintable(wrong.err));
}

// On a terminal with the desktop's keyring: the password is asked without echo, the progress line
// shows, the offer to keep the password is taken, and the next sync finds it in the keyring.
void TestSync::terminalPromptAndKeyring() {
    Fixture f(Server::Kind::Radicale);
    if (QTest::currentTestFailed())
        return;
    f.write(people(30));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A session bus of its own with a keyring unlocked for the test; script(1) gives each sync a
    // terminal, as a person has.
    const QString sync = QStringLiteral("'%1' --file '%2' sync").arg(QStringLiteral(VELLORA_CLI), f.dataPath);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "VELLORA_PASSWORD", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("FIRST"),
               sync + QStringLiteral(" --url '%1' --user '%2'").arg(f.server.book().toString(), f.server.user()));
    env.insert(QStringLiteral("AGAIN"), sync);
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("printf unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"
                                  " && script -qec \"$FIRST\" /dev/null && echo '-- again' &&"
                                  " script -qec \"$AGAIN\" /dev/null")});
    QByteArray shown;
    const auto waitFor = [&](const QByteArray& text) {
        for (int i = 0; i < 1800 && !shown.contains(text) && session.state() != QProcess::NotRunning; ++i) {
            session.waitForReadyRead(100);
            shown += session.readAll();
        }
        return shown.contains(text);
    };
    QVERIFY2(waitFor("Password for"), shown.constData());
    session.write((f.server.password() + u'\n').toUtf8());
    QVERIFY2(waitFor("Keep the password in the desktop keyring"), shown.constData());
    session.write("y\n");
    QVERIFY2(waitFor("-- again"), shown.constData());
    QVERIFY(session.waitForFinished(60000));
    shown += session.readAll();
    QCOMPARE(session.exitCode(), 0);

    QVERIFY2(!shown.contains(f.server.password().toUtf8()), shown.constData());
    QVERIFY2(shown.contains("\rwritten 30 of 30 cards"), shown.constData());
    const QByteArray again = shown.mid(shown.indexOf("-- again"));
    QVERIFY2(!again.contains("Password for") && again.contains("pushed: 0 new, 0 changed, 0 deleted"),
             again.constData());
    QCOMPARE(f.serverEntries().size(), std::size_t(30));
}

void TestSync::firstSync_data() {
    addServerRows();
}

// Entries here and a card made on a phone: after the first sync both sides hold all three, and a
// second sync finds nothing to do, however the server stored what it was sent.
void TestSync::firstSync() {
    QFETCH(DavServer::Kind, kind);
    SKIP_UNLESS_RUNS(kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"), QStringLiteral("Shelbyville"))});
    QVERIFY(f.putThere(QStringLiteral("9C2E-41.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone//EN\r\n"
                                                      "UID:9C2E-41\r\nN:Okafor;Chidi;;;\r\nFN:Chidi Okafor\r\n"
                                                      "TEL;TYPE=CELL:+1 555 0142\r\nEND:VCARD\r\n"));
    const Result<Summary> first = f.sync();
    QVERIFY2(first.ok(), qPrintable(first.error()));
    QCOMPARE(first->pushedNew, 2);
    QCOMPARE(first->pulledNew, 1);
    QVERIFY(first->conflicts.empty() && first->serverOnly.empty());
    std::vector<Entry> here = f.entries();
    QCOMPARE(here.size(), std::size_t(3));
    std::sort(here.begin(), here.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.Name, a.Display) < std::tie(b.Name, b.Display); });
    QCOMPARE(f.serverEntries(), here);
    QCOMPARE(here[2].Name, QStringLiteral("Chidi Okafor"));
    QVERIFY2(here[2].Display.contains(QStringLiteral("+1 555 0142")), qPrintable(here[2].Display));

    const Result<Summary> second = f.sync();
    QVERIFY2(second.ok(), qPrintable(second.error()));
    QVERIFY2(second->plan.isEmpty(), qPrintable(second->plan.join(u'\n')));
    QCOMPARE(second->pushedNew + second->pushedChanged + second->pulledNew + second->pulledChanged, 0);
}

void TestSync::editOnEachSide_data() {
    addServerRows();
}

// One entry changed here and another card changed there: each arrives on the other side in one sync.
void TestSync::editOnEachSide() {
    QFETCH(DavServer::Kind, kind);
    SKIP_UNLESS_RUNS(kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.sync().ok());
    editOnEachSideAndSync(f);
}

void TestSync::conflictKept_data() {
    addServerRows();
}

// The same line changed on both sides: the text here wins and goes to the server, the server's is
// kept as a version of the data file, named in the summary.
void TestSync::conflictKept() {
    QFETCH(DavServer::Kind, kind);
    SKIP_UNLESS_RUNS(kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.sync().ok());
    const Entry here = person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-1111"));
    f.write({here, person(QStringLiteral("Bob Jones"))});
    QVERIFY(f.editThere(QStringLiteral("Ann Smith"),
                        [](QByteArray card) { return replaceInProperty(card, "TEL", "555-0100", "555-2222"); }));
    const Result<Summary> synced = f.sync();
    QVERIFY2(synced.ok(), qPrintable(synced.error()));
    QCOMPARE(synced->conflicts.size(), std::size_t(1));
    QCOMPARE(synced->conflicts.front().name, QStringLiteral("Ann Smith"));
    QVERIFY(synced->conflicts.front().version > 0);
    const std::vector<Entry> expected{here, person(QStringLiteral("Bob Jones"))};
    QCOMPARE(f.entries(), expected);
    QCOMPARE(f.serverEntries(), expected);
    // The server's text is in the version the summary names.
    const Result<DataTable> kept = DataFile::loadVersion(f.dataPath, synced->conflicts.front().version);
    QVERIFY2(kept.ok(), qPrintable(kept.error()));
    const auto& keptEntries = kept->entries();
    QVERIFY(std::find(keptEntries.begin(), keptEntries.end(),
                      person(QStringLiteral("Ann Smith"), QStringLiteral("Springfield"), QStringLiteral("555-2222"))) !=
            keptEntries.end());
}

void TestSync::deleteOnEachSide_data() {
    addServerRows();
}

// An entry deleted here and another card deleted there: both are gone from both sides.
void TestSync::deleteOnEachSide() {
    QFETCH(DavServer::Kind, kind);
    SKIP_UNLESS_RUNS(kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    const std::vector<Entry> three = people(3);
    f.write(three);
    QVERIFY(f.sync().ok());
    f.write({three[1], three[2]});
    QVERIFY(f.deleteThere(three[1].Name));
    const Result<Summary> synced = f.sync();
    QVERIFY2(synced.ok(), qPrintable(synced.error()));
    QVERIFY2(synced->guard.isEmpty(), qPrintable(synced->guard));
    QCOMPARE(synced->pushedDeleted, 1);
    QCOMPARE(synced->pulledDeleted, 1);
    QCOMPARE(f.entries(), std::vector<Entry>{three[2]});
    QCOMPARE(f.serverEntries(), std::vector<Entry>{three[2]});
}

void TestSync::wrongPasswordIsRefused_data() {
    QTest::addColumn<DavServer::Kind>("kind");
    QTest::addColumn<QString>("scheme");
    for (DavServer::Kind kind : DavServer::realKinds())
        if (kind != DavServer::Kind::Xandikos) // which has no login
            QTest::newRow(DavServer::name(kind))
                << kind << (kind == DavServer::Kind::SabreDigest ? QStringLiteral("Digest") : QStringLiteral("Basic"));
}

// A wrong password: refused with the scheme the server asked for, the password nowhere in what is
// shown, nothing changed on either side.
void TestSync::wrongPasswordIsRefused() {
    QFETCH(DavServer::Kind, kind);
    QFETCH(QString, scheme);
    SKIP_UNLESS_RUNS(kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith"))});
    const QByteArray before = [&] {
        QFile file(f.dataPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    Fixture::Run run = f.cli({QStringLiteral("sync"), QStringLiteral("--url"), f.server.book().toString(),
                              QStringLiteral("--user"), f.server.user()},
                             QStringLiteral("not-the-password"));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("refused the password")) &&
                 run.err.contains(QStringLiteral("it asked for %1").arg(scheme)) &&
                 run.err.contains(QStringLiteral("app password")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("not-the-password")) &&
                 !run.out.contains(QStringLiteral("not-the-password")),
             qPrintable(run.err));
    QFile file(f.dataPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(f.cards().empty());
}

void TestSync::samePersonNewOnBothSides_data() {
    QTest::addColumn<DavServer::Kind>("kind");
    QTest::addColumn<QByteArray>("phoneNumber"); // on the phone's card
    QTest::addColumn<int>("people");             // on each side after the sync
    for (DavServer::Kind kind : DavServer::realKinds()) {
        serverRow(kind, "the same text") << QByteArray("+1 555 0300") << 1;
        serverRow(kind, "one line apart") << QByteArray("+1 555 0399") << 2;
    }
}

// The same person added on both sides before a first sync: here imported from a mail program's card
// with a UID of its own (the entry keeps it as a "UID:" line), there made on a phone under another.
// One person stays one, with the phone's card and UID; a line apart, they are two.
void TestSync::samePersonNewOnBothSides() {
    QFETCH(DavServer::Kind, kind);
    QFETCH(QByteArray, phoneNumber);
    QFETCH(int, people);
    SKIP_UNLESS_RUNS(kind);
    Fixture f(kind);
    if (QTest::currentTestFailed())
        return;
    auto card = [](const QByteArray& uid, const QByteArray& phone) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid +
               "\r\nN:White;Carol;;;\r\nFN:Carol White\r\nTEL;TYPE=CELL:" + phone +
               "\r\nEMAIL;TYPE=INTERNET:carol@example.org\r\nEND:VCARD\r\n";
    };
    const interchange::ReadResult imported = interchange::readVCards(card("3f2a9e-mail", "+1 555 0300"));
    QCOMPARE(imported.contacts.size(), std::size_t(1));
    const Entry carol = interchange::toEntry(imported.contacts.front().contact);
    QVERIFY2(carol.Display.contains(QStringLiteral("UID: 3f2a9e-mail")), qPrintable(carol.Display));
    f.write({person(QStringLiteral("Ann Smith")), carol});
    QVERIFY(f.putThere(QStringLiteral("A1B2C3D4-PHONE.vcf"), card("A1B2C3D4-PHONE", phoneNumber)));

    const Result<Summary> synced = f.sync();
    QVERIFY2(synced.ok(), qPrintable(synced.error()));
    const std::vector<Entry> here = f.entries();
    QCOMPARE(std::count_if(here.begin(), here.end(), [](const Entry& e) { return e.Name == "Carol White"; }), people);
    QCOMPARE(f.serverEntries().size(), std::size_t(1 + people));
    const std::vector<RemoteCard> there = f.cards();
    QCOMPARE(std::count_if(there.begin(), there.end(),
                           [](const RemoteCard& c) { return c.data.contains("A1B2C3D4-PHONE"); }),
             1);
    if (people == 1) {
        QVERIFY2(!here.back().Display.contains(QStringLiteral("UID:")), qPrintable(here.back().Display));
        QCOMPARE(synced->pushedNew, 1); // Ann's card
    }
    const Result<Summary> again = f.sync();
    QVERIFY2(again.ok(), qPrintable(again.error()));
    QVERIFY2(again->plan.isEmpty(), qPrintable(again->plan.join(u'\n')));
}

// sabre/dav's stock Digest login, through the command as a person runs it: the first sync and the
// next, with the password the server never sees in clear after the first request.
void TestSync::digestLoginThroughTheCommand() {
    Fixture f(DavServer::Kind::SabreDigest);
    if (QTest::currentTestFailed())
        return;
    f.write({person(QStringLiteral("Ann Smith")), person(QStringLiteral("Bob Jones"))});
    Fixture::Run first = f.cli({QStringLiteral("sync"), QStringLiteral("--url"), f.server.book().toString(),
                                QStringLiteral("--user"), f.server.user()});
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    QVERIFY2(first.out.contains(QStringLiteral("pushed: 2 new, 0 changed, 0 deleted")), qPrintable(first.out));
    QCOMPARE(f.serverEntries(), f.entries());
    QVERIFY(f.editThere(QStringLiteral("Bob Jones"),
                        [](QByteArray card) { return replaceInProperty(card, "TEL", "555-0100", "555-2222"); }));
    Fixture::Run again = f.cli({QStringLiteral("sync")});
    QVERIFY2(again.status == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("pulled: 0 new, 1 changed, 0 deleted")), qPrintable(again.out));
    QCOMPARE(f.serverEntries(), f.entries());
}

// Cards as other programs left them on a server that keeps the bytes it is sent: a phone's 2.1 card
// that a server re-folded inside its quoted-printable escapes, a mail program's 4.0 card with a CR
// raw inside a value, and a card stored with LF line ends. Each reads as an import reads it, every
// sync exits 0, and a phone number changed here changes that line of the card alone: every other
// byte stays as the server had it, line ends included, and the changed line ends as it did.
void TestSync::cardsOfOtherProgramsKeepTheirBytes() {
    Fixture f(Server::Kind::Xandikos);
    if (QTest::currentTestFailed())
        return;
    const QByteArray lfCard = "BEGIN:VCARD\nVERSION:3.0\nPRODID:-//Apple Inc.//iPhone OS 17.2//EN\nN:Okafor;Chidi;;;\n"
                              "FN:Chidi Okafor\nTEL;type=CELL;type=VOICE;type=pref:+1 555 0142\n"
                              "item1.EMAIL;type=INTERNET:c.okafor@example.org\nitem1.X-ABLabel:_$!<Other>!$_\n"
                              "CATEGORIES:Friends,Book club\n"
                              "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJ\n"
                              " CQgKDBQNDAsLDBkSEw8UHRofHiQdHBYeJyIkICEjJi4nJCosLjEyNjU2OT0+RkdIS1JTVldaW\n"
                              "UID:4F1C2A6E-9B1D-4C3E-8F00-AB12CD34EF56\nEND:VCARD\n";
    QVERIFY(f.putThere(QStringLiteral("inigo.vcf"), RefoldedPhoneCard21));
    QVERIFY(f.putThere(QStringLiteral("ann.vcf"), MailProgramCard40));
    QVERIFY(f.putThere(QStringLiteral("chidi.vcf"), lfCard));

    Fixture::Run first = f.cli({QStringLiteral("sync"), QStringLiteral("--url"), f.server.book().toString(),
                                QStringLiteral("--user"), f.server.user()});
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    QVERIFY2(first.out.contains(QStringLiteral("pulled: 3 new")), qPrintable(first.out));
    std::vector<Entry> entries = f.entries();
    QCOMPARE(entries.size(), std::size_t(3));
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
    QCOMPARE(entries[0].Name, QStringLiteral("Ann Lee"));
    QCOMPARE(entries[1].Name, QStringLiteral("Chidi Okafor"));
    QCOMPARE(entries[2].Name, QStringLiteral("\u00CD\u00F1igo N\u00FA\u00F1ez Ib\u00E1\u00F1ez"));
    QVERIFY2(
        entries[2].Display.contains(QStringLiteral("City: Logro\u00F1o\r\n")) &&
            entries[2].Display.contains(QStringLiteral("Note: Se\u00F1ora Mu\u00F1oz: llamar despu\u00E9s de las 18h")),
        qPrintable(entries[2].Display));

    for (Entry& e : entries) {
        e.Display.replace(QStringLiteral("+1 555 0100"), QStringLiteral("+1 555 0111"));
        e.Display.replace(QStringLiteral("+1 555 0142"), QStringLiteral("+1 555 0199"));
    }
    f.write(entries);
    Fixture::Run second = f.cli({QStringLiteral("sync")});
    QVERIFY2(second.status == 0, qPrintable(second.out + second.err));
    QVERIFY2(second.out.contains(QStringLiteral("pushed: 0 new, 2 changed, 0 deleted")), qPrintable(second.out));

    // The cards as the server holds them, asked for as any client would.
    const auto stored = [&](const QString& name) {
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(f.server.book().resolved(QUrl(name))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return reply->readAll();
    };
    struct Edited {
        const char* name;
        QByteArray was;
        const char* number;
        const char* lineBreak;
    };
    for (const Edited& card : {Edited{"ann.vcf", MailProgramCard40, "+1 555 0111", "\r\n"},
                               Edited{"chidi.vcf", lfCard, "+1 555 0199", "\n"}}) {
        const QByteArray now = stored(QString::fromLatin1(card.name));
        const qsizetype begin = card.was.indexOf("\nTEL;") + 1;
        const qsizetype end = card.was.indexOf(card.lineBreak, begin) + qsizetype(std::strlen(card.lineBreak));
        QVERIFY2(now.startsWith(card.was.first(begin)) && now.endsWith(card.was.sliced(end)), now.constData());
        const QByteArray line = now.sliced(begin, now.size() - begin - (card.was.size() - end));
        QVERIFY2(line.contains(card.number) && line.endsWith(card.lineBreak) && line.count('\n') == 1 &&
                     line.count('\r') == qsizetype(std::strlen(card.lineBreak)) - 1,
                 line.constData());
    }
    QCOMPARE(stored(QStringLiteral("inigo.vcf")), RefoldedPhoneCard21);

    Fixture::Run third = f.cli({QStringLiteral("sync")});
    QVERIFY2(third.status == 0, qPrintable(third.out + third.err));
    QCOMPARE(f.entries().size(), std::size_t(3));
}

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
