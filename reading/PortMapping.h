// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <cstdint>

namespace tessvik {

inline constexpr std::int32_t UsbPort = 1001;

// The port list's items, in order.
QStringList portNames();

// 1001 for index 0 ("USB"), the index itself for "COM1" to "COM8".
std::int32_t portNumber(int portIndex);

} // namespace tessvik
