// SPDX-License-Identifier: MIT
#pragma once

namespace tessvik {

// The three check boxes while a read runs.
struct ReadOptions
{
    bool photo = false;
    bool fingerprint = false;
    bool appendedAddress = false;
};

} // namespace tessvik
