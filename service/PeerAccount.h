// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace tessvik::service {

// The account that owns the other end of a loopback TCP connection (PEER,
// connected to LOCAL). A loopback port can be reached from every account on
// the computer, and any program can write any Origin: only the socket's owner
// tells a page in this user's browser from another user's program.
struct PeerAccount
{
    bool known = true;        // false: this system does not tell owners
    std::optional<uid_t> uid; // none: it could not be learnt
    QString why;              // when none, why not
};

// On Linux the kernel is asked for the one socket (socket diagnostics over
// netlink, a lookup whose cost does not grow with the sockets on the
// computer); where that is not available, its TCP listing is read. A peer
// that has gone already is not found. Elsewhere nothing is known.
PeerAccount peerAccount(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

// The owner of the socket at PEER connected to LOCAL in LISTING, the text of
// Linux's /proc/net/tcp or tcp6 (the addresses as the kernel writes them,
// in this machine's byte order); nothing when it is not listed.
std::optional<PeerAccount> ownerInTcpListing(const QByteArray &listing, const QHostAddress &peer, quint16 peerPort,
                                             const QHostAddress &local, quint16 localPort);

} // namespace tessvik::service
