// SPDX-License-Identifier: MIT
#pragma once

// Every text the exchange gives a user, in the failure reason or the trace:
// built here, from what the decisions found.

#include "Frame.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessvik::serial::notes {

using std::chrono::milliseconds;

// The reason a call gives for the reader's own status: "the reader answered
// read text and photo with status 41"; a status that belongs to another
// command names it ("the reader answered select card with 80, the status of
// find card"); 02 says what it was returned as.
std::string readerAnswered(Command command, std::uint8_t sw3, std::int32_t status);

// Why a wait ended without an answer.
std::string noAnswer(Command command, milliseconds firstByte);
std::string noAnswerByLimit(Command command, milliseconds waited);
std::string skippedThenNoAnswerByLimit(int skipped, Command command, milliseconds waited);
std::string heldUndecided(Command command, milliseconds waited);
std::string stoppedShort(Command command, std::size_t missing, milliseconds betweenBytes);
std::string stoppedShortAtLimit(Command command, std::size_t missing, milliseconds limit);
std::string skippedThenNoAnswer(int skipped, Command command, milliseconds firstByte);
std::string bytesButNoFrame(std::size_t count, std::span<const std::uint8_t> first);
std::string brokenAnswer(Command command, int frames);
std::string tooManyLateAnswers(Command command);
std::string tooManyOtherAnswers(Command command);
std::string notAnAnswer(Command command, std::uint8_t sw3, std::size_t dataBytes);
std::string commandNotTaken(Command command, milliseconds writeTimeout);

// What the wait made of a frame, and the sending again.
std::string skippedLateAnswer(Command late);
std::string heldTaken(Command command);
std::string takenCorrupted(Command command, std::uint8_t sw3);
std::string sendingAgain(Command command);
std::string sentAgainNoAnswer(const std::string &first);
std::string resetAnswerBroken();
std::string wentAway(Command command);

// Opening the line and looking for the reader on it.
std::string opened(const std::string &device, int baud);
std::string speedSet(const std::string &device, int baud);
// heard: the note at heardBaud, where bytes came but no frame; empty when
// none came.
std::string noReaderAnswers(const std::string &device, const std::vector<int> &speeds, int heardBaud,
                            const std::string &heard);
std::string trying(const std::string &device);
std::string passedOver(const std::string &device, const std::string &why);
std::string silentAMomentAgo();
std::string heldOpenBy(const std::vector<std::string> &holders);
std::string noUsbSerialDevice();
// Each device passed over and why.
std::string noUsbDeviceAnswered(const std::vector<std::pair<std::string, std::string>> &passed);
std::string sharedDevice(const std::string &device, std::int32_t port, const std::vector<std::int32_t> &others);
std::string unsupportedBaudSetting(const std::string &setting);
std::string noDeviceForPort(std::int32_t port);
std::string internalError(const std::string &what);

// The line after a timeout.
std::string lineNotQuiet();
std::string droppedLateBytes(std::span<const std::uint8_t> bytes);

// Trace lines about single frames.
std::string skippedBytes(std::size_t count);
std::string impossibleLength(std::size_t len);
std::string badChecksum();
std::string echo();
std::string tooShort();
std::string held(Command command);
std::string repeat();

} // namespace tessvik::serial::notes
