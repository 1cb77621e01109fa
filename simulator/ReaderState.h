// SPDX-License-Identifier: MIT
#pragma once

#include "CardFile.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessvik::simulator {

// The simulated reader's answers to the five reader calls, from a card file
// read again at every find. Shared by the in-process library and the reader
// on a pseudo-terminal, so both answer a card file alike.
class ReaderState
{
public:
    // withLatency: wait the card's latencies (the pseudo-terminal reader is
    // paced by its line instead).
    explicit ReaderState(bool withLatency);

    int find(const std::string &cardPath, std::int32_t port, unsigned char *response);
    int select(std::int32_t port, unsigned char *response);
    int readBase(std::int32_t port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                 unsigned int *photoLength);
    int readFingerprint(std::int32_t port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                        unsigned int *photoLength, unsigned char *fingerprint, unsigned int *fingerprintLength);
    int readAppended(std::int32_t port, unsigned char *address, unsigned int *addressLength);
    // The reader itself, with or without a card: its management information
    // (16 bytes), its status, and a reset of its module; 144 when done.
    int readerInfo(const std::string &cardPath, std::int32_t port, unsigned char *info);
    int readerStatus(const std::string &cardPath, std::int32_t port);
    int resetReader(const std::string &cardPath, std::int32_t port);

    // The card on the reader, and a count of card file loads (one more for
    // every change); for a caller on one thread.
    const std::optional<SimulatedCard> &card() const { return m_card; }
    unsigned loads() const { return m_loads; }

    // Reads the card file again, as every find does.
    void reload(const std::string &cardPath);

    // A reader on its own line answers whatever port number the host uses.
    void serveEveryPort() { m_everyPort = true; }

    // Why the last call on port failed, in words; empty when it did not.
    std::string failureReason(std::int32_t port);

private:
    void refresh(const std::string &path);
    bool servesPort(std::int32_t port) const;
    std::optional<int> unavailable(std::int32_t port);
    int failed(std::int32_t port, int status, std::string reason);
    void wait(unsigned ms) const;
    template <typename Answer>
    int withCard(std::int32_t port, unsigned Latency::*latency, Answer answer);

    std::mutex m_mutex;
    bool m_withLatency;
    bool m_everyPort = false;
    std::string m_signature; // path, time and content of the card file last seen
    std::string m_cardPath;
    std::string m_brokenReason;
    std::map<std::int32_t, std::string> m_reasons;
    std::optional<SimulatedCard> m_card;
    unsigned m_loads = 0;
    bool m_broken = false;        // the card file has an error
    bool m_findPending = false;   // a newly placed card not yet found
    bool m_selectPending = false; // the first select after placement answers 144
    bool m_baseReadPending = false;
};

} // namespace tessvik::simulator
