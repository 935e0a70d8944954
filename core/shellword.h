#pragma once

#include <QString>

// A word as a POSIX shell takes it back unchanged: as it is when it holds nothing a shell reads
// specially, else in single quotes. For the commands our messages tell people to run.
QString shellQuoted(const QString& word);
