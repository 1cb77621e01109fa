// SPDX-License-Identifier: MIT
// The serial library's exchange over a line in memory and a virtual clock:
// exact timing and the order of answers, without a device or a real wait.

#include "AnswerWait.h"
#include "CallOutputs.h"
#include "Connection.h"
#include "MemoryTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace tessvik::serial;
using namespace std::chrono_literals;

namespace {

Bytes answer(std::uint8_t sw3, const Bytes &data = {})
{
    return encodeAnswer(0, 0, sw3, data);
}

ScriptStep afterWrite(std::chrono::milliseconds delay, Bytes bytes)
{
    return {delay, true, std::move(bytes)};
}

ScriptStep after(std::chrono::milliseconds delay, Bytes bytes)
{
    return {delay, false, std::move(bytes)};
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One port's line over a script, at a fixed speed.
struct Model
{
    explicit Model(std::vector<ScriptStep> script, bool echo = false, int baud = 115200)
    {
        auto transport = std::make_unique<MemoryTransport>(clock, std::move(script), echo);
        line = transport.get();
        connection = std::make_unique<Connection>(UsbPort, std::move(transport), clock);
        settings.ports = parsePortTable("1001=/dev/model");
        settings.baud = baud;
    }

    // The call's status, as the library returns it, and how long it took.
    struct Call
    {
        int status;
        std::chrono::milliseconds took;
    };
    Call call(Command command)
    {
        const auto start = clock.now();
        const ExchangeResult result = connection->exchange(settings, command);
        response.fill(0xEE);
        const int status =
            result.answer ? takeAnswer(command, *result.answer, {.response = response.data()}) : result.status;
        return {status, std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start)};
    }
    long writesOf(Command command) const
    {
        return std::count(line->written().begin(), line->written().end(), encodeCommand(command));
    }

    VirtualClock clock;
    MemoryTransport *line = nullptr;
    std::unique_ptr<Connection> connection;
    Settings settings;
    std::array<unsigned char, 256> response{};
};

const Bytes Found = answer(0x9F, Bytes(4, 0x11));
const Bytes NoCard = answer(0x80);
const Bytes Selected = answer(0x90, Bytes(8, 0x22));
const Bytes Bare90 = answer(0x90);

TEST(SerialExchange, ASuccessCodeWithDataThatDoesNotFitIsNoSuccess)
{
    struct Case
    {
        const char *name;
        Command command;
        int status;
        std::vector<ScriptStep> script;
    };
    const Case cases[] = {
        {"select answered a bare 90", Command::SelectCard, -3, {afterWrite(5ms, Bare90)}},
        {"reader info answered a bare 90", Command::SamId, -3, {afterWrite(5ms, Bare90)}},
        {"appended address answered a bare 90", Command::ReadAppendedAddress, -3, {afterWrite(5ms, Bare90)}},
        {"read answered a bare 90", Command::ReadBase, -3, {afterWrite(5ms, Bare90)}},
        {"find answered select's success", Command::FindCard, -3, {afterWrite(5ms, Selected)}},
    };
    for (const Case &c : cases) {
        Model model(c.script);
        EXPECT_EQ(model.call(c.command).status, c.status) << c.name;
        EXPECT_TRUE(std::all_of(model.response.begin(), model.response.end(), [](auto b) { return b == 0xEE; }))
            << c.name;
    }
}

TEST(SerialExchange, ABrokenAnswerToResetIsNotAnsweredWithASecondReset)
{
    Bytes corrupted = answer(0x90);
    corrupted[8] ^= 0x01; // one bit flipped in SW3
    struct Case
    {
        const char *name;
        std::vector<ScriptStep> script;
        int status;
        long resets;
    };
    const Case cases[] = {
        {"a flipped bit", {afterWrite(5ms, corrupted)}, -3, 1},
        {"the reader took it corrupted (10)", {afterWrite(5ms, answer(0x10)), afterWrite(5ms, answer(0x90))}, 144, 2},
        {"the reader took it corrupted (11)", {afterWrite(5ms, answer(0x11)), afterWrite(5ms, answer(0x90))}, 144, 2},
    };
    for (const Case &c : cases) {
        Model model(c.script);
        const auto call = model.call(Command::Reset);
        EXPECT_EQ(call.status, c.status) << c.name;
        EXPECT_EQ(model.writesOf(Command::Reset), c.resets) << c.name;
        EXPECT_LT(call.took, 1000ms) << c.name << ": a broken answer ends the call soon";
        if (c.status == -3) {
            EXPECT_NE(model.connection->lastNote().find("an answer to reset came"), std::string::npos)
                << model.connection->lastNote();
        }
    }
}

TEST(SerialExchange, ResetIsNeverSentAgainOnAnAnswerThatMayBeAnotherCommands)
{
    // Find got no answer; 5 ms after reset is written a 10 comes (find's, as
    // it turns out), and the reader's reset, slower than its wait, answers
    // at 2.5 s. The 10 may be reset's: it is passed on, never acted on.
    Model model({afterWrite(0ms, {}), afterWrite(5ms, answer(0x10)), after(2500ms, answer(0x90))});
    EXPECT_EQ(model.call(Command::FindCard).status, 2);
    EXPECT_EQ(model.call(Command::Reset).status, 0x10);
    EXPECT_EQ(model.writesOf(Command::Reset), 1);
}

TEST(SerialExchange, ACommandSentAgainHasWhatIsLeftOfTheCallsLimit)
{
    // The reader says it took the read corrupted just before the read's
    // wait ends, and answers the read sent again 2.95 s later: past what is
    // left of the call's limit. The reason says so, not "within 3000 ms".
    Bytes read{0x00, 0x02, 0x00, 0x00, 0x41, 0x42};
    Model model({afterWrite(2990ms, answer(0x10)), afterWrite(2950ms, answer(0x90, read))});
    const auto call = model.call(Command::ReadBase);
    EXPECT_EQ(call.status, 2);
    EXPECT_LE(call.took, hardLimit(Command::ReadBase, 115200) + quietLimit() + 1000ms);
    EXPECT_NE(model.connection->lastNote().find("before the call's limit"), std::string::npos)
        << model.connection->lastNote();
}

TEST(SerialExchange, AnEchoOrAShortFrameCostsOneByte)
{
    const Bytes findCommand = encodeCommand(Command::FindCard);
    struct Case
    {
        const char *name;
        bool echo;
        std::vector<ScriptStep> script;
    };
    const Case cases[] = {
        {"local echo", true, {afterWrite(20ms, Found)}},
        {"a copy of the command, then the answer", false, {afterWrite(1ms, concat({findCommand, Found}))}},
        {"a short frame whose claim hides the answer's start",
         false,
         {afterWrite(1ms, concat({Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x03, 0xAA, 0xAA},
                                  Bytes(Found.begin() + 2, Found.end())}))}},
    };
    for (const Case &c : cases) {
        Model model(c.script, c.echo);
        EXPECT_EQ(model.call(Command::FindCard).status, 159) << c.name;
        EXPECT_EQ(model.writesOf(Command::FindCard), 1) << c.name << ": sent once";
    }
}

