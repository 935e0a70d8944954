#pragma once

#include <QDate>
#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class Session;

// The birthdays of the next days, read from the entries' "Date of Birth:" lines as vellora-cli
// birthdays reads them, soonest first. Enter or a double-click on a row selects its entry in the main
// window. Modeless, beside the main window; the list follows the directory each time the window comes
// to the front.
class BirthdaysWindow : public QWidget {
    Q_OBJECT

public:
    // `parent`: the main window, brought to the front with the entry chosen.
    BirthdaysWindow(Session& session, QWidget* parent);

    QLabel* daysLabel;
    QSpinBox* daysSpin;
    // Columns: date, how soon, name, age reached. Each row holds its entry's row in Qt::UserRole.
    QTreeWidget* birthdaysList;
    QLabel* statusLabel;
    // How many dates of birth cannot be read; empty when every one can.
    QLabel* unreadableLabel;
    QPushButton* closeButton;

    // The day counted from: today, unless a test sets another.
    QDate today;

public slots:
    // Lists the birthdays again, from the directory as it is now.
    void refresh();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void selectEntry(QTreeWidgetItem* item);

    Session& m_session;
};
