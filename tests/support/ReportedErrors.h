// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace tessvik::testing {

// What the default error report was given: title and text, in order.
std::vector<std::pair<QString, QString>> &reportedErrors();

} // namespace tessvik::testing
