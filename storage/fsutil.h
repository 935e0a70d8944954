#pragma once

#include "core/result.h"

#include <QByteArrayView>
#include <QString>

class QIODevice;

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

// Writes every byte, or fails with the device's error string set. A write that runs out of room
// stores what fitted and says nothing; only writing on brings up the system's reason (a full disk).
bool writeAll(QIODevice& device, QByteArrayView bytes);

} // namespace fsutil
