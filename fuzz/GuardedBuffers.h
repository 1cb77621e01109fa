// SPDX-License-Identifier: MIT
#pragma once

// The caller's buffers for the fuzzed calls, with guard bytes past every
// capacity and lengths set to a value no call writes.

#include "CallOutputs.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessvik::serial::model {

// Detects what a call wrote into the caller's memory. Construction fills five arrays with one
// guard byte and presets the four lengths, then out() lends pointers into this same object, so it
// must outlive the call. Afterwards untouched(), withinSizes() and == compare the arrays with that
// initial state, the first two through written().
constexpr std::uint8_t Guard = 0xEE;
constexpr std::size_t Slack = 32;

// The caller's buffers with guard bytes past every capacity.
struct Buffers
{
    std::array<unsigned char, ResponseCapacity + Slack> response{};
    std::array<unsigned char, TextCapacity + Slack> text{};
    std::array<unsigned char, PhotoCapacity + Slack> photo{};
    std::array<unsigned char, FingerprintCapacity + Slack> fingerprint{};
    std::array<unsigned char, AppendedAddressBytes + Slack> address{};
    unsigned int textLength = 0xDEAD, photoLength = 0xDEAD, fingerprintLength = 0xDEAD, addressLength = 0xDEAD;

    Buffers()
    {
        response.fill(Guard);
        text.fill(Guard);
        photo.fill(Guard);
        fingerprint.fill(Guard);
        address.fill(Guard);
    }
    CallBuffers out()
    {
        return {response.data(),    text.data(),        &textLength,    photo.data(),  &photoLength,
                fingerprint.data(), &fingerprintLength, address.data(), &addressLength};
    }
    template <std::size_t N>
    static std::size_t written(const std::array<unsigned char, N> &b)
    {
        // Scans the whole array rather than stopping at the first guard byte, since a call may
        // leave gaps. With only bytes 0 and 5 changed the result is 6. A byte written with the
        // value 0xEE counts as unchanged.
        std::size_t last = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (b[i] != Guard)
                last = i + 1;
        }
        return last;
    }
    bool untouched() const
    {
        return written(response) == 0 && written(text) == 0 && written(photo) == 0 && written(fingerprint) == 0
               && written(address) == 0 && textLength == 0xDEAD && photoLength == 0xDEAD && fingerprintLength == 0xDEAD
               && addressLength == 0xDEAD;
    }
    bool operator==(const Buffers &) const = default;
    // Nothing past what the command defines.
    bool withinSizes(Command command) const
    {
        // The limits follow the command, not the array capacity, so a SamId call that changes
        // address byte 16 fails even though the array goes on.
        const std::size_t response_ = command == Command::FindCard ? FindResponseBytes : SelectResponseBytes;
        const std::size_t address_ = command == Command::SamId ? 16 : AppendedAddressBytes;
        return written(response) <= response_ && written(text) <= TextCapacity && written(photo) <= PhotoCapacity
               && written(fingerprint) <= FingerprintCapacity && written(address) <= address_;
    }
};

} // namespace tessvik::serial::model
