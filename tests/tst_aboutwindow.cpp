/*
 * Checks the About window that the main window's about action opens: a frameless, fixed-size, blue
 * window with bold labels and focus on Ok; a second trigger that reuses the open window rather
 * than adding one; and Ok or Return closing it while Escape leaves it open. init builds a fresh
 * WindowFixture before each test and cleanup drops it, so every test begins with no About window.
 */
#include "ui/aboutwindow.h"
#include "ui/controls.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "uitest.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>

class TestAboutWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;

private slots:
    // Runs once for the whole run, before the first fixture is built.
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->start());
    }
    void cleanup() { m_f.reset(); }

    // The arrangement itself is checked in tst_layout.
    void textsAndColours() {
        m_f->window->aboutAction->trigger();
        AboutWindow* about = m_f->window->aboutWindow();
        QVERIFY(about && about->isVisible());

        QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(about->windowTitle(), QString());
        QVERIFY(about->windowIcon().isNull());
        // Equal minimum and maximum sizes: the window cannot be resized.
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QCOMPARE(about->palette().color(QPalette::Window), QColor(0, 0, 255));
        QVERIFY(about->picture->renderer()->isValid());

        QCOMPARE(about->productNameLabel->text(), QString("My Vellora"));
        // The two spaces are compared as they stand.
        QCOMPARE(about->versionLabel->text(), QString("Version  1.0"));
        QVERIFY(about->companyLabel->text().startsWith("Company"));
        QVERIFY(about->copyrightLabel->text().contains("2026"));
        for (QLabel* label :
             {about->productNameLabel, about->versionLabel, about->companyLabel, about->copyrightLabel}) {
            QVERIFY(label->font().bold());
            QCOMPARE(label->palette().color(QPalette::Window), QColor(0, 0, 255));
        }
        QCOMPARE(about->okButton->text(), QString("&Ok"));
        QCOMPARE(about->focusWidget(), about->okButton);
    }

    void aboutTwiceShowsOneWindowAndOkCloses() {
        m_f->window->aboutAction->trigger();
        // A QPointer turns null once the window is deleted, so the QTRY_VERIFY below passes only
        // if Ok deletes the window, not if it only hides it.
        QPointer<AboutWindow> first = m_f->window->aboutWindow();
        m_f->window->aboutAction->trigger();
        QCOMPARE(m_f->window->aboutWindow(), first.data());

        int shown = 0;
        // Counts the visible About windows among all top-level widgets, so a second window would
        // be caught even when aboutWindow() still returns the first.
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<AboutWindow*>(w) && w->isVisible();
        QCOMPARE(shown, 1);

        first->okButton->click();
        // Polls while events run, so a deletion that waits for the event loop is still seen.
        QTRY_VERIFY(!first);
        m_f->window->aboutAction->trigger();
        // After the close, a new trigger must give a window again.
        QVERIFY(m_f->window->aboutWindow());
    }

    void escapeDoesNotCloseButEnterPressesOk() {
        m_f->window->aboutAction->trigger();
        QPointer<AboutWindow> about = m_f->window->aboutWindow();
        QTest::keyClick(about, Qt::Key_Escape);
        // Escape must leave the window both alive and shown.
        QVERIFY(about && about->isVisible());
        QTest::keyClick(about->okButton, Qt::Key_Return);
        QTRY_VERIFY(!about);
    }
};

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
