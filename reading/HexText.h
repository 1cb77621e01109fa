// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>

namespace tessvik {

// Two upper-case hex digits per byte, high half first, nothing between.
QString hexText(const unsigned char *bytes, std::size_t count);

} // namespace tessvik
