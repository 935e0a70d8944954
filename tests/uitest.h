#pragma once

// Helpers for the window tests: a fresh data folder and main window per test, and answers to modal
// message boxes so that no test waits on a dialog.

#include "storage/datafile.h"
#include "ui/mainwindow.h"
#include "ui/session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// What a message box showed before it was answered.
struct SeenMessageBox {
    int count = 0;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMap<QMessageBox::StandardButton, QString> buttonTexts;
    QStringList texts; // of every box, in order
};

// Answers every message box that opens while it lives with `answer`, and records the last one.
// Given several answers, the boxes get them in turn and the last answers all that follow.
// A box without that button is closed by its escape button, so nothing can hang.
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer) : MessageBoxAnswerer(QList{answer}) {}
    explicit MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers) : m_answers(std::move(answers)) {
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
        m_timer.start(5);
    }
    const SeenMessageBox& seen() const { return m_seen; }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == m_answered)
            return;
        m_answered = box;
        ++m_seen.count;
        m_seen.title = box->windowTitle();
        m_seen.text = box->text();
        m_seen.buttons = box->standardButtons();
        m_seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        m_seen.icon = box->icon();
        m_seen.buttonTexts.clear();
        for (QAbstractButton* button : box->buttons())
            m_seen.buttonTexts[box->standardButton(button)] = button->text();
        m_seen.texts << box->text();
        const QMessageBox::StandardButton answer = m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.first();
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->reject();
    }

    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
    QPointer<QMessageBox> m_answered;
    SeenMessageBox m_seen;
};

// A temporary folder that is this test's data folder.
class DataFolder {
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath() const { return m_dir.filePath(QStringLiteral("Vellora.dat")); }

    // Writes a data file holding these entries (name, details), as the program itself would.
    void writeEntries(const std::vector<Entry>& entries) const {
        const Result<> s = DataFile::save(filePath(), DataTable(entries));
        QVERIFY2(s, qPrintable(s.error()));
    }
    void writeBytes(const QByteArray& bytes) const {
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // The entries the data file holds now.
    std::vector<Entry> entries() const {
        const Result<DataTable> table = DataFile::load(filePath());
        return table ? table->entries() : std::vector<Entry>{};
    }
    QByteArray bytes() const {
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private:
    QTemporaryDir m_dir;
};

// The main window on a data folder of its own, as main() sets it up. A test makes one in init() and
// drops it in cleanup(): the window goes first, then the session, then the folder.
struct WindowFixture {
    DataFolder data;
    Session session{data.filePath()};
    std::unique_ptr<MainWindow> window;

    ~WindowFixture() {
        // Nothing of a test is saved on the way out.
        session.table().markSaved();
        window.reset();
    }

    // Writes these entries to the data file (none: the window starts a new directory), then loads
    // and shows the main window as the program does, answering a message box about the file so that
    // nothing waits. False, with the test failed, when it could not load.
    bool start(const std::vector<Entry>& entries = {}) {
        if (!entries.empty())
            data.writeEntries(entries);
        window = std::make_unique<MainWindow>(session);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        if (!QTest::qVerify(window->loadAtStart(), "loadAtStart()", "the window could not load its directory", __FILE__,
                            __LINE__))
            return false;
        window->show();
        return true;
    }
};
