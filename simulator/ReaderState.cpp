// SPDX-License-Identifier: MIT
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

// Serves both a card file with an error and a port that has no reader; the recorded reason is what
// tells the two apart.
constexpr int Broken = 1;
constexpr int Done = 144;
// Two calls return this: the first find after a placement, and an appended read that has an
// address to give.
constexpr int Found = 159;
// Covers more than an empty reader: a repeated find returns it too, as does a repeated base read
// when the card has reread = no.
constexpr int NoCard = 128;
constexpr int SelectedAgain = 129;

// Writes eight zero bytes, so a non-null response must have room for eight.
void fillResponse(unsigned char *response)
{
    if (response) {
        static constexpr unsigned char answer[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        std::memcpy(response, answer, sizeof answer);
    }
}

std::string statusKey(const char *key, int status)
{
    return std::string("the card file sets ") + key + " = " + std::to_string(status);
}

// Every output may be null and is then skipped. The copies take their size from the card, not from
// the caller, so text and photo must hold the whole block. The length overrides change only the
// number reported: a card with a photoLength of 10 still has its full photo copied.
void fillBase(const SimulatedCard &card, unsigned char *text, unsigned int *textLength, unsigned char *photo,
              unsigned int *photoLength)
{
    if (text)
        std::memcpy(text, card.text.data(), card.text.size());
    // The text length defaults to half the block's byte count, while the photo length below
    // defaults to plain bytes.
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

// Callers sleep here with m_mutex held, so a simulated delay also holds back calls from other
// threads.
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
    m_cardPath = path;
    if (!in || stat(path.c_str(), &info) != 0) {
        // Clearing the signature makes the same file, put back unchanged, count as a new
        // placement. No real signature is empty, since each contains at least a newline.
        m_signature.clear();
        m_card.reset();
        m_broken = false;
        m_findPending = m_selectPending = m_baseReadPending = false;
        return;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Time and content both count: rewriting the same text with a new time is a new placement, and
    // so is new text within one timestamp. The path is included so that switching to another file
    // is noticed as well.
    const std::string signature =
        path + '\n' + std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '\n' + content;
    // An unchanged file keeps its pending flags, which is how a second find learns that the card
    // was already found.
    if (signature == m_signature)
        return;
    m_signature = signature;
    ++m_loads;
    // "cards/a.ini" gives "cards" and "a.ini" gives ".". "/a.ini" gives an empty string, which is
    // turned into "/" below.
    const std::string baseDir = path.find('/') == std::string::npos ? "." : path.substr(0, path.find_last_of('/'));
    ParsedCardFile parsed = parseCardFile(content, baseDir.empty() ? "/" : baseDir);
    m_card = std::move(parsed.card);
    m_broken = !m_card;
    m_brokenReason.clear();
    if (m_broken) {
        // Printed once per change of the file, because the signature is already stored and the
        // next refresh returns early.
        std::fprintf(stderr, "sdtapi: %s: %s\n", path.c_str(), parsed.error.c_str());
        m_brokenReason = "the card file " + path + " has an error (" + parsed.error + "): the reader answers 1";
    }
    // One flag per call, so find, select and base read each have their own first answer after a
    // placement.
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
    // With no card to name its ports, the empty reader is on port 1001 alone.
    const std::vector<std::int32_t> defaultPorts{1001};
    const auto &ports = m_card ? m_card->ports : defaultPorts;
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Requires m_mutex to be held. It hands the status back so that a caller can record the reason and
// return in one statement.
int ReaderState::failed(std::int32_t port, int status, std::string reason)
{
    m_reasons[port] = std::move(reason);
    return status;
}

std::string ReaderState::failureReason(std::int32_t port)
{
    std::lock_guard lock(m_mutex);
    // Looked up with find, so asking about a port that never failed adds no entry to the map.
    const auto reason = m_reasons.find(port);
    return reason != m_reasons.end() ? reason->second : std::string();
}

// The reader's answer before any card logic: broken file, no reader on port.
std::optional<int> ReaderState::unavailable(std::int32_t port)
{
    // Dropped before any check, so a call that then succeeds leaves no reason from an earlier
    // failure on this port.
    m_reasons.erase(port);
    if (m_broken)
        return failed(port, Broken, m_brokenReason);
    if (!servesPort(port)) {
        std::string served;
        for (const std::int32_t p : m_card ? m_card->ports : std::vector<std::int32_t>{1001})
            served += (served.empty() ? "" : ", ") + std::to_string(p);
        return failed(port, Broken,
                      "no reader on port " + std::to_string(port) + " (the card file serves " + served + ")");
    }
    return std::nullopt;
}

// The common answer of every call after find: no reader, no card, or the
// card's own answer after the call's latency.
template <typename Answer>
int ReaderState::withCard(std::int32_t port, unsigned Latency::*latency, Answer answer)
{
    // The lock is held through the wait and the answer, so an answer must not call a public method
    // that locks m_mutex, which is not recursive. The card file is not read again here: these
    // calls work on the card last loaded, and a changed file is noticed only at the next refresh.
    std::lock_guard lock(m_mutex);
    if (const auto status = unavailable(port))
        return *status;
    if (!m_card)
        return failed(port, NoCard, "no card on the reader (no card file " + m_cardPath + ")");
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
        // No card means no latency setting of its own, so the default one is waited.
        wait(Latency{}.find);
        return failed(port, NoCard, "no card on the reader (no card file " + cardPath + ")");
    }
    wait(m_card->latency.find);
    if (m_card->findStatus)
        return failed(port, *m_card->findStatus, statusKey("find", *m_card->findStatus));
    fillResponse(response);
    // Reads the flag and clears it in one step: the first find of a placement answers 159, the
    // next one 128 until the file changes or the reader is reset.
    if (std::exchange(m_findPending, false))
        return Found;
    return failed(port, NoCard, "the card was found before and has not been laid down again");
}

int ReaderState::select(std::int32_t port, unsigned char *response)
{
    return withCard(port, &Latency::select, [&](const SimulatedCard &card) {
        if (card.selectStatus)
            return failed(port, *card.selectStatus, statusKey("select", *card.selectStatus));
        fillResponse(response);
        // The first select answers 144 and later ones 129. Nothing here requires a find to have
        // come first.
        if (std::exchange(m_selectPending, false))
            return Done;
        return failed(port, SelectedAgain, "the card was selected before and has not been laid down again");
    });
}

int ReaderState::readBase(std::int32_t port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                          unsigned int *photoLength)
{
    return withCard(port, &Latency::baseRead, [&](const SimulatedCard &card) {
        // Cleared before the status is looked at, so a read that fails by the card's setting also
        // uses up the first read.
        const bool first = std::exchange(m_baseReadPending, false);
        if (card.readStatus) {
            // An explicit read = 144 skips the reread check below, so such a card can be read any
            // number of times even with reread = no.
            if (*card.readStatus != Done)
                return failed(port, *card.readStatus, statusKey("read", *card.readStatus));
        } else if (!first && !card.reread) {
            return failed(port, NoCard, "the card was read before and the reader reads no card twice (reread = no)");
        }
        fillBase(card, text, textLength, photo, photoLength);
        return Done;
    });
}

int ReaderState::readFingerprint(std::int32_t port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                                 unsigned int *photoLength, unsigned char *fingerprint, unsigned int *fingerprintLength)
{
    // Leaves m_baseReadPending alone: a fingerprint read neither uses up the single base read nor
    // is refused by reread = no.
    return withCard(port, &Latency::fingerprintRead, [&](const SimulatedCard &card) {
        if (card.fingerprintStatus && *card.fingerprintStatus != Done)
            return failed(port, *card.fingerprintStatus, statusKey("fingerprint_status", *card.fingerprintStatus));
        fillBase(card, text, textLength, photo, photoLength);
        if (fingerprint && !card.fingerprint.empty())
            std::memcpy(fingerprint, card.fingerprint.data(), card.fingerprint.size());
        if (fingerprintLength)
            *fingerprintLength = card.fingerprintLength.value_or(static_cast<std::uint32_t>(card.fingerprint.size()));
        return Done;
    });
}

int ReaderState::readerInfo(const std::string &cardPath, std::int32_t port, unsigned char *info)
{
    std::lock_guard lock(m_mutex);
    refresh(cardPath);
    if (const auto status = unavailable(port))
        return *status;
    // An empty reader still has an identity, taken from a default-constructed card.
    const SimulatedCard defaults;
    const auto &bytes = m_card ? m_card->readerInfo : defaults.readerInfo;
    if (info)
        std::memcpy(info, bytes.data(), bytes.size());
    return Done;
}

int ReaderState::readerStatus(const std::string &cardPath, std::int32_t port)
{
    std::lock_guard lock(m_mutex);
    refresh(cardPath);
    // An empty reader counts as working: with no card file, port 1001 answers 144.
    return unavailable(port).value_or(Done);
}

// Sets the pending flags again without a change to the file, so a card already found answers 159
// at the next find. With no card they stay false.
int ReaderState::resetReader(const std::string &cardPath, std::int32_t port)
{
    std::lock_guard lock(m_mutex);
    refresh(cardPath);
    if (const auto status = unavailable(port))
        return *status;
    // A reset module finds the card on it anew.
    m_findPending = m_selectPending = m_baseReadPending = m_card.has_value();
    return Done;
}

int ReaderState::readAppended(std::int32_t port, unsigned char *address, unsigned int *addressLength)
{
    return withCard(port, &Latency::appendedRead, [&](const SimulatedCard &card) {
        // Without an override the answer follows the card: 159 with an address, 144 without. An
        // override of 144 hides an address the card has, and returns before either output is
        // written.
        const int status = card.appendedStatus.value_or(card.hasAppendedAddress ? Found : Done);
        if (card.appendedStatus && status != Found && status != Done)
            return failed(port, status, statusKey("appended_status", status));
        if (status != Found)
            return status;
        if (address && card.hasAppendedAddress)
            std::memcpy(address, card.appendedAddress.data(), card.appendedAddress.size());
        // An override of 159 on a card without an address copies nothing and reports length 0,
        // unless appendedLength sets another.
        if (addressLength)
            *addressLength = card.appendedLength.value_or(card.hasAppendedAddress ? AppendedAddressUnits : 0);
        return status;
    });
}

} // namespace tessvik::simulator
