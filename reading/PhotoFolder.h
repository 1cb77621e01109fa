// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tessvik {

// Where the photo files go. A program that runs from its build tree, or from
// a folder it was copied into, writes them beside itself, where callers may
// expect them. An installed copy (its own libraries' folder lies beside its
// bin folder), and any program that cannot write its own folder, writes them
// to the user's data folder instead, even when run as root.
//
// Both folders are given and returned with a trailing separator.
QString photoFolder(const QString &programFolder, const QString &userDataFolder);

// The photo folder of the running program; the user's data folder is the
// application's QStandardPaths::AppDataLocation.
QString photoFolder();

// Whether programFolder is the bin folder of an installed tree.
bool isInstalledCopy(const QString &programFolder);

// Creates the folder, readable by its owner alone, together with any missing
// parents, unless it is already there. False when it is not a folder after.
bool makePrivateFolder(const QString &path);

} // namespace tessvik
