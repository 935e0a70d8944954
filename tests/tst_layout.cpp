#include "ui/aboutwindow.h"
#include "ui/birthdayswindow.h"
#include "ui/entrywindow.h"
#include "ui/findwindow.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "ui/versionswindow.h"
#include "uitest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QSvgWidget>
#include <QTreeWidget>

// Whether a person sees every window whole: it fits on a 1024 x 768 screen, no control covers
// another, and every label and button shows all of its text. CTest runs this once at the ordinary
// size and once at twice the size (QT_SCALE_FACTOR=2), where fonts and pixels round differently; in
// the units a window is laid out in, a screen at twice the size is 1024 x 768 too.

namespace {

const QSize SmallScreen(1024, 768);

// The text as drawn: access key marks go, a doubled one stands for itself.
QString shownText(QString text) {
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QString describe(const QWidget* w) {
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return QStringLiteral("%1 %2,%3 %4x%5").arg(name).arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
}

// Where a button draws its text: inside its bevel.
QRect buttonTextRect(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

// Plain panels hold controls; any other widget is a control, whose insides are its own affair.
bool isPanel(const QWidget* w) {
    return w->isWindow() || w->metaObject() == &QWidget::staticMetaObject ||
           w->metaObject() == &QFrame::staticMetaObject;
}

// What a person would find wrong with the window, one line each. The backdrop (a picture behind
// labels) may reach past its panel's edges and lie under labels, and nothing else.
QStringList layoutProblems(QWidget* window, const QWidget* backdrop = nullptr) {
    QStringList problems;
    const QSize size = window->frameGeometry().size();
    if (size.width() > SmallScreen.width() || size.height() > SmallScreen.height())
        problems << QStringLiteral("%1 does not fit on a %2 x %3 screen")
                        .arg(describe(window))
                        .arg(SmallScreen.width())
                        .arg(SmallScreen.height());

    QList<QWidget*> panels{window};
    while (!panels.isEmpty()) {
        QWidget* panel = panels.takeFirst();
        QList<QWidget*> controls;
        for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow() && child->isVisibleTo(window))
                controls << child;
        }
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QWidget* a = controls[i];
            if (a != backdrop && !panel->rect().contains(a->geometry()))
                problems << QStringLiteral("%1 reaches outside %2").arg(describe(a), describe(panel));
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                QWidget* b = controls[j];
                const bool underLabel =
                    (a == backdrop && qobject_cast<QLabel*>(b)) || (b == backdrop && qobject_cast<QLabel*>(a));
                if (!underLabel && a->geometry().intersects(b->geometry()))
                    problems << QStringLiteral("%1 overlaps %2").arg(describe(a), describe(b));
            }
            if (isPanel(a))
                panels << a;
        }
        for (QWidget* control : std::as_const(controls)) {
            QString text;
            QRect room;
            if (auto* label = qobject_cast<QLabel*>(control)) {
                text = shownText(label->text());
                room = label->contentsRect();
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                text = shownText(button->text());
                room = buttonTextRect(button);
            }
            if (text.isEmpty())
                continue;
            const QFontMetrics metrics = control->fontMetrics();
            if (room.width() < metrics.horizontalAdvance(text) || room.height() < metrics.height())
                problems << QStringLiteral("%1 cuts off \u201C%2\u201D: it needs %3x%4, it has %5x%6")
                                .arg(describe(control), text)
                                .arg(metrics.horizontalAdvance(text))
                                .arg(metrics.height())
                                .arg(room.width())
                                .arg(room.height());
        }
    }
    return problems;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;

private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_f = std::make_unique<WindowFixture>();
        QVERIFY(m_f->data.isValid());
        QVERIFY(m_f->start({{"Alvarez, Rosa", "Address: 14 Harbor Lane\r\nCity: Portland"}, {"Becker, Tom", ""}}));
    }
    void cleanup() { m_f.reset(); }

    void everyWindowIsSeenWhole_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("main") << "main";
        QTest::newRow("entry") << "entry";
        QTest::newRow("about") << "about";
        // With its longest message shown.
        QTest::newRow("find, nothing found") << "find";
        QTest::newRow("versions, a difference chosen") << "versions";
        QTest::newRow("birthdays, a date unreadable") << "birthdays";
    }
    void everyWindowIsSeenWhole() {
        QFETCH(QString, window);
        MainWindow& main = *m_f->window;
        QWidget* shown = &main;
        const QWidget* backdrop = nullptr;
        if (window == "entry") {
            main.newAction->trigger();
            shown = main.entryWindow();
        } else if (window == "about") {
            main.aboutAction->trigger();
            shown = main.aboutWindow();
            backdrop = main.aboutWindow()->picture;
        } else if (window == "find") {
            main.showFindWindow();
            FindWindow* find = main.findWindow();
            find->findEdit->setText(QStringLiteral("a name that is nowhere in the directory"));
            find->findNext();
            QVERIFY(find->statusLabel->text().startsWith("No entry contains"));
            shown = find;
        } else if (window == "versions") {
            // A save keeps the file as it was as a version, which then differs from the directory.
            QVERIFY(m_f->session.apply("New", {TableEdit::added({"Chen, Li", "Date of Birth: 02/30/1990"})}));
            QVERIFY(m_f->session.save()->written);
            main.versionsAction->trigger();
            VersionsWindow* versions = main.versionsWindow();
            QCOMPARE(versions->changesList->topLevelItemCount(), 1);
            shown = versions;
        } else if (window == "birthdays") {
            QVERIFY(m_f->session.apply("New", {TableEdit::added({"Chen, Li", "Date of Birth: 02/30/1990"})}));
            main.birthdaysAction->trigger();
            QVERIFY(main.birthdaysWindow()->unreadableLabel->isVisible());
            shown = main.birthdaysWindow();
        }
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        const QStringList problems = layoutProblems(shown, backdrop);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
