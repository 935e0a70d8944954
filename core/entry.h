#pragma once

#include <QString>

// One person in the directory: nothing but a name and a free block of details.
struct Entry {
    QString Name;
    QString Display; // lines separated by CR LF

    friend bool operator==(const Entry&, const Entry&) = default;
};
