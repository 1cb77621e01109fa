// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <optional>

namespace tessvik {

// What a window program's command line asks for. --help and --version are
// answered without a window; Qt's own options (-platform, -style, -session
// and the like) pass on to the application; anything else is refused with
// the usage line.
struct StartOptions
{
    std::optional<int> exitStatus; // set: end with it instead of showing the window
    QString output;                // for standard output
    QString error;                 // for standard error
};

// Needs a QCoreApplication for the program's name in the usage line.
StartOptions parseStartOptions(const QStringList &arguments);

// Reads argc/argv before any window system starts (under a console-only
// application object that is gone again on return) and prints what the
// options ask for. The exit status when the program is to end there.
std::optional<int> answerStartOptions(int argc, char **argv);

} // namespace tessvik
