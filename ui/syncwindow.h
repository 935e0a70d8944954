#pragma once

#include "sync/davclient.h"
#include "sync/syncstore.h"

#include <QDialog>
#include <QObject>

#include <optional>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class Session;
class SyncHost;

// File > Sync Account…: the server, the user name and the password of the one account the data
// file is synced with. The server, user and an accepted certificate go into the state file beside
// the data file, which vellora-cli sync reads too; the password goes into the desktop keyring only,
// under the entry the verb looks for.
class SyncAccountWindow : public QDialog {
    Q_OBJECT

public:
    // `syncedCards`: how many cards the data file is synced with (another server is refused then).
    SyncAccountWindow(QString dataPath, carddav::SyncAccount account, qsizetype syncedCards, QWidget* parent = nullptr);

    // Why the window opened, shown above the fields (a sync that needs an answer from the user).
    void setMessage(const QString& text);
    // The server's certificate was refused: shows its fingerprint and the choice to trust it.
    void offerCertificate(const QByteArray& sha256);
    // The address given leads to several address books: lists them to choose one.
    void offerAddressBooks(const std::vector<carddav::AddressBook>& books);

    // The account as saved, once the window was accepted.
    const carddav::SyncAccount& account() const { return m_account; }
    // The password typed, if any: for this run of the program even when no keyring took it.
    const QString& password() const { return m_password; }

    QLabel* messageLabel;
    QLineEdit* urlEdit;
    QLineEdit* userEdit;
    QLineEdit* passwordEdit;
    QLabel* fingerprintLabel;
    QCheckBox* trustBox;
    QLabel* booksLabel;
    QListWidget* booksList;
    QDialogButtonBox* buttons;

public slots:
    // Checks what was typed, saves the account and keeps the password; stays open on a refusal.
    void accept() override;

private:
    QString m_dataPath;
    carddav::SyncAccount m_account;
    qsizetype m_syncedCards = 0;
    QByteArray m_offeredPin;
    QString m_password;
};

// The password for one sync, asked for when neither VELLORA_PASSWORD nor the keyring has it, with
// the offer to keep it in the keyring.
class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    PasswordDialog(const QString& user, const QString& host, bool keyringReachable, QWidget* parent = nullptr);

    QLineEdit* passwordEdit;
    QCheckBox* keepBox;
};

// File > Sync Now: the sync vellora-cli sync runs, on a worker thread behind a progress bar, on the
// data file as saved; afterwards the session reads the file as the sync left it.
class SyncController : public QObject {
    Q_OBJECT

public:
    // `main`: the window the sync's dialogs belong to.
    SyncController(QWidget& main, Session& session, SyncHost& host);

    // The whole of Sync Now: unsaved changes saved first, the account and password asked for when
    // missing, the sync, its summary or what stopped it.
    void syncNow();
    // File > Sync Account…; true when the account was saved.
    bool editAccount();

    bool isRunning() const { return m_running; }

private:
    bool editAccount(carddav::SyncAccount& account, const QString& message, const QByteArray& certificate = {},
                     const std::vector<carddav::AddressBook>& books = {});
    std::optional<QString> password(const carddav::SyncAccount& account, bool& keep);
    // Reads the data file again; the session finds the entry that was selected in it.
    void reload();

    QWidget& m_main;
    Session& m_session;
    SyncHost& m_host;
    bool m_running = false;
    // The password typed in this run for the account's keyring key, when no keyring kept it.
    QString m_typedKey;
    QString m_typedPassword;
};
