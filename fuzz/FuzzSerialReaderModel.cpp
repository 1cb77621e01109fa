// SPDX-License-Identifier: MIT
// A model of a reader on the line, and an oracle that knows what it said.
//
// The input is not bytes on the wire but a reader: per command the library
// writes, what the reader does with it (answers at once, late, never; after
// a stall; with a given SW3 and data that fit the command or not; corrupted,
// echoed, with noise before or inside the frame, noise that drips after the
// command is written, a frame cut by a pause). The model builds every frame
// itself and tags it (SW1 SW2: a serial number), so for every call it knows
// which frame, if any, answered which command. The oracle is that record
// and the protocol's published rules, written out here again; it never asks
// the library (its frame functions, its fit rules, its limits) for an
// answer. Per call it checks:
// - a returned answer is a whole, uncorrupted frame the reader sent, taken
//   in full before the call ended, answering one of this call's writes; or,
//   where no host could tell, the late answer to a command whose call ended
//   without an answer, fitting this command too, with no answer to this
//   call's command close behind it;
// - the status: the SW3 passed on (02 as 258), 144 or 159 for a success
//   whose data fits, and for a clean exchange (nothing outstanding, one whole
//   frame within the wait) exactly the status and frame the reader gave; -3
//   for a success code whose data does not fit; never 2 when a clean answer
//   came; -2 only after a failed write, -1 never;
// - the caller's buffers and lengths written exactly from that frame on a
//   success, untouched otherwise;
// - each command written whole and right; reset written twice only after
//   the reader said 10 or 11;
// - every call within its limit, and a wait that saw no frame at all ends
//   at its first-byte time, noise or not.

#include "GuardedBuffers.h"
#include "ReaderProtocol.h"

#include "CallOutputs.h"
#include "Connection.h"
#include "MemoryTransport.h"
#include "Trace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace tessvik::serial;
using namespace tessvik::serial::model;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void broken(const char *what, std::size_t call, Command command)
{
    std::fprintf(stderr, "contract broken at call %zu (%s): %s\n", call, commandName(command), what);
    std::abort();
}

// ---- The input ----

