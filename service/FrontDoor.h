// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tessvik::service {

// Limits on what a connection may send before it is answered.
inline constexpr qsizetype MaxHeadBytes = 8 * 1024;
inline constexpr int HeadTimeoutMs = 5000;

// An HTTP/1.1 request head as it came: the request line and its header
// fields, names lower-cased, values trimmed.
struct RequestHead
{
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> fields;

    // Every value of a field.
    QList<QByteArray> values(const QByteArray &name) const;
};

// What the bytes received so far are: a complete head, one still coming, or
// one that cannot be (too long or malformed).
enum class HeadState { Incomplete, Complete, TooLarge, Malformed };

// The head at the start of bytes, once its blank line came within MaxHeadBytes.
HeadState headState(const QByteArray &bytes, qsizetype *headLength = nullptr);
std::optional<RequestHead> parseHead(const QByteArray &head);

// What the front door does with a complete head.
enum class Door {
    Status,     // GET /: the service's status as JSON
    Demo,       // GET /demo: the demo page
    NotAWindow, // 403: the demo page asked for by a browser as anything but a window's page
    Upgrade,    // a WebSocket upgrade, for the origin check
    BadRequest, // 400
    Forbidden,  // 403: a Host that is not this service on loopback
    NotFound,   // 404
    NotAllowed, // 405: a method other than GET
};

struct DoorVerdict
{
    Door door = Door::BadRequest;
    // For an upgrade: the one Origin field, or nothing when there is none
    // (or more than one, which is refused like none).
    std::optional<QByteArray> origin;
    // For an upgrade: the subprotocols it asks for, in its order.
    QList<QByteArray> protocols;
};

// Checks the Host first (one field, a loopback name with this port), then
// the request line.
DoorVerdict judgeHead(const RequestHead &head, quint16 port);

// Whether protocols holds secret. Every one is compared in full: the time
// taken does not tell how much of a guess was right.
bool offersSecret(const QList<QByteArray> &protocols, QByteArrayView secret);

// Whether host is "127.0.0.1:port", "[::1]:port" or "localhost:port".
bool isLoopbackHost(const QByteArray &host, quint16 port);

// A complete HTTP/1.1 answer that closes the connection.
QByteArray httpAnswer(int status, const QByteArray &contentType = {}, const QByteArray &body = {});

} // namespace tessvik::service
