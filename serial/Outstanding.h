// SPDX-License-Identifier: MIT
#pragma once

#include "Frame.h"
#include "Transport.h"

#include <deque>
#include <optional>
#include <vector>

namespace tessvik::serial {

// The commands on a line that timed out, oldest first: the reader may still
// answer them, in order, for LateAnswerWindow.
class Outstanding
{
public:
    void add(Command command, Deadline now);
    void forgetExpired(Deadline now);
    void clear() { m_commands.clear(); }
    bool empty() const { return m_commands.empty(); }
    std::vector<Command> commands() const;

    // A late answer came: the reader answers in order, so it is the oldest
    // one's, whatever it says (a frame that fits a later one may be that
    // one's, after a command the reader never took; taking it so would let
    // the later one's own answer, still to come, pass for a newer
    // command's). Nothing when none is outstanding.
    std::optional<Command> takeLate();

private:
    struct Entry
    {
        Command command;
        Deadline until; // its answer may come until then
    };
    std::deque<Entry> m_commands;
};

} // namespace tessvik::serial
