/*
 * Reads the sync state a previous run stored: a magic line, a format version, the account, the
 * sync token, the last sync time, and the data file's size, time and inode, then the cards and the
 * hrefs set aside, each list led by its count, and an end mark. A Cursor takes each field off the
 * front. A read past the end, or a text of odd length, only flags the cursor and yields an empty
 * value. readEarlierState therefore reads straight through and checks the flags once, at the end.
 */
#include "sync/earlierstate.h"

#include <QSysInfo>
#include <QtEndian>

#include <limits>

namespace carddav {

namespace {

// Lengths and raw bytes, texts as UTF-16, numbers little-endian; a length of all ones is a null
// text. A line naming the form and its version opens it, a mark ends it.
const QByteArray Magic = QByteArrayLiteral("vellora sync state\n");
constexpr quint32 FormatVersion = 2;
constexpr quint32 EndMark = 0x2e646e65;
constexpr quint32 NullLength = 0xffffffff;
// Stored as the last sync time when there has been no sync; read back, it leaves lastSync unset.
constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

// Takes the fields from the front of the bytes; a length beyond what is left marks them cut, and
// asks for no memory.
class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : m_rest(bytes) {}

    // Yields zero once the cursor has failed, so a count read past the end makes the loops below
    // run no rounds.
    template <typename Number> Number number() {
        if (!take(sizeof(Number)))
            return Number{};
        return qFromLittleEndian<Number>(m_taken.data());
    }
    QByteArray bytes() {
        const quint32 length = number<quint32>();
        if (length == NullLength || !take(length))
            return QByteArray();
        return m_taken.toByteArray();
    }
    QString text() {
        const quint32 length = number<quint32>();
        if (length == NullLength)
            return QString();
        // UTF-16 takes two bytes a unit. After an odd length every take fails without marking the
        // bytes cut, so the odd length is what readEarlierState reports.
        if (length % 2 != 0)
            m_odd = true;
        if (m_odd || !take(length))
            return QString();
        // Allocated only after take() has found all length bytes present, so a forged length asks
        // for no memory.
        QString value(length / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < value.size(); ++i)
            value[i] = QChar(qFromLittleEndian<quint16>(m_taken.data() + 2 * i));
        return value;
    }
    bool ok() const { return !m_cut && !m_odd; }
    bool cut() const { return m_cut; }
    bool odd() const { return m_odd; }
    bool atEnd() const { return m_rest.isEmpty(); }

private:
    // Once either flag is set, every take fails, so no field after a bad one is read from
    // misaligned bytes.
    bool take(qsizetype size) {
        if (!ok() || size > m_rest.size()) {
            m_cut = m_cut || !m_odd;
            return false;
        }
        m_taken = m_rest.first(size);
        m_rest = m_rest.sliced(size);
        return true;
    }

    QByteArrayView m_rest;
    QByteArrayView m_taken;
    bool m_cut = false;
    bool m_odd = false;
};

} // namespace

bool isEarlierState(const QByteArray& head) {
    return head.startsWith(Magic);
}

Result<EarlierState> readEarlierState(const QByteArray& bytes, const QDateTime& modified) {
    if (!isEarlierState(bytes))
        return fail(QStringLiteral("it is not a sync state"));
    // The magic was checked just above, so slicing past it stays inside bytes.
    Cursor in(QByteArrayView(bytes).sliced(Magic.size()));
    const auto version = in.number<quint32>();
    if (version != FormatVersion)
        return fail(QStringLiteral("its format version (%1) is unknown").arg(version));
    EarlierState state;
    state.account.server = QUrl(in.text(), QUrl::StrictMode);
    state.account.addressBook = QUrl(in.text(), QUrl::StrictMode);
    // A password an older version kept goes now.
    state.account.server.setPassword(QString());
    state.account.addressBook.setPassword(QString());
    state.account.user = in.text();
    state.account.pin = in.bytes();
    state.account.caFile = in.text();
    state.syncToken = in.text();
    // For example, a stored 10:00 UTC with the file last written at 10:05 gives 10:05 UTC.
    if (const auto lastSync = in.number<qint64>(); lastSync != NoTime) {
        state.lastSync = QDateTime::fromMSecsSinceEpoch(lastSync, Qt::UTC);
        // A sync that changed nothing only moved the file's time on.
        if (modified.isValid() && modified > state.lastSync)
            state.lastSync = modified.toUTC();
    }
    state.file.size = in.number<qint64>();
    state.file.modifiedMs = in.number<qint64>();
    state.file.inode = in.number<quint64>();

    // A row is kept only when all six of its fields were read whole. The loop stops at the first
    // failure, so a huge count over a short file costs one round.
    for (quint32 count = in.number<quint32>(), i = 0; i < count && in.ok(); ++i) {
        PullRecord::Row row;
        row.card.place.href = in.text();
        row.card.place.etag = in.bytes();
        row.card.uid = in.text();
        row.serverCard = in.bytes();
        row.card.entry.Name = in.text();
        row.card.entry.Display = in.text();
        if (in.ok())
            state.cards.push_back(std::move(row));
    }
    for (quint32 count = in.number<quint32>(), i = 0; i < count && in.ok(); ++i) {
        QString href = in.text();
        QString reason = in.text();
        if (in.ok())
            state.aside.push_back({std::move(href), std::move(reason)});
    }
    // The checks run in this order: an odd text first, since it also stops every later read, then
    // a cut. Only with every field whole do a wrong end mark or bytes left over mean the counts
    // and the data disagree.
    const auto end = in.number<quint32>();
    if (in.odd())
        return fail(QStringLiteral("it is damaged: a text of it is no UTF-16"));
    if (in.cut())
        return fail(QStringLiteral("it is cut short"));
    if (end != EndMark || !in.atEnd())
        return fail(QStringLiteral("it is damaged: its cards do not end where the file does"));
    return state;
}

} // namespace carddav
