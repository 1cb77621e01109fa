#pragma once

#include <cstdint>

namespace tessvik {

class ReaderLibrary;
class WindowOperations;

inline constexpr std::uint32_t FingerprintCapacity = 1024;
inline constexpr std::uint32_t AppendedAddressUnits = 35;

// Logs the fingerprint length and its hex dump; the status is not examined.
void fingerprintRead(ReaderLibrary &reader, WindowOperations &window, std::int32_t port);

// Logs the appended address when the reader answers 159, nothing otherwise.
void appendedAddressRead(ReaderLibrary &reader, WindowOperations &window, std::int32_t port);

} // namespace tessvik
