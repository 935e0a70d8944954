#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The server's password in the desktop keyring (the Secret Service, through QtKeychain): one entry
// per user and server, shared by vellora-cli and the window program. Each call waits for the keyring
// in an event loop of its own, so it may run on any thread, but not on one that must stay
// responsive: a keyring that does not answer is given up on after a few seconds.
namespace carddav {

// The entry's key for this user on this server.
QString keyringKey(const QString& user, const QUrl& server);

// Whether a keyring can be asked at all: there is a session bus to ask it over.
bool keyringReachable();

// The password kept under the key; nothing when there is none, or no keyring answers.
std::optional<QString> passwordFromKeyring(const QString& key);

// Keeps the password under the key; false when no keyring took it.
bool storeInKeyring(const QString& key, const QString& password);

} // namespace carddav
