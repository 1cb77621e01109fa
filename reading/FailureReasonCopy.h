// SPDX-License-Identifier: MIT
#pragma once

// For our reader libraries' tessvik_failure_reason: the reason copied out as
// a C string cut to the caller's capacity, and its full length.

#include <algorithm>
#include <cstring>
#include <string>

namespace tessvik {

inline int copyFailureReason(const std::string &reason, char *text, unsigned int capacity)
{
    if (text && capacity > 0) {
        const std::size_t length = std::min<std::size_t>(reason.size(), capacity - 1);
        std::memcpy(text, reason.data(), length);
        text[length] = '\0';
    }
    return static_cast<int>(std::min<std::size_t>(reason.size(), 0x7FFFFFFF));
}

} // namespace tessvik
