// SPDX-License-Identifier: MIT
#pragma once

// A private /dev for tests and benchmarks of the USB search: a child process
// in a mount namespace whose /dev is a tmpfs holding only the links it is
// given (and the pseudo-terminals), and whose /run/lock is empty, so nothing
// touches the machine's devices or their lock files.
// Needs root; callers skip when the namespace cannot be made.

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessvik::testing {

inline constexpr int CannotMakeNamespace = 77;

// A pseudo-terminal that is no reader: the test holds both ends.
struct OtherDevice
{
    OtherDevice()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        const char *name = master >= 0 ? ::ptsname(master) : nullptr;
        path = name ? name : "";
        device = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // A modem's settings: 9600 baud, canonical input with echo.
        termios tio{};
        ::tcgetattr(device, &tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        tio.c_lflag |= ICANON | ECHO;
        ::tcsetattr(device, TCSANOW, &tio);
        ::tcgetattr(device, &found);
    }
    ~OtherDevice()
    {
        ::close(device);
        ::close(master);
    }
    OtherDevice(const OtherDevice &) = delete;
    OtherDevice &operator=(const OtherDevice &) = delete;

    bool unchanged() const
    {
        termios now{};
        ::tcgetattr(device, &now);
        int exclusive = 0;
        ::ioctl(device, TIOCGEXCL, &exclusive);
        return now.c_cflag == found.c_cflag && now.c_lflag == found.c_lflag && now.c_iflag == found.c_iflag
               && ::cfgetospeed(&now) == ::cfgetospeed(&found) && !exclusive;
    }
    // What the search wrote to the device.
    std::size_t bytesWritten() const
    {
        std::size_t total = 0;
        char buffer[256];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(n);
        return total;
    }

    int master = -1;
    int device = -1;
    std::string path;
    termios found{};
};

// Runs body in a child process whose /dev holds only the given links
// (name, target). Returns the child's message, empty when body passed;
// nothing when no mount namespace can be made here.
inline std::optional<std::string> inPrivateDev(const std::vector<std::pair<std::string, std::string>> &links,
                                               const std::function<std::string()> &body)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        auto finish = [&](const std::string &message, int code) {
            [[maybe_unused]] const ssize_t n = ::write(pipe[1], message.data(), message.size());
            ::_exit(code);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            finish("", CannotMakeNamespace);
        char keep[] = "/tmp/tessvik-pts-XXXXXX";
        if (!::mkdtemp(keep) || ::mount("/dev/pts", keep, nullptr, MS_BIND, nullptr) != 0
            || ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0 || ::mkdir("/dev/pts", 0755) != 0
            || ::mount(keep, "/dev/pts", nullptr, MS_MOVE, nullptr) != 0)
            finish("", CannotMakeNamespace);
        ::rmdir(keep);
        // UUCP lock files go to a private /run/lock too.
        struct stat lockFolder
        {};
        if (::stat("/run/lock", &lockFolder) == 0 && ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0)
            finish("", CannotMakeNamespace);
        // New pseudo-terminals stay possible.
        if (::symlink("pts/ptmx", "/dev/ptmx") != 0)
            finish("cannot link /dev/ptmx", 1);
        for (const auto &[name, target] : links) {
            if (::symlink(target.c_str(), ("/dev/" + name).c_str()) != 0)
                finish("cannot link /dev/" + name, 1);
        }
        const std::string message = body();
        finish(message, message.empty() ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CannotMakeNamespace)
        return std::nullopt;
    if (!WIFEXITED(status))
        return "the child ended abnormally: " + message
               + (WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status)) : "");
    return message;
}

} // namespace tessvik::testing
