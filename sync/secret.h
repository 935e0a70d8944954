#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A password held in memory: kept out of core dumps and out of the programs we start, and wiped
// when done.
namespace carddav {

// Makes the process undumpable for the rest of its life, as ssh-agent and gpg-agent do: no core file,
// and no other user's debugger. Copies of a password that Qt's network code made, or that freed
// memory still holds, cannot all be found and wiped; this keeps them from leaving the process.
void keepSecretsOutOfCoreDumps();

// Overwrites the buffer, shared by every copy of it, with zeros, and leaves the value empty: only
// for a value whose every copy is done with. A literal in read-only memory is only let go.
void wipe(QByteArray& bytes);
void wipe(QString& text);

// VELLORA_PASSWORD, taken out of the environment: its value is wiped where the environment held it
// and the variable removed, so that no program started from here (the help viewer, the keyring's
// helpers) inherits it. Null when it is not set. Each program calls it once, first thing.
std::optional<QString> takePasswordFromEnvironment();

} // namespace carddav
