// SPDX-License-Identifier: MIT
#include "TimedReader.h"

#include <algorithm>
#include <chrono>

namespace tessvik::report {

// Stands in front of another ReaderLibrary, forwarding its calls and noting the name, status and
// duration of each one that goes through timed(). Entries pile up in call order until startRead()
// clears them, so it has to run before each read for calls() to describe that read alone. The
// wrapped reader is held by reference and must outlive this object.
TimedReader::TimedReader(ReaderLibrary &reader)
    : m_reader(reader)
{}

void TimedReader::startRead()
{
    m_calls.clear();
    // Without this, a read that never reaches readBaseMsg() would show the previous card's block.
    m_textBlock.fill(0);
}

template <typename Call>
std::int32_t TimedReader::timed(const char *name, Call call)
{
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t status = call();
    // Taken before the entry is built, so the bookkeeping is not counted; the steady clock keeps
    // wall clock changes out of the figure.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m_calls.push_back({QString::fromLatin1(name), status, ms});
    return status;
}

std::int32_t TimedReader::startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag)
{
    return timed("SDT_StartFindIDCard", [&] { return m_reader.startFindIDCard(port, response, flag); });
}

std::int32_t TimedReader::selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag)
{
    return timed("SDT_SelectIDCard", [&] { return m_reader.selectIDCard(port, response, flag); });
}

std::int32_t TimedReader::readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength,
                                      unsigned char *photo, std::uint32_t *photoLength, std::int32_t flag)
{
    // The block is copied after timed() returns, so the copy adds nothing to the recorded time.
    const std::int32_t status = timed(
        "SDT_ReadBaseMsg", [&] { return m_reader.readBaseMsg(port, text, textLength, photo, photoLength, flag); });
    // The caller's buffer holds at least the block.
    std::copy_n(text, TextBlockBytes, m_textBlock.begin());
    return status;
}

std::int32_t TimedReader::readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength,
                                        unsigned char *photo, std::uint32_t *photoLength, unsigned char *fingerprint,
                                        std::uint32_t *fingerprintLength, std::int32_t flag)
{
    // Timed only: this call leaves m_textBlock as it was.
    return timed("SDT_ReadBaseFPMsg", [&] {
        return m_reader.readBaseFPMsg(port, text, textLength, photo, photoLength, fingerprint, fingerprintLength, flag);
    });
}

std::int32_t TimedReader::readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                                        std::int32_t flag)
{
    return timed("SDT_ReadNewAppMsg", [&] { return m_reader.readNewAppMsg(port, address, addressLength, flag); });
}

} // namespace tessvik::report
