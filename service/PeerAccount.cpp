// SPDX-License-Identifier: MIT
#include "PeerAccount.h"

#include <QFile>
#include <QtEndian>

#include <array>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace tessvik::service {

namespace {

// An address and port as /proc/net/tcp* writes them: each 32-bit word of the
// address in network order, printed as this machine's integer, then the port.
QByteArray listingKey(const QHostAddress &address, quint16 port)
{
    QByteArray bytes;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 network = qToBigEndian(address.toIPv4Address());
        bytes = QByteArray(reinterpret_cast<const char *>(&network), sizeof network);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        bytes = QByteArray(reinterpret_cast<const char *>(v6.c), sizeof v6.c);
    }
    QByteArray key;
    for (qsizetype at = 0; at < bytes.size(); at += 4) {
        quint32 word = 0;
        std::memcpy(&word, bytes.constData() + at, sizeof word);
        key += QByteArray::number(word, 16).toUpper().rightJustified(8, '0');
    }
    return key + ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

[[maybe_unused]] std::optional<uid_t> owner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                            quint16 localPort)
{
    const bool v4 = peer.protocol() == QAbstractSocket::IPv4Protocol;
    QFile listing(v4 ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
    if (!listing.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray peerKey = listingKey(peer, peerPort);
    const QByteArray localKey = listingKey(local, localPort);
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."
    const QList<QByteArray> lines = listing.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 7 && fields.at(1) == peerKey && fields.at(2) == localKey) {
            bool ok = false;
            const uint uid = fields.at(7).toUInt(&ok);
            return ok ? std::optional<uid_t>(uid) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

bool peerIsThisAccount(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
#ifdef __linux__
    return owner(peer, peerPort, local, localPort) == ::getuid();
#else
    Q_UNUSED(peer);
    Q_UNUSED(peerPort);
    Q_UNUSED(local);
    Q_UNUSED(localPort);
    return true;
#endif
}

} // namespace tessvik::service
