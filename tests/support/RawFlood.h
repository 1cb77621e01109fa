// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessvik::testing {

// A WebSocket frame as a client sends it: final, masked (with a zero key),
// a payload of at most 65535 bytes.
inline QByteArray clientFrame(int opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((payload.size() >> 8) & 0xff);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    return frame + QByteArray(4, '\0') + payload;
}

struct FloodResult
{
    bool upgraded = false;
    bool closed = false; // by the service
    qint64 sent = 0;     // bytes of frames the service's side took
};

// A WebSocket client on a plain socket that reads nothing after the
// upgrade's answer head: it sends frame again and again, as fast as the
// connection takes it, until the service closes the connection, maxBytes
// are sent, or nothing can be sent for 20 s. Uses no Qt event loop: it may
// run on a thread of its own.
inline FloodResult floodWithoutReading(quint16 port, const QByteArray &origin, const QByteArray &frame, qint64 maxBytes)
{
    FloodResult result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    // A small window: what the service sends waits on the service's side.
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto wait = [fd](short events) {
        pollfd entry{fd, events, 0};
        return ::poll(&entry, 1, 20000) > 0 ? entry.revents : 0;
    };
    const auto sendSome = [fd](const char *data, qsizetype size) {
        return ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
                            + origin + "\r\n\r\n";
    if (sendSome(head.constData(), head.size()) != head.size()) {
        ::close(fd);
        return result;
    }
    // The answer's head a byte at a time: what follows it stays unread.
    QByteArray answer;
    while (!answer.endsWith("\r\n\r\n") && answer.size() < 8192 && (wait(POLLIN) & POLLIN)) {
        char byte = 0;
        if (::recv(fd, &byte, 1, 0) != 1)
            break;
        answer += byte;
    }
    result.upgraded = answer.startsWith("HTTP/1.1 101");
    QByteArray frames;
    while (frames.size() < qsizetype{64} * 1024)
        frames += frame;
    qsizetype offset = 0;
    while (result.upgraded && result.sent < maxBytes) {
        const short events = wait(POLLOUT);
        if (events & (POLLERR | POLLHUP)) {
            result.closed = true;
            break;
        }
        if (!(events & POLLOUT))
            break;
        const ssize_t n = sendSome(frames.constData() + offset, frames.size() - offset);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            result.closed = true;
            break;
        }
        result.sent += n;
        offset = (offset + n) % frames.size();
    }
    ::close(fd);
    return result;
}

// The most a process has been resident since it started, in KiB (0 when
// it cannot be read).
inline long peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

} // namespace tessvik::testing
