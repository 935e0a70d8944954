#pragma once

#include "core/datatable.h"

#include <QLocale>

#include <vector>

// The orders other than the table's own in which people look through the directory, worked out in one
// place so that the window and the command line put the same people in the same order. Texts compare
// in the collation of a locale, ignoring case, digits as text ("Room 10" before "Room 9"): "Łukasz"
// beside "Lukasz", "anna" beside "Anna". Entries that compare equal keep their table order.
namespace interchange {

// The rows of `table` (0 to count - 1) ordered by family name, then given name, as namePartsOf()
// gives them; an entry without a family name (one word, an organization) files under its whole name
// in the family name's place, among the others. Ties go by the whole name.
std::vector<qint32> surnameOrder(const DataTable& table, const QLocale& collation = QLocale::system().collation());

// The rows of `table` ordered by the whole name.
std::vector<qint32> nameOrder(const DataTable& table, const QLocale& collation = QLocale::system().collation());

} // namespace interchange
