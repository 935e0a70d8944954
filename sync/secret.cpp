/*
 * Keeps a password from lingering. It makes the process undumpable, zeroes a string's buffer
 * before dropping it, and moves VELLORA_PASSWORD out of the environment.
 */
#include "sync/secret.h"

#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>

namespace carddav {

void keepSecretsOutOfCoreDumps() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void wipe(QByteArray& bytes) {
    // Only a mutable buffer is zeroed; static data such as a literal is just released.
    if (bytes.data_ptr().isMutable())
        ::explicit_bzero(const_cast<char*>(bytes.constData()), std::size_t(bytes.size()));
    bytes = QByteArray();
}

void wipe(QString& text) {
    if (text.data_ptr().isMutable())
        ::explicit_bzero(const_cast<QChar*>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
    text = QString();
}

std::optional<QString> takePasswordFromEnvironment() {
    char* value = std::getenv("VELLORA_PASSWORD");
    if (!value)
        return std::nullopt;
    // The process is made undumpable as soon as the password is known.
    keepSecretsOutOfCoreDumps();
    std::optional<QString> password = QString::fromLocal8Bit(value);
    // In place, so that /proc/<pid>/environ, which reads the process's own memory, no longer shows it.
    ::explicit_bzero(value, std::strlen(value));
    ::unsetenv("VELLORA_PASSWORD");
    return password;
}

} // namespace carddav