TEST(SerialExchange, EveryCallEndsWithinItsHardLimit)
{
    // A frame start claiming 0x40 bytes, then a byte every 250 ms, for a minute.
    std::vector<ScriptStep> drip{after(0ms, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x40})};
    for (int i = 0; i < 240; ++i)
        drip.push_back(after(250ms, {static_cast<std::uint8_t>(0x30 + i % 16)}));
    for (const Command command : {Command::FindCard, Command::SelectCard, Command::ReadBase, Command::Reset}) {
        Model model(drip);
        for (int i = 0; i < 3; ++i) {
            const auto call = model.call(command);
            EXPECT_NE(call.status, 144) << commandName(command);
            EXPECT_LE(call.took, hardLimit(command, 115200) + quietLimit()) << commandName(command) << " call " << i;
        }
    }
    // Noise that starts after the command is written, a byte every 250 ms,
    // never a frame: it does not move the wait for the first byte.
    std::vector<ScriptStep> noise{afterWrite(10ms, {0x31})};
    for (int i = 0; i < 240; ++i)
        noise.push_back(after(250ms, {static_cast<std::uint8_t>(0x30 + i % 16)}));
    for (const Command command : {Command::FindCard, Command::ReadBase, Command::ReadBaseFingerprint}) {
        Model model(noise);
        EXPECT_EQ(model.call(command).took, timeoutsFor(command).firstByte) << commandName(command);
    }
    // Three selects time out; while find waits, their answers come one every
    // 900 ms: each restarts find's wait for its own answer, never past its
    // limit.
    std::vector<ScriptStep> late{after(5000ms, Selected)};
    for (int i = 0; i < 10; ++i)
        late.push_back(after(900ms, Selected));
    Model model(late);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(model.call(Command::SelectCard).status, 2);
    const auto find = model.call(Command::FindCard);
    EXPECT_EQ(find.status, 2);
    EXPECT_LE(find.took, hardLimit(Command::FindCard, 115200) + quietLimit());
}

