// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace tessvik::service {

// The displays the environment names, and the order Qt is asked to try them.
struct DisplayNames
{
    QByteArray x11;        // DISPLAY
    QByteArray wayland;    // WAYLAND_DISPLAY
    QByteArray runtimeDir; // XDG_RUNTIME_DIR, where a Wayland name is looked up
    QByteArray platforms;  // QT_QPA_PLATFORM
};

DisplayNames displayNamesOfEnvironment();

// An X server on this computer listens on an abstract socket and on a file,
// both named by this prefix and the display's number; libxcb tries the
// abstract one first, and the file only when no one listens there.
inline constexpr char X11SocketPrefix[] = "/tmp/.X11-unix/X";

struct DisplayChoice
{
    // For QT_QPA_PLATFORM: the platforms whose display passed, in order,
    // then offscreen (Qt's fallback when a display fails it after all).
    // Empty when none passed.
    QByteArray platforms;
    // Why each display named is not used.
    QStringList refusals;
};

// The displays a window may be shown on: a server that runs as UID (the
// socket's peer) and answers within TIME_LIMIT. A display that is reached
// over the network, whose server's account cannot be learnt, is not used,
// nor a Wayland socket outside UID's own runtime folder. Each of the two
// kinds of display is given TIME_LIMIT at most, whatever its server does.
DisplayChoice chooseDisplays(const DisplayNames &names, uid_t uid, std::chrono::milliseconds timeLimit,
                             const QByteArray &x11Prefix = X11SocketPrefix);

// The account of the process at the other end of a connected Unix socket.
std::optional<uid_t> socketPeer(int fd);

// Why the display the running QGuiApplication connected to is not to be used
// (a server that took the X socket after it was checked); empty when it may be.
QString connectedDisplayRefusal(const QByteArray &x11, uid_t uid);

} // namespace tessvik::service
