/*
 * Builds the entry window with every control at a fixed position in twips, and carries out its two
 * actions through the session. The constructor fills the boxes, from the template for New or from
 * the session's selected row for Edit, where it also remembers that entry and its row. It then
 * records the texts it opened with, for hasTyping. onSave sends an added edit. onReplace finds the
 * starting entry again, first at its old row and otherwise by a search, then sends a replaced
 * edit; if the entry is gone, it offers to add the typing instead. Both actions close the window
 * only when the session's apply succeeds; on failure they show the error and keep the typing.
 */
#include "ui/entrywindow.h"

#include "ui/session.h"
#include "ui/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

const QString EntryWindow::DetailsTemplate = detailsTemplate();

EntryWindow::EntryWindow(Session& session, Mode mode, const QString& shownDetails)
    : QWidget(nullptr, Qt::Window), m_mode(mode), m_session(session) {
    setObjectName(QStringLiteral("entryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(programIcon());
    setFont(defaultFont());
    // Only the first call in the process installs anything.
    declareAccessibleRoles();
    resize(twips(7620), twips(5415));

    // Both labels and the details box use this 9.75-point bold face.
    const QFont bold = uiFont("MS Sans Serif", 9.75, true);
    nameLabel = autoSizeLabel(this, "nameLabel", QStringLiteral("Name"), 840, 120, bold);
    detailsLabel = autoSizeLabel(this, "detailsLabel", QStringLiteral("Display"), 720, 840, bold);

    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setGeometry(twipsRect(1920, 120, 5535, 375));
    nameEdit->setAccessibleName(QStringLiteral("Name"));

    detailsBox = new TextBox(this);
    detailsBox->setObjectName(QStringLiteral("detailsBox"));
    detailsBox->setGeometry(twipsRect(1920, 720, 5535, 4215));
    detailsBox->setFont(bold);
    detailsBox->setAccessibleName(QStringLiteral("Display"));

    // Neither button is a default or cancel button: Enter in the details makes a new line and Esc
    // does nothing. Enter still presses a button that has the focus.
    saveButton = new QPushButton(QStringLiteral("&Save"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setGeometry(twipsRect(360, 1680, 1095, 495));
    // With autoDefault, Enter presses whichever button has the focus, while no button is the
    // window's default.
    saveButton->setAutoDefault(true);
    cancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(twipsRect(360, 2400, 1095, 495));
    cancelButton->setAutoDefault(true);

    setTabOrder(nameEdit, detailsBox);
    setTabOrder(detailsBox, saveButton);
    setTabOrder(saveButton, cancelButton);
    if (mode == Mode::Edit) {
        replaceButton = new QPushButton(QStringLiteral("&Replace"), this);
        replaceButton->setObjectName(QStringLiteral("replaceButton"));
        replaceButton->setGeometry(twipsRect(360, 3120, 1095, 495));
        replaceButton->setAutoDefault(true);
        setTabOrder(cancelButton, replaceButton);
        connect(replaceButton, &QPushButton::clicked, this, &EntryWindow::onReplace);
    }
    nameEdit->setFocus();

    connect(saveButton, &QPushButton::clicked, this, &EntryWindow::onSave);
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);

    if (mode == Mode::New) {
        setWindowTitle(QStringLiteral("New Phone Number & Address"));
        detailsBox->setText(DetailsTemplate);
    } else {
        setWindowTitle(QStringLiteral("Edit Phone Number or Address"));
        // The details shown may hold typing of the main window's: what is replaced is the stored entry.
        m_startRow = session.selectedRow();
        // With no selection, or a row out of range, the entry stays empty and the row -1.
        // onReplace then treats the entry as gone and offers Save.
        if (m_startRow >= 0 && m_startRow < session.table().count())
            m_startEntry = session.table()[m_startRow];
        else
            m_startRow = -1;
        nameEdit->setText(m_startEntry.Name);
        detailsBox->setText(shownDetails);
    }
    // Recorded after filling, so a freshly opened window reports no typing. text() returns what
    // setText was given, because nothing has been edited yet.
    m_openedName = nameEdit->text();
    m_openedDetails = detailsBox->text();
}

bool EntryWindow::hasTyping() const {
    return nameEdit->text() != m_openedName || detailsBox->text() != m_openedDetails;
}

void EntryWindow::onSave() {
    const QString name = nameEdit->text();
    const QString details = detailsBox->text();
    // What the directory or its file could not hold is refused before anything changes, and the
    // typing stays.
    const Result<qint32> added = m_session.apply(QStringLiteral("New"), {TableEdit::added({name, details})});
    if (!added) {
        QMessageBox::warning(this, QStringLiteral("My Vellora"), added.error());
        return;
    }
    close();
}

void EntryWindow::onReplace() {
    const DataTable& table = m_session.table();
    int row = m_startRow;
    // Fast path: the old row still holds the same entry. Otherwise the whole table is searched,
    // and the first equal entry is used. For example, a sort that moved the entry from row 3 to
    // row 8 finds it at 8.
    if (row < 0 || row >= table.count() || table[row] != m_startEntry) {
        const auto& entries = table.entries();
        const auto at = std::find(entries.begin(), entries.end(), m_startEntry);
        // A window that opened on no entry (row -1) skips the search.
        row = m_startRow < 0 || at == entries.end() ? -1 : int(at - entries.begin());
    }
    if (row < 0) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("My Vellora"),
                        QStringLiteral("\u201C%1\u201D, which this window opened on, is no longer in the directory: "
                                       "it was deleted or changed since.\n\nSave adds what you typed as a new "
                                       "entry; Cancel leaves it here.")
                            .arg(m_startEntry.Name.left(40)),
                        QMessageBox::Save | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Save);
        // Save falls through to onSave, which adds the typing as a new entry and closes the window
        // when that succeeds.
        if (box.exec() == QMessageBox::Save)
            onSave();
        return;
    }
    const QString name = nameEdit->text();
    const QString details = detailsBox->text();
    const Result<qint32> replaced =
        m_session.apply(QStringLiteral("Replace"), {TableEdit::replaced(row, m_startEntry, {name, details})});
    if (!replaced) {
        QMessageBox::warning(this, QStringLiteral("My Vellora"), replaced.error());
        return;
    }
    close();
}
