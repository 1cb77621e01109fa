// SPDX-License-Identifier: MIT
#include "Outstanding.h"

#include "Waits.h"

namespace tessvik::serial {

// Keeps timed-out commands oldest first, each until its late-answer window closes, so that late
// answers can be matched in order.
void Outstanding::add(Command command, Deadline now)
{
    m_commands.push_back({command, now + LateAnswerWindow});
}

void Outstanding::forgetExpired(Deadline now)
{
    // Checking the front is enough: equal windows expire in the order added, provided the time
    // passed to add() never goes back.
    while (!m_commands.empty() && m_commands.front().until <= now)
        m_commands.pop_front();
}

std::vector<Command> Outstanding::commands() const
{
    std::vector<Command> commands;
    for (const Entry &entry : m_commands)
        commands.push_back(entry.command);
    return commands;
}

std::optional<Command> Outstanding::takeLate()
{
    if (m_commands.empty())
        return std::nullopt;
    const Command late = m_commands.front().command;
    m_commands.pop_front();
    return late;
}

} // namespace tessvik::serial
