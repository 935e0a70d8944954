#pragma once

#include "core/result.h"

#include <QString>

#include <sys/types.h>

// Small pieces of file system work that the data file, its versions and its lock share. Reasons are
// sentences for the user, without the file name that the caller puts in front.
namespace fsutil {

// The system's words for an errno value.
QString errnoText(int err);

// What a file of this mode is, when it is not a regular file: "It is a directory, not a file."
QString notARegularFile(mode_t mode);

// Why nothing can be made in this folder (it does not exist, is not a folder, or cannot be written),
// naming the folder; empty when the folder looks fine.
QString folderProblem(const QString& folder);

// Makes a folder's entries durable: a rename or a new link in it is only safe once it is synced.
Result<> syncFolder(const QString& folder);

} // namespace fsutil
