// SPDX-License-Identifier: MIT
#include "PlanList.h"

#include "CardText.h"
#include "ReadReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessvik::cli {
namespace {

QString originName(const report::PlanEntry &entry)
{
    // Without a default case the compiler can warn about an origin added later. File leaves the
    // switch for the return below it, which also serves as the fallback.
    switch (entry.origin) {
    case report::PlanOrigin::BuiltIn: return QStringLiteral("built-in");
    case report::PlanOrigin::User: return QStringLiteral("user");
    case report::PlanOrigin::File: break;
    }
    return QStringLiteral("file");
}

} // namespace

QByteArray planListText(const std::vector<report::PlanEntry> &entries)
{
    QString text;
    for (const report::PlanEntry &entry : entries) {
        // A built-in plan is shown by the word for its origin, the others by their path.
        const QString where = entry.origin == report::PlanOrigin::BuiltIn ? originName(entry) : entry.path;
        // The empty second column stands for the version, so the place stays in column three as
        // for a readable plan. The error takes the column of the case count.
        if (!entry.plan) {
            text += QStringLiteral("(broken)\t\t%1\t%2\n").arg(where, entry.error);
            continue;
        }
        const auto cases = entry.plan->cases.size();
        text += entry.plan->name + u'\t' + entry.plan->version + u'\t' + where + u'\t'
                + (cases == 1 ? QStringLiteral("1 case") : QStringLiteral("%1 cases").arg(cases));
        // A fifth column, present only on shadowed plans; a script that splits the lines must
        // allow for four or five.
        if (entry.shadowed)
            text += QStringLiteral("\tshadowed: an earlier plan has this name");
        text += u'\n';
    }
    // Runs over the finished text, so names, versions, paths and errors all pass through it before
    // encoding.
    return wellFormed(text).toUtf8();
}

QByteArray planListJson(const std::vector<report::PlanEntry> &entries)
{
    QByteArray lines;
    for (const report::PlanEntry &entry : entries) {
        QJsonArray cases;
        // A plan that cannot be read keeps an empty array here. Below, its name and version are
        // null and its error is text; for a readable plan it is the other way round.
        if (entry.plan) {
            for (const report::PlanCase &c : entry.plan->cases) {
                cases.append(QJsonObject{{QStringLiteral("id"), c.id},
                                         {QStringLiteral("title"), c.title},
                                         {QStringLiteral("kind"), QLatin1String(report::caseKindName(c.kind))},
                                         {QStringLiteral("source"), c.source},
                                         {QStringLiteral("required"), c.required}});
            }
        }
        const QJsonObject object{
            {QStringLiteral("type"), QStringLiteral("plan")},
            {QStringLiteral("name"), entry.plan ? QJsonValue(entry.plan->name) : QJsonValue()},
            {QStringLiteral("version"), entry.plan ? QJsonValue(entry.plan->version) : QJsonValue()},
            {QStringLiteral("origin"), originName(entry)},
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("shadowed"), entry.shadowed},
            {QStringLiteral("error"), entry.plan ? QJsonValue() : QJsonValue(entry.error)},
            {QStringLiteral("cases"), cases},
        };
        // Compact output has no line breaks, and JSON escapes those inside strings, so the one
        // added here is what separates the records.
        lines += QJsonDocument(report::wellFormedJson(object).toObject()).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

} // namespace tessvik::cli
