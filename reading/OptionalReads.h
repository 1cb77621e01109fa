// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace tessvik {

class ReaderLibrary;
class WindowOperations;

inline constexpr std::uint32_t FingerprintCapacity = 1024;
inline constexpr std::uint32_t AppendedAddressUnits = 35;

struct FingerprintOutcome
{
    std::int32_t status = 0;
    std::uint32_t length = 0; // as logged: cut to the buffer
};

// Logs the fingerprint length and its hex dump whatever the status, which it
// returns for the caller to judge.
FingerprintOutcome fingerprintRead(ReaderLibrary &reader, WindowOperations &window, std::int32_t port);

// Logs the appended address when the reader answers 159, nothing otherwise;
// returns the status.
std::int32_t appendedAddressRead(ReaderLibrary &reader, WindowOperations &window, std::int32_t port);

} // namespace tessvik
