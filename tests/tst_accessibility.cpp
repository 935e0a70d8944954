/*
 * Checks the main, entry and About windows under two application palettes, Fusion's standard light
 * one and a dark one built here. Text and background pairs must reach a WCAG contrast of 4.5:1.
 * The names list, the details box and the About panel must draw the same pixels under both
 * palettes, and the About panel's widgets must keep the same palettes. Every control must give a
 * screen reader a name and a role, and picking a row through the accessibility table must show its
 * details. start sets the palette for each window, and cleanup restores the palette saved in
 * initTestCase so that no theme carries into the next test.
 */
#include "ui/aboutwindow.h"
#include "ui/entrywindow.h"
#include "ui/mainwindow.h"
#include "ui/session.h"
#include "uitest.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgWidget>

#include <cmath>

// The windows under a light and a dark desktop theme, and what a screen reader learns of them.

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
    // Turns an sRGB channel into linear light: 0 gives 0 and 255 gives 1; a low channel such as 10
    // (s about 0.039) falls in the straight part and gives about 0.003.
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white is 1.0 and black is 0.
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Runs from 1:1 for equal colours up to 21:1 for black on white, (1+0.05)/(0+0.05); black on
    // the list's cyan (192,255,255), whose luminance is about 0.90, gives about (0.90+0.05)/0.05,
    // 19:1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A desktop in a dark style, with the colours GNOME's dark style hands to Qt programs: light text
// on dark grey.
QPalette darkPalette() {
    // Built from one button colour, from which Qt derives the other roles, the window colour
    // included; the lines below replace the text, base and highlight roles with the dark style's
    // own.
    QPalette p(QColor(53, 53, 53));
    const QColor text(238, 238, 236);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, QColor(45, 45, 45));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Highlight, QColor(21, 83, 158));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(146, 149, 149));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(146, 149, 149));
    return p;
}

