// SPDX-License-Identifier: MIT
#include "FrontDoor.h"

namespace tessvik::service {
namespace {

// Turns the first bytes of a connection into a decision about what to answer, with no I/O and no
// state kept between calls. A growing buffer goes through headState until it reports Complete and
// the head's length; exactly that many bytes go to parseHead, and the RequestHead it returns goes
// to judgeHead. An upgrade's protocols can then be checked with offersSecret, while httpAnswer
// builds plain replies. The order matters: Complete says only that the blank line came in time,
// not that the head is well formed.
const QByteArray HeadEnd = QByteArrayLiteral("\r\n\r\n");

// A token as RFC 9110 allows in a method or a field name.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool hasControl(const QByteArray &text)
{
    for (const char c : text) {
        // The cast keeps UTF-8 bytes legal: where char is signed, 0xC3 would be negative and count
        // as below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

bool containsToken(const QByteArray &list, const QByteArray &token)
{
    for (const QByteArray &item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

} // namespace

QList<QByteArray> RequestHead::values(const QByteArray &name) const
{
    // name must be lower case, since parseHead stores the keys that way and the match is exact.
    // Repeated fields stay separate, so judgeHead can refuse duplicates by their count.
    QList<QByteArray> found;
    for (const auto &[key, value] : fields)
        if (key == name)
            found << value;
    return found;
}

HeadState headState(const QByteArray &bytes, qsizetype *headLength)
{
    const qsizetype end = bytes.indexOf(HeadEnd);
    // The blank line counts towards the limit: found at 8188 it ends at 8192 and fits, at 8189 it
    // does not.
    if (end >= 0 && end + HeadEnd.size() <= MaxHeadBytes) {
        if (headLength)
            *headLength = end + HeadEnd.size();
        return HeadState::Complete;
    }
    // With 8192 bytes and no end yet, the end could only fall past the limit, so there is nothing
    // to wait for.
    if (end >= 0 || bytes.size() >= MaxHeadBytes)
        return HeadState::TooLarge;
    // A request line must start at once: bytes that cannot begin one end it early.
    if (!bytes.isEmpty() && !isToken(bytes.left(1)))
        return HeadState::Malformed;
    return HeadState::Incomplete;
}

std::optional<RequestHead> parseHead(const QByteArray &head)
{
    if (!head.endsWith(HeadEnd))
        return std::nullopt;
    // The last line loses its CR LF here together with the blank line, which is why the loop asks
    // for a CR on all lines but the last.
    const QList<QByteArray> lines = head.left(head.size() - HeadEnd.size()).split('\n');
    RequestHead request;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // Every line ends with CR LF; a bare LF is not accepted.
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return std::nullopt;
            line.chop(1);
        }
        if (line.contains('\r') || line.contains('\0'))
            return std::nullopt;
        if (i == 0) {
            // split keeps empty parts, so a doubled space gives four parts and is refused.
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || hasControl(parts[1])
                || parts[2] != "HTTP/1.1")
                return std::nullopt;
            request.method = parts[0];
            request.target = parts[1];
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // No folded lines and no space before the colon.
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (hasControl(value))
            return std::nullopt;
        request.fields.append({line.left(colon).toLower(), value});
    }
    return request;
}

bool offersSecret(const QList<QByteArray> &protocols, QByteArrayView secret)
{
    bool offered = false;
    for (const QByteArray &protocol : protocols) {
        // The length is no secret; the bytes are.
        if (protocol.size() != secret.size())
            continue;
        // Differing bits pile up in difference, so it ends at zero only when each byte matches;
        // 0x41 against 0x43 leaves 0x02 for good.
        unsigned difference = 0;
        for (qsizetype i = 0; i < secret.size(); ++i)
            difference |= static_cast<unsigned char>(protocol[i]) ^ static_cast<unsigned char>(secret[i]);
        offered = offered || difference == 0;
    }
    return offered;
}

bool isLoopbackHost(const QByteArray &host, quint16 port)
{
    // With port 8080, "LocalHost:8080" loses ":8080" and matches as "localhost"; a host without a
    // port is refused, even on port 80.
    const QByteArray suffix = ':' + QByteArray::number(port);
    if (!host.endsWith(suffix))
        return false;
    const QByteArray name = host.left(host.size() - suffix.size()).toLower();
    return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

DoorVerdict judgeHead(const RequestHead &head, quint16 port)
{
    // Judged before anything else: a page whose own host name resolves to loopback still sends
    // that name here, and gets Forbidden whatever it asks for.
    const QList<QByteArray> hosts = head.values("host");
    if (hosts.size() != 1 || !isLoopbackHost(hosts[0], port))
        return {Door::Forbidden, std::nullopt, {}};
    if (head.method != "GET")
        return {Door::NotAllowed, std::nullopt, {}};
    const QList<QByteArray> upgrades = head.values("upgrade");
    if (!upgrades.isEmpty()) {
        // One Upgrade field with a target other than "/" is NotFound, whatever it names; two
        // fields, or one without websocket on "/", are BadRequest.
        if (upgrades.size() != 1 || !containsToken(upgrades[0], "websocket") || head.target != "/")
            return {upgrades.size() == 1 && head.target != "/" ? Door::NotFound : Door::BadRequest, std::nullopt, {}};
        const QList<QByteArray> origins = head.values("origin");
        QList<QByteArray> protocols;
        for (const QByteArray &field : head.values("sec-websocket-protocol")) {
            for (const QByteArray &item : field.split(','))
                protocols << item.trimmed();
        }
        return {Door::Upgrade, origins.size() == 1 ? std::optional(origins[0]) : std::nullopt, protocols};
    }
    if (head.target == "/")
        return {Door::Status, std::nullopt, {}};
    if (head.target == "/demo") {
        // The page carries the secret of this instance: a script of the same
        // origin (served there by someone else before) that fetches it, or
        // puts it in a frame, gets nothing. Browsers say what a request is
        // for; a client that does not is no browser's page.
        const QList<QByteArray> destinations = head.values("sec-fetch-dest");
        if (!destinations.isEmpty() && (destinations.size() != 1 || destinations[0] != "document"))
            return {Door::NotAWindow, std::nullopt, {}};
        return {Door::Demo, std::nullopt, {}};
    }
    return {Door::NotFound, std::nullopt, {}};
}

QByteArray httpAnswer(int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (!contentType.isEmpty())
        answer += "Content-Type: " + contentType + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The empty line at the end closes the head, so a new field has to go before it. no-store
    // keeps the demo page, which carries the secret, out of caches.
    answer += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return answer + body;
}

} // namespace tessvik::service
