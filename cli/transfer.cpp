/*
 * Holds the export and import verbs, which each report that they are not built yet and return
 * Trouble.
 */
#include "cli/cli.h"

namespace cli {

Status exportDirectory(Context&, const QStringList&) {
    complain(QStringLiteral("export: not built yet"));
    return Trouble;
}

Status importFiles(Context&, const QStringList&) {
    complain(QStringLiteral("import: not built yet"));
    return Trouble;
}

} // namespace cli