QPalette lightPalette() {
    // The factory hands over a new style, which the unique_ptr deletes on return; only the palette
    // copy leaves the function.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// Every widget of a window, keyed by its path of object names, with its palette.
QMap<QString, QPalette> palettes(QWidget* window) {
    QMap<QString, QPalette> out;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // The window itself, under a key that no child's key can take.
    out.insert(QStringLiteral("."), window->palette());
    int i = 0;
    for (QWidget* w : widgets)
        out.insert(QStringLiteral("%1 %2 %3").arg(++i).arg(w->metaObject()->className(), w->objectName()),
                   w->palette());
    return out;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> m_f;
    // The application palette from before any test, which cleanup puts back.
    QPalette m_startPalette;

    // The main window on three entries, under the given application palette.
    MainWindow& start(const QPalette& palette) {
        // Set before the fixture starts, so the windows are built under this palette.
        QApplication::setPalette(palette);
        m_f->start(
            {{"Alvarez, Rosa", "Address: 14 Harbor Lane\r\nCity: Portland"}, {"Becker, Tom", "b"}, {"Chen, Li", "c"}});
        return *m_f->window;
    }

    // What the main window's list and details and the About panel look like: the rows, one of them
    // selected, and the details as drawn.
    QList<QImage> fixedColourParts(const QPalette& palette) {
        MainWindow& w = start(palette);
        // A selected row puts the highlight colours in the grab as well.
        w.namesList->setCurrentRow(1);
        w.aboutAction->trigger();
        QList<QImage> parts{w.namesList->viewport()->grab().toImage(), w.detailsBox->viewport()->grab().toImage(),
                            w.aboutWindow()->grab().toImage()};
        // Tears down and rebuilds the fixture by hand, so this can be called twice in one test and
        // each call starts on a new window.
        cleanup();
        init();
        return parts;
    }

private slots:
    void initTestCase() {
        installFontSubstitutions();
        // Saved once, before any test changes the application palette.
        m_startPalette = QApplication::palette();
    }
    void init() {
        m_f = std::make_unique<WindowFixture>();
        // Only the data is checked here; start() starts the window later, once the palette has
        // been chosen.
        QVERIFY(m_f->data.isValid());
    }
    void cleanup() {
        m_f.reset();
        QApplication::setPalette(m_startPalette);
    }

    void textIsReadableUnderEveryTheme_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << lightPalette();
        QTest::newRow("dark") << darkPalette();
    }
    void textIsReadableUnderEveryTheme() {
        QFETCH(QPalette, palette);
        MainWindow& w = start(palette);
        w.newAction->trigger();
        EntryWindow* entry = w.entryWindow();
        QVERIFY(entry);

        // The fixed colours hold in every colour group; a theme's own pairs are checked where a
        // person reads them (a window with or without the focus).
        const QList<QPalette::ColorGroup> allGroups{QPalette::Active, QPalette::Inactive, QPalette::Disabled};
        const QList<QPalette::ColorGroup> enabledGroups{QPalette::Active, QPalette::Inactive};
        struct Pair {
            const char* what;
            QWidget* widget;
            QPalette::ColorRole text, background;
            // Refers to one of the two lists above, which both outlive the loop.
            const QList<QPalette::ColorGroup>& groups;
        };
        const Pair pairs[] = {
            {"names", w.namesList, QPalette::Text, QPalette::Base, allGroups},
            {"selected name", w.namesList, QPalette::HighlightedText, QPalette::Highlight, allGroups},
            {"details", w.detailsBox, QPalette::Text, QPalette::Base, allGroups},
            // The entry window has no colours of its own: it follows the theme, text and background alike.
            {"entry name", entry->nameEdit, QPalette::Text, QPalette::Base, enabledGroups},
            {"entry details", entry->detailsBox, QPalette::Text, QPalette::Base, enabledGroups},
        };
        for (const Pair& pair : pairs) {
            for (QPalette::ColorGroup group : pair.groups) {
                const QPalette& p = pair.widget->palette();
                // Each pair is measured in every group it names, with the widget's own palette,
                // not the application's.
                const double ratio = contrast(p.color(group, pair.text), p.color(group, pair.background));
                // 4.5:1 is the WCAG AA minimum for normal text; the message gives both colours and
                // the ratio to two places.
                QVERIFY2(ratio >= 4.5,
                         qPrintable(QStringLiteral("%1 (group %2): %3 on %4 is %5:1")
                                        .arg(QLatin1StringView(pair.what))
                                        .arg(int(group))
                                        .arg(p.color(group, pair.text).name(), p.color(group, pair.background).name())
                                        .arg(ratio, 0, 'f', 2)));
            }
        }
        // The cyan of the layout stays, with black text on it.
        QCOMPARE(w.namesList->palette().color(QPalette::Base), QColor(192, 255, 255));
        QCOMPARE(w.detailsBox->palette().color(QPalette::Text), QColor(Qt::black));
    }

    // The list, the details and the About panel are drawn pixel for pixel the same under a dark theme
    // as under a light one; and every widget of the About panel has the same colours.
    void fixedColoursIgnoreTheTheme() {
        // Each call starts and tears down its own fixture.
        const QList<QImage> light = fixedColourParts(lightPalette());
        const QList<QImage> dark = fixedColourParts(darkPalette());
        const char* names[] = {"names list", "details box", "About panel"};
        for (int i = 0; i < light.size(); ++i) {
            // A null grab or a size change fails here, naming the part, before the pixels are
            // compared.
            QVERIFY2(!light[i].isNull() && light[i].size() == dark[i].size(), names[i]);
            // QImage equality compares pixel by pixel, so a single pixel that differs fails.
            QVERIFY2(light[i] == dark[i], qPrintable(QStringLiteral("%1 differs under a dark theme").arg(names[i])));
        }

        MainWindow& w = start(lightPalette());
        w.aboutAction->trigger();
        const QMap<QString, QPalette> lightColours = palettes(w.aboutWindow());
        // A fresh fixture between the two themes, as in fixedColourParts.
        cleanup();
        init();
        MainWindow& w2 = start(darkPalette());
        w2.aboutAction->trigger();
        const QMap<QString, QPalette> darkColours = palettes(w2.aboutWindow());
        // With equal key lists, every key looked up in darkColours below exists, so no default
        // palette is ever compared.
        QCOMPARE(darkColours.keys(), lightColours.keys());
        for (auto it = lightColours.begin(); it != lightColours.end(); ++it) {
            // All groups and all roles are compared, not only the ones the layout sets.
            for (int group = 0; group < QPalette::NColorGroups; ++group) {
                for (int role = 0; role < QPalette::NColorRoles; ++role) {
                    const auto g = QPalette::ColorGroup(group);
                    const auto r = QPalette::ColorRole(role);
                    QVERIFY2(it.value().color(g, r) == darkColours[it.key()].color(g, r),
                             qPrintable(QStringLiteral("%1: group %2 role %3").arg(it.key()).arg(group).arg(role)));
                }
            }
        }
        // Under the dark theme the product name stays black on blue.
        QCOMPARE(w2.aboutWindow()->productNameLabel->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(w2.aboutWindow()->productNameLabel->palette().color(QPalette::Window), QColor(0, 0, 255));
    }

    void everyControlHasASpokenName_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::newRow("list") << "main"
                              << "namesList"
                              << "Names" << int(QAccessible::List);
        QTest::newRow("details") << "main"
                                 << "detailsBox"
                                 << "Display" << int(QAccessible::EditableText);
        // An empty control name means the window itself.
        QTest::newRow("entry window") << "entry"
                                      << ""
                                      << "New Phone Number & Address" << int(QAccessible::Window);
        QTest::newRow("entry name") << "entry"
                                    << "nameEdit"
                                    << "Name" << int(QAccessible::EditableText);
        QTest::newRow("entry details") << "entry"
                                       << "detailsBox"
                                       << "Display" << int(QAccessible::EditableText);
        QTest::newRow("entry save") << "entry"
                                    << "saveButton"
                                    << "Save" << int(QAccessible::Button);
        QTest::newRow("entry cancel") << "entry"
                                      << "cancelButton"
                                      << "Cancel" << int(QAccessible::Button);
        QTest::newRow("about panel") << "about"
                                     << ""
                                     << "About My Vellora" << int(QAccessible::Window);
        QTest::newRow("about picture") << "about"
                                       << "picture"
                                       << "An open address book beside a red telephone" << int(QAccessible::Graphic);
        QTest::newRow("about ok") << "about"
                                  << "okButton"
                                  << "Ok" << int(QAccessible::Button);
    }
    void everyControlHasASpokenName() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(int, role);
        MainWindow& w = start(QApplication::palette());
        // Rows for the main window check the main window itself.
        QWidget* top = &w;
        if (window == "entry") {
            w.newAction->trigger();
            top = w.entryWindow();
        } else if (window == "about") {
            w.aboutAction->trigger();
            top = w.aboutWindow();
        }
        QVERIFY(top);
        // An empty name takes the window; any other name is looked up among its children by object
        // name.
        QWidget* widget = control.isEmpty() ? top : top->findChild<QWidget*>(control);
        QVERIFY2(widget, qPrintable(control));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        // The name is compared in full, ampersand and all.
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(int(iface->role()), role);
    }

    // A screen reader picks a row through the list's accessible table: the details follow, as after
    // a click.
    void rowSelectedByAScreenReaderShowsItsDetails() {
        MainWindow& w = start(QApplication::palette());
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.namesList);
        // The list must expose a table interface for a screen reader to pick rows with.
        QVERIFY(list && list->tableInterface());
        // Row 1 is "Becker, Tom", whose details are "b".
        QVERIFY(list->tableInterface()->selectRow(1));
        QCOMPARE(w.namesList->currentRow(), 1);
        // The details box follows the row just as it does after a click.
        QCOMPARE(w.detailsBox->text(), QStringLiteral("b"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
