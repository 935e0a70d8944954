/*
 * A window-modal dialog that exports the session's whole directory, or its selected entry, as
 * vCard 3.0, vCard 4.0 or CSV through interchange::exportEntries. The constructor stores each
 * format's enum value as its item data. It enables the selected-entry choice only when the
 * session's selected row is within the table. onExport reads the choices again and checks the
 * selection once more. It then asks for a path through chooseFile, writes the file, and reports
 * any error or an export that left every entry out.
 */
#include "ui/exportwindow.h"

#include "interchange/exportfile.h"
#include "ui/session.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

QString askForFile(QWidget* parent, const QString& suggested, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Export"), suggested, filter);
}

// A name made of the entry's, without the characters a file name cannot hold.
QString fileNameOf(const QString& name) {
    // At most 60 characters, with outer spaces trimmed. Slashes, backslashes and control
    // characters become underscores, so "A/B" gives "A_B". An empty or all-space name gives
    // "Contact".
    QString base = name.left(60).trimmed();
    for (QChar& c : base)
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    return base.isEmpty() ? QStringLiteral("Contact") : base;
}

} // namespace

ExportWindow::ExportWindow(const Session& session, QWidget* parent) : QDialog(parent), m_session(session) {
    setObjectName(QStringLiteral("exportWindow"));
    setWindowTitle(QStringLiteral("Export"));
    // Window modality blocks only the parent's window, not the whole application.
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    // onExport always asks for the path through this callable, which starts as askForFile.
    chooseFile = askForFile;

    formatBox = new QComboBox(this);
    formatBox->setObjectName(QStringLiteral("formatBox"));
    // onExport casts each item's int data back to ExportFormat.
    formatBox->addItem(QStringLiteral("vCard 3.0 (most address books and phones)"),
                       int(interchange::ExportFormat::VCard3));
    formatBox->addItem(QStringLiteral("vCard 4.0"), int(interchange::ExportFormat::VCard4));
    formatBox->addItem(QStringLiteral("CSV (spreadsheets)"), int(interchange::ExportFormat::Csv));

    const int row = session.selectedRow();
    // An out-of-range selection counts as none and disables the selected-entry choice.
    const bool hasSelection = row >= 0 && row < session.table().count();
    wholeButton = new QRadioButton(QStringLiteral("The &whole directory (%1)")
                                       .arg(session.table().count() == 1
                                                ? QStringLiteral("1 entry")
                                                : QStringLiteral("%1 entries").arg(session.table().count())),
                                   this);
    wholeButton->setObjectName(QStringLiteral("wholeButton"));
    selectedButton = new QRadioButton(
        hasSelection ? QStringLiteral("The &selected entry, \u201C%1\u201D").arg(session.table()[row].Name.left(40))
                     : QStringLiteral("The &selected entry"),
        this);
    selectedButton->setObjectName(QStringLiteral("selectedButton"));
    selectedButton->setEnabled(hasSelection);
    // The whole directory is the default choice.
    wholeButton->setChecked(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Format:"), formatBox);
    auto* what = new QVBoxLayout;
    what->addWidget(wholeButton);
    what->addWidget(selectedButton);
    form->addRow(QStringLiteral("Export:"), what);

    exportButton = new QPushButton(QStringLiteral("&Export\u2026"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(exportButton, &QPushButton::clicked, this, &ExportWindow::onExport);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

void ExportWindow::onExport() {
    const auto format = interchange::ExportFormat(formatBox->currentData().toInt());
    const bool csv = format == interchange::ExportFormat::Csv;
    const int row = m_session.selectedRow();
    // The row is checked against the table again before it is used as an index.
    const bool selected = selectedButton->isChecked() && row >= 0 && row < m_session.table().count();
    const QString base = selected ? fileNameOf(m_session.table()[row].Name) : QStringLiteral("Vellora");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // For example, the selected entry "Ann Lee" as CSV suggests "Ann Lee.csv" in the documents
    // folder, or in the home folder when that is unknown.
    const QString suggested = QDir(folder.isEmpty() ? QDir::homePath() : folder)
                                  .filePath(base + (csv ? QStringLiteral(".csv") : QStringLiteral(".vcf")));
    const QString filter = csv ? QStringLiteral("CSV files (*.csv)") : QStringLiteral("vCard files (*.vcf)");
    const QString path = chooseFile(this, suggested, filter);
    // An empty path means the file dialog was cancelled; nothing is written and this dialog stays
    // open.
    if (path.isEmpty())
        return;

    const std::vector<Entry> entries =
        selected ? std::vector<Entry>{m_session.table()[row]} : m_session.table().entries();
    // On success, the result counts the entries left out as blank.
    const Result<qint32> written = interchange::exportEntries(entries, format, path);
    if (!written) {
        // On failure, the error is shown together with advice, and the dialog stays open so the
        // user can try again.
        QMessageBox::warning(this, QStringLiteral("Export"),
                             written.error() + QStringLiteral("\n\nNothing was exported. Choose another place, or "
                                                              "free some space, and export again."));
        return;
    }
    // This holds when the count is positive and equals every entry passed: one blank selected
    // entry gives 1 of 1, and the file holds no contact.
    if (*written > 0 && qsizetype(*written) == qsizetype(entries.size())) {
        QMessageBox::information(this, QStringLiteral("Export"),
                                 QStringLiteral("%1 holds no contact: a blank entry (no name, and no details but "
                                                "the empty template) is left out.")
                                     .arg(QDir::toNativeSeparators(path)));
    }
    // accept closes the dialog, which then deletes itself.
    accept();
}
