// The simulated reader: the reader library's C interface answered from a
// card file (see README.md beside this file).

#include "CardFile.h"

#include "../reading/sdtapi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace tessvik::simulator {
namespace {

constexpr int Broken = 1;
constexpr int Done = 144;
constexpr int Found = 159;
constexpr int NoCard = 128;
constexpr int SelectedAgain = 129;

struct Reader
{
    std::mutex mutex;
    std::string signature; // path, time and content of the card file last seen
    std::optional<SimulatedCard> card;
    bool broken = false;        // the card file has an error
    bool findPending = false;   // a newly placed card not yet found
    bool selectPending = false; // the first select after placement answers 144
    bool baseReadPending = false;
};

Reader &reader()
{
    static Reader instance;
    return instance;
}

std::string cardFilePath()
{
    if (const char *path = std::getenv("SDTAPI_CARD"))
        return path;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "card.ini";
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return dir + "card.ini";
}

void wait(unsigned ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads the card file again: a changed file is a newly placed card, a missing
// one an empty reader.
void refresh(Reader &r)
{
    const std::string path = cardFilePath();
    struct stat info
    {};
    std::ifstream in(path, std::ios::binary);
    if (!in || stat(path.c_str(), &info) != 0) {
        r.signature.clear();
        r.card.reset();
        r.broken = false;
        r.findPending = r.selectPending = r.baseReadPending = false;
        return;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string signature =
        path + '\n' + std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '\n' + content;
    if (signature == r.signature)
        return;
    r.signature = signature;
    const std::string baseDir = path.find('/') == std::string::npos ? "." : path.substr(0, path.find_last_of('/'));
    ParsedCardFile parsed = parseCardFile(content, baseDir.empty() ? "/" : baseDir);
    r.card = std::move(parsed.card);
    r.broken = !r.card;
    if (r.broken)
        std::fprintf(stderr, "sdtapi: %s: %s\n", path.c_str(), parsed.error.c_str());
    r.findPending = r.selectPending = r.baseReadPending = !r.broken;
}

bool servesPort(const Reader &r, int port)
{
    const std::vector<std::int32_t> defaultPorts{1001};
    const auto &ports = r.card ? r.card->ports : defaultPorts;
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// The reader's answer before any card logic: broken file, no reader on port.
std::optional<int> unavailable(const Reader &r, int port)
{
    if (r.broken || !servesPort(r, port))
        return Broken;
    return std::nullopt;
}

void fillResponse(unsigned char *response)
{
    if (response) {
        static constexpr unsigned char answer[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        std::memcpy(response, answer, sizeof answer);
    }
}

void fillBase(const SimulatedCard &card, unsigned char *text, unsigned int *textLength, unsigned char *photo,
              unsigned int *photoLength)
{
    if (text)
        std::memcpy(text, card.text.data(), card.text.size());
    if (textLength)
        *textLength = card.textLength.value_or(TextBlockBytes / 2);
    if (photo && !card.photo.empty())
        std::memcpy(photo, card.photo.data(), card.photo.size());
    if (photoLength)
        *photoLength = card.photoLength.value_or(static_cast<std::uint32_t>(card.photo.size()));
}

// The common answer of every call after find: no reader, no card, or the
// card's own answer after the call's latency.
template <typename Answer>
int withCard(int port, unsigned Latency::*latency, Answer answer)
{
    Reader &r = reader();
    std::lock_guard lock(r.mutex);
    if (const auto status = unavailable(r, port))
        return *status;
    if (!r.card)
        return NoCard;
    wait(r.card->latency.*latency);
    return answer(r, *r.card);
}

} // namespace
} // namespace tessvik::simulator

using namespace tessvik::simulator;

extern "C" {

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int)
{
    Reader &r = reader();
    std::lock_guard lock(r.mutex);
    refresh(r);
    if (const auto status = unavailable(r, port))
        return *status;
    if (!r.card) {
        wait(Latency{}.find);
        return NoCard;
    }
    wait(r.card->latency.find);
    if (r.card->findStatus)
        return *r.card->findStatus;
    fillResponse(response);
    return std::exchange(r.findPending, false) ? Found : NoCard;
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_SelectIDCard(int port, unsigned char *response, int)
{
    return withCard(port, &Latency::select, [&](Reader &r, const SimulatedCard &card) {
        if (card.selectStatus)
            return *card.selectStatus;
        fillResponse(response);
        return std::exchange(r.selectPending, false) ? Done : SelectedAgain;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLength,
                                                              unsigned char *photo, unsigned int *photoLength, int)
{
    return withCard(port, &Latency::baseRead, [&](Reader &r, const SimulatedCard &card) {
        const bool first = std::exchange(r.baseReadPending, false);
        const int status = card.readStatus.value_or(first || card.reread ? Done : NoCard);
        if (status == Done)
            fillBase(card, text, textLength, photo, photoLength);
        return status;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseFPMsg(int port, unsigned char *text, unsigned int *textLength,
                                                                unsigned char *photo, unsigned int *photoLength,
                                                                unsigned char *fingerprint,
                                                                unsigned int *fingerprintLength, int)
{
    return withCard(port, &Latency::fingerprintRead, [&](Reader &, const SimulatedCard &card) {
        fillBase(card, text, textLength, photo, photoLength);
        if (fingerprint && !card.fingerprint.empty())
            std::memcpy(fingerprint, card.fingerprint.data(), card.fingerprint.size());
        if (fingerprintLength)
            *fingerprintLength = card.fingerprintLength.value_or(static_cast<std::uint32_t>(card.fingerprint.size()));
        return Done;
    });
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadNewAppMsg(int port, unsigned char *address,
                                                                unsigned int *addressLength, int)
{
    return withCard(port, &Latency::appendedRead, [&](Reader &, const SimulatedCard &card) {
        const int status = card.appendedStatus.value_or(card.hasAppendedAddress ? Found : Done);
        if (status != Found)
            return status;
        if (address && card.hasAppendedAddress)
            std::memcpy(address, card.appendedAddress.data(), card.appendedAddress.size());
        if (addressLength)
            *addressLength = card.appendedLength.value_or(card.hasAppendedAddress ? AppendedAddressUnits : 0);
        return status;
    });
}

} // extern "C"
