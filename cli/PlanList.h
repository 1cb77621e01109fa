// SPDX-License-Identifier: MIT
#pragma once

#include "PlanLibrary.h"

#include <QByteArray>

#include <vector>

namespace tessvik::cli {

// One line per plan: name, version, where from and its number of cases,
// tab-separated; a plan that cannot be read: its path and its error.
QByteArray planListText(const std::vector<report::PlanEntry> &entries);
// One JSON object per plan (JSON Lines), each with the same keys.
QByteArray planListJson(const std::vector<report::PlanEntry> &entries);

} // namespace tessvik::cli
