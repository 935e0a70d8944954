#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class Session;

// The Find window: a text, searched for in the names and details of the directory, ignoring case
// and accents (a phone number by its digits), from the row after the selected one. A row found is
// selected in the main window, so its details show as a click would show them, scrolled to the line
// that matched; that line (or the name, when the name matched) shows here too. Modeless, beside the
// main window.
class FindWindow : public QWidget {
    Q_OBJECT

public:
    FindWindow(Session& session, QWidget* parent);

    QLabel* findLabel;
    QLineEdit* findEdit;
    QPushButton* findNextButton;
    QPushButton* findPreviousButton;
    QPushButton* closeButton;
    QLabel* statusLabel;
    // Where the entry found matched, as plain text; empty when nothing was found.
    QLabel* matchLabel;

public slots:
    // Selects the next (previous) matching row; says so in the window when there is none.
    void findNext();
    void findPrevious();

signals:
    // A search was made for `text`; F3 and Shift+F3 search for it again.
    void searched(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

    void resizeEvent(QResizeEvent* event) override;

private:
    void find(bool backwards);
    void showMatch(const QString& line);

    Session& m_session;
    QString m_match;
};
