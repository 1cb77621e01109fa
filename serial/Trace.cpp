// SPDX-License-Identifier: MIT
#include "Trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvik::serial {
namespace {

struct TraceFile
{
    // SDTAPI_TRACE, read once, like the library's other settings: a host's
    // setenv() in one thread while another reads it would be unsafe. Hosts
    // switch the trace with tessvik_set_trace() instead.
    TraceFile()
    {
        const char *setting = std::getenv("SDTAPI_TRACE");
        name = setting ? setting : "";
        enabled = !name.empty();
    }

    std::mutex mutex;
    std::string name; // where the trace goes; empty: nowhere
    std::atomic<bool> enabled{false};
    int fd = -1;         // open on name, once a line was written
    bool opened = false; // name was tried
    std::string refused; // the name last reported as unusable
};

TraceFile &traceFile()
{
    static TraceFile instance;
    return instance;
}

void closeTrace(TraceFile &trace)
{
    if (trace.fd > STDERR_FILENO)
        ::close(trace.fd);
    trace.fd = -1;
    trace.opened = false;
}

std::string timeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms));
    return text;
}

// Says once per name, on standard error, why the trace file is not written.
void refuse(TraceFile &trace, const std::string &why)
{
    if (trace.refused == trace.name)
        return;
    trace.refused = trace.name;
    const std::string line = "sdtapi: no trace to " + trace.name + ": " + why + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The trace holds card data: a new file is readable by its owner alone; a
// symbolic link is not followed; a file others may read, or another user's,
// is refused.
int openTraceFile(TraceFile &trace)
{
    // Non-blocking: a FIFO with no reader must not hold every port; the type
    // is checked right after.
    int fd = ::open(trace.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                    0600);
    if (fd < 0) {
        refuse(trace, errno == ELOOP   ? std::string("it is a symbolic link")
                      : errno == ENXIO ? std::string("not a regular file")
                                       : std::strerror(errno));
        return -1;
    }
    // Never standard input, output or error, even with them closed: card
    // data must not go where the host takes for its own output.
    if (fd <= STDERR_FILENO) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        fd = moved;
        if (fd < 0) {
            refuse(trace, std::strerror(errno));
            return -1;
        }
    }
    struct stat info
    {};
    std::string why;
    if (::fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = "not a regular file";
    else if (info.st_uid != ::geteuid())
        why = "the file belongs to another user";
    else if (info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))
        why = "others may read it (it holds card data): chmod 600 it";
    if (!why.empty()) {
        ::close(fd);
        refuse(trace, why);
        return -1;
    }
    return fd;
}

// The trace's descriptor, opened at its first line.
int traceDescriptor(TraceFile &trace)
{
    if (trace.name.empty())
        return -1;
    if (trace.opened)
        return trace.fd;
    trace.opened = true;
    if (trace.name == "-") {
        // Standard error, unless the host closed it.
        trace.fd = ::fcntl(STDERR_FILENO, F_GETFD) >= 0 ? STDERR_FILENO : -1;
        return trace.fd;
    }
    trace.fd = openTraceFile(trace);
    return trace.fd;
}

void writeLine(std::int32_t port, const std::string &text)
{
    TraceFile &trace = traceFile();
    std::lock_guard lock(trace.mutex);
    const int fd = traceDescriptor(trace);
    if (fd < 0)
        return;
    const std::string line = timeStamp() + " port " + std::to_string(port) + " " + text + "\n";
    // One write per line keeps lines whole when several programs append.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

} // namespace

std::string hexDump(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += Digits[b >> 4];
        text += Digits[b & 0x0F];
    }
    return text;
}

bool traceEnabled()
{
    return traceFile().enabled.load(std::memory_order_relaxed);
}

void setTrace(const char *destination)
{
    TraceFile &trace = traceFile();
    std::lock_guard lock(trace.mutex);
    closeTrace(trace);
    trace.name = destination ? destination : "";
    trace.refused.clear();
    trace.enabled = !trace.name.empty();
}

void traceFrame(std::int32_t port, Direction direction, std::span<const std::uint8_t> bytes)
{
    if (traceEnabled())
        writeLine(port, std::string(direction == Direction::Sent ? "> " : "< ") + hexDump(bytes));
}

void traceNote(std::int32_t port, const std::string &text)
{
    if (traceEnabled())
        writeLine(port, "! " + text);
}

} // namespace tessvik::serial
