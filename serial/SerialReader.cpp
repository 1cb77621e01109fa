// SPDX-License-Identifier: MIT
// The reader library's C interface over the reader's frame protocol on a
// serial line (see README.md beside this file).

#include "CallOutputs.h"
#include "Connection.h"
#include "ExchangeNotes.h"
#include "Trace.h"

#include "../reading/FailureReasonCopy.h"
#include "../reading/ReaderExtensions.h"
#include "../reading/sdtapi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <pthread.h>

namespace tessvik::serial {
namespace {

constexpr int Found = FoundStatus;
constexpr int Done = DoneStatus;

// One port's line, used by one call at a time.
struct Port
{
    explicit Port(std::int32_t number)
        : connection(number)
    {}

    std::mutex mutex; // held for the whole call
    Connection connection;
    // Why the port's last call failed: under a lock of its own, so that
    // asking never waits for a call under way.
    std::mutex reasonMutex;
    std::string reason;

    void setReason(std::string text)
    {
        std::lock_guard lock(reasonMutex);
        reason = std::move(text);
    }
};

// Every port in use; a slow read on one port holds no other.
struct PortSet
{
    Port &port(std::int32_t number)
    {
        std::lock_guard lock(mutex);
        auto &slot = ports[number];
        if (!slot)
            slot = std::make_unique<Port>(number);
        return *slot;
    }

    std::mutex mutex;
    std::map<std::int32_t, std::unique_ptr<Port>> ports;
};

struct Lines
{
    Lines()
        : settings(Settings::fromEnvironment())
        , current(new PortSet)
    {
        ::pthread_atfork(nullptr, nullptr, &Lines::childAfterFork);
    }
    ~Lines() { delete current.load(); }
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;

    // A fork never waits for a call under way. The child closes its copies
    // of the lines' descriptors (recorded by the transport, no lock taken)
    // and starts with no port: the parent's ports, whose locks a thread
    // that is not in the child may hold, are left untouched (and leaked).
    static void childAfterFork();

    const Settings settings;
    std::atomic<PortSet *> current;
};

Lines &lines()
{
    static Lines instance;
    return instance;
}

void Lines::childAfterFork()
{
    closeLinesAfterFork();
    lines().current.store(new PortSet);
}

Port &portFor(std::int32_t number)
{
    return lines().current.load()->port(number);
}

// Runs one command on the port's line. No exception leaves: a status and a
// reason instead. onAnswer gets only answers that are this command's (see
// classify()).
template <typename OnAnswer>
int call(std::int32_t number, Command command, OnAnswer onAnswer)
{
    Port *port = nullptr;
    try {
        port = &portFor(number);
        std::lock_guard lock(port->mutex);
        const ExchangeResult result = port->connection.exchange(lines().settings, command);
        if (!result.answer) {
            port->setReason(port->connection.lastNote());
            return result.status;
        }
        const int status = onAnswer(*result.answer);
        if (status == Done || status == Found) {
            port->setReason({});
        } else {
            port->setReason(status == Status::BadFrame
                                ? notes::notAnAnswer(command, result.answer->sw3, result.answer->data.size())
                                : notes::readerAnswered(command, result.answer->sw3, status));
        }
        return status;
    } catch (const std::exception &error) {
        if (port)
            port->setReason(notes::internalError(error.what()));
        return Status::DeviceError;
    } catch (...) {
        return Status::DeviceError;
    }
}

// Runs command on the port and hands its answer to the caller's buffers.
int run(std::int32_t port, Command command, const CallBuffers &out)
{
    return call(port, command, [&](const Answer &answer) { return takeAnswer(command, answer, out); });
}

} // namespace
} // namespace tessvik::serial

using namespace tessvik::serial;

extern "C" {

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int)
{
    return run(port, Command::FindCard, {.response = response});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_SelectIDCard(int port, unsigned char *response, int)
{
    return run(port, Command::SelectCard, {.response = response});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLength,
                                                              unsigned char *photo, unsigned int *photoLength, int)
{
    return run(port, Command::ReadBase,
               {.text = text, .textLength = textLength, .photo = photo, .photoLength = photoLength});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseFPMsg(int port, unsigned char *text, unsigned int *textLength,
                                                                unsigned char *photo, unsigned int *photoLength,
                                                                unsigned char *fingerprint,
                                                                unsigned int *fingerprintLength, int)
{
    return run(port, Command::ReadBaseFingerprint,
               {.text = text,
                .textLength = textLength,
                .photo = photo,
                .photoLength = photoLength,
                .fingerprint = fingerprint,
                .fingerprintLength = fingerprintLength});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadNewAppMsg(int port, unsigned char *address,
                                                                unsigned int *addressLength, int)
{
    return run(port, Command::ReadAppendedAddress, {.address = address, .addressLength = addressLength});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reader_info(int port, unsigned char *info)
{
    return run(port, Command::SamId, {.address = info});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reader_status(int port)
{
    return run(port, Command::Status, {});
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reset_reader(int port)
{
    return run(port, Command::Reset, {});
}

TESSVIK_VENDOR_EXPORT void TESSVIK_VENDOR_CALL tessvik_set_trace(const char *destination)
{
    try {
        setTrace(destination);
    } catch (...) {
    }
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_failure_reason(int port, char *text, unsigned int capacity)
{
    try {
        Port &line = portFor(port);
        std::lock_guard lock(line.reasonMutex);
        return tessvik::copyFailureReason(line.reason, text, capacity);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
