/*
 * Builds a modeless window that lists upcoming birthdays, which interchange::upcomingBirthdays
 * computes from the session's table, counting from `today` over the number of days in the spin
 * box. The constructor lays out the controls and calls refresh once. Refresh runs again on every
 * spin box change and every time the window is activated, and each run rebuilds all rows and both
 * status labels. Activating a row passes the table row stored in that row to the session's select,
 * but only after checking that the table still holds the same name there. Escape and the Close
 * button close the window, which then deletes itself.
 */
#include "ui/birthdayswindow.h"

#include "interchange/birthdays.h"
#include "ui/controls.h"
#include "ui/session.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

BirthdaysWindow::BirthdaysWindow(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), today(QDate::currentDate()), m_session(session) {
    setObjectName(QStringLiteral("birthdaysWindow"));
    // Closing destroys the window, so any pointer kept to it is dangling after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Birthdays"));
    setWindowIcon(programIcon());
    setFont(defaultFont());

    daysLabel = new QLabel(QStringLiteral("&Days ahead:"), this);
    daysLabel->setObjectName(QStringLiteral("daysLabel"));
    daysSpin = new QSpinBox(this);
    daysSpin->setObjectName(QStringLiteral("daysSpin"));
    // As far as vellora-cli birthdays looks: a year and a leap day.
    daysSpin->setRange(0, 366);
    daysSpin->setValue(30);
    daysSpin->setAccessibleName(QStringLiteral("Days ahead"));
    daysLabel->setBuddy(daysSpin);

    birthdaysList = new QTreeWidget(this);
    birthdaysList->setObjectName(QStringLiteral("birthdaysList"));
    birthdaysList->setAccessibleName(QStringLiteral("Birthdays"));
    birthdaysList->setHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("When"), QStringLiteral("Name"), QStringLiteral("Age")});
    birthdaysList->setRootIsDecorated(false);
    birthdaysList->setUniformRowHeights(true);
    birthdaysList->setAllColumnsShowFocus(true);
    birthdaysList->header()->setStretchLastSection(false);
    // Only the Name column stretches; refresh sizes every other column to its contents and skips
    // this one, so the stretch is kept.
    birthdaysList->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    const int em = birthdaysList->fontMetrics().averageCharWidth();
    // The minimum size is counted in average character widths: with a 6-pixel average, the list is
    // at least 360 by 180 pixels.
    birthdaysList->setMinimumSize(em * 60, em * 30);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    unreadableLabel = new QLabel(this);
    unreadableLabel->setObjectName(QStringLiteral("unreadableLabel"));
    unreadableLabel->setTextFormat(Qt::PlainText);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));

    auto* grid = new QGridLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(daysLabel);
    top->addWidget(daysSpin);
    top->addStretch();
    grid->addLayout(top, 0, 0);
    grid->addWidget(birthdaysList, 1, 0);
    grid->addWidget(statusLabel, 2, 0);
    grid->addWidget(unreadableLabel, 3, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 4, 0);

    // Each step of the spin box rebuilds the whole list.
    connect(daysSpin, &QSpinBox::valueChanged, this, &BirthdaysWindow::refresh);
    // A double-click, or Enter on the row with the keyboard's focus.
    connect(birthdaysList, &QTreeWidget::itemActivated, this, &BirthdaysWindow::selectEntry);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The list is filled before the first show; each activation refills it as well.
    refresh();
    birthdaysList->setFocus();
}

void BirthdaysWindow::refresh() {
    // Taken before clear() deletes every item: this is the current row's position, or -1 when
    // there is none. It is restored by position, not by entry.
    const int kept = birthdaysList->indexOfTopLevelItem(birthdaysList->currentItem());
    std::vector<qint32> unreadable;
    const std::vector<interchange::UpcomingBirthday> upcoming =
        interchange::upcomingBirthdays(m_session.table(), today, daysSpin->value(), &unreadable);
    birthdaysList->clear();
    const QLocale locale;
    QList<QTreeWidgetItem*> items;
    for (const interchange::UpcomingBirthday& u : upcoming) {
        const QString when = u.daysAhead == 0   ? QStringLiteral("today")
                             : u.daysAhead == 1 ? QStringLiteral("tomorrow")
                                                : QStringLiteral("in %1 days").arg(u.daysAhead);
        // The date is written in the locale's short format.
        auto* item = new QTreeWidgetItem(QStringList{locale.toString(u.date, QLocale::ShortFormat), when, u.name,
                                                     u.age > 0 ? QStringLiteral("turns %1").arg(u.age) : QString()});
        // Column 0 keeps the entry's table row, which selectEntry reads back.
        item->setData(0, Qt::UserRole, u.row);
        items << item;
    }
    birthdaysList->addTopLevelItems(items);
    for (int column = 0; column < birthdaysList->columnCount(); ++column) {
        if (column != 2)
            birthdaysList->resizeColumnToContents(column);
    }
    if (!items.isEmpty())
        birthdaysList->setCurrentItem(items[std::clamp(kept, 0, int(items.size()) - 1)]);

    const int days = daysSpin->value();
    const QString span = days == 0   ? QStringLiteral("today")
                         : days == 1 ? QStringLiteral("today or tomorrow")
                                     : QStringLiteral("in the next %1 days").arg(days);
    // For example, 3 items with 30 days reads "3 birthdays in the next 30 days."
    statusLabel->setText(items.isEmpty()     ? QStringLiteral("No birthday %1.").arg(span)
                         : items.size() == 1 ? QStringLiteral("1 birthday %1.").arg(span)
                                             : QStringLiteral("%1 birthdays %2.").arg(items.size()).arg(span));
    QStringList names;
    for (const qint32 row : unreadable)
        names << m_session.table()[row].Name;
    // Hidden when every date can be read, so the label takes no room in the grid.
    unreadableLabel->setVisible(!unreadable.empty());
    unreadableLabel->setText(
        unreadable.empty() ? QString()
        : unreadable.size() == 1
            ? QStringLiteral("1 entry has a date of birth that cannot be read; write it as MM/DD/YYYY or YYYY-MM-DD.")
            : QStringLiteral("%1 entries have a date of birth that cannot be read; write them as MM/DD/YYYY or "
                             "YYYY-MM-DD.")
                  .arg(unreadable.size()));
    unreadableLabel->setToolTip(names.join(u'\n'));
}

void BirthdaysWindow::selectEntry(QTreeWidgetItem* item) {
    if (!item)
        return;
    // This is the row that refresh stored in column 0.
    const qint32 row = item->data(0, Qt::UserRole).toInt();
    // The directory changed since the list was made (the window was not brought to the front since).
    if (row >= m_session.table().count() || m_session.table()[row].Name != item->text(2)) {
        refresh();
        statusLabel->setText(QStringLiteral("The directory has changed; the list is up to date again."));
        return;
    }
    // The session selects the entry; the main window follows that selection.
    m_session.select(row);
    // The parent is the main window given to the constructor; without one, only the selection
    // changes.
    if (QWidget* main = parentWidget()) {
        main->raise();
        main->activateWindow();
    }
}

bool BirthdaysWindow::event(QEvent* event) {
    // Every activation rebuilds the list, so changes made elsewhere in the directory show up. The
    // event then goes on to the base class for its usual handling.
    if (event->type() == QEvent::WindowActivate)
        refresh();
    return QWidget::event(event);
}

void BirthdaysWindow::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes the window; with a modifier, the key goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
