// The reader library's C interface over the reader's frame protocol on a
// serial line (see README.md beside this file).

#include "Connection.h"

#include "../reading/FailureReasonCopy.h"
#include "../reading/ReaderExtensions.h"
#include "../reading/sdtapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace tessvik::serial {
namespace {

constexpr int Found = 159;
constexpr int Done = 144;

struct Lines
{
    std::mutex mutex;
    std::map<std::int32_t, Connection> connections;
    std::map<std::int32_t, std::string> reasons; // why the port's last call failed
};

Lines &lines()
{
    static Lines instance;
    return instance;
}

// Runs one command on the port's line, one call at a time.
template <typename OnAnswer>
int call(std::int32_t port, Command command, OnAnswer onAnswer)
{
    Lines &l = lines();
    std::lock_guard lock(l.mutex);
    Connection &connection = l.connections.try_emplace(port, port).first->second;
    const ExchangeResult result = connection.exchange(command);
    std::string &reason = l.reasons[port];
    if (!result.answer) {
        reason = connection.lastNote();
        return result.status;
    }
    const int status = onAnswer(*result.answer);
    if (status == Done || status == Found) {
        reason.clear();
    } else {
        char sw3[8];
        std::snprintf(sw3, sizeof sw3, "%02X", static_cast<unsigned>(result.answer->sw3));
        reason = std::string("the reader answered ") + commandName(command) + " with status " + sw3;
    }
    return status;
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

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_failure_reason(int port, char *text, unsigned int capacity)
{
    try {
        Lines &l = lines();
        std::lock_guard lock(l.mutex);
        const auto found = l.reasons.find(port);
        const std::string reason = found != l.reasons.end() ? found->second : std::string();
        return tessvik::copyFailureReason(reason, text, capacity);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
