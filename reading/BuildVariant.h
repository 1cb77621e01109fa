// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace tessvik {

// Fixed per executable: the strict build takes find 128 as "no card" and only
// select 144 as success; the re-read build also reads a card left on the
// reader (find 128, select 129).
enum class BuildVariant { Strict, Reread };

// The variant of the running executable; one small file per executable
// defines it.
BuildVariant thisBuild();

namespace ReaderStatus {
inline constexpr std::int32_t Timeout = 2;
inline constexpr std::int32_t NoCard = 128;
inline constexpr std::int32_t SelectedAgain = 129;
inline constexpr std::int32_t Done = 144;
inline constexpr std::int32_t Found = 159;
} // namespace ReaderStatus

} // namespace tessvik
