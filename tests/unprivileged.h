#pragma once

#include "core/result.h"

#include <QString>

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// The error a write returns when made without the superuser's privileges, to whom permission bits do
// not apply: as root, by a child process that has become the unprivileged user "nobody"; otherwise
// right here. Empty when it succeeded.
inline QString unprivilegedError(const std::function<Result<>()>& write) {
    if (::geteuid() != 0) {
        const Result<> done = write();
        return done ? QString() : done.error();
    }
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        constexpr uid_t Nobody = 65534;
        QByteArray message = "could not give up root";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0 &&
            ::setresuid(Nobody, Nobody, Nobody) == 0) {
            const Result<> done = write();
            message = done ? QByteArray() : done.error().toUtf8();
        }
        const ssize_t written = ::write(channel[1], message.constData(), std::size_t(message.size()));
        ::_exit(written == message.size() ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(message);
}