TEST(SerialExchange, TheReadersStatus02IsNotTheLibrarysTimeout)
{
    Model model({afterWrite(5ms, answer(0x02))});
    const auto call = model.call(Command::FindCard);
    EXPECT_EQ(call.status, Status::ReaderStatusCollision + 2);
    EXPECT_NE(call.status, Status::Timeout);
    EXPECT_LT(call.took, 100ms);
}

TEST(SerialExchange, AfterAStallTheLibraryGetsBackInStep)
{
    // The reader freezes: two finds time out. It resumes while a third find
    // waits and answers all three in order: the first found the card, the
    // others find it no more.
    // Writes at 0, 1.5 and 3 s (each after 500 ms of quiet).
    Model model({afterWrite(3200ms, concat({Found, NoCard, NoCard})), afterWrite(5ms, Selected)});
    EXPECT_EQ(model.call(Command::FindCard).status, 2);
    EXPECT_EQ(model.call(Command::FindCard).status, 2);
    EXPECT_EQ(model.call(Command::FindCard).status, 128) << model.connection->lastNote();
    EXPECT_EQ(model.call(Command::SelectCard).status, 144);
}

TEST(SerialExchange, ALateSelectAnswerIsNeverAFindsSuccess)
{
    // Select timed out; its answer comes while find waits, then find's own.
    Model model({afterWrite(2000ms, concat({Selected, Found}))});
    EXPECT_EQ(model.call(Command::SelectCard).status, 2);
    EXPECT_EQ(model.call(Command::FindCard).status, 159);
}

TEST(SerialExchange, AReaderThatDroppedACommandIsInStepAgainAfterOneCall)
{
    // The first find gets no answer; the reader answers every later find at
    // once. The second call may wait longer, never take the wrong answer;
    // from the third on each call gets its own answer at once.
    std::vector<ScriptStep> script{afterWrite(0ms, {})};
    for (int i = 0; i < 8; ++i)
        script.push_back(afterWrite(5ms, i % 2 ? NoCard : Found));
    Model model(script);
    EXPECT_EQ(model.call(Command::FindCard).status, 2);
    EXPECT_EQ(model.call(Command::FindCard).status, 159) << model.connection->lastNote();
    for (int i = 1; i < 8; ++i) {
        const auto call = model.call(Command::FindCard);
        EXPECT_EQ(call.status, i % 2 ? 128 : 159) << "call " << i + 2 << ": " << model.connection->lastNote();
        EXPECT_LT(call.took, 100ms) << "call " << i + 2;
    }
    EXPECT_EQ(model.writesOf(Command::FindCard), 9); // each sent once
}

