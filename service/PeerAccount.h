// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>

namespace tessvik::service {

// Whether the other end of a loopback TCP connection (PEER, connected to
// LOCAL) belongs to the account this process runs as. A loopback port can be
// reached from every account on the computer, and any program can write any
// Origin: only the socket's owner tells a page in this user's browser from
// another user's program. On Linux the kernel lists each socket's owner in
// /proc/net/tcp and tcp6; a peer not found there (gone already) is not this
// account's. Elsewhere the owner cannot be learnt and every peer passes.
bool peerIsThisAccount(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

} // namespace tessvik::service
