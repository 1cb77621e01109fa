// SPDX-License-Identifier: MIT
#include "ExchangeNotes.h"

#include "Status.h"
#include "Trace.h"

#include <cstdio>

namespace tessvik::serial::notes {
namespace {

// Passes the single byte to hexDump() as a span of one, so that a status byte looks the same as
// the bytes in a longer dump.
std::string hex(std::uint8_t byte)
{
    return hexDump(std::span(&byte, 1));
}

std::string ms(milliseconds time)
{
    return std::to_string(time.count()) + " ms";
}

// Only for words that take a plain "s": 1 gives "1 frame", while 0 and 2 give "0 frames" and "2
// frames".
std::string plural(int count, const char *word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

std::string readerAnswered(Command command, std::uint8_t sw3, std::int32_t status)
{
    const std::string name = commandName(command);
    // A status that belongs to another command is reported as such first, and the returned status
    // then plays no part in the text. A byte without an owner goes on to the general wording.
    if (const auto owner = statusOwner(sw3); owner && *owner != command)
        return "the reader answered " + name + " with " + hex(sw3) + ", the status of " + commandName(*owner);
    return "the reader answered " + name + " with status " + hex(sw3)
           + (status == readerStatus(sw3) && status != sw3
                  ? " (returned as " + std::to_string(status) + ": 2 means no answer in time)"
                  : "");
}

std::string noAnswer(Command command, milliseconds firstByte)
{
    return std::string("no answer to ") + commandName(command) + " within " + ms(firstByte);
}

// The time given is how long this command had been waiting, not the length of the limit: earlier
// steps of the call may have used up part of that.
std::string noAnswerByLimit(Command command, milliseconds waited)
{
    return std::string("no answer to ") + commandName(command) + " before the call's limit (" + ms(waited)
           + " after it was sent)";
}

std::string skippedThenNoAnswerByLimit(int skipped, Command command, milliseconds waited)
{
    return "skipped " + plural(skipped, "late answer") + ", then no answer to " + commandName(command)
           + " before the call's limit (" + ms(waited) + " after it was sent)";
}

// For an answer that was held, as held() reports, when the call ends before it can be decided.
// heldTaken() is the other outcome, where the silence after it settled the matter.
std::string heldUndecided(Command command, milliseconds waited)
{
    return std::string("an answer came that may be the late answer to an earlier command or the answer to ")
           + commandName(command) + "; the call's limit (" + ms(waited)
           + " after it was sent) came before anything could tell";
}

// Here the time is the gap allowed between two bytes. In stoppedShortAtLimit() it is the limit of
// the whole call, so the two texts tell a reader that fell silent from a call that ran out of
// time.
std::string stoppedShort(Command command, std::size_t missing, milliseconds betweenBytes)
{
    return std::string("the answer to ") + commandName(command) + " stopped " + std::to_string(missing)
           + " bytes short: nothing for " + ms(betweenBytes);
}

std::string stoppedShortAtLimit(Command command, std::size_t missing, milliseconds limit)
{
    return std::string("the answer to ") + commandName(command) + " stopped " + std::to_string(missing)
           + " bytes short: the call's limit of " + ms(limit) + " passed";
}

std::string skippedThenNoAnswer(int skipped, Command command, milliseconds firstByte)
{
    return "skipped " + plural(skipped, "late answer") + ", then no answer to " + commandName(command) + " within "
           + ms(firstByte);
}

// count is the number of all bytes received, while first may hold just the beginning of them. With
// 40 received and 16 passed, the text says 40, dumps 16 and ends in "..." to show that more came.
std::string bytesButNoFrame(std::size_t count, std::span<const std::uint8_t> first)
{
    return std::to_string(count) + " bytes but no frame: wrong line speed? " + hexDump(first)
           + (count > first.size() ? " ..." : "");
}

std::string brokenAnswer(Command command, int frames)
{
    return std::string("an answer to ") + commandName(command) + " came, but broken: " + plural(frames, "frame")
           + " with a bad checksum or length";
}

std::string tooManyLateAnswers(Command command)
{
    return std::string("too many late answers while waiting for ") + commandName(command);
}

std::string tooManyOtherAnswers(Command command)
{
    return std::string("too many answers to other commands while waiting for ") + commandName(command);
}

// Gives the number of data bytes along with the status, since a status that fits the command can
// still come with data that does not.
std::string notAnAnswer(Command command, std::uint8_t sw3, std::size_t dataBytes)
{
    return std::string("the reader answered ") + commandName(command) + " with status " + hex(sw3) + " and "
           + std::to_string(dataBytes) + " data bytes, which is no answer to it";
}

std::string commandNotTaken(Command command, milliseconds writeTimeout)
{
    return std::string("the device took no command (") + commandName(command) + ") within " + ms(writeTimeout);
}

std::string skippedLateAnswer(Command late)
{
    return std::string("skipped a late answer to ") + commandName(late);
}

std::string heldTaken(Command command)
{
    return std::string("took an answer that could be late as the answer to ") + commandName(command)
           + ": nothing followed it";
}

std::string takenCorrupted(Command command, std::uint8_t sw3)
{
    return std::string("the reader took ") + commandName(command) + " corrupted (status " + hex(sw3) + ")";
}

std::string sendingAgain(Command command)
{
    return std::string("sending ") + commandName(command) + " again";
}

// Keeps the first attempt's note in front, so the cause of the repeat is not lost when the second
// attempt ends in silence.
std::string sentAgainNoAnswer(const std::string &first)
{
    return first + "; sent again, no answer";
}

std::string resetAnswerBroken()
{
    return "an answer to reset came, but broken: not sent again (the reader may be restarting)";
}

std::string wentAway(Command command)
{
    return std::string("the device went away before ") + commandName(command) + " was sent: opening it again";
}

std::string opened(const std::string &device, int baud)
{
    return "opened " + device + " at " + std::to_string(baud) + " baud";
}

std::string speedSet(const std::string &device, int baud)
{
    return "set " + device + " to " + std::to_string(baud) + " baud";
}

// heard is what came in at heardBaud, if anything did. When it is empty, heardBaud is not used and
// may have any value.
std::string noReaderAnswers(const std::string &device, const std::vector<int> &speeds, int heardBaud,
                            const std::string &heard)
{
    std::string tried;
    // The test for the first element comes before the one for the last, so a single speed gets no
    // separator. Three speeds give "9600, 19200 or 38400".
    for (std::size_t i = 0; i < speeds.size(); ++i)
        tried += (i == 0 ? "" : i + 1 == speeds.size() ? " or " : ", ") + std::to_string(speeds[i]);
    return "no reader answers on " + device + " at " + tried + " baud"
           + (heard.empty() ? "" : " (at " + std::to_string(heardBaud) + " baud: " + heard + ")");
}

std::string trying(const std::string &device)
{
    return "trying " + device;
}

std::string passedOver(const std::string &device, const std::string &why)
{
    return "passed over " + device + ": " + why;
}

std::string silentAMomentAgo()
{
    return "did not answer the status command a moment ago";
}

// Names the first holder only and sums up the rest as "and others", even if there is just one
// more. The test for an empty list is needed because front() on an empty vector is undefined.
std::string heldOpenBy(const std::vector<std::string> &holders)
{
    return "held open by " + (holders.empty() ? std::string() : holders.front())
           + (holders.size() > 1 ? " and others" : "");
}

std::string noUsbSerialDevice()
{
    return "no USB serial device (/dev/ttyACM*, /dev/ttyUSB*) is attached";
}

// Each device is followed by its own reason and parted from the next by a semicolon, as a reason
// may itself contain commas or colons.
std::string noUsbDeviceAnswered(const std::vector<std::pair<std::string, std::string>> &passed)
{
    std::string list;
    for (const auto &[device, why] : passed) {
        if (!list.empty())
            list += "; ";
        list.append(device).append(": ").append(why);
    }
    return "no USB serial device answered the status command: " + list;
}

// others are the further ports mapped to the same device, without port itself. Ports 2 and 5 are
// listed as "2, 5".
std::string sharedDevice(const std::string &device, std::int32_t port, const std::vector<std::int32_t> &others)
{
    std::string list;
    for (const std::int32_t other : others)
        list += (list.empty() ? "" : ", ") + std::to_string(other);
    return "SDTAPI_PORTS maps " + device + " to port " + std::to_string(port) + " and to port " + list
           + ": a reader serves one port at a time, and the other port has it open";
}

std::string unsupportedBaudSetting(const std::string &setting)
{
    return "SDTAPI_BAUD=" + setting + " is not a supported speed";
}

std::string noDeviceForPort(std::int32_t port)
{
    return "no device for port " + std::to_string(port) + " (set SDTAPI_PORTS)";
}

std::string internalError(const std::string &what)
{
    return "internal error: " + what;
}

std::string lineNotQuiet()
{
    return "the line does not fall quiet";
}

std::string droppedLateBytes(std::span<const std::uint8_t> bytes)
{
    return "dropped late bytes: " + hexDump(bytes);
}

std::string skippedBytes(std::size_t count)
{
    return "skipped " + std::to_string(count) + " bytes before a frame";
}

std::string impossibleLength(std::size_t len)
{
    char text[8];
    // The mask limits the value to four hex digits, which fit the 8-character buffer with the
    // closing zero. A length of 300 is shown as 012C.
    std::snprintf(text, sizeof text, "%04zX", len & 0xFFFF);
    return std::string("not a frame: LEN ") + text + " is not a possible answer";
}

std::string badChecksum()
{
    return "not a frame: bad checksum";
}

std::string echo()
{
    return "our own command came back (an echo): not an answer";
}

std::string tooShort()
{
    return "not an answer: too short";
}

// Written while the answer is still in doubt. What follows decides: a further answer makes this
// one the late one, and silence makes it the answer to this command.
std::string held(Command command)
{
    return std::string("held: the late answer to an earlier command, or the answer to ") + commandName(command)
           + " if nothing follows";
}

std::string repeat()
{
    return "the same frame again: a repeat, skipped";
}

} // namespace tessvik::serial::notes