TEST(SerialExchange, AnotherCommandsStatusIsSkippedOnlyWhileAnEarlierCommandWaits)
{
    const Bytes text(256, 0x33);
    Bytes read{0x01, 0x00, 0x00, 0x00};
    read.insert(read.end(), text.begin(), text.end());
    struct Case
    {
        const char *name;
        std::vector<ScriptStep> script;
        std::vector<Command> calls;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        // Nothing waits for an answer: the 80 is the reader's answer to select.
        {"select answered 80 with nothing outstanding",
         {afterWrite(5ms, Found), afterWrite(5ms, NoCard)},
         {Command::FindCard, Command::SelectCard},
         {159, 128}},
        {"a repeat of find's 80, then select's own answer: the first one counts",
         {afterWrite(5ms, NoCard), afterWrite(5ms, concat({NoCard, Selected})), afterWrite(5ms, answer(0x90, read))},
         {Command::FindCard, Command::SelectCard, Command::ReadBase},
         {128, 128, 144}},
        // A select timed out: while it waits, find's 80 may be anybody's.
        {"an earlier select waits: read skips find's 80 and takes its own",
         {afterWrite(0ms, {}), afterWrite(5ms, concat({NoCard, answer(0x90, read)}))},
         {Command::SelectCard, Command::ReadBase},
         {2, 144}},
    };
    for (const Case &c : cases) {
        Model model(c.script);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const auto call = model.call(c.calls[i]);
            EXPECT_EQ(call.status, c.statuses[i]) << c.name << ", call " << i << ": " << model.connection->lastNote();
            // At once (after a timeout, once the line is quiet).
            if (c.statuses[i] != 2) {
                EXPECT_LT(call.took,
                          (i > 0 && c.statuses[i - 1] == 2 ? QuietTime : std::chrono::milliseconds(0)) + 100ms)
                    << c.name << ", call " << i;
            }
        }
        for (const Command command : c.calls)
            EXPECT_EQ(model.writesOf(command), std::count(c.calls.begin(), c.calls.end(), command)) << c.name;
    }
}

TEST(SerialExchange, TheQuietWaitAfterATimeoutEndsByItsLimit)
{
    // Find times out at 1 s; the next find waits for the line to fall quiet
    // (500 ms without a byte), never more than 1 s.
    struct Case
    {
        const char *name;
        std::vector<ScriptStep> noise;     // from the first call's start
        std::chrono::milliseconds written; // when the second find goes, after its call starts
    };
    const Case cases[] = {
        {"a quiet line", {}, 500ms},
        {"a byte at 400 ms", {after(1400ms, {0x31})}, 900ms},
        {"bytes at 400 and 800 ms, then quiet", {after(1400ms, {0x31}), after(400ms, {0x32})}, 1000ms},
        {"a byte every 250 ms", std::vector<ScriptStep>(20, after(250ms, {0x33})), 1000ms},
    };
    for (const Case &c : cases) {
        std::vector<ScriptStep> script = c.noise;
        if (script.size() == 20)
            script.front().delay = std::chrono::milliseconds(1250);
        Model model(script);
        ASSERT_EQ(model.call(Command::FindCard).status, 2) << c.name;
        const auto start = model.clock.now();
        model.call(Command::FindCard);
        ASSERT_EQ(model.line->writeTimes().size(), 2u) << c.name;
        EXPECT_EQ(model.line->writeTimes()[1] - start, c.written) << c.name;
    }
}

