/*
 * Builds the entry window, whose Save appends the typed name and details to the global Directory
 * and to the main window's list. Form_Load must follow construction: it fills the window for
 * EditMode and records the texts that hasTyping compares against. Save and Cancel both close the
 * window, which deletes itself; only an entry the directory refuses keeps it open.
 */
#include "ui/frmnewname.h"

#include "core/modvellora.h"
#include "ui/frmphone.h"
#include "ui/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace modVellora;

// Built once with the program's statics and shared by every entry window.
const QString frmNewName::DetailsTemplate = detailsTemplate();

// No parent: a top-level window of its own, deleted when it closes.
frmNewName::frmNewName(frmPhone& main) : QWidget(nullptr, Qt::Window), m_frmPhone(main) {
    setObjectName(QStringLiteral("frmNewName"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("New Entry"));
    setWindowIcon(main.windowIcon());
    setFont(defaultFont());
    declareAccessibleRoles();
    resize(twips(7620), twips(5415));

    const QFont bold = uiFont("MS Sans Serif", 9.75, true);
    Label1 = autoSizeLabel(this, "Label1", QStringLiteral("Name"), 840, 120, bold);
    Label2 = autoSizeLabel(this, "Label2", QStringLiteral("Display"), 720, 840, bold);

    txtName = new QLineEdit(this);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setGeometry(twipsRect(1920, 120, 5535, 375));
    txtName->setAccessibleName(QStringLiteral("Name"));

    txtDisplay = new TextBox(this);
    txtDisplay->setObjectName(QStringLiteral("txtDisplay"));
    txtDisplay->setGeometry(twipsRect(1920, 720, 5535, 4215));
    txtDisplay->setFont(bold);
    txtDisplay->setAccessibleName(QStringLiteral("Display"));
    txtDisplay->setText(DetailsTemplate);

    // Neither button is a default or cancel button: Enter in the details makes a new line and Esc
    // does nothing. Enter still presses a button that has the focus.
    cmdSave = new QPushButton(QStringLiteral("&Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setGeometry(twipsRect(360, 1680, 1095, 495));
    cmdSave->setAutoDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(twipsRect(360, 2400, 1095, 495));
    cmdCancel->setAutoDefault(true);

    setTabOrder(txtName, txtDisplay);
    setTabOrder(txtDisplay, cmdSave);
    setTabOrder(cmdSave, cmdCancel);
    txtName->setFocus();

    connect(cmdSave, &QPushButton::clicked, this, &frmNewName::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmNewName::cmdCancel_Click);
}

void frmNewName::Form_Load() {
    // Any EditMode other than "New" is treated as Edit, which copies the current row's name and
    // the details the main window shows.
    if (EditMode == QLatin1StringView("New")) {
        setWindowTitle(QStringLiteral("New Phone Number & Address"));
        txtName->clear();
    } else {
        setWindowTitle(QStringLiteral("Edit Phone Number or Address"));
        txtName->setText(m_frmPhone.lstNames->rowText(m_frmPhone.lstNames->currentRow()));
        txtDisplay->setText(m_frmPhone.txtDisplay->text());
    }
    // Recorded after filling, so only the user's changes count as typing; for New the untouched
    // template counts as none.
    m_openedName = txtName->text();
    m_openedDisplay = txtDisplay->text();
}

bool frmNewName::hasTyping() const {
    // Texts are compared, so typing and then undoing it back to the opened text counts as no
    // typing.
    return txtName->text() != m_openedName || txtDisplay->text() != m_openedDisplay;
}

void frmNewName::cmdSave_Click() {
    const QString name = txtName->text();
    const QString display = txtDisplay->text();
    // What the directory or its file could not hold is refused before anything changes, and the
    // typing stays.
    const Result<qint32> added = Directory.add({name, display});
    if (!added) {
        QMessageBox::warning(this, QStringLiteral("My Vellora"), added.error());
        return;
    }
    // The list gets the new name as its last row, and the row the directory gave becomes current.
    m_frmPhone.lstNames->addRow(name);
    m_frmPhone.lstNames->setCurrentRow(*added);
    m_frmPhone.txtDisplay->setText(display);
    close();
}

void frmNewName::cmdCancel_Click() {
    // Typing is dropped without asking.
    close();
}
