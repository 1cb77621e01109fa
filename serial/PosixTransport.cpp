// SPDX-License-Identifier: MIT
// The serial line on POSIX systems: termios, poll and an advisory lock.

#include "Transport.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tessvik::serial {
namespace {

struct Speed
{
    int baud;
    speed_t code;
};

constexpr Speed Speeds[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The descriptors open on lines, each plus one (0: a free slot), for a
// forked child to close without taking a lock.
std::array<std::atomic<int>, 64> openLines{};

void recordLine(int fd)
{
    for (auto &slot : openLines) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, fd + 1))
            return;
    }
}

void forgetLine(int fd)
{
    for (auto &slot : openLines) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

// UUCP lock files, as modem and terminal programs take them: LCK..NAME in
// the first of these folders that exists, holding the owner's process ID.
constexpr const char *LockFolders[] = {"/run/lock", "/var/lock"};

std::string lockName(const std::string &path)
{
    std::error_code error;
    std::string device = std::filesystem::canonical(path, error).string();
    if (error)
        device = path;
    if (device.rfind("/dev/", 0) == 0)
        device = device.substr(5);
    for (char &c : device) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + device;
}

// The process ID in a lock file, ASCII (HDB) or binary (old UUCP).
long lockOwner(const std::string &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == 4) {
        int binary = 0;
        std::memcpy(&binary, text, 4);
        return binary;
    }
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// The live UUCP lock on the device, if any: "process 1234 (/run/lock/LCK..ttyUSB0)".
std::string liveLock(const std::string &path)
{
    const std::string name = lockName(path);
    for (const char *folder : LockFolders) {
        const std::string file = std::string(folder) + "/" + name;
        const long pid = lockOwner(file);
        if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            return "process " + std::to_string(pid) + " (" + file + ")";
    }
    return {};
}

// Takes a UUCP lock on the device where a lock folder lets this user; the
// file's name, or empty.
std::string takeLock(const std::string &path)
{
    const std::string name = lockName(path);
    for (const char *folder : LockFolders) {
        if (::access(folder, W_OK) != 0)
            continue;
        std::string file = std::string(folder) + "/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            continue;
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        [[maybe_unused]] const ssize_t written = ::write(fd, text, static_cast<std::size_t>(n));
        ::close(fd);
        return file;
    }
    return {};
}

const Speed *speedOf(int baud)
{
    for (const Speed &s : Speeds) {
        if (s.baud == baud)
            return &s;
    }
    return nullptr;
}

class SystemLineClock final : public LineClock
{
public:
    Deadline now() const override { return std::chrono::steady_clock::now(); }
};

int remainingMs(Deadline deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class PosixTransport final : public Transport
{
public:
    ~PosixTransport() override { close(); }

    Outcome open(const std::string &path, int baud, bool onlyIfFree) override
    {
        close();
        m_opening = true;
        const Speed *speed = speedOf(baud);
        if (!speed)
            return fail("cannot open " + path + ": " + std::to_string(baud) + " baud is not a supported speed");
        // Only a character device: a regular file or a FIFO is never opened,
        // let alone written.
        struct stat info
        {};
        if (::stat(path.c_str(), &info) != 0)
            return failErrno("cannot open " + path);
        if (!S_ISCHR(info.st_mode))
            return fail("cannot open " + path + ": not a character device");
        // A program that uses UUCP lock files (a terminal or modem program)
        // has the device: nothing about it changes.
        if (const std::string owner = liveLock(path); !owner.empty())
            return fail("cannot open " + path + ": in use by another program (locked by " + owner + ")");
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return failErrno("cannot open " + path);
        // Never standard input, output or error, even with them closed: what a
        // host program writes there must not reach the reader.
        if (m_fd <= STDERR_FILENO) {
            const int moved = ::fcntl(m_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(m_fd);
            m_fd = moved;
            if (m_fd < 0)
                return failErrno("cannot open " + path);
        }
        recordLine(m_fd);
        if (::fstat(m_fd, &info) != 0 || !S_ISCHR(info.st_mode))
            return fail("cannot open " + path + ": not a character device");
        // One program per reader: the lock keeps out every program that
        // asks for it, TIOCEXCL every further open but root's.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return fail("cannot open " + path + ": in use by another program");
            return failErrno("cannot lock " + path);
        }
#ifdef TIOCGEXCL
        // Root's open passes another program's exclusive mode: look.
        static_cast<void>(onlyIfFree);
        int exclusive = 0;
        if (onlyIfFree && ::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
            return fail("cannot open " + path + ": held exclusively by another program");
#else
        static_cast<void>(onlyIfFree);
#endif
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0)
            return failErrno("cannot set up " + path);
        m_found = tio;
        m_foundValid = true;
        // The modem lines as they were, to put back (a pseudo-terminal has none).
        m_modemValid = ::ioctl(m_fd, TIOCMGET, &m_modemLines) == 0;
        m_lockFile = takeLock(path);
        if (::ioctl(m_fd, TIOCEXCL) != 0)
            return failErrno("cannot open " + path + " for exclusive use");
        m_exclusive = true;
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        // The line stays up while it is kept open between calls.
        tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        // With O_NONBLOCK, VMIN 1 makes an empty line EAGAIN and a hung-up one
        // end of file (VMIN 0 would read 0 bytes for both).
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, speed->code) != 0 || ::cfsetospeed(&tio, speed->code) != 0
            || ::tcsetattr(m_fd, TCSANOW, &tio) != 0)
            return failErrno("cannot set up " + path);
        // tcsetattr succeeds when any one setting took: read the speed back.
        termios set{};
        if (::tcgetattr(m_fd, &set) != 0)
            return failErrno("cannot set up " + path);
        if (::cfgetospeed(&set) != speed->code || ::cfgetispeed(&set) != speed->code)
            return fail("cannot set up " + path + ": the device does not take " + std::to_string(baud) + " baud");
        // DTR and RTS on: some readers are powered or woken by them. A
        // pseudo-terminal has no modem lines.
        const int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(m_fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
            return failErrno("cannot raise DTR and RTS on " + path);
        m_path = path;
        m_opening = false;
        return Outcome::Done;
    }

    bool isOpen() const override
    {
        return m_fd >= 0;
    }

    Outcome setSpeed(int baud) override
    {
        const Speed *speed = speedOf(baud);
        termios tio{};
        if (!speed)
            return fail(m_path + ": " + std::to_string(baud) + " baud is not a supported speed");
        if (::tcgetattr(m_fd, &tio) != 0 || ::cfsetispeed(&tio, speed->code) != 0
            || ::cfsetospeed(&tio, speed->code) != 0 || ::tcsetattr(m_fd, TCSANOW, &tio) != 0)
            return failErrno("cannot set up " + m_path);
        termios set{};
        if (::tcgetattr(m_fd, &set) != 0 || ::cfgetospeed(&set) != speed->code)
            return fail("cannot set up " + m_path + ": the device does not take " + std::to_string(baud) + " baud");
        return Outcome::Done;
    }

    void abandon() override
    {
        // In a forked child: the descriptor goes (closeLinesAfterFork() may
        // have closed it already), the parent's lock and line settings stay
        // as they are.
        if (m_fd >= 0) {
            forgetLine(m_fd);
            ::close(m_fd);
        }
        m_fd = -1;
    }

    void close() override
    {
        if (m_fd >= 0) {
            // The line as it was found: its settings, its modem lines, and
            // exclusive mode, which outlives this descriptor while another
            // end (a pseudo-terminal's) stays open.
            if (m_foundValid)
                ::tcsetattr(m_fd, TCSANOW, &m_found);
            if (m_modemValid)
                ::ioctl(m_fd, TIOCMSET, &m_modemLines);
            if (m_exclusive)
                ::ioctl(m_fd, TIOCNXCL);
            forgetLine(m_fd);
            ::close(m_fd);
            m_fd = -1;
        }
        if (!m_lockFile.empty())
            ::unlink(m_lockFile.c_str());
        m_lockFile.clear();
        m_foundValid = false;
        m_modemValid = false;
        m_exclusive = false;
    }

    void release() override
    {
        close();
    }

    Outcome discardInput() override
    {
        ::tcflush(m_fd, TCIFLUSH);
        std::uint8_t scratch[512];
        for (;;) {
            const ssize_t n = ::read(m_fd, scratch, sizeof scratch);
            if (n > 0)
                continue;
            // With VMIN 1, end of file is a hang-up: an unplugged device.
            if (n == 0)
                return fail(m_path + ": the device hung up");
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Outcome::Done;
            if (errno != EINTR)
                return failErrno(m_path);
        }
    }

    Outcome write(std::span<const std::uint8_t> bytes, Deadline deadline) override
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return failErrno(m_path);
            const Outcome ready = waitFor(POLLOUT, deadline);
            if (ready == Outcome::Timeout)
                ::tcflush(m_fd, TCOFLUSH);
            if (ready != Outcome::Done)
                return ready;
        }
        return Outcome::Done;
    }

    Outcome read(std::vector<std::uint8_t> &out, Deadline deadline) override
    {
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                out.insert(out.end(), chunk, chunk + n);
                return Outcome::Done;
            }
            if (n == 0)
                return fail(m_path + ": the device hung up");
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return failErrno(m_path);
            const Outcome ready = waitFor(POLLIN, deadline);
            if (ready != Outcome::Done)
                return ready;
        }
    }

    const std::string &error() const override
    {
        return m_error;
    }

