/*
 * Builds a modeless Find window that searches the session's table for the typed text and selects
 * the row found through the session. Both buttons and Enter in the text lead to find, which
 * reports in statusLabel and hands the matching name or detail line to showMatch. showMatch keeps
 * the whole text in m_match, so that resizeEvent can cut it again to the new width. Each search
 * emits searched with its text.
 */
#include "ui/findwindow.h"

#include "core/textmatch.h"
#include "ui/controls.h"
#include "ui/session.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Qt::Window with a parent makes this its own top-level window that is still owned by, and deleted
// with, the parent; WA_DeleteOnClose deletes it when it closes.
FindWindow::FindWindow(Session& session, QWidget* parent) : QWidget(parent, Qt::Window), m_session(session) {
    setObjectName(QStringLiteral("findWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Find"));
    setWindowIcon(programIcon());
    setFont(defaultFont());

    findLabel = new QLabel(QStringLiteral("Find &what:"), this);
    findLabel->setObjectName(QStringLiteral("findLabel"));
    findEdit = new QLineEdit(this);
    findEdit->setObjectName(QStringLiteral("findEdit"));
    findEdit->setAccessibleName(QStringLiteral("Find"));
    findLabel->setBuddy(findEdit);
    findNextButton = new QPushButton(QStringLiteral("Find &Next"), this);
    findNextButton->setObjectName(QStringLiteral("findNextButton"));
    findNextButton->setDefault(true);
    findPreviousButton = new QPushButton(QStringLiteral("Find &Previous"), this);
    findPreviousButton->setObjectName(QStringLiteral("findPreviousButton"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Plain text, so that a typed or stored text containing markup shows as typed.
    statusLabel->setTextFormat(Qt::PlainText);
    matchLabel = new QLabel(this);
    matchLabel->setObjectName(QStringLiteral("matchLabel"));
    matchLabel->setTextFormat(Qt::PlainText);
    matchLabel->setAccessibleName(QStringLiteral("Matching line"));
    // A long line is cut to the window's width rather than widening the window at every find.
    matchLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* grid = new QGridLayout(this);
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(findEdit, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(findNextButton);
    buttons->addWidget(findPreviousButton);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 1, 0, 1, 2);
    grid->addWidget(statusLabel, 2, 0, 1, 2);
    grid->addWidget(matchLabel, 3, 0, 1, 2);
    findEdit->setMinimumWidth(findEdit->fontMetrics().averageCharWidth() * 32);
    // The window takes exactly its layout's size, so the user cannot resize it; the edit's minimum
    // of 32 average characters sets its width.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    findEdit->setFocus();

    connect(findNextButton, &QPushButton::clicked, this, &FindWindow::findNext);
    connect(findPreviousButton, &QPushButton::clicked, this, &FindWindow::findPrevious);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // textEdited comes only from the user's typing, so a new text clears the old result, but a
    // text set by code does not.
    connect(findEdit, &QLineEdit::textEdited, this, [this] {
        statusLabel->clear();
        showMatch(QString());
    });
    // Only a dialog has a default button of its own: Enter in the text finds the next row.
    connect(findEdit, &QLineEdit::returnPressed, this, &FindWindow::findNext);
}

void FindWindow::findNext() {
    find(false);
}

void FindWindow::findPrevious() {
    find(true);
}

void FindWindow::find(bool backwards) {
    const QString text = findEdit->text();
    // Text of nothing but spaces counts as empty: nothing is emitted or searched.
    if (text.trimmed().isEmpty()) {
        statusLabel->setText(QStringLiteral("Type what to find."));
        return;
    }
    // Emitted before searching, so a text that finds nothing can still be searched for again.
    emit searched(text);
    const TextMatcher matcher(text);
    // The selected row is the starting point and the direction is passed on; an empty result means
    // no entry matches.
    const std::optional<qint32> row = findEntry(m_session.table(), matcher, m_session.selectedRow(), backwards);
    if (!row) {
        statusLabel->setText(QStringLiteral("No entry contains \u201C%1\u201D.").arg(text));
        showMatch(QString());
        return;
    }
    // Rows are shown counting from 1: index 4 in a table of 10 reads "Found in row 5 of 10."
    statusLabel->setText(QStringLiteral("Found in row %1 of %2.").arg(*row + 1).arg(m_session.table().count()));
    const Entry& entry = m_session.table()[*row];
    // The name is tried first; only when it does not match are the details searched for their
    // first matching line, whose number goes to select.
    const bool inName = matcher.matches(entry.Name);
    const std::optional<MatchingLine> line = inName ? std::nullopt : firstMatchingLine(matcher, entry.Display);
    if (inName)
        showMatch(entry.Name);
    else if (line)
        showMatch(line->text.toString());
    // Selecting the row shows its details from the top; a match further down is brought into view.
    m_session.select(*row, line ? qint32(line->number) : -1);
}

// The whole text stays in m_match and in the tooltip; before the label is laid out its width is 0
// and the text goes uncut.
void FindWindow::showMatch(const QString& line) {
    m_match = line;
    matchLabel->setToolTip(line);
    const int width = matchLabel->contentsRect().width();
    matchLabel->setText(width > 0 ? matchLabel->fontMetrics().elidedText(line, Qt::ElideRight, width) : line);
}

// After the base handler, the stored match is cut again to the new width.
void FindWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showMatch(m_match);
}

// Esc alone closes the window, which as a plain widget has no Esc handling of its own; other keys
// go to the base class.
void FindWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
