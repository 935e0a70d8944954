#pragma once

#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Mounts an empty tmpfs of `size` on folder, seen by this process and the programs it starts alone:
// the first call moves the process into a mount namespace of its own (as root; else inside a user
// namespace of its own, where the system allows one). False when neither can be had. A small size
// makes a full disk that no privilege writes past.
inline bool mountPrivateTmpfs(const QString& folder, const char* size = "16m") {
    static const bool isolated = [] {
        if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0)
            return false;
        return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    const QByteArray options = QByteArray("size=") + size;
    return isolated && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}
