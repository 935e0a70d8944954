#include "ui/birthdayswindow.h"
#include "ui/controls.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "uitest.h"

#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>

namespace {

Entry born(const QString& name, const QString& date) {
    return {name, QStringLiteral("\r\nAddress:\r\n\r\nDate of Birth: %1").arg(date)};
}

// The list as a person reads it: name, then age, a row at a time.
QStringList rows(const QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(2) + " | " + list->topLevelItem(i)->text(1) + " | " +
                   list->topLevelItem(i)->text(3);
    return out;
}

} // namespace

class TestBirthdaysWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;

    // The main window on these entries, and its Birthdays window counting from 10 March 2026.
    BirthdaysWindow* open(const std::vector<Entry>& entries) {
        if (!m_f->start(entries))
            return nullptr;
        m_f->window->birthdaysAction->trigger();
        BirthdaysWindow* b = m_f->window->birthdaysWindow();
        b->today = QDate(2026, 3, 10);
        b->refresh();
        return b;
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->data.isValid());
    }
    void cleanup() { m_f.reset(); }

    void soonestFirstWithAgesAndTheUnreadableCounted() {
        BirthdaysWindow* b =
            open({born("Late", "04/05/1980"), born("Soon", "1961-03-14"), born("Blank", ""), born("Today", "10.03."),
                  born("Odd", "14th of March"), born("Far", "12/01/1990"), born("Bad", "13/45/2000")});
        QVERIFY(b);
        QCOMPARE(b->daysSpin->value(), 30);
        QCOMPARE(rows(b->birthdaysList),
                 (QStringList{"Today | today | ", "Soon | in 4 days | turns 65", "Late | in 26 days | turns 46"}));
        QCOMPARE(b->statusLabel->text(), QString("3 birthdays in the next 30 days."));
        QVERIFY2(b->unreadableLabel->text().startsWith("2 entries have a date of birth that cannot be read"),
                 qPrintable(b->unreadableLabel->text()));
        QCOMPARE(b->unreadableLabel->toolTip(), QString("Odd\nBad"));

        // Fewer days, then a whole year: the list follows the spin box.
        b->daysSpin->setValue(4);
        QCOMPARE(rows(b->birthdaysList), (QStringList{"Today | today | ", "Soon | in 4 days | turns 65"}));
        b->daysSpin->setValue(0);
        QCOMPARE(rows(b->birthdaysList), QStringList{"Today | today | "});
        QCOMPARE(b->statusLabel->text(), QString("1 birthday today."));
        b->daysSpin->setValue(366);
        QCOMPARE(b->birthdaysList->topLevelItemCount(), 4);
        QCOMPARE(b->birthdaysList->topLevelItem(3)->text(2), QString("Far"));
        QCOMPARE(b->birthdaysList->topLevelItem(3)->text(3), QString("turns 36"));
    }

    void activatingARowSelectsTheEntry() {
        BirthdaysWindow* b = open({born("Ann", ""), born("Bo", "03/20/2000"), born("Cy", "03/11/1999")});
        QVERIFY(b);
        QCOMPARE(m_f->window->namesList->currentRow(), 0);
        QTreeWidgetItem* bo = b->birthdaysList->topLevelItem(1);
        QCOMPARE(bo->text(2), QString("Bo"));
        const QRect at = b->birthdaysList->visualItemRect(bo);
        // The second click of a double-click, as a person makes it: the first one presses the row.
        QTest::mouseClick(b->birthdaysList->viewport(), Qt::LeftButton, {}, at.center());
        QTest::mouseDClick(b->birthdaysList->viewport(), Qt::LeftButton, {}, at.center());
        QCOMPARE(m_f->window->namesList->currentRow(), 1);
        QCOMPARE(m_f->window->detailsBox->text(), m_f->session.table()[1].Display);

        // Enter on the row with the focus does the same.
        b->birthdaysList->setCurrentItem(b->birthdaysList->topLevelItem(0));
        QTest::keyClick(b->birthdaysList, Qt::Key_Return);
        QCOMPARE(m_f->window->namesList->currentRow(), 2);

        // A row the directory no longer has where it was is not followed: the list is made again.
        QVERIFY(m_f->session.apply("Delete", {TableEdit::removed(0, m_f->session.table()[0])}));
        b->birthdaysList->setCurrentItem(b->birthdaysList->topLevelItem(1));
        QTest::keyClick(b->birthdaysList, Qt::Key_Return);
        QCOMPARE(m_f->window->namesList->currentRow(), 0);
        QCOMPARE(b->birthdaysList->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 0);
        QVERIFY(b->statusLabel->text().contains("has changed"));
    }
};

QTEST_MAIN(TestBirthdaysWindow)
#include "tst_birthdayswindow.moc"