private:
    Outcome waitFor(short events, Deadline deadline)
    {
        for (;;) {
            pollfd p{m_fd, events, 0};
            const int n = ::poll(&p, 1, remainingMs(deadline));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failErrno(m_path);
            if (n == 0)
                return Outcome::Timeout;
            if (p.revents & (POLLERR | POLLNVAL))
                return fail(m_path + ": device error");
            // POLLHUP with input still queued: read that first.
            if ((p.revents & POLLHUP) && !(p.revents & events))
                return fail(m_path + ": the device hung up");
            return Outcome::Done;
        }
    }

    Outcome fail(std::string text)
    {
        m_error = std::move(text);
        close();
        m_opening = false;
        return Outcome::Failed;
    }

    Outcome failErrno(const std::string &what)
    {
        const int code = errno;
        std::string text = what + ": " + std::strerror(code);
        if (code == EACCES)
            text += " (is the user in the dialout group?)";
        return fail(std::move(text));
    }

    int m_fd = -1;
    termios m_found{}; // the settings open() found
    bool m_foundValid = false;
    int m_modemLines = 0; // TIOCMGET as open() found them
    bool m_modemValid = false;
    std::string m_lockFile; // the UUCP lock this line took
    bool m_opening = false;
    bool m_exclusive = false; // set by this open
    std::string m_path;
    std::string m_error;
};

} // namespace

std::unique_ptr<Transport> makeSystemTransport()
{
    return std::make_unique<PosixTransport>();
}

const LineClock &systemLineClock()
{
    static const SystemLineClock clock;
    return clock;
}

void closeLinesAfterFork()
{
    for (auto &slot : openLines) {
        const int fd = slot.exchange(0) - 1;
        if (fd >= 0)
            ::close(fd);
    }
}

bool isSupportedBaud(int baud)
{
    for (const Speed &s : Speeds) {
        if (s.baud == baud)
            return true;
    }
    return false;
}

} // namespace tessvik::serial