class Draw
{
public:
    Draw(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {}
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    unsigned below(unsigned n) { return byte() % n; }
    bool more() const { return m_at < m_size; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// ---- The reader ----

enum class Timing { AtOnce, Late, Never, AfterStall };
enum class Content { Fits, SuccessNotFitting, Status };

// What the reader does with one command it is written.
struct Behaviour
{
    Timing timing = Timing::AtOnce;
    Content content = Content::Fits;
    std::uint8_t status = 0x41;
    unsigned size = 0;     // picks the data's size
    milliseconds delay{5}; // to the first byte, once the reader is free
    milliseconds stall{0};
    bool corrupt = false;        // a byte flipped: a bad checksum
    bool twice = false;          // sent twice, back to back
    bool noiseBefore = false;    // bytes (never a preamble) before the frame
    bool noiseInside = false;    // bytes inserted inside the frame
    bool dripAfterWrite = false; // noise, a byte every dripEvery from the write on
    milliseconds dripEvery{250};
    milliseconds pause{0}; // a pause in the middle of the frame
};

constexpr std::uint8_t Statuses[] = {0x41, 0x24, 0x02, 0x10, 0x11, 0x80, 0x81, 0x91, 0x21, 0x31, 0x33, 0x9F, 0x90};

Behaviour drawBehaviour(Draw &in)
{
    Behaviour b;
    const std::uint8_t t = in.byte();
    switch (t & 0x07) {
    case 1: b.timing = Timing::Late; break;
    case 2: b.timing = Timing::Never; break;
    case 3: b.timing = Timing::AfterStall; break;
    default: b.timing = Timing::AtOnce; break;
    }
    switch ((t >> 3) & 0x03) {
    case 1: b.content = Content::Status; break;
    case 2: b.content = Content::SuccessNotFitting; break;
    default: b.content = Content::Fits; break;
    }
    const std::uint8_t c = in.byte();
    b.status = Statuses[c % std::size(Statuses)];
    b.size = c >> 4;
    const std::uint8_t d = in.byte();
    b.delay = milliseconds(1 + (d & 0x3F) * 2);
    b.stall = milliseconds(500 + (d >> 6) * 4000);
    const std::uint8_t f = in.byte();
    b.corrupt = (f & 0x01) && (f & 0x02);
    b.twice = (f & 0x04) != 0;
    b.noiseBefore = (f & 0x08) != 0;
    b.noiseInside = (f & 0x10) && (f & 0x02);
    b.dripAfterWrite = (f & 0x20) != 0;
    b.dripEvery = milliseconds((f & 0x40) ? 250 : 100);
    b.pause = (f & 0x80) ? milliseconds((f & 0x02) ? 450 : 120) : milliseconds(0);
    return b;
}

// A byte never found in a preamble or a model frame's data.
std::uint8_t noise(unsigned i)
{
    return static_cast<std::uint8_t>(0x30 + i % 16);
}

struct SentFrame
{
    std::size_t write = 0; // the write it answers
    Command command{};
    std::uint8_t sw1 = 0, sw2 = 0, sw3 = 0;
    Bytes data;
    bool corrupted = false;   // its bytes are not the frame (a flipped bit, noise inside)
    bool interleaved = false; // other bytes came between its pieces
    bool twice = false;       // a whole copy follows it in one piece
    // Whether a whole, right frame reached the line.
    bool intact() const { return !corrupted && (!interleaved || twice); }
    bool paused = false;   // its bytes stopped for longer than a between-byte wait
    Deadline firstByte{};  // when its first byte arrives
    Deadline firstChunk{}; // when the first piece of it is delivered
    Deadline complete{};   // when its last byte arrives
};

struct Write
{
    std::size_t call = 0;
    Command command{};
    Deadline at{};
    Transport::Outcome outcome = Transport::Outcome::Done;
    Behaviour behaviour;
    std::optional<std::size_t> frame; // the frame the reader sent for it
};

struct Chunk
{
    Deadline at;
    Bytes bytes;
    bool frameBytes = false; // part of an answer frame (not noise, not an echo)
};

// The line: the reader's answers as chunks over a virtual clock.
class ModelLine final : public Transport
{
public:
    ModelLine(VirtualClock &clock, Draw &in, int baud, bool echo)
        : m_clock(clock)
        , m_in(in)
        , m_baud(baud)
        , m_echo(echo)
    {}

    // The call under way and how its writes end (drawn per write).
    std::size_t call = 0;
    std::vector<Transport::Outcome> outcomes; // for this call's writes, in order
    std::vector<Write> writes;
    std::vector<SentFrame> frames;
    Command current{};

    Outcome open(const std::string &, int, bool) override
    {
        m_open = true;
        return Outcome::Done;
    }
    bool isOpen() const override { return m_open; }
    Outcome setSpeed(int) override { return Outcome::Done; }
    void close() override { m_open = false; }
    void release() override { m_open = false; }
    void abandon() override { m_open = false; }
    Outcome discardInput() override
    {
        std::erase_if(m_chunks, [&](const Chunk &c) { return c.at <= m_clock.now(); });
        return Outcome::Done;
    }
    Outcome write(std::span<const std::uint8_t> bytes, Deadline deadline) override
    {
        const Bytes expected = frameOf({spec(current).cmd, spec(current).para});
        if (!std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()))
            broken("a command written that is not this call's, whole and right", call, current);
        Write w;
        w.call = call;
        w.command = current;
        w.at = m_clock.now();
        const std::size_t nth =
            std::count_if(writes.begin(), writes.end(), [&](const Write &x) { return x.call == call; });
        w.outcome = nth < outcomes.size() ? outcomes[nth] : Outcome::Done;
        w.behaviour = drawBehaviour(m_in);
        if (w.outcome == Outcome::Failed) {
            // The device is gone (unplugged): what the reader had to say goes
            // with it, and a new one starts afresh.
            m_open = false;
            m_chunks.clear();
            m_busyUntil = Deadline{};
            writes.push_back(w);
            return Outcome::Failed;
        }
        if (w.outcome == Outcome::Timeout) {
            // Half the command reached the reader: no answer to it.
            m_clock.advanceTo(deadline);
            writes.push_back(w);
            return Outcome::Timeout;
        }
        if (m_echo) {
            // Our own command, delivered after every chunk due by now: a
            // frame whose chunks it falls between is broken.
            const Deadline now = m_clock.now();
            for (SentFrame &f : frames) {
                if (f.firstChunk <= now && now < f.complete)
                    f.interleaved = true;
            }
            m_chunks.push_back({now, Bytes(bytes.begin(), bytes.end()), false});
        }
        writes.push_back(w);
        answer(writes.size() - 1);
        return Outcome::Done;
    }
    Outcome read(std::vector<std::uint8_t> &out, Deadline deadline) override
    {
        std::stable_sort(m_chunks.begin(), m_chunks.end(), [](const Chunk &a, const Chunk &b) { return a.at < b.at; });
        if (m_chunks.empty() || m_chunks.front().at > deadline) {
            m_clock.advanceTo(deadline);
            return Outcome::Timeout;
        }
        m_clock.advanceTo(m_chunks.front().at);
        const Deadline now = m_clock.now();
        while (!m_chunks.empty() && m_chunks.front().at <= now) {
            const Chunk &c = m_chunks.front();
            out.insert(out.end(), c.bytes.begin(), c.bytes.end());
            if (c.frameBytes)
                m_frameBytesRead = true;
            m_chunks.erase(m_chunks.begin());
        }
        return Outcome::Done;
    }
    const std::string &error() const override { return m_error; }

    // Whether answer-frame bytes have been read since the last reset.
    bool frameBytesRead() const { return m_frameBytesRead; }
    void resetFrameBytesRead() { m_frameBytesRead = false; }

private:
    void answer(std::size_t index)
    {
        Write &w = writes[index];
        const Behaviour &b = w.behaviour;
        const Command command = w.command;
        const Deadline at = w.at;
        if (b.dripAfterWrite) {
            for (int i = 1; i <= 12; ++i)
                addDrip({at + i * b.dripEvery, {noise(static_cast<unsigned>(i))}, false});
        }
        if (b.timing == Timing::Never)
            return;
        // A command that comes while the reader is busy waits in its queue
        // and is answered as soon as the reader is free: a stall or a late
        // answer holds the reader as a whole, never one queued command.
        const bool queued = at < m_busyUntil;
        if (b.timing == Timing::AfterStall && !queued)
            m_busyUntil = std::max(m_busyUntil, at + b.stall);
        Deadline start = std::max(at, m_busyUntil) + b.delay;
        if (b.timing == Timing::Late && !queued) {
            // After the call's own limit: its quiet wait, the write, the
            // first byte, the largest answer's wire time and a gap.
            start = std::max(start, at + QuietLimitMs + spec(command).firstByte + largestWire(command, m_baud)
                                        + BetweenBytes + b.delay);
        }

        SentFrame f;
        f.write = index;
        f.command = command;
        const auto tag = static_cast<unsigned>(frames.size() + 1);
        f.sw1 = static_cast<std::uint8_t>((tag >> 7) & 0x7F);
        f.sw2 = static_cast<std::uint8_t>(tag & 0x7F);
        std::tie(f.sw3, f.data) = content(command, b, tag);
        Bytes body{f.sw1, f.sw2, f.sw3};
        body.insert(body.end(), f.data.begin(), f.data.end());
        Bytes bytes = frameOf(body);
        if (b.corrupt) {
            bytes[7 + 2] ^= 0x01; // SW3: the checksum no longer holds
            f.corrupted = true;
        }
        if (b.noiseInside && bytes.size() > 9) {
            // Noise inside the frame; the checksum cannot hold by chance.
            Bytes inserted{noise(1), noise(2)};
            bytes.insert(bytes.begin() + 8, inserted.begin(), inserted.end());
            const std::size_t len = (std::size_t{bytes[5]} << 8) | bytes[6];
            std::uint8_t sum = 0;
            for (std::size_t i = 5; i < 7 + len - 1 && i < bytes.size(); ++i)
                sum ^= bytes[i];
            if (7 + len - 1 < bytes.size() && sum == bytes[7 + len - 1])
                bytes[8] ^= 0x01;
            f.corrupted = true;
        }
        Bytes before;
        if (b.noiseBefore)
            before = {noise(3), noise(4), noise(5)};
        // Over the wire at the line's pace, 32 bytes a chunk; a pause in the
        // middle of the frame.
        const std::size_t half = b.pause > milliseconds(0) ? bytes.size() / 2 : bytes.size();
        Deadline t = start;
        if (!before.empty()) {
            t += wire(before.size(), m_baud);
            m_chunks.push_back({t, before, false});
        }
        f.firstByte = t + wire(1, m_baud);
        for (std::size_t sent = 0; sent < bytes.size();) {
            std::size_t n = std::min<std::size_t>(32, bytes.size() - sent);
            if (sent < half)
                n = std::min(n, half - sent);
            if (sent == half && b.pause > milliseconds(0))
                t += b.pause;
            t += wire(n, m_baud);
            if (sent == 0)
                f.firstChunk = t;
            Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(sent),
                        bytes.begin() + static_cast<std::ptrdiff_t>(sent + n));
            sent += n;
            // The copy goes with the last piece: the same read takes both.
            if (sent == bytes.size() && b.twice)
                piece.insert(piece.end(), bytes.begin(), bytes.end());
            m_chunks.push_back({t, std::move(piece), true});
        }
        f.paused = b.pause > BetweenBytes - 50ms;
        f.twice = b.twice;
        f.complete = t;
        // Drips stay out of frames (noise inside a frame is drawn apart).
        std::erase_if(m_chunks, [&](const Chunk &c) {
            return !c.frameBytes && c.bytes.size() == 1 && c.at >= f.firstChunk - 1ms && c.at <= f.complete + 1ms;
        });
        m_busyUntil = t;
        w.frame = frames.size();
        frames.push_back(std::move(f));
    }

    // A byte of noise, unless it would fall inside a frame.
    void addDrip(Chunk chunk)
    {
        for (const SentFrame &f : frames) {
            if (chunk.at >= f.firstChunk - milliseconds(1) && chunk.at <= f.complete + milliseconds(1))
                return;
        }
        m_chunks.push_back(std::move(chunk));
    }

    // The SW3 and data for the behaviour's content; data bytes are never a
    // preamble's, and carry the tag where there is room.
    std::pair<std::uint8_t, Bytes> content(Command command, const Behaviour &b, unsigned tag)
    {
        auto fill = [&](std::size_t n) {
            Bytes data(n);
            for (std::size_t i = 0; i < n; ++i)
                data[i] = static_cast<std::uint8_t>((tag + i * 7) & 0x7F);
            return data;
        };
        if (b.content == Content::Status)
            return {b.status, b.size % 3 == 0 ? fill(b.size % 5) : Bytes{}};
        const std::uint8_t code = command == Command::FindCard ? 0x9F : 0x90;
        const bool fit = b.content == Content::Fits;
        switch (command) {
        case Command::Reset:
        case Command::Status: return {code, fit ? Bytes{} : fill(1 + b.size % 3)};
        case Command::SamId: return {code, fill(fit ? 16 : b.size % 16)};
        case Command::FindCard: return {code, fill(fit ? 4 + (b.size == 15 ? 252 : 0) : 257)};
        case Command::SelectCard: return {code, fill(fit ? 8 : (b.size % 2 ? 0 : 9))};
        case Command::ReadAppendedAddress: return {code, fill(fit ? 70 : b.size % 70)};
        case Command::ReadBase:
        case Command::ReadBaseFingerprint: {
            const bool fp = command == Command::ReadBaseFingerprint;
            if (!fit && b.size % 4 == 0)
                return {code, {}}; // a bare 90
            std::size_t t = 256, p = 1024, fpl = fp ? 1024 : 0;
            if (b.size & 1)
                t = 2 * (b.size + 1), p = 38 + b.size, fpl = fp ? 12 * b.size : 0;
            Bytes data{static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t),
                       static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
            if (fp) {
                data.push_back(static_cast<std::uint8_t>(fpl >> 8));
                data.push_back(static_cast<std::uint8_t>(fpl));
            }
            std::size_t total = t + p + fpl;
            if (!fit) {
                if (b.size % 4 == 1)
                    total += 1; // the lengths do not add up
                else
                    data[0] = 0x01, data[1] = 0x02; // the text past its capacity
            }
            const Bytes blocks = fill(total);
            data.insert(data.end(), blocks.begin(), blocks.end());
            return {code, data};
        }
        }
        return {code, {}};
    }

    VirtualClock &m_clock;
    Draw &m_in;
    int m_baud;
    bool m_echo;
    bool m_open = false;
    bool m_frameBytesRead = false;
    Deadline m_busyUntil{};
    std::vector<Chunk> m_chunks;
    std::string m_error = "the device failed";
};

// ---- The caller's buffers ----

// The buffers a success with this data must leave: the model's own reading
// of the answer.
Buffers expectedBuffers(Command command, std::uint8_t sw3, const Bytes &data)
{
    Buffers b;
    auto put = [](auto &buffer, const Bytes &from, std::size_t at, std::size_t n) {
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
    };
    if (!fits(command, sw3, data))
        return b; // the appended address's 91: nothing written
    switch (command) {
    case Command::Reset:
    case Command::Status: break;
    case Command::SamId: put(b.address, data, 0, 16); break;
    case Command::FindCard: put(b.response, data, 0, std::min<std::size_t>(4, data.size())); break;
    case Command::SelectCard: put(b.response, data, 0, 8); break;
    case Command::ReadAppendedAddress:
        put(b.address, data, 0, 70);
        b.addressLength = 35;
        break;
    case Command::ReadBase:
    case Command::ReadBaseFingerprint: {
        const bool fp = command == Command::ReadBaseFingerprint;
        const std::size_t header = fp ? 6 : 4;
        const std::size_t t = be16(data, 0), p = be16(data, 2), f = fp ? be16(data, 4) : 0;
        put(b.text, data, header, t);
        put(b.photo, data, header + t, p);
        b.textLength = static_cast<unsigned>(t / 2);
        b.photoLength = static_cast<unsigned>(p);
        if (fp) {
            put(b.fingerprint, data, header + t + p, f);
            b.fingerprintLength = static_cast<unsigned>(f);
        }
        break;
    }
    }
    return b;
}

struct CallRecord
{
    Command command{};
    Deadline start{}, end{};
    int status = 0;
    bool answered = false; // an answer was taken
    bool writeTimedOut = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    Draw in(data, size);
    const std::uint8_t settings = in.byte();
    const int baud = Speeds[(settings & 0x0F) % std::size(Speeds)];
    const bool echo = (settings & 0x10) != 0;
    const std::size_t calls = 1 + in.below(8);

