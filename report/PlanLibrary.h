// SPDX-License-Identifier: MIT
#pragma once

#include "TestPlan.h"

#include <QString>

#include <optional>
#include <vector>

namespace tessvik::report {

enum class PlanOrigin { BuiltIn, User, File };

// A plan as found: where it came from, and the plan or why it cannot be read.
struct PlanEntry
{
    PlanOrigin origin = PlanOrigin::File;
    QString path; // ":/tessvik/plans/…" for a built-in plan
    std::optional<TestPlan> plan;
    QString error;
    bool shadowed = false; // an earlier plan has its name and wins
};

// $XDG_CONFIG_HOME/tessvik/plans, ~/.config/tessvik/plans by default.
QString userPlanFolder();

// A plan file, read by parsePlan; a file over 1 MiB is no plan.
PlanEntry readPlanFile(const QString &path, PlanOrigin origin = PlanOrigin::File);

// The built-in plans, then the *.json files of userFolder by file name. A
// plan whose name an earlier one has is marked shadowed: a built-in plan
// wins over a user's, the first file over later ones.
std::vector<PlanEntry> listPlans(const QString &userFolder);

// A plan by its file's path (anything with a "/" or ending in ".json") or by
// its name among listPlans(userFolder); nothing found: an entry whose error
// says so.
PlanEntry findPlan(const QString &nameOrPath, const QString &userFolder);

} // namespace tessvik::report
