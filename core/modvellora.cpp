/*
 * Defines the one directory and entry-window mode shared for the whole run.
 */
#include "core/modvellora.h"

namespace modVellora {

DataTable Directory;
QString EditMode;

} // namespace modVellora
