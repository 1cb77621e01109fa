// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace tessvik::serial {

// Statuses of our own, beside the reader's SW3 values (0 to 255) and 2 for
// no answer in time. The program takes every one of them as a failure.
namespace Status {
inline constexpr std::int32_t Timeout = 2;
// The reader's own SW3 when it equals one of our statuses (02 is not "no
// answer in time"): passed on as this plus the SW3.
inline constexpr std::int32_t ReaderStatusCollision = 0x100;
inline constexpr std::int32_t CannotOpen = -1;  // no device for the port, or it cannot be opened
inline constexpr std::int32_t DeviceError = -2; // the device failed or hung up during the call
inline constexpr std::int32_t BadFrame = -3;    // the answer is not a valid frame for the command
} // namespace Status

// The status a call returns for a reader's SW3: the SW3 itself, or, where it
// equals one of the library's own statuses, ReaderStatusCollision + SW3.
inline std::int32_t readerStatus(std::uint8_t sw3)
{
    return sw3 == Status::Timeout ? Status::ReaderStatusCollision + sw3 : sw3;
}

} // namespace tessvik::serial
