#include "Trace.h"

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
    std::mutex mutex;
    std::string name; // SDTAPI_TRACE when the file was opened
    int fd = -1;
    std::string refused; // the name last reported as unusable
};

TraceFile &traceFile()
{
    static TraceFile instance;
    return instance;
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
    const int fd = ::open(trace.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        refuse(trace, errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno));
        return -1;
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

// Opens the file named now by SDTAPI_TRACE; the variable is read at every
// line so that a host program may switch the trace on and off.
int traceDescriptor(TraceFile &trace)
{
    const char *name = std::getenv("SDTAPI_TRACE");
    if (!name || !*name) {
        if (trace.fd > STDERR_FILENO)
            ::close(trace.fd);
        trace.fd = -1;
        trace.name.clear();
        return -1;
    }
    if (trace.name == name && (trace.fd >= 0 || trace.refused == name))
        return trace.fd;
    if (trace.fd > STDERR_FILENO)
        ::close(trace.fd);
    trace.name = name;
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
    const char *name = std::getenv("SDTAPI_TRACE");
    return name && *name;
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
