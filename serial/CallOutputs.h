// SPDX-License-Identifier: MIT
#pragma once

// What each call of the library writes for an answer to its command, and the
// status it returns: the one place where answers reach the caller's buffers.

#include "Frame.h"

#include <cstdint>

namespace tessvik::serial {

inline constexpr int FoundStatus = 159;
inline constexpr int DoneStatus = 144;

// The caller's buffers; those a call does not use stay null.
struct CallBuffers
{
    unsigned char *response = nullptr;    // find: 4 bytes, select: 8
    unsigned char *text = nullptr;        // 256 bytes
    unsigned int *textLength = nullptr;   // in 16-bit units
    unsigned char *photo = nullptr;       // 1024 bytes
    unsigned int *photoLength = nullptr;  // in bytes
    unsigned char *fingerprint = nullptr; // 1024 bytes
    unsigned int *fingerprintLength = nullptr;
    unsigned char *address = nullptr; // 70 bytes (reader info: 16)
    unsigned int *addressLength = nullptr;
};

// Writes the answer's data to the buffers only when it is this command's
// successful answer, each within its capacity, and returns the call's status.
int takeAnswer(Command command, const Answer &answer, const CallBuffers &out);

} // namespace tessvik::serial
