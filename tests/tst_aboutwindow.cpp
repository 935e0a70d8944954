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

    std::unique_ptr<DataFolder> m_data;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<MainWindow> m_main;

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_data = std::make_unique<DataFolder>();
        m_session = std::make_unique<Session>(m_data->filePath());
        m_main = std::make_unique<MainWindow>(*m_session);
        QVERIFY(m_main->loadAtStart());
        m_main->show();
    }
    void cleanup() {
        m_main.reset();
        m_session.reset();
        m_data.reset();
    }

    // The arrangement itself is checked in tst_layout.
    void textsAndColours() {
        m_main->aboutAction->trigger();
        AboutWindow* about = m_main->aboutWindow();
        QVERIFY(about && about->isVisible());

        QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(about->windowTitle(), QString());
        QVERIFY(about->windowIcon().isNull());
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QCOMPARE(about->palette().color(QPalette::Window), QColor(0, 0, 255));
        QVERIFY(about->picture->renderer()->isValid());

        QCOMPARE(about->productNameLabel->text(), QString("My Vellora"));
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
        m_main->aboutAction->trigger();
        QPointer<AboutWindow> first = m_main->aboutWindow();
        m_main->aboutAction->trigger();
        QCOMPARE(m_main->aboutWindow(), first.data());

        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<AboutWindow*>(w) && w->isVisible();
        QCOMPARE(shown, 1);

        first->okButton->click();
        QTRY_VERIFY(!first);
        m_main->aboutAction->trigger();
        QVERIFY(m_main->aboutWindow());
    }

    void escapeDoesNotCloseButEnterPressesOk() {
        m_main->aboutAction->trigger();
        QPointer<AboutWindow> about = m_main->aboutWindow();
        QTest::keyClick(about, Qt::Key_Escape);
        QVERIFY(about && about->isVisible());
        QTest::keyClick(about->okButton, Qt::Key_Return);
        QTRY_VERIFY(!about);
    }
};

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