    VirtualClock clock;
    auto owned = std::make_unique<ModelLine>(clock, in, baud, echo);
    ModelLine &line = *owned;
    Connection connection(UsbPort, std::move(owned), clock);
    Settings libSettings;
    libSettings.ports = parsePortTable("1001=/dev/model");
    libSettings.baud = baud;

    // MODEL_TRACE=1: the library's trace and the model's record on stderr,
    // to read a finding.
    static const bool verbose = std::getenv("MODEL_TRACE") != nullptr;
    if (verbose)
        setTrace("-");
    auto ms = [&](Deadline t) { return static_cast<long long>(t.time_since_epoch() / 1ms); };
    std::vector<CallRecord> records;
    for (std::size_t i = 0; i < calls && in.more(); ++i) {
        const std::uint8_t c = in.byte();
        const Command command = Commands[c & 0x07];
        // Between calls, the program's own pace.
        clock.advanceTo(clock.now() + milliseconds((c >> 3) & 0x07) * 150);
        line.call = i;
        line.current = command;
        line.outcomes.clear();
        if ((c & 0xC0) == 0xC0)
            line.outcomes.push_back((c & 0x08) ? Transport::Outcome::Failed : Transport::Outcome::Timeout);
        line.resetFrameBytesRead();

        CallRecord record;
        record.command = command;
        record.start = clock.now();
        const std::size_t writesBefore = line.writes.size();
        const ExchangeResult result = connection.exchange(libSettings, command);
        record.end = clock.now();
        Buffers buffers;
        record.status = result.answer ? takeAnswer(command, *result.answer, buffers.out()) : result.status;
        record.answered = result.answer.has_value();

        if (verbose) {
            std::fprintf(
                stderr, "call %zu %s at %lld..%lld: status %d%s\n", i, commandName(command), ms(record.start),
                ms(record.end), record.status,
                result.answer
                    ? (" frame " + std::to_string((unsigned{result.answer->sw1} << 7) | result.answer->sw2)).c_str()
                    : "");
            for (std::size_t w = writesBefore; w < line.writes.size(); ++w) {
                const Write &x = line.writes[w];
                std::fprintf(stderr, "  write %zu at %lld, timing %d content %d%s\n", w, ms(x.at),
                             static_cast<int>(x.behaviour.timing), static_cast<int>(x.behaviour.content),
                             x.frame ? "" : ", no frame");
                if (x.frame) {
                    const SentFrame &f = line.frames[*x.frame];
                    std::fprintf(stderr, "    frame %zu: sw3 %02X, %zu bytes, %lld..%lld%s%s\n", *x.frame + 1, f.sw3,
                                 f.data.size(), ms(f.firstByte), ms(f.complete), f.intact() ? "" : ", broken",
                                 f.paused ? ", paused" : "");
                }
            }
        }
        std::vector<std::size_t> own; // this call's writes
        for (std::size_t w = writesBefore; w < line.writes.size(); ++w)
            own.push_back(w);
        for (const std::size_t w : own)
            record.writeTimedOut |= line.writes[w].outcome == Transport::Outcome::Timeout;
        const bool writeFailed = std::any_of(own.begin(), own.end(), [&](std::size_t w) {
            return line.writes[w].outcome == Transport::Outcome::Failed;
        });

        // What may still answer: commands whose calls ended without an answer
        // (timed out) lately.
        bool outstanding = false;
        auto largest = largestWire(command, baud);
        // A device that failed was opened anew: nothing before it counts.
        std::size_t sinceFailure = 0;
        for (std::size_t r = 0; r < records.size(); ++r) {
            if (records[r].status == -2)
                sinceFailure = r + 1;
        }
        for (const CallRecord &r : std::span(records).subspan(sinceFailure)) {
            if (!r.answered && r.end + LateWindow + milliseconds(1000) > record.start) {
                outstanding = true;
                largest = std::max(largest, largestWire(r.command, baud));
            }
        }

        // Within its limit.
        const Deadline callLimit =
            record.start + QuietLimitMs + WriteLimit + spec(command).firstByte + largest + BetweenBytes;
        if (record.end > callLimit)
            broken("the call outlasted its limit", i, command);
        if (own.empty() && !writeFailed && record.status != -2)
            broken("a call ended without writing its command", i, command);
        // A wait that saw no answer frame's byte ends at its first-byte time.
        if (!own.empty() && !outstanding && !line.frameBytesRead() && !record.writeTimedOut && !writeFailed
            && own.size() == 1 && record.end - line.writes[own.back()].at > spec(command).firstByte)
            broken("noise stretched the wait for the first byte", i, command);

        if (record.status == -1)
            broken("-1 with a device that opens", i, command);
        if (record.status == -2 && !writeFailed)
            broken("-2 though the device never failed", i, command);

        // Reset goes twice only when the reader did not carry out the first:
        // it said 10 or 11, or it never took the command.
        if (command == Command::Reset && own.size() > 1) {
            const Write &first = line.writes[own.front()];
            const bool notExecuted =
                first.outcome != Transport::Outcome::Done || first.behaviour.timing == Timing::Never
                || (first.frame && line.frames[*first.frame].intact()
                    && (line.frames[*first.frame].sw3 == 0x10 || line.frames[*first.frame].sw3 == 0x11));
            if (!notExecuted)
                broken("reset written twice though the reader carried out the first", i, command);
        }

        // A returned answer: which frame, whose command.
        if (result.answer) {
            const Answer &a = *result.answer;
            const unsigned tag = (unsigned{a.sw1} << 7) | a.sw2;
            if (a.sw1 > 0x7F || a.sw2 > 0x7F || tag == 0 || tag > line.frames.size())
                broken("an answer the reader never sent", i, command);
            const SentFrame &f = line.frames[tag - 1];
            if (!f.intact() || f.sw3 != a.sw3 || f.data != a.data)
                broken("an answer that is not the frame the reader sent", i, command);
            if (f.complete > record.end)
                broken("an answer taken before it had come whole", i, command);
            const Write &w = line.writes[f.write];
            if (w.call != i) {
                // Only a late answer no host could tell from this one's own.
                const CallRecord &earlier = records[w.call];
                bool ownCloseBehind = false;
                for (const std::size_t o : own) {
                    const auto &x = line.writes[o].frame;
                    if (x && line.frames[*x].intact() && line.frames[*x].complete >= f.complete
                        && line.frames[*x].complete <= f.complete + spec(command).firstByte)
                        ownCloseBehind = true;
                }
                if (earlier.answered || !mayAnswer(command, f.sw3, f.data) || ownCloseBehind)
                    broken("another command's answer returned", i, command);
            }
            const auto expected = statusFor(command, f.sw3, f.data);
            if (!expected)
                broken("a success code whose data does not fit taken as the answer", i, command);
            if (record.status != *expected)
                broken("the status is not the one the answer gives", i, command);
            const Buffers want =
                (*expected == 144 || *expected == 159) ? expectedBuffers(command, f.sw3, f.data) : Buffers{};
            if (buffers != want)
                broken("the buffers are not written exactly from the answer", i, command);
        } else if (buffers != Buffers{}) {
            broken("a buffer written by a call that failed", i, command);
        }

        // A clean exchange: nothing outstanding, the last write answered with
        // one whole frame within its wait, nothing from earlier writes left.
        if (!own.empty() && !outstanding && !writeFailed && !record.writeTimedOut) {
            const Write &last = line.writes[own.back()];
            bool earlierPending = false;
            for (std::size_t w = 0; w < writesBefore; ++w) {
                const auto &x = line.writes[w].frame;
                if (x && line.frames[*x].firstByte > record.start - milliseconds(1))
                    earlierPending = true;
                // Drips of earlier writes are noise; they do not matter.
            }
            const auto &x = last.frame;
            const bool clean = !earlierPending && x && line.frames[*x].intact() && !line.frames[*x].interleaved
                               && !line.frames[*x].paused
                               && line.frames[*x].complete < last.at + spec(command).firstByte - milliseconds(50)
                               && line.frames[*x].complete < callLimit - milliseconds(50);
            if (clean) {
                const SentFrame &f = line.frames[*x];
                const bool first = own.size() == 1;
                const auto expected = statusFor(command, f.sw3, f.data);
                const bool resend =
                    first && (((f.sw3 == 0x10 || f.sw3 == 0x11)) || (!expected && command != Command::Reset));
                if (resend)
                    broken("not sent again after the reader said it took it corrupted, or a broken answer", i, command);
                if (!expected) {
                    if (record.status != -3)
                        broken("a success code whose data does not fit is not -3", i, command);
                } else {
                    if (!result.answer || ((unsigned{result.answer->sw1} << 7) | result.answer->sw2) != *x + 1)
                        broken("a clean answer not taken", i, command);
                }
            }
        }
        records.push_back(record);
    }
    return 0;
}
