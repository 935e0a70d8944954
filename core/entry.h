#pragma once

#include <QString>

#include <array>

// One person in the directory: nothing but a name and a free block of details.
struct Entry {
    QString Name;
    QString Display; // lines separated by CR LF

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The labels of the details template, in its order. A new entry's details start as an empty line,
// then each label followed by two line breaks (the last by one): the user types the values after
// the labels or on the empty lines. Importers fill in the same lines.
inline constexpr std::array<const char*, 8> DetailsLabels = {
    "Address:", "City:", "State:", "Zip:", "Home Phone:", "Cell Phone:", "Work Phone:", "Date of Birth:",
};

// The details a new entry starts from (102 characters).
QString detailsTemplate();

// An entry that holds nothing: no name, and no details or only the untouched template. A fresh
// directory has one, and a new entry saved without typing leaves one; an export leaves them out.
bool isBlank(const Entry& entry);