// The decisions of one wait, frame by frame, without a line.
TEST(AnswerWait, WhatEachFrameMeansGivenTheCommandsStillUnanswered)
{
    using Meaning = AnswerWait::Meaning;
    using Kind = AnswerWait::Decision::Kind;
    const Bytes Broken{};      // a frame with a bad checksum
    const Bytes TimeOut{0x00}; // the wait ends at its deadline
    struct Step
    {
        Bytes frame;
        Kind kind;
        Meaning meaning;
        std::vector<Command> late; // the commands this step found answered late
    };
    struct Case
    {
        const char *name;
        std::vector<Command> unanswered;
        Command command;
        std::vector<Step> steps;
        int status;           // of the last step that fails; 0: it answers
        bool unansweredAfter; // commands still unanswered at the end
    };
    const Bytes FoundA = answer(0x9F, {1, 1, 1, 1});
    const Bytes FoundB = answer(0x9F, {2, 2, 2, 2});
    const Bytes FoundC = answer(0x9F, {3, 3, 3, 3});
    const Case cases[] = {
        {"a held frame is late when another follows",
         {Command::FindCard},
         Command::FindCard,
         {{FoundA, Kind::Wait, Meaning::Held, {}}, {FoundB, Kind::Answer, Meaning::Ours, {Command::FindCard}}},
         0,
         false},
        {"two finds timed out: each held frame is late in turn",
         {Command::FindCard, Command::FindCard},
         Command::FindCard,
         {{FoundA, Kind::Wait, Meaning::Held, {}},
          {FoundB, Kind::Wait, Meaning::Held, {Command::FindCard}},
          {FoundC, Kind::Answer, Meaning::Ours, {Command::FindCard}}},
         0,
         false},
        {"a held frame with nothing after it is ours",
         {Command::FindCard},
         Command::FindCard,
         {{FoundA, Kind::Wait, Meaning::Held, {}}, {TimeOut, Kind::Answer, Meaning::Ours, {}}},
         0,
         false},
        {"a frame this command may get is held while a select waits",
         {Command::SelectCard},
         Command::FindCard,
         {{FoundA, Kind::Wait, Meaning::Held, {}}, {FoundB, Kind::Answer, Meaning::Ours, {Command::SelectCard}}},
         0,
         false},
        {"a broken frame after a held one: the held one was late",
         {Command::ReadBase},
         Command::FindCard,
         {{FoundA, Kind::Wait, Meaning::Held, {}},
          {Broken, Kind::Wait, Meaning::Ours, {Command::ReadBase}},
          {TimeOut, Kind::Fail, Meaning::Ours, {}}},
         Status::BadFrame,
         false},
        {"a frame sent twice is one frame",
         {Command::FindCard, Command::FindCard},
         Command::FindCard,
         {{FoundA, Kind::Wait, Meaning::Held, {}},
          {FoundA, Kind::Wait, Meaning::Repeat, {}},
          {FoundB, Kind::Wait, Meaning::Held, {Command::FindCard}},
          {TimeOut, Kind::Answer, Meaning::Ours, {}}},
         0,
         false},
        {"a late select answer, then find's own",
         {Command::SelectCard},
         Command::FindCard,
         {{Selected, Kind::Wait, Meaning::Late, {Command::SelectCard}}, {FoundA, Kind::Answer, Meaning::Ours, {}}},
         0,
         false},
        {"whatever comes first is the earlier command's: a bare 90 while a read waits",
         {Command::ReadBase},
         Command::SelectCard,
         {{Bare90, Kind::Wait, Meaning::Late, {Command::ReadBase}}, {Selected, Kind::Answer, Meaning::Ours, {}}},
         0,
         false},
        {"find's 80 with nothing outstanding is select's answer",
         {},
         Command::SelectCard,
         {{NoCard, Kind::Answer, Meaning::Ours, {}}},
         0,
         false},
        {"find's 80 while a select waits is select's late answer",
         {Command::SelectCard},
         Command::ReadBase,
         {{NoCard, Kind::Wait, Meaning::Late, {Command::SelectCard}}, {TimeOut, Kind::Fail, Meaning::Ours, {}}},
         Status::Timeout,
         true},
        {"a bare 90 to select",
         {},
         Command::SelectCard,
         {{Bare90, Kind::Fail, Meaning::Invalid, {}}},
         Status::BadFrame,
         false},
        {"no answer: the command waits for its late answer",
         {},
         Command::FindCard,
         {{TimeOut, Kind::Fail, Meaning::Ours, {}}},
         Status::Timeout,
         true},
    };
    for (const Case &c : cases) {
        Outstanding outstanding;
        const Deadline sent{};
        for (const Command command : c.unanswered)
            outstanding.add(command, sent);
        AnswerWait wait(c.command, timeoutsFor(c.command), 115200, sent, sent + std::chrono::seconds(10), outstanding);
        Deadline now = sent;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            now += std::chrono::milliseconds(5);
            AnswerWait::Decision decision;
            if (step.frame == TimeOut) {
                decision = wait.timedOut(wait.deadline(now, 0), 0);
            } else if (step.frame == Broken) {
                if (const auto late = wait.broken())
                    decision.late.push_back(*late);
            } else {
                wait.bytes(step.frame);
                decision = wait.frame(*answerFromBody(std::span(step.frame).subspan(7, step.frame.size() - 8)), now);
                EXPECT_EQ(decision.meaning, step.meaning) << c.name << ", step " << i;
            }
            EXPECT_EQ(decision.kind, step.kind) << c.name << ", step " << i << ": " << decision.note;
            EXPECT_EQ(decision.late, step.late) << c.name << ", step " << i;
            if (decision.kind == Kind::Answer) {
                EXPECT_TRUE(decision.answer.has_value()) << c.name;
            }
            if (decision.kind == Kind::Fail) {
                EXPECT_EQ(decision.status, c.status) << c.name << ": " << decision.note;
            }
        }
        EXPECT_EQ(!outstanding.empty(), c.unansweredAfter) << c.name;
    }
}

