#include "sync/syncstate.h"

#include "storage/datafile.h"
#include "storage/fsutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sys/stat.h>

namespace carddav {

namespace {

// The state is one JSON document, replaced whole on every save: a sync writes it once, at its end, so
// nothing finer-grained than a whole-file rename is needed, and Qt Core reads and writes it. A
// server's card travels as base64, since its bytes need not be text; texts as JSON strings, which Qt
// writes and reads back exactly, lone surrogates included.
const QString FormatName = QStringLiteral("vellora sync state");
constexpr int FormatVersion = 1;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Reads the fields of one object, keeping the first problem it meets; every field is required, so a
// document cut short or edited by hand is refused instead of read as half a state.
class FieldReader {
public:
    FieldReader(const QJsonObject& object, QString where, QString* problem)
        : m_object(object), m_where(std::move(where)), m_problem(problem) {}

    QString text(const char* key) {
        const QJsonValue value = field(key, QJsonValue::String);
        return value.toString();
    }
    // Bytes kept as text, one character for each byte: readable where they are ASCII (an ETag, a
    // fingerprint), exact whatever they are.
    QByteArray latin1(const char* key) {
        const QString value = text(key);
        for (const QChar c : value) {
            if (c.unicode() > 0xFF) {
                if (m_problem->isEmpty())
                    *m_problem = QStringLiteral("%1 \"%2\" is no bytes").arg(m_where, QLatin1StringView(key));
                break;
            }
        }
        return value.toLatin1();
    }
    QByteArray base64(const char* key) {
        const QString encoded = text(key);
        const auto decoded =
            QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded && m_problem->isEmpty())
            *m_problem = QStringLiteral("%1 \"%2\" is not base64").arg(m_where, QLatin1StringView(key));
        return *decoded;
    }
    qint64 integer(const char* key) {
        const QJsonValue value = field(key, QJsonValue::Double);
        // Numbers above 2^53 would lose digits as JSON doubles; the writer never makes them.
        const double number = value.toDouble();
        if (number != double(qint64(number)) && m_problem->isEmpty())
            *m_problem = QStringLiteral("%1 \"%2\" is not a whole number").arg(m_where, QLatin1StringView(key));
        return qint64(number);
    }
    QJsonArray array(const char* key) { return field(key, QJsonValue::Array).toArray(); }
    QJsonObject object(const char* key) { return field(key, QJsonValue::Object).toObject(); }

private:
    QJsonValue field(const char* key, QJsonValue::Type type) {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.type() != type && m_problem->isEmpty())
            *m_problem = value.isUndefined()
                             ? QStringLiteral("%1 has no \"%2\"").arg(m_where, QLatin1StringView(key))
                             : QStringLiteral("%1 \"%2\" has the wrong type").arg(m_where, QLatin1StringView(key));
        return value;
    }

    QJsonObject m_object;
    QString m_where;
    QString* m_problem;
};

QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

QJsonObject toJson(const SyncState& state) {
    QJsonArray cards;
    for (const SyncedCard& card : state.cards)
        cards.append(QJsonObject{
            {"href", card.href},
            {"etag", QString::fromLatin1(card.etag)},
            {"uid", card.uid},
            {"serverCard", base64(card.serverCard)},
            {"entry", QJsonObject{{"name", card.entry.Name}, {"details", card.entry.Display}}},
        });
    QJsonArray serverOnly;
    for (const SyncState::Aside& aside : state.serverOnly)
        serverOnly.append(QJsonObject{{"href", aside.href}, {"reason", aside.reason}});
    return QJsonObject{
        {"format", FormatName},
        {"version", FormatVersion},
        {"server", state.server.toString(QUrl::FullyEncoded)},
        {"addressBook", state.addressBook.toString(QUrl::FullyEncoded)},
        {"user", state.user},
        {"pin", QString::fromLatin1(state.pin)},
        {"caFile", state.caFile},
        {"syncToken", state.syncToken},
        {"lastSync", state.lastSync.isValid() ? state.lastSync.toUTC().toString(Qt::ISODateWithMs) : QString()},
        {"fileSize", state.fileSize},
        {"fileModifiedMs", state.fileModifiedMs},
        // An inode is 64 bits wide, more than a JSON number holds exactly.
        {"fileInode", QString::number(state.fileInode)},
        {"cards", cards},
        {"serverOnly", serverOnly},
    };
}

