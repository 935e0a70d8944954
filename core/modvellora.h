#pragma once

#include "core/datatable.h"

#include <QString>

// The directory as the window program shares it: one instance for the run, acted on directly by the
// windows and by the program's load and save, never passed around.
namespace modVellora {

extern DataTable Directory;
extern QString EditMode; // "New" or "Edit", set just before the entry window opens

} // namespace modVellora