TEST(AnswerWait, WhenTheWaitEnds)
{
    Outstanding outstanding;
    const Deadline sent{};
    AnswerWait wait(Command::FindCard, timeoutsFor(Command::FindCard), 115200, sent, sent + std::chrono::seconds(10),
                    outstanding);
    // Noise, a byte at a time: the first byte is still due 1 s after the write.
    for (int i = 1; i <= 3; ++i) {
        const Bytes noise{0x31};
        wait.bytes(noise);
        EXPECT_EQ(wait.deadline(sent + i * 250ms, 0), sent + 1000ms) << "byte " << i;
    }
    // Inside a started frame: 300 ms from the last byte.
    EXPECT_EQ(wait.deadline(sent + 900ms, 5), sent + 1200ms);
    // The limit: the first byte, find's largest answer on the wire, one gap.
    EXPECT_EQ(wait.limit(), sent + hardLimit(Command::FindCard, 115200));
    EXPECT_EQ(wait.deadline(sent + wait.limit().time_since_epoch() - 100ms, 5), wait.limit());

    // A held frame whose first-byte wait the call's limit cuts short is not
    // taken: another frame may be on its way.
    Outstanding waiting;
    waiting.add(Command::FindCard, sent);
    AnswerWait cut(Command::FindCard, timeoutsFor(Command::FindCard), 115200, sent, sent + 1200ms, waiting);
    const Bytes found = answer(0x9F, {1, 2, 3, 4});
    EXPECT_EQ(cut.frame(*answerFromBody(std::span(found).subspan(7, found.size() - 8)), sent + 900ms).meaning,
              AnswerWait::Meaning::Held);
    EXPECT_EQ(cut.deadline(sent + 900ms, 0), sent + 1200ms);
    const auto end = cut.timedOut(sent + 1200ms, 0);
    EXPECT_EQ(end.kind, AnswerWait::Decision::Kind::Fail);
    EXPECT_EQ(end.status, Status::Timeout);
    EXPECT_EQ(end.late, std::vector<Command>{Command::FindCard});
}

} // namespace
