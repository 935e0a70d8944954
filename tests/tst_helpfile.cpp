/*
 * Tests how HelpFile::locate picks the guide to open from the program's folder, the folder the
 * program was installed to, a fixed installed path and a list of relative candidates. locate_data
 * describes temporary trees of empty files. locate builds each tree, calls HelpFile::locate and
 * expects either the candidate it found or the fixed installed path. guideListsEverySection reads
 * the guide's HTML source and checks that its contents list matches its headings and that its
 * pictures exist.
 */
#include "ui/helpfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Which guide Help opens, by where the program runs from.
class TestHelpFile : public QObject {
    Q_OBJECT

private slots:
    void locate_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("installed");
        // Relative to the temporary folder; empty for the installed guide.
        QTest::addColumn<QString>("expected");

        const QString tree = "usr/share/doc/vellora/guide.html";
        // Running from the installed folder expects the fixed installed path, even though a guide
        // exists under the temporary root.
        QTest::newRow("installed where it was built to go") << QStringList{tree} << "usr/bin"
                                                            << "usr/bin"
                                                            << "";
        // From usr/bin the candidate ../share/doc/vellora/guide.html reaches
        // usr/share/doc/vellora/guide.html.
        QTest::newRow("installed tree under another prefix") << QStringList{tree} << "usr/bin"
                                                             << "opt/bin" << tree;
        QTest::newRow("build tree") << QStringList{"build/doc/guide.html"} << "build"
                                    << "usr/bin"
                                    << "build/doc/guide.html";
        // Both candidates exist, and the first one in the list wins.
        QTest::newRow("both: the installed tree's first")
            << QStringList{"p/share/doc/vellora/guide.html", "p/bin/doc/guide.html"} << "p/bin"
            << "usr/bin"
            << "p/share/doc/vellora/guide.html";
        // Nothing found falls back to the fixed installed path.
        QTest::newRow("a copied program without its guide") << QStringList{} << "elsewhere"
                                                            << "usr/bin"
                                                            << "";
        // A folder called guide.html does not count as the guide, so this falls back too.
        QTest::newRow("a folder named like the guide") << QStringList{"build/doc/guide.html/index.html"} << "build"
                                                       << "usr/bin"
                                                       << "";
    }
    void locate() {
        QFETCH(QStringList, files);
        QFETCH(QString, program);
        QFETCH(QString, installed);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        for (const QString& file : files) {
            // The file's parent folders are made first; opening for writing then creates the empty
            // file.
            QVERIFY(root.mkpath(QFileInfo(root.filePath(file)).path()));
            QFile f(root.filePath(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The program folder must exist even when no file lies in it, as with elsewhere.
        QVERIFY(root.mkpath(program));
        const QString installedGuide = "/usr/share/doc/vellora/guide.html";
        const QString found = HelpFile::locate(root.filePath(program), root.filePath(installed), installedGuide,
                                               {"../share/doc/vellora/guide.html", "doc/guide.html"});
        QCOMPARE(found, expected.isEmpty() ? installedGuide : root.filePath(expected));
    }

    // The guide's contents list every section and subsection, each linked to a heading that is there,
    // and every picture it shows is beside it.
    void guideListsEverySection() {
        QFile file(QStringLiteral(VELLORA_GUIDE_SOURCE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString guide = QString::fromUtf8(file.readAll());
        // Everything before the first </nav> is the contents list, and headings are searched only
        // after it.
        const qsizetype navEnd = guide.indexOf(QStringLiteral("</nav>"));
        QVERIFY(navEnd > 0);
        const QString nav = guide.left(navEnd);
        const QString body = guide.mid(navEnd);
        QStringList headings;
        // The id group is optional, so a bare h2 or h3 still matches and fails the next check
        // instead of being skipped; a heading with any other attribute does not match at all.
        for (const auto& m : QRegularExpression(QStringLiteral("<h[23]( id=\"([^\"]*)\")?>")).globalMatch(body)) {
            QVERIFY2(!m.captured(2).isEmpty(), "a heading without an id cannot be listed");
            headings << m.captured(2);
        }
        QVERIFY(headings.size() > 10);
        QStringList listed;
        for (const auto& m : QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(nav))
            listed << m.captured(1);
        // Both count and order must agree, so the contents list the headings in the order they
        // appear.
        QCOMPARE(listed, headings);
        for (const auto& m : QRegularExpression(QStringLiteral("src=\"([^\"]+)\"")).globalMatch(body))
            QVERIFY2(QFileInfo::exists(QFileInfo(file).dir().filePath(m.captured(1))), qPrintable(m.captured(1)));
    }
};

QTEST_GUILESS_MAIN(TestHelpFile)
#include "tst_helpfile.moc"
