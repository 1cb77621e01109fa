#include "ReaderState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace tessvik::simulator {
namespace {

constexpr int Broken = 1;
constexpr int Done = 144;
constexpr int Found = 159;
constexpr int NoCard = 128;
constexpr int SelectedAgain = 129;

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

} // namespace

ReaderState::ReaderState(bool withLatency)
    : m_withLatency(withLatency)
{}

void ReaderState::wait(unsigned ms) const
{
    if (m_withLatency && ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads the card file again: a changed file is a newly placed card, a missing
// one an empty reader.
void ReaderState::refresh(const std::string &path)
{
    struct stat info
    {};
    std::ifstream in(path, std::ios::binary);
    if (!in || stat(path.c_str(), &info) != 0) {
        m_signature.clear();
        m_card.reset();
        m_broken = false;
        m_findPending = m_selectPending = m_baseReadPending = false;
        return;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string signature =
        path + '\n' + std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '\n' + content;
    if (signature == m_signature)
        return;
    m_signature = signature;
    ++m_loads;
    const std::string baseDir = path.find('/') == std::string::npos ? "." : path.substr(0, path.find_last_of('/'));
    ParsedCardFile parsed = parseCardFile(content, baseDir.empty() ? "/" : baseDir);
    m_card = std::move(parsed.card);
    m_broken = !m_card;
    if (m_broken)
        std::fprintf(stderr, "sdtapi: %s: %s\n", path.c_str(), parsed.error.c_str());
    m_findPending = m_selectPending = m_baseReadPending = !m_broken;
}

void ReaderState::reload(const std::string &cardPath)
{
    std::lock_guard lock(m_mutex);
    refresh(cardPath);
}

bool ReaderState::servesPort(std::int32_t port) const
{
    if (m_everyPort)
        return true;
    const std::vector<std::int32_t> defaultPorts{1001};
    const auto &ports = m_card ? m_card->ports : defaultPorts;
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// The reader's answer before any card logic: broken file, no reader on port.
std::optional<int> ReaderState::unavailable(std::int32_t port) const
{
    if (m_broken || !servesPort(port))
        return Broken;
    return std::nullopt;
}

// The common answer of every call after find: no reader, no card, or the
// card's own answer after the call's latency.
template <typename Answer>
int ReaderState::withCard(std::int32_t port, unsigned Latency::*latency, Answer answer)
{
    std::lock_guard lock(m_mutex);
    if (const auto status = unavailable(port))
        return *status;
    if (!m_card)
        return NoCard;
    wait(m_card->latency.*latency);
    return answer(*m_card);
}

int ReaderState::find(const std::string &cardPath, std::int32_t port, unsigned char *response)
{
    std::lock_guard lock(m_mutex);
    refresh(cardPath);
    if (const auto status = unavailable(port))
        return *status;
    if (!m_card) {
        wait(Latency{}.find);
        return NoCard;
    }
    wait(m_card->latency.find);
    if (m_card->findStatus)
        return *m_card->findStatus;
    fillResponse(response);
    return std::exchange(m_findPending, false) ? Found : NoCard;
}

int ReaderState::select(std::int32_t port, unsigned char *response)
{
    return withCard(port, &Latency::select, [&](const SimulatedCard &card) {
        if (card.selectStatus)
            return *card.selectStatus;
        fillResponse(response);
        return std::exchange(m_selectPending, false) ? Done : SelectedAgain;
    });
}

int ReaderState::readBase(std::int32_t port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                          unsigned int *photoLength)
{
    return withCard(port, &Latency::baseRead, [&](const SimulatedCard &card) {
        const bool first = std::exchange(m_baseReadPending, false);
        const int status = card.readStatus.value_or(first || card.reread ? Done : NoCard);
        if (status == Done)
            fillBase(card, text, textLength, photo, photoLength);
        return status;
    });
}

int ReaderState::readFingerprint(std::int32_t port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                                 unsigned int *photoLength, unsigned char *fingerprint, unsigned int *fingerprintLength)
{
    return withCard(port, &Latency::fingerprintRead, [&](const SimulatedCard &card) {
        fillBase(card, text, textLength, photo, photoLength);
        if (fingerprint && !card.fingerprint.empty())
            std::memcpy(fingerprint, card.fingerprint.data(), card.fingerprint.size());
        if (fingerprintLength)
            *fingerprintLength = card.fingerprintLength.value_or(static_cast<std::uint32_t>(card.fingerprint.size()));
        return Done;
    });
}

int ReaderState::readAppended(std::int32_t port, unsigned char *address, unsigned int *addressLength)
{
    return withCard(port, &Latency::appendedRead, [&](const SimulatedCard &card) {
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

} // namespace tessvik::simulator
