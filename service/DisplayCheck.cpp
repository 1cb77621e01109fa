// SPDX-License-Identifier: MIT
#include "DisplayCheck.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessvik::service {
namespace {

using Clock = std::chrono::steady_clock;

// A connection setup without authorisation (little-endian, protocol 11.0):
// every X server answers it, if only to refuse.
constexpr char X11Setup[] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// wl_display (object 1) sync (opcode 0, 12 bytes) with a new callback, object
// 2: a compositor answers with the callback's done event.
constexpr char WaylandSync[] = {1, 0, 0, 0, 0, 0, 12, 0, 2, 0, 0, 0};

class Socket
{
public:
    explicit Socket(int fd)
        : m_fd(fd)
    {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Connects, without waiting, to a Unix socket: a file, or an abstract name
// (one that starts with NUL). -1 and errno when it cannot; EAGAIN when the
// server takes no more connections.
int connectUnix(const QByteArray &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const bool abstract = name.startsWith('\0');
    const auto size = static_cast<std::size_t>(name.size());
    if (size + (abstract ? 0 : 1) > sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), size);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

QString connectError(int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED: return QStringLiteral("no server listens");
    case EAGAIN: return QStringLiteral("its server takes no more connections");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Whether the server at FD answers REQUEST with anything before DEADLINE.
bool answers(int fd, const char *request, std::size_t size, Clock::time_point deadline)
{
    if (::send(fd, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        return false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got == 1;
    }
}

// Why the server at FD is not to be used; empty when it is UID's and answers.
QString serverRefusal(int fd, uid_t uid, const char *request, std::size_t size, Clock::time_point deadline)
{
    const std::optional<uid_t> peer = socketPeer(fd);
    if (!peer)
        return QStringLiteral("its server's account cannot be learnt");
    if (*peer != uid)
        return QStringLiteral("its server runs as uid %1, not as this account").arg(*peer);
    if (!answers(fd, request, size, deadline))
        return QStringLiteral("its server does not answer in time");
    return {};
}

// The number of a display on this computer's X socket ([unix/][unix]:N[.S]);
// none for one reached over the network, or not understood.
std::optional<int> localX11Number(const QByteArray &display)
{
    QByteArray rest = display;
    if (rest.startsWith("unix/"))
        rest = rest.mid(5);
    const qsizetype colon = rest.lastIndexOf(':');
    if (colon < 0 || (colon > 0 && rest.left(colon) != "unix"))
        return std::nullopt;
    QByteArray number = rest.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0) {
        const QByteArray screen = number.mid(dot + 1);
        if (screen.isEmpty() || !std::all_of(screen.begin(), screen.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        number = number.left(dot);
    }
    if (number.isEmpty() || number.size() > 5
        || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return number.toInt();
}

QString x11Refusal(const QByteArray &display, uid_t uid, Clock::time_point deadline, const QByteArray &prefix)
{
    const std::optional<int> number = localX11Number(display);
    if (!number)
        return QStringLiteral("it is reached over the network, where its server's account cannot be learnt");
    const QByteArray path = prefix + QByteArray::number(*number);
    // The socket libxcb takes: the abstract one, else the file.
    int fd = connectUnix('\0' + path);
    if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED))
        fd = connectUnix(path);
    if (fd < 0)
        return connectError(errno);
    const Socket socket(fd);
    return serverRefusal(socket.fd(), uid, X11Setup, sizeof X11Setup, deadline);
}

QString waylandRefusal(const QByteArray &name, QByteArray folder, uid_t uid, Clock::time_point deadline)
{
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (!folder.startsWith('/'))
        return QStringLiteral("XDG_RUNTIME_DIR does not name a folder");
    // A name is looked up in the runtime folder; a path must be in it.
    const QByteArray path = name.startsWith('/') ? name : folder + '/' + name;
    if (path.left(path.lastIndexOf('/')) != folder)
        return QStringLiteral("it is not in this account's runtime folder %1").arg(QString::fromLocal8Bit(folder));
    struct stat status = {};
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != uid
        || (status.st_mode & 077) != 0)
        return QStringLiteral("the runtime folder %1 is not this account's alone").arg(QString::fromLocal8Bit(folder));
    if (::lstat(path.constData(), &status) != 0)
        return connectError(errno);
    if (!S_ISSOCK(status.st_mode) || status.st_uid != uid)
        return QStringLiteral("its socket is not this account's");
    const int fd = connectUnix(path);
    if (fd < 0)
        return connectError(errno);
    const Socket socket(fd);
    return serverRefusal(socket.fd(), uid, WaylandSync, sizeof WaylandSync, deadline);
}

// The file descriptor of the running QGuiApplication's X connection; -1 when
// there is none.
int x11ConnectionFd()
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return -1;
    // libxcb is in the process already, brought by Qt's xcb platform: it is
    // looked up, never loaded here.
    void *library = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return -1;
    using FileDescriptor = int (*)(xcb_connection_t *);
    const auto fileDescriptor = reinterpret_cast<FileDescriptor>(::dlsym(library, "xcb_get_file_descriptor"));
    const int fd = fileDescriptor ? fileDescriptor(x11->connection()) : -1;
    ::dlclose(library);
    return fd;
#else
    return -1;
#endif
}

} // namespace

DisplayNames displayNamesOfEnvironment()
{
    return {qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_RUNTIME_DIR"), qgetenv("QT_QPA_PLATFORM")};
}

std::optional<uid_t> socketPeer(int fd)
{
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials
        || credentials.pid == 0)
        return std::nullopt;
    return credentials.uid;
}

DisplayChoice chooseDisplays(const DisplayNames &names, uid_t uid, std::chrono::milliseconds timeLimit,
                             const QByteArray &x11Prefix)
{
    DisplayChoice choice;
    if (names.x11.isEmpty() && names.wayland.isEmpty())
        return choice;
    // QT_QPA_PLATFORM orders the two kinds of display; no other platform is
    // used for the window.
    QList<QByteArray> order;
    if (names.platforms.isEmpty())
        order = {"wayland", "xcb"};
    for (const QByteArray &entry : names.platforms.split(';')) {
        const QByteArray platform = entry.split(':').constFirst();
        if (platform.startsWith("wayland") || platform == "xcb")
            order << entry;
    }
    if (order.isEmpty()) {
        choice.refusals << QStringLiteral("QT_QPA_PLATFORM=%1 names no display whose server can be checked")
                               .arg(QString::fromLocal8Bit(names.platforms));
        return choice;
    }
    std::optional<QString> wayland;
    std::optional<QString> x11;
    for (const QByteArray &entry : order) {
        const bool isWayland = entry.startsWith("wayland");
        const QByteArray &name = isWayland ? names.wayland : names.x11;
        if (name.isEmpty())
            continue;
        std::optional<QString> &refusal = isWayland ? wayland : x11;
        if (!refusal) {
            const Clock::time_point deadline = Clock::now() + timeLimit;
            refusal = isWayland ? waylandRefusal(name, names.runtimeDir, uid, deadline)
                                : x11Refusal(name, uid, deadline, x11Prefix);
            if (!refusal->isEmpty())
                choice.refusals << (isWayland ? QStringLiteral("the Wayland display %1 is not used (%2)")
                                              : QStringLiteral("the display %1 is not used (%2)"))
                                       .arg(QString::fromLocal8Bit(name), *refusal);
        }
        if (refusal->isEmpty())
            choice.platforms += entry + ';';
    }
    if (!choice.platforms.isEmpty())
        choice.platforms += "offscreen";
    return choice;
}

QString connectedDisplayRefusal(const QByteArray &x11, uid_t uid)
{
    const QString platform = QGuiApplication::platformName();
    // A Wayland socket was found in the account's own runtime folder, where
    // no other account can put one.
    if (platform.startsWith(u"wayland"))
        return {};
    if (platform != u"xcb")
        return QStringLiteral("no display answers");
    const int fd = x11ConnectionFd();
    const QString display = QString::fromLocal8Bit(x11);
    const std::optional<uid_t> peer = socketPeer(fd);
    if (fd < 0 || !peer)
        return QStringLiteral("the display %1 is not used (its server's account cannot be learnt)").arg(display);
    if (const uid_t server = *peer; server != uid)
        return QStringLiteral("the display %1 is not used (its server runs as uid %2, not as this account)")
            .arg(display)
            .arg(server);
    return {};
}

} // namespace tessvik::service
