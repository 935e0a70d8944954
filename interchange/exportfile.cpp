/*
 * Writes a list of entries to a path as vCard 3, vCard 4 or CSV. ExportEncoder appends each
 * entry's bytes to its buffer, and exportEntries hands that buffer to an ExportTarget whenever it
 * reaches 128 KiB. ExportTarget writes either through a QSaveFile or straight into a pipe or
 * device. The call order is open(), then any number of write() calls, then commit() or cancel().
 */
#include "interchange/exportfile.h"

#include "interchange/csv.h"
#include "interchange/details.h"

#include <QDir>
#include <QFileInfo>

namespace interchange {

namespace {

QString writeError(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot write %1:\n%2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

ExportEncoder::ExportEncoder(ExportFormat format, QChar delimiter) : m_format(format), m_delimiter(delimiter) {
    // The header goes into the buffer first, so the first chunk written starts with it.
    if (format == ExportFormat::Csv)
        m_out = csvHeader(delimiter);
}

void ExportEncoder::add(const Entry& entry) {
    if (isBlank(entry)) {
        ++m_blank;
        return;
    }
    if (m_format == ExportFormat::Csv)
        appendCsvRow(m_out, fromEntry(entry), m_delimiter);
    else
        appendVCard(m_out, entry, m_format == ExportFormat::VCard4 ? VCardVersion::V4 : VCardVersion::V3, m_uids);
}

ExportTarget::ExportTarget(const QString& path) : m_path(path), m_saveFile(path), m_placeFile(path) {
    const QFileInfo target(path);
    // A path that does not exist yet, or a regular file, goes through QSaveFile; anything else
    // that exists but is not a directory is written in place.
    m_inPlace = target.exists() && !target.isFile() && !target.isDir();
}

Result<> ExportTarget::open() {
    // Unbuffered: a failed final flush would otherwise go unnoticed by commit().
    if (!device().open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(writeError(m_path, device().errorString()));
    return {};
}

void ExportTarget::write(QByteArrayView bytes) {
    // Once m_error is set, later calls write nothing.
    for (QByteArrayView rest = bytes; m_error.isEmpty() && !rest.isEmpty();) {
        const qint64 written = device().write(rest.data(), rest.size());
        if (written <= 0) {
            m_error = device().errorString();
            break;
        }
        rest = rest.sliced(written);
    }
}

Result<> ExportTarget::commit() {
    // After a write error, commit() is never reached, so the old file is left as it was.
    if (m_error.isEmpty() && !m_inPlace && !m_saveFile.commit())
        m_error = m_saveFile.errorString();
    if (m_inPlace)
        m_placeFile.close();
    if (!m_error.isEmpty())
        return fail(writeError(m_path, m_error));
    return {};
}

void ExportTarget::cancel() {
    if (m_inPlace)
        m_placeFile.close();
    else
        m_saveFile.cancelWriting();
}

Result<qint32> exportEntries(const std::vector<Entry>& entries, ExportFormat format, const QString& path,
                             QChar delimiter) {
    constexpr qsizetype Chunk = 128 * 1024;
    ExportTarget target(path);
    if (const Result<> opened = target.open(); !opened)
        return fail(opened.error());
    ExportEncoder encoder(format, delimiter);
    for (const Entry& entry : entries) {
        encoder.add(entry);
        if (encoder.out().size() >= Chunk) {
            target.write(encoder.out());
            // The bytes already written are dropped, so the buffer holds at most about one chunk
            // plus the last entry.
            encoder.out().resize(0);
        }
    }
    target.write(encoder.out());
    if (const Result<> committed = target.commit(); !committed)
        return fail(committed.error());
    return encoder.blankCount();
}

} // namespace interchange
