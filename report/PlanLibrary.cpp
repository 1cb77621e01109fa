// SPDX-License-Identifier: MIT
#include "PlanLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace tessvik::report {
namespace {

// Finds test plans by name or by file and reports trouble as an error text in the entry rather
// than by throwing. listPlans gathers the built-in folder and then the user's through
// readPlanFile, and marks the repeated names in that order. findPlan either reads a path directly
// or picks from that list, so a name lookup reads the plan files anew each time.
constexpr qint64 MaxPlanBytes = 1 << 20;

const QString BuiltInFolder = QStringLiteral(":/tessvik/plans");

std::vector<PlanEntry> plansIn(const QString &folder, PlanOrigin origin)
{
    std::vector<PlanEntry> entries;
    const QDir dir(folder);
    // Sorted by name, because the order of the entries decides which of two plans with one name is
    // shadowed.
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        entries.push_back(readPlanFile(dir.filePath(name), origin));
    }
    return entries;
}

} // namespace

QString userPlanFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tessvik/plans");
}

PlanEntry readPlanFile(const QString &path, PlanOrigin origin)
{
    PlanEntry entry;
    entry.origin = origin;
    entry.path = path;
    // A pipe or a device would hold the reading open: a plan is a file.
    if (const QFileInfo info(path); info.exists() && !info.isFile() && !path.startsWith(u':')) {
        entry.error = QStringLiteral("%1：不是普通文件，不是计划").arg(path);
        return entry;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        entry.error = QStringLiteral("%1：无法读取（%2）").arg(path, file.errorString());
        return entry;
    }
    // One byte more than the limit is enough to tell a file that is too large: 1048576 bytes pass,
    // while 1048577 or more are refused without reading the rest.
    const QByteArray text = file.read(MaxPlanBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        entry.error = QStringLiteral("%1：无法读取（%2）").arg(path, file.errorString());
        return entry;
    }
    if (text.size() > MaxPlanBytes) {
        entry.error = QStringLiteral("%1：文件大于 1 MiB，不是计划").arg(path);
        return entry;
    }
    PlanParse parse = parsePlan(text, path);
    entry.plan = std::move(parse.plan);
    entry.error = parse.error;
    return entry;
}

std::vector<PlanEntry> listPlans(const QString &userFolder)
{
    std::vector<PlanEntry> entries = plansIn(BuiltInFolder, PlanOrigin::BuiltIn);
    if (!userFolder.isEmpty()) {
        for (PlanEntry &entry : plansIn(userFolder, PlanOrigin::User))
            entries.push_back(std::move(entry));
    }
    QSet<QString> names;
    for (PlanEntry &entry : entries) {
        // A file that gave no plan has no name to claim, so it stays in the list with its error
        // and shadows nothing.
        if (!entry.plan)
            continue;
        // Looked up before the insert below, or each plan would shadow itself.
        entry.shadowed = names.contains(entry.plan->name);
        names.insert(entry.plan->name);
    }
    return entries;
}

PlanEntry findPlan(const QString &nameOrPath, const QString &userFolder)
{
    // A path skips the list, so shadowing does not apply and a plan hidden by another of its name
    // can still be reached through its file.
    if (nameOrPath.contains(u'/') || nameOrPath.endsWith(QStringLiteral(".json")))
        return readPlanFile(nameOrPath);
    std::vector<PlanEntry> entries = listPlans(userFolder);
    // A file in the list that could not be parsed is not matched here; asking for it by name ends
    // in the error below.
    const auto found = std::find_if(entries.begin(), entries.end(), [&nameOrPath](const PlanEntry &entry) {
        return entry.plan && !entry.shadowed && entry.plan->name == nameOrPath;
    });
    if (found != entries.end())
        return std::move(*found);
    PlanEntry missing;
    missing.error = QStringLiteral("没有名为“%1”的计划（tessvik-cli --list-plans 列出全部计划）").arg(nameOrPath);
    return missing;
}

} // namespace tessvik::report