// The state the document holds, or why it holds none. The document is known to be ours, in this
// format version.
Result<SyncState> fromJson(const QJsonObject& root) {
    QString problem;
    FieldReader top(root, QStringLiteral("the state"), &problem);
    SyncState state;
    state.server = QUrl(top.text("server"), QUrl::StrictMode);
    state.addressBook = QUrl(top.text("addressBook"), QUrl::StrictMode);
    state.user = top.text("user");
    state.pin = top.latin1("pin");
    state.caFile = top.text("caFile");
    state.syncToken = top.text("syncToken");
    if (const QString lastSync = top.text("lastSync"); !lastSync.isEmpty()) {
        state.lastSync = QDateTime::fromString(lastSync, Qt::ISODateWithMs);
        if (!state.lastSync.isValid() && problem.isEmpty())
            problem = QStringLiteral("its time of the last sync \"%1\" is no time").arg(lastSync);
        state.lastSync = state.lastSync.toUTC();
    }
    state.fileSize = top.integer("fileSize");
    state.fileModifiedMs = top.integer("fileModifiedMs");
    bool inodeOk = false;
    state.fileInode = top.text("fileInode").toULongLong(&inodeOk);
    if (!inodeOk && problem.isEmpty())
        problem = QStringLiteral("its \"fileInode\" is not a number");

    const QJsonArray cards = top.array("cards");
    state.cards.reserve(std::size_t(cards.size()));
    for (qsizetype i = 0; i < cards.size() && problem.isEmpty(); ++i) {
        const QString where = QStringLiteral("card %1").arg(i + 1);
        if (!cards[i].isObject())
            return fail(QStringLiteral("%1 is not an object").arg(where));
        FieldReader card(cards[i].toObject(), where, &problem);
        SyncedCard synced;
        synced.href = card.text("href");
        synced.etag = card.latin1("etag");
        synced.uid = card.text("uid");
        synced.serverCard = card.base64("serverCard");
        FieldReader entry(card.object("entry"), where + QStringLiteral("'s entry"), &problem);
        synced.entry.Name = entry.text("name");
        synced.entry.Display = entry.text("details");
        state.cards.push_back(std::move(synced));
    }
    const QJsonArray serverOnly = top.array("serverOnly");
    for (qsizetype i = 0; i < serverOnly.size() && problem.isEmpty(); ++i) {
        const QString where = QStringLiteral("server-only card %1").arg(i + 1);
        if (!serverOnly[i].isObject())
            return fail(QStringLiteral("%1 is not an object").arg(where));
        FieldReader aside(serverOnly[i].toObject(), where, &problem);
        state.serverOnly.push_back({aside.text("href"), aside.text("reason")});
    }
    if (!problem.isEmpty())
        return fail(problem);
    return state;
}

// One line, as the sync's own messages are: the file, what is wrong, and what to do.
Failure damaged(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot read the sync state %1: %2. Move it aside to start syncing afresh.")
                    .arg(shown(path), reason));
}

Failure cannotWrite(const QString& path, const QString& reason) {
    return fail(QStringLiteral("Cannot write the sync state %1: %2").arg(shown(path), reason));
}

// A system reason ("No such file or directory") as the end of a one-line message.
QString sentence(QString reason) {
    reason = reason.simplified();
    if (!reason.endsWith(u'.'))
        reason += u'.';
    return reason;
}

} // namespace

QString statePath(const QString& dataPath) {
    return DataFile::resolvedPath(dataPath) + QStringLiteral(".sync");
}

Result<SyncState> loadState(const QString& dataPath) {
    const QString path = statePath(dataPath);
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
        return SyncState{};
    QFile file;
    // Our own file is never read through a link, as it is never written through one.
    if (const Result<> opened = DataFile::openForReading(file, path, false); !opened) {
        // The data file's form puts the reason on a line of its own; this message is one line.
        const QString reason = opened.error().section(u'\n', 1);
        return fail(QStringLiteral("Cannot read the sync state %1: %2").arg(shown(path), sentence(reason)));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Cannot read the sync state %1: %2").arg(shown(path), sentence(file.errorString())));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return damaged(
            path, QStringLiteral("it is damaged (%1 at byte %2)").arg(parseError.errorString()).arg(parseError.offset));
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QLatin1StringView("format")).toString() != FormatName)
        return damaged(path, QStringLiteral("it is not a sync state"));
    const QJsonValue version = root.value(QLatin1StringView("version"));
    // Left as it is, for the newer program that can read it.
    if (version.isDouble() && version.toDouble() > FormatVersion)
        return fail(QStringLiteral("Cannot read the sync state %1: a newer vellora-cli wrote it (format %2). Update "
                                   "vellora-cli to sync again.")
                        .arg(shown(path))
                        .arg(version.toDouble()));
    if (version.toDouble() != FormatVersion)
        return damaged(path, QStringLiteral("its format version is unknown"));
    Result<SyncState> state = fromJson(document.object());
    if (!state)
        return damaged(path, state.error());
    return state;
}

Result<> saveState(const QString& dataPath, const SyncState& state) {
    const QString path = statePath(dataPath);
    const QString folder = QFileInfo(path).absolutePath();
    // QSaveFile would replace a link's target; a link where our file belongs is someone else's.
    if (QFileInfo(path).isSymLink())
        return cannotWrite(path, QStringLiteral("It is a symbolic link, which is never written through. Remove the "
                                                "link and try again."));
    const QByteArray bytes = QJsonDocument(toJson(state)).toJson(QJsonDocument::Indented);

    auto reason = [&folder](const QString& fileReason) {
        const QString why = fsutil::folderProblem(folder);
        return why.isEmpty() ? sentence(fileReason) : why;
    };
    QSaveFile file(path);
    // Unbuffered, so that a failed write shows at once rather than in a commit() that ignores it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotWrite(path, reason(file.errorString()));
    // The cards hold people's details: private to the owner whatever the umask or the old file's mode.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        const QString why = fsutil::errnoText(errno);
        file.cancelWriting();
        return cannotWrite(path, sentence(why));
    }
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return cannotWrite(path, reason(why));
    }
    // commit() syncs the temporary file to disk before it renames it over the old state.
    if (!file.commit())
        return cannotWrite(path, reason(file.errorString()));
    if (const Result<> synced = fsutil::syncFolder(folder); !synced)
        return cannotWrite(path, sentence(synced.error()));
    return {};
}

} // namespace carddav
