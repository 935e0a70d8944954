#include "ui/findwindow.h"

#include "core/textmatch.h"
#include "ui/controls.h"
#include "ui/mainwindow.h"
#include "ui/session.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

FindWindow::FindWindow(MainWindow& main, const Session& session)
    : QWidget(&main, Qt::Window), m_main(main), m_session(session) {
    setObjectName(QStringLiteral("findWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Find"));
    setWindowIcon(main.windowIcon());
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
    grid->setSizeConstraint(QLayout::SetFixedSize);
    findEdit->setFocus();

    connect(findNextButton, &QPushButton::clicked, this, &FindWindow::findNext);
    connect(findPreviousButton, &QPushButton::clicked, this, &FindWindow::findPrevious);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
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
    if (text.trimmed().isEmpty()) {
        statusLabel->setText(QStringLiteral("Type what to find."));
        return;
    }
    m_main.setLastSearch(text);
    const TextMatcher matcher(text);
    const std::optional<qint32> row = findEntry(m_session.table(), matcher, m_main.namesList->currentRow(), backwards);
    if (!row) {
        statusLabel->setText(QStringLiteral("No entry contains \u201C%1\u201D.").arg(text));
        showMatch(QString());
        return;
    }
    statusLabel->setText(QStringLiteral("Found in row %1 of %2.").arg(*row + 1).arg(m_session.table().count()));
    m_main.namesList->setCurrentRow(*row);
    m_main.namesList->scrollTo(m_main.namesList->currentIndex());
    // Selecting the row showed its details from the top; a match further down is brought into view.
    const Entry& entry = m_session.table()[*row];
    if (matcher.matches(entry.Name)) {
        showMatch(entry.Name);
    } else if (const std::optional<MatchingLine> line = firstMatchingLine(matcher, entry.Display)) {
        showMatch(line->text.toString());
        m_main.detailsBox->showLine(int(line->number));
    }
}

void FindWindow::showMatch(const QString& line) {
    m_match = line;
    matchLabel->setToolTip(line);
    const int width = matchLabel->contentsRect().width();
    matchLabel->setText(width > 0 ? matchLabel->fontMetrics().elidedText(line, Qt::ElideRight, width) : line);
}

void FindWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showMatch(m_match);
}

void FindWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
