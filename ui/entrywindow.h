#pragma once

#include "ui/controls.h"

#include "core/entry.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class Session;

// The window in which an entry is typed. Its Save always adds the typed entry at the end of the
// directory, for New and for Edit alike; for Edit, Replace puts it in the place of the entry the window
// opened on. It changes the directory through the session.
class EntryWindow : public QWidget {
    Q_OBJECT

public:
    // New starts from the details template; Edit from the entry selected in the main window.
    enum class Mode { New, Edit };
    Q_ENUM(Mode)

    // The initial details of a new entry: labelled lines for the user to fill in (102 characters).
    static const QString DetailsTemplate;

    // Opens filled for `mode`. Edit opens on the session's selected entry, with `shownDetails`: its
    // details as the main window shows them, which may hold typing of the main window's.
    EntryWindow(Session& session, Mode mode, const QString& shownDetails = {});

    Mode mode() const { return m_mode; }
    // Whether its texts differ from what it opened with.
    bool hasTyping() const;

    QLabel* nameLabel;
    QLineEdit* nameEdit;
    QLabel* detailsLabel;
    TextBox* detailsBox;
    QPushButton* saveButton;
    QPushButton* cancelButton;
    // Edit only; null for New.
    QPushButton* replaceButton = nullptr;

public slots:
    void onSave();
    void onReplace();

private:
    const Mode m_mode;
    // Edit: the entry the window opened on, as the directory held it, and its row then. The main
    // window's selection may move on, and the entry itself may move (a sort, a delete above it) or go.
    Entry m_startEntry;
    int m_startRow = -1;
    QString m_openedName;
    QString m_openedDetails;
    Session& m_session;
};
