// SPDX-License-Identifier: MIT
#include "RefusalLog.h"

namespace tessvik::service {

// A map entry marks an account whose refusal is already logged: refused() returns the line only
// when it creates the entry and otherwise just counts. due() has to be called regularly, as it
// alone reports the counts and erases quiet entries.
QString RefusalLog::refused(const QString &account, const QString &line, qint64 nowMs)
{
    const auto [tally, first] = m_tallies.try_emplace(account, Tally{nowMs, 0});
    if (first)
        return line;
    ++tally->second.count;
    return {};
}

QStringList RefusalLog::due(qint64 nowMs)
{
    QStringList lines;
    for (auto tally = m_tallies.begin(); tally != m_tallies.end();) {
        if (nowMs - tally->second.sinceMs < PeriodMs) {
            ++tally;
            continue;
        }
        // A quiet minute ends the tally: the next refusal is logged at once.
        if (tally->second.count == 0) {
            tally = m_tallies.erase(tally);
            continue;
        }
        lines << QStringLiteral("refused %1 more %2 from %3 within a minute (403)")
                     .arg(tally->second.count)
                     .arg(tally->second.count == 1 ? QStringLiteral("connection") : QStringLiteral("connections"),
                          tally->first);
        // The entry stays, so refusals right after this line are counted too: after one at 0 and
        // three more, due(60000) reports 3.
        tally->second = Tally{nowMs, 0};
        ++tally;
    }
    return lines;
}

} // namespace tessvik::service
