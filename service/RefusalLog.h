// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace tessvik::service {

// The log of connections refused for their account: an account's first
// refusal at once, the rest as a count once a minute, so that another
// account's flood does not fill the user's log. Told the time, it keeps no
// clock of its own.
class RefusalLog
{
public:
    static constexpr qint64 PeriodMs = 60000;

    // A connection of ACCOUNT ("another account on this computer (uid 7)")
    // refused at NOWMS: LINE when it is the first in its minute, or nothing
    // (it is counted).
    QString refused(const QString &account, const QString &line, qint64 nowMs);
    // The counts of the minutes ended by NOWMS, a line for each account
    // refused again in its minute.
    QStringList due(qint64 nowMs);

private:
    struct Tally
    {
        qint64 sinceMs = 0;
        qint64 count = 0; // refusals since the last line
    };
    std::map<QString, Tally> m_tallies;
};

} // namespace tessvik::service
