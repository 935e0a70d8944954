/*
 * Tests the About window that the main form opens from its Help menu. It checks the window's
 * frameless, fixed-size layout in twips, its label texts, fonts and colours, and that triggering
 * the menu again reuses the open window. It also checks that Escape leaves the window open while
 * Ok, clicked or pressed with Enter, closes it. Each test gets a fresh data folder and a loaded,
 * shown main form from init.
 */
#include "ui/controls.h"
#include "ui/frmphone.h"
#include "ui/frmsplashvellora.h"
#include "ui/twips.h"
#include "uitest.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>

class TestFrmSplashVellora : public QObject {
    Q_OBJECT

    std::unique_ptr<DataFolder> m_data;
    std::unique_ptr<frmPhone> m_main;

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_data = std::make_unique<DataFolder>();
        m_main = std::make_unique<frmPhone>();
        QVERIFY(m_main->Form_Load());
        m_main->show();
    }
    void cleanup() {
        // Torn down in the reverse order of init, the form before the folder.
        m_main.reset();
        m_data.reset();
    }

    void layoutAndTexts() {
        m_main->mnuHelpAbout->trigger();
        frmSplashVellora* about = m_main->aboutWindow();
        QVERIFY(about && about->isVisible());

        QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(about->windowTitle(), QString());
        QVERIFY(about->windowIcon().isNull());
        const int border = frmSplashVellora::BorderWidth;
        // The outer window adds BorderWidth on every side of the twips area, so 9180 twips of
        // width becomes twips(9180) plus two borders.
        QCOMPARE(about->size(), QSize(twips(9180) + 2 * border, twips(4365) + 2 * border));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QCOMPARE(about->palette().color(QPalette::Window), QColor(0, 0, 255));

        QCOMPARE(about->Frame1->geometry(), twipsRect(150, 120, 8865, 4035));
        // The negative top of -600 twips places the picture partly above its parent's top edge.
        QCOMPARE(about->Image1->geometry(), twipsRect(0, -600, 5430, 5580));
        QVERIFY(about->Image1->renderer()->isValid());
        QCOMPARE(about->Image1->renderer()->defaultSize(), QSize(362, 372));

        QCOMPARE(about->lblProductName->text(), QString("My Vellora"));
        QCOMPARE(about->lblVersion->text(), QString("Version  1.0"));
        QVERIFY(about->lblCompany->text().startsWith("Company"));
        QVERIFY(about->lblCopyright->text().contains("2026"));
        QCOMPARE(about->lblProductName->font().pointSizeF(), 32.25);
        QCOMPARE(about->lblVersion->font().pointSizeF(), 13.5);
        for (QLabel* label : {about->lblProductName, about->lblVersion, about->lblCompany, about->lblCopyright}) {
            QVERIFY(label->font().bold());
            QCOMPARE(label->palette().color(QPalette::Window), QColor(0, 0, 255));
            // The label's text is the failure message, so a clipped label is named.
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(label->text()));
            // Frame1's rect is in its own coordinates, so each label must lie wholly inside the
            // frame.
            QVERIFY2(about->Frame1->rect().contains(label->geometry()), qPrintable(label->text()));
        }
        QCOMPARE(about->cmdOk->text(), QString("&Ok"));
        QCOMPARE(about->cmdOk->geometry(), twipsRect(5880, 2280, 975, 375));
        QCOMPARE(about->focusWidget(), about->cmdOk);
    }

    void aboutTwiceShowsOneWindowAndOkCloses() {
        m_main->mnuHelpAbout->trigger();
        // QPointer becomes null when the window is deleted, which is what the later QTRY_VERIFY
        // waits for.
        QPointer<frmSplashVellora> first = m_main->aboutWindow();
        m_main->mnuHelpAbout->trigger();
        QCOMPARE(m_main->aboutWindow(), first.data());

        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<frmSplashVellora*>(w) && w->isVisible();
        QCOMPARE(shown, 1);

        first->cmdOk->click();
        QTRY_VERIFY(!first);
        m_main->mnuHelpAbout->trigger();
        // After the first window is gone, the menu still yields a window.
        QVERIFY(m_main->aboutWindow());
    }

    void escapeDoesNotCloseButEnterPressesOk() {
        m_main->mnuHelpAbout->trigger();
        QPointer<frmSplashVellora> about = m_main->aboutWindow();
        QTest::keyClick(about, Qt::Key_Escape);
        QVERIFY(about && about->isVisible());
        QTest::keyClick(about->cmdOk, Qt::Key_Return);
        QTRY_VERIFY(!about);
    }
};

QTEST_MAIN(TestFrmSplashVellora)
#include "tst_frmsplashvellora.moc"
