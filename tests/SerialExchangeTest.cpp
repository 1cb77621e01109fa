// SPDX-License-Identifier: MIT
// The serial library's exchange over a line in memory and a virtual clock:
// exact timing and the order of answers, without a device or a real wait.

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
        {"select answered only find's 'no card'", Command::SelectCard, -3, {afterWrite(5ms, NoCard)}},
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

TEST(SerialExchange, AStatusThatBelongsToAnotherCommandIsNeverThisCommandsAnswer)
{
    // Find is answered 'no card'; a repeat of that frame comes while select
    // waits, then select's own answer, then read's.
    const Bytes text(256, 0x33);
    Bytes read{0x01, 0x00, 0x00, 0x00};
    read.insert(read.end(), text.begin(), text.end());
    Model model(
        {afterWrite(5ms, NoCard), afterWrite(5ms, concat({NoCard, Selected})), afterWrite(5ms, answer(0x90, read))});
    EXPECT_EQ(model.call(Command::FindCard).status, 128);
    EXPECT_EQ(model.call(Command::SelectCard).status, 144) << model.connection->lastNote();
    EXPECT_EQ(model.call(Command::ReadBase).status, 144) << model.connection->lastNote();
    EXPECT_EQ(model.writesOf(Command::SelectCard), 1);
    EXPECT_EQ(model.writesOf(Command::ReadBase), 1);
}

TEST(SerialExchange, AWriteThatTimesOutOrFailsLeavesTheNextCallInStep)
{
    struct Case
    {
        const char *name;
        Transport::Outcome write;
        int status;
    };
    const Case cases[] = {
        {"the write times out", Transport::Outcome::Timeout, Status::Timeout},
        {"the device fails", Transport::Outcome::Failed, Status::DeviceError},
    };
    for (const Case &c : cases) {
        // Half a command reaches no reader: only the next find is answered.
        Model model({afterWrite(5ms, Found)});
        model.line->setWriteOutcomes({c.write});
        const auto first = model.call(Command::FindCard);
        EXPECT_EQ(first.status, c.status) << c.name;
        EXPECT_LE(first.took, 1000ms) << c.name;
        EXPECT_EQ(model.call(Command::FindCard).status, 159) << c.name << ": " << model.connection->lastNote();
    }
}

} // namespace
