// SPDX-License-Identifier: MIT
#include "PeerAccount.h"

#include <QFile>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tessvik::service {

namespace {

// TCP_LISTEN in the kernel's numbering of states.
constexpr unsigned char TcpListenState = 10;

// The address in network order: 4 bytes for IPv4, 16 for IPv6.
QByteArray networkBytes(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 network = qToBigEndian(address.toIPv4Address());
        return {reinterpret_cast<const char *>(&network), sizeof network};
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return {reinterpret_cast<const char *>(v6.c), sizeof v6.c};
}

// An address and port as /proc/net/tcp* writes them: each 32-bit word of the
// address in network order, printed as this machine's integer, then the port.
QByteArray listingKey(const QHostAddress &address, quint16 port)
{
    const QByteArray bytes = networkBytes(address);
    QByteArray key;
    for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
        quint32 word = 0;
        std::memcpy(&word, bytes.constData() + at, sizeof word);
        key += QByteArray::number(word, 16).toUpper().rightJustified(8, '0');
    }
    return key + ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

#ifdef __linux__

enum class Lookup : std::uint8_t {
    Answered,   // the account, or why it is none of any account's
    NotFound,   // no such socket, or nobody here to answer (the same error)
    Unavailable // this system does not answer such questions
};

// Asks the kernel for the one TCP socket at PEER connected to LOCAL.
PeerAccount askKernel(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort,
                      Lookup *lookup)
{
    *lookup = Lookup::Answered;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        *lookup = Lookup::Unavailable;
        return {true, std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
    }
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    const bool v4 = peer.protocol() == QAbstractSocket::IPv4Protocol;
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The socket asked about is the peer's own: its source is the peer.
    message.request.id.idiag_sport = qToBigEndian(peerPort);
    message.request.id.idiag_dport = qToBigEndian(localPort);
    const QByteArray source = networkBytes(peer);
    const QByteArray destination = networkBytes(local);
    std::memcpy(message.request.id.idiag_src, source.constData(), std::min<size_t>(source.size(), 16));
    std::memcpy(message.request.id.idiag_dst, destination.constData(), std::min<size_t>(destination.size(), 16));
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    PeerAccount account{true, std::nullopt, QStringLiteral("no answer from the kernel")};
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0) {
        *lookup = Lookup::Unavailable;
        account.why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return account;
    }
    // The kernel answers while it takes the request: the answer is there.
    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    ::close(fd);
    if (received < 0) {
        *lookup = Lookup::Unavailable;
        account.why = QString::fromLocal8Bit(std::strerror(errno));
        return account;
    }
    auto remaining = static_cast<unsigned>(received);
    for (auto *header = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error;
            *lookup = error == ENOENT ? Lookup::NotFound : Lookup::Unavailable;
            account.why = error == ENOENT ? QStringLiteral("the connecting socket is gone")
                                          : QString::fromLocal8Bit(std::strerror(error));
            return account;
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // The lookup falls back on a listening socket of that port; and a
            // socket closed by its program (no file, a time-wait entry) is
            // listed as root's: neither tells who connected.
            if (socket->id.idiag_sport != message.request.id.idiag_sport
                || socket->id.idiag_dport != message.request.id.idiag_dport || socket->idiag_state == TcpListenState) {
                account.why = QStringLiteral("the kernel answered for another socket");
            } else if (socket->idiag_inode == 0) {
                account.why = QStringLiteral("the connecting socket is closed already");
            } else {
                account.uid = socket->idiag_uid;
                account.why.clear();
            }
            return account;
        }
    }
    return account;
}

std::optional<PeerAccount> ownerInListing(const QString &path, const QHostAddress &peer, quint16 peerPort,
                                          const QHostAddress &local, quint16 localPort)
{
    QFile listing(path);
    if (!listing.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ownerInTcpListing(listing.readAll(), peer, peerPort, local, localPort);
}

PeerAccount readListing(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    std::optional<PeerAccount> account;
    if (peer.protocol() == QAbstractSocket::IPv4Protocol) {
        account = ownerInListing(QStringLiteral("/proc/net/tcp"), peer, peerPort, local, localPort);
        // An IPv6 socket that reached an IPv4 address is listed with the
        // addresses mapped.
        if (!account) {
            account = ownerInListing(QStringLiteral("/proc/net/tcp6"), QHostAddress(peer.toIPv6Address()), peerPort,
                                     QHostAddress(local.toIPv6Address()), localPort);
        }
    } else {
        account = ownerInListing(QStringLiteral("/proc/net/tcp6"), peer, peerPort, local, localPort);
    }
    return account.value_or(
        PeerAccount{true, std::nullopt, QStringLiteral("the connecting socket is not in the kernel's TCP listing")});
}

#endif

} // namespace

std::optional<PeerAccount> ownerInTcpListing(const QByteArray &listing, const QHostAddress &peer, quint16 peerPort,
                                             const QHostAddress &local, quint16 localPort)
{
    const QByteArray peerKey = listingKey(peer, peerPort);
    const QByteArray localKey = listingKey(local, localPort);
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode"
    const QList<QByteArray> lines = listing.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields.at(1) == peerKey && fields.at(2) == localKey) {
            // A socket closed by its program has no inode, and is listed as root's.
            if (fields.at(9) == "0")
                return PeerAccount{true, std::nullopt, QStringLiteral("the connecting socket is closed already")};
            bool ok = false;
            const uint uid = fields.at(7).toUInt(&ok);
            if (!ok)
                return PeerAccount{true, std::nullopt, QStringLiteral("the kernel's TCP listing cannot be read")};
            return PeerAccount{true, uid, {}};
        }
    }
    return std::nullopt;
}

PeerAccount peerAccount(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
#ifdef __linux__
    Lookup lookup = Lookup::Answered;
    PeerAccount account = askKernel(peer, peerPort, local, localPort, &lookup);
    if (lookup == Lookup::NotFound) {
        // The kernel says the same when it has no one to answer for TCP: our
        // own end of the connection, which is surely there, tells which.
        Lookup own = Lookup::Answered;
        askKernel(local, localPort, peer, peerPort, &own);
        if (own == Lookup::Answered)
            return account;
        lookup = Lookup::Unavailable;
    }
    return lookup == Lookup::Unavailable ? readListing(peer, peerPort, local, localPort) : account;
#else
    Q_UNUSED(peer);
    Q_UNUSED(peerPort);
    Q_UNUSED(local);
    Q_UNUSED(localPort);
    return {false, std::nullopt, QStringLiteral("this system does not tell a socket's owner")};
#endif
}

} // namespace tessvik::service
