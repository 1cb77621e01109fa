// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tessvik {

// The nation's name for codes 1 to 56 of the national standard; the empty
// text for any other code.
QString nationName(int code);

} // namespace tessvik
