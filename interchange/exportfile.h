#pragma once

#include "core/entry.h"
#include "core/result.h"
#include "interchange/vcard.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

// The directory written out as vCard or CSV, as vellora-cli export and the window program's File >
// Export… write it: entry by entry through a buffer, so that a full directory never stands in memory
// as cards, into a file that replaces an old one only once it is whole.
namespace interchange {

enum class ExportFormat { VCard3, VCard4, Csv };

// The entries as the bytes of one export, appended to out(); the caller writes them out whenever
// out() holds a chunk.
class ExportEncoder {
public:
    explicit ExportEncoder(ExportFormat format, QChar delimiter = u',');
    // The entry's card or row. A blank entry (no name, no details but the empty template) is left out
    // and counted: it would come back from an import as a contact without a name or a field, which
    // other programs show as an empty card or refuse.
    void add(const Entry& entry);
    QByteArray& out() { return m_out; }
    qint32 blankCount() const { return m_blank; }

private:
    ExportFormat m_format;
    QChar m_delimiter;
    QByteArray m_out;
    UidSet m_uids;
    qint32 m_blank = 0;
};

// Where an export goes: a regular file is replaced only once the new one is whole (QSaveFile); a named
// pipe or a device (/dev/null, a terminal) is written into, since a file put in its place would take
// it from every other program that uses it. Each failure is the file's name and the system's reason.
class ExportTarget {
public:
    explicit ExportTarget(const QString& path);
    Result<> open();
    // Writes on after a short write, so that the system's reason (a full disk) comes up; after a
    // failure nothing more is written, and commit() gives the reason.
    void write(QByteArrayView bytes);
    Result<> commit();
    void cancel();

private:
    QString m_path;
    bool m_inPlace = false;
    QSaveFile m_saveFile;
    QFile m_placeFile;
    QString m_error;
    QFileDevice& device() { return m_inPlace ? static_cast<QFileDevice&>(m_placeFile) : m_saveFile; }
};

// The entries written to path whole; the number of blank entries left out.
Result<qint32> exportEntries(const std::vector<Entry>& entries, ExportFormat format, const QString& path,
                             QChar delimiter = u',');

} // namespace interchange
