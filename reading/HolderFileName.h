// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tessvik {

// The holder's file name without extension: the ID number, then the name,
// nothing between them. Characters that could not stand in one file name of
// the program directory (separators, controls, lone surrogates) become "_",
// and the name is cut to leave room for the extension within the file
// system's 255 bytes. A name that would be empty, hidden or read as an
// option (starting with "." or "-") starts with "_".
QString holderFileName(const QString &idNumber, const QString &name);

} // namespace tessvik
