// SPDX-License-Identifier: MIT
#pragma once

#include "ReaderLibrary.h"
#include "TextBlock.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace tessvik::report {

// One reader call of a read: its name, status and time.
struct ReaderCall
{
    QString name;
    std::int32_t status = 0;
    double ms = 0;
};

// The reader library with every call timed and recorded, and the text block
// of the last base read kept, for the command line's report.
class TimedReader final : public ReaderLibrary
{
public:
    explicit TimedReader(ReaderLibrary &reader);

    // Forgets the calls and the block of the previous read.
    void startRead();
    const std::vector<ReaderCall> &calls() const { return m_calls; }
    // The text block the base read delivered (zero when it did not run).
    const std::array<unsigned char, TextBlockBytes> &textBlock() const { return m_textBlock; }

    std::int32_t startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override;
    std::int32_t selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override;
    std::int32_t readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                             std::uint32_t *photoLength, std::int32_t flag) override;
    std::int32_t readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                               std::uint32_t *photoLength, unsigned char *fingerprint, std::uint32_t *fingerprintLength,
                               std::int32_t flag) override;
    std::int32_t readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                               std::int32_t flag) override;
    QString failureReason(std::int32_t port) override { return m_reader.failureReason(port); }

private:
    template <typename Call>
    std::int32_t timed(const char *name, Call call);

    ReaderLibrary &m_reader;
    std::vector<ReaderCall> m_calls;
    std::array<unsigned char, TextBlockBytes> m_textBlock{};
};

} // namespace tessvik::report
