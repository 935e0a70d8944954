/*
 * Builds frmPhone's Find window, which searches the global Directory for the typed text and moves
 * the current row of the main window's name list. Both buttons and Enter lead to find, which
 * stores the text in the main window's lastSearch, reports in lblStatus and sets the list's
 * current row. The main window shows the details itself when its current row changes, through
 * lstNames_Click.
 */
#include "ui/frmfind.h"

#include "core/modvellora.h"
#include "core/textmatch.h"
#include "ui/controls.h"
#include "ui/frmphone.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace modVellora;

// A top-level window owned by the main window: it is deleted on close, or with the main window if
// still open.
frmFind::frmFind(frmPhone& main) : QWidget(&main, Qt::Window), m_frmPhone(main) {
    setObjectName(QStringLiteral("frmFind"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Find"));
    setWindowIcon(main.windowIcon());
    setFont(defaultFont());

    lblFind = new QLabel(QStringLiteral("Find &what:"), this);
    lblFind->setObjectName(QStringLiteral("lblFind"));
    txtFind = new QLineEdit(this);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    txtFind->setAccessibleName(QStringLiteral("Find"));
    lblFind->setBuddy(txtFind);
    cmdFindNext = new QPushButton(QStringLiteral("Find &Next"), this);
    cmdFindNext->setObjectName(QStringLiteral("cmdFindNext"));
    cmdFindNext->setDefault(true);
    cmdFindPrevious = new QPushButton(QStringLiteral("Find &Previous"), this);
    cmdFindPrevious->setObjectName(QStringLiteral("cmdFindPrevious"));
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblFind, 0, 0);
    grid->addWidget(txtFind, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdFindNext);
    buttons->addWidget(cmdFindPrevious);
    buttons->addWidget(cmdClose);
    grid->addLayout(buttons, 1, 0, 1, 2);
    grid->addWidget(lblStatus, 2, 0, 1, 2);
    txtFind->setMinimumWidth(txtFind->fontMetrics().averageCharWidth() * 32);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    txtFind->setFocus();

    connect(cmdFindNext, &QPushButton::clicked, this, &frmFind::cmdFindNext_Click);
    connect(cmdFindPrevious, &QPushButton::clicked, this, &frmFind::cmdFindPrevious_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmFind::cmdClose_Click);
    // Only the user's typing clears the status; findAgain's setText does not.
    connect(txtFind, &QLineEdit::textEdited, lblStatus, &QLabel::clear);
    // Only a dialog has a default button of its own: Enter in the text finds the next row.
    connect(txtFind, &QLineEdit::returnPressed, this, &frmFind::cmdFindNext_Click);
}

void frmFind::cmdFindNext_Click() {
    find(false);
}

void frmFind::cmdFindPrevious_Click() {
    find(true);
}

void frmFind::cmdClose_Click() {
    close();
}

void frmFind::find(bool backwards) {
    const QString text = txtFind->text();
    // Spaces alone count as empty, and lastSearch is left as it was.
    if (text.trimmed().isEmpty()) {
        lblStatus->setText(QStringLiteral("Type what to find."));
        return;
    }
    // Stored before searching, so F3 and Shift+F3 in the main window repeat the text even when it
    // found nothing; findAgain puts it back into txtFind and calls the click slots.
    m_frmPhone.lastSearch = text;
    const std::optional<qint32> row =
        findEntry(Directory, TextMatcher(text), m_frmPhone.lstNames->currentRow(), backwards);
    if (!row) {
        lblStatus->setText(QStringLiteral("No entry contains \u201C%1\u201D.").arg(text));
        return;
    }
    // Counted from 1: index 0 in a directory of 3 reads "Found in row 1 of 3."
    lblStatus->setText(QStringLiteral("Found in row %1 of %2.").arg(*row + 1).arg(Directory.count()));
    // Setting the row makes the main window show its details; scrollTo then keeps that row in view
    // in the list.
    m_frmPhone.lstNames->setCurrentRow(*row);
    m_frmPhone.lstNames->scrollTo(m_frmPhone.lstNames->currentIndex());
}

// Esc alone closes the window; other keys go to the base class.
void frmFind::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
