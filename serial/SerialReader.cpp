// The reader library's C interface over the reader's frame protocol on a
// serial line (see README.md beside this file).

#include "Connection.h"
#include "Trace.h"

#include "../reading/FailureReasonCopy.h"
#include "../reading/ReaderExtensions.h"
#include "../reading/sdtapi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <pthread.h>

namespace tessvik::serial {
namespace {

constexpr int Found = 159;
constexpr int Done = 144;

// One port's line, used by one call at a time.
struct Port
{
    explicit Port(std::int32_t number)
        : connection(number)
    {}

    std::mutex mutex;
    Connection connection;
    std::string reason; // why the port's last call failed
};

// Every port in use; a slow read on one port holds no other.
struct Lines
{
    Lines()
        : settings(Settings::fromEnvironment())
    {
        ::pthread_atfork(&Lines::prepareFork, &Lines::parentAfterFork, &Lines::childAfterFork);
    }

    Port &port(std::int32_t number)
    {
        std::lock_guard lock(mutex);
        auto &slot = ports[number];
        if (!slot)
            slot = std::make_unique<Port>(number);
        return *slot;
    }

    // A fork waits for the calls under way; the child gets no line and no
    // lock of its parent's.
    static void prepareFork();
    static void parentAfterFork();
    static void childAfterFork();

    const Settings settings;
    std::mutex mutex;
    std::map<std::int32_t, std::unique_ptr<Port>> ports;
};

Lines &lines()
{
    static Lines instance;
    return instance;
}

void Lines::prepareFork()
{
    Lines &l = lines();
    l.mutex.lock();
    for (auto &[number, port] : l.ports)
        port->mutex.lock();
}

void Lines::parentAfterFork()
{
    Lines &l = lines();
    for (auto &[number, port] : l.ports)
        port->mutex.unlock();
    l.mutex.unlock();
}

void Lines::childAfterFork()
{
    Lines &l = lines();
    for (auto &[number, port] : l.ports) {
        port->connection.abandon();
        port->mutex.unlock();
    }
    l.mutex.unlock();
}

// Runs one command on the port's line. No exception leaves: a status and a
// reason instead.
template <typename OnAnswer>
int call(std::int32_t number, Command command, OnAnswer onAnswer)
{
    Port *port = nullptr;
    try {
        Lines &l = lines();
        port = &l.port(number);
        std::lock_guard lock(port->mutex);
        const ExchangeResult result = port->connection.exchange(l.settings, command);
        if (!result.answer) {
            port->reason = port->connection.lastNote();
            return result.status;
        }
        const int status = onAnswer(*result.answer);
        if (status == Done || status == Found) {
            port->reason.clear();
        } else {
            port->reason = std::string("the reader answered ") + commandName(command) + " with status "
                           + hexDump(std::span(&result.answer->sw3, 1));
        }
        return status;
    } catch (const std::exception &error) {
        if (port) {
            std::lock_guard lock(port->mutex);
            port->reason = std::string("internal error: ") + error.what();
        }
        return Status::DeviceError;
    } catch (...) {
        return Status::DeviceError;
    }
}

void copyOut(std::span<const std::uint8_t> block, unsigned char *buffer, std::size_t capacity)
{
    if (buffer && !block.empty())
        std::memcpy(buffer, block.data(), std::min(block.size(), capacity));
}

void setLength(unsigned int *length, std::size_t value)
{
    if (length)
        *length = static_cast<unsigned int>(value);
}

int readBlocks(std::int32_t port, Command command, unsigned char *text, unsigned int *textLength, unsigned char *photo,
               unsigned int *photoLength, unsigned char *fingerprint, unsigned int *fingerprintLength)
{
    const bool withFingerprint = command == Command::ReadBaseFingerprint;
    return call(port, command, [&](const Answer &answer) -> int {
        if (answer.sw3 != Sw3::Done)
            return answer.sw3;
        // classify() took the answer only with blocks that fit.
        const CardBlocks blocks = *splitBlocks(answer, withFingerprint);
        copyOut(blocks.text, text, TextCapacity);
        setLength(textLength, blocks.text.size() / 2);
        copyOut(blocks.photo, photo, PhotoCapacity);
        setLength(photoLength, blocks.photo.size());
        if (withFingerprint) {
            copyOut(blocks.fingerprint, fingerprint, FingerprintCapacity);
            setLength(fingerprintLength, blocks.fingerprint.size());
        }
        return Done;
    });
}

} // namespace
} // namespace tessvik::serial

using namespace tessvik::serial;

extern "C" {

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int)
{
    return call(port, Command::FindCard, [&](const Answer &answer) -> int {
        if (answer.sw3 == Sw3::Found)
            copyOut(answer.data, response, FindResponseBytes);
        return answer.sw3;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_SelectIDCard(int port, unsigned char *response, int)
{
    return call(port, Command::SelectCard, [&](const Answer &answer) -> int {
        if (answer.sw3 == Sw3::Done)
            copyOut(answer.data, response, SelectResponseBytes);
        return answer.sw3;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLength,
                                                              unsigned char *photo, unsigned int *photoLength, int)
{
    return readBlocks(port, Command::ReadBase, text, textLength, photo, photoLength, nullptr, nullptr);
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseFPMsg(int port, unsigned char *text, unsigned int *textLength,
                                                                unsigned char *photo, unsigned int *photoLength,
                                                                unsigned char *fingerprint,
                                                                unsigned int *fingerprintLength, int)
{
    return readBlocks(port, Command::ReadBaseFingerprint, text, textLength, photo, photoLength, fingerprint,
                      fingerprintLength);
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadNewAppMsg(int port, unsigned char *address,
                                                                unsigned int *addressLength, int)
{
    return call(port, Command::ReadAppendedAddress, [&](const Answer &answer) -> int {
        if (answer.sw3 == Sw3::NoAppendedAddress)
            return Done;
        if (answer.sw3 != Sw3::Done)
            return answer.sw3;
        copyOut(answer.data, address, AppendedAddressBytes);
        setLength(addressLength, answer.data.size() / 2);
        return Found;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reader_info(int port, unsigned char *info)
{
    return call(port, Command::SamId, [&](const Answer &answer) -> int {
        if (answer.sw3 != Sw3::Done)
            return answer.sw3;
        // classify() took a 90 answer only with its 16 bytes.
        copyOut(answer.data, info, answer.data.size());
        return Done;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reader_status(int port)
{
    return call(port, Command::Status, [](const Answer &answer) -> int { return answer.sw3; });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reset_reader(int port)
{
    return call(port, Command::Reset, [](const Answer &answer) -> int { return answer.sw3; });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_failure_reason(int port, char *text, unsigned int capacity)
{
    try {
        Port &line = lines().port(port);
        std::lock_guard lock(line.mutex);
        return tessvik::copyFailureReason(line.reason, text, capacity);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
