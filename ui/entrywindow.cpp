#include "ui/entrywindow.h"

#include "ui/mainwindow.h"
#include "ui/session.h"
#include "ui/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

const QString EntryWindow::DetailsTemplate = detailsTemplate();

EntryWindow::EntryWindow(MainWindow& main, Session& session, Mode mode)
    : QWidget(nullptr, Qt::Window), m_mode(mode), m_main(main), m_session(session) {
    setObjectName(QStringLiteral("entryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(main.windowIcon());
    setFont(defaultFont());
    declareAccessibleRoles();
    resize(twips(7620), twips(5415));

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
    saveButton->setAutoDefault(true);
    cancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(twipsRect(360, 2400, 1095, 495));
    cancelButton->setAutoDefault(true);

    setTabOrder(nameEdit, detailsBox);
    setTabOrder(detailsBox, saveButton);
    setTabOrder(saveButton, cancelButton);
    nameEdit->setFocus();

    connect(saveButton, &QPushButton::clicked, this, &EntryWindow::onSave);
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);

    if (mode == Mode::New) {
        setWindowTitle(QStringLiteral("New Phone Number & Address"));
        detailsBox->setText(DetailsTemplate);
    } else {
        setWindowTitle(QStringLiteral("Edit Phone Number or Address"));
        nameEdit->setText(main.namesList->rowText(main.namesList->currentRow()));
        detailsBox->setText(main.detailsBox->text());
    }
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
    const Result<qint32> added = m_session.table().add({name, details});
    if (!added) {
        QMessageBox::warning(this, QStringLiteral("My Vellora"), added.error());
        return;
    }
    m_main.namesList->addRow(name);
    m_main.namesList->setCurrentRow(*added);
    m_main.detailsBox->setText(details);
    close();
}
