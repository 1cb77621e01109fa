// SPDX-License-Identifier: MIT
// Any bytes as a plan file: a plan with its cases, or an error that names the
// file and a line within the text.

#include "TestPlan.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const tessvik::report::PlanParse parse = tessvik::report::parsePlan(text, QStringLiteral("f.json"));
    if (parse.plan.has_value() == !parse.error.isEmpty())
        std::abort();
    if (parse.plan) {
        if (parse.plan->cases.empty())
            std::abort();
        return 0;
    }
    static const QRegularExpression where(QStringLiteral("^f\\.json 第 (\\d+) 行："));
    const QRegularExpressionMatch match = where.match(parse.error);
    const int line = match.captured(1).toInt();
    if (!match.hasMatch() || line < 1 || line > text.count('\n') + 1)
        std::abort();
    return 0;
}
