// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace tessvik {

// The millisecond tick counter and the blocking pause of a read.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since some fixed start, wrapping at 2^32.
    virtual std::uint32_t tickCount() = 0;
    virtual void pause(std::uint32_t milliseconds) = 0;
};

class SteadyClock final : public Clock
{
public:
    std::uint32_t tickCount() override;
    void pause(std::uint32_t milliseconds) override;
};

// Milliseconds from start to end, right across one wrap of the counter.
constexpr std::uint32_t elapsedTicks(std::uint32_t start, std::uint32_t end)
{
    return end - start;
}

} // namespace tessvik
