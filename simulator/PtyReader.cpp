// SPDX-License-Identifier: MIT
// tessvik-pty-reader: a card reader on a pseudo-terminal. It speaks the
// reader's frame protocol, answers from a card file as the simulated reader
// does, paces its answers like a serial line, and plays the serial faults a
// card file asks for (see README.md beside this file).
//
//   tessvik-pty-reader [--card FILE] [--baud N] [--speed N] [--echo] [--drip MS] [--noise-after-command MS] [--link
//   PATH]
//
// It prints the device's path (the link when given) on a line of its own
// once the device is ready, and runs until SIGINT or SIGTERM.

#include "Frame.h"
#include "ReaderState.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tessvik::simulator {
namespace {

using serial::Bytes;
using serial::Command;
using Clock = std::chrono::steady_clock;

constexpr int Found = 159;
constexpr int Done = 144;
constexpr int NoCard = 128;
constexpr int SelectedAgain = 129;
constexpr int Timeout = 2;
constexpr std::uint8_t CardReadFailed = 0x41;
constexpr std::uint8_t LengthError = 0x11;
constexpr std::size_t PaceChunk = 64; // what a USB-serial bridge hands over at once

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t hangUpRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

struct Options
{
    std::string card;
    long baud = 115200;
    long speed = 0; // the line speed the reader listens at; 0: whatever the host sets
    std::string link;
    bool echo = false; // the line echoes what the host sends
    long dripMs = 0;   // noise: a frame start, then a byte every this many ms
    long noiseMs = 0;  // noise after each command: a byte every this many ms, never a frame
};

constexpr const char *UsageLine = "usage: tessvik-pty-reader [--card FILE] [--baud N] [--speed N] [--echo] [--drip MS] "
                                  "[--noise-after-command MS] [--link PATH]\n";

[[noreturn]] void usage(const char *message)
{
    std::fprintf(stderr, "tessvik-pty-reader: %s\n%s", message, UsageLine);
    std::exit(2);
}

[[noreturn]] void help()
{
    std::printf("%s\n"
                "Plays an identity card reader on a pseudo-terminal, answering the reader's frame\n"
                "protocol from a card file, until SIGINT or SIGTERM. Prints the device's path\n"
                "(the link's, with --link) once it is ready.\n\n"
                "  --card FILE   the card file (default: SDTAPI_CARD, else card.ini beside the program)\n"
                "  --baud N      pace the answers as a line of N baud would; 0: at once (default 115200)\n"
                "  --speed N     the reader's own line speed: a host set to another gets noise, never a\n"
                "                frame (default: whatever the host sets)\n"
                "  --echo        the line echoes every byte the host sends (local echo, RS-485)\n"
                "  --drip MS     noise on the line: a frame start with LEN 0x40, then one byte\n"
                "                every MS ms, over and over\n"
                "  --noise-after-command MS\n"
                "                noise after each command the reader takes: one byte (never a\n"
                "                frame's) every MS ms until the next command\n"
                "  --link PATH   a symbolic link to the device, replaced when the reader hangs up\n"
                "  --help        this text\n\n"
                "SIGUSR1 unplugs the reader and plugs it in again between commands: the old device\n"
                "hangs up and a new one takes its place behind the link.\n",
                UsageLine);
    std::exit(0);
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    options.card = defaultCardFilePath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            help();
        if (arg == "--echo") {
            options.echo = true;
            continue;
        }
        if (i + 1 >= argc)
            usage(("missing value after " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--card") {
            options.card = value;
        } else if (arg == "--baud") {
            char *end = nullptr;
            options.baud = std::strtol(value.c_str(), &end, 10);
            if (*end || options.baud < 0 || options.baud > 4000000)
                usage("--baud takes a line speed, or 0 for no pacing");
        } else if (arg == "--speed") {
            char *end = nullptr;
            options.speed = std::strtol(value.c_str(), &end, 10);
            if (*end || options.speed < 0 || options.speed > 4000000)
                usage("--speed takes a line speed, or 0 for any");
        } else if (arg == "--drip") {
            char *end = nullptr;
            options.dripMs = std::strtol(value.c_str(), &end, 10);
            if (*end || options.dripMs < 1 || options.dripMs > 60000)
                usage("--drip takes milliseconds between two bytes of noise");
        } else if (arg == "--noise-after-command") {
            char *end = nullptr;
            options.noiseMs = std::strtol(value.c_str(), &end, 10);
            if (*end || options.noiseMs < 1 || options.noiseMs > 60000)
                usage("--noise-after-command takes milliseconds between two bytes of noise");
        } else if (arg == "--link") {
            options.link = value;
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    return options;
}

void makeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

// The two ends of one pseudo-terminal. We hold the device end open too, so
// the line stays up while no host has it open.
class Pty
{
public:
    bool open()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        const char *name = ::ptsname(m_master);
        if (!name)
            return false;
        m_path = name;
        m_device = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_device < 0)
            return false;
        makeRaw(m_device);
        return true;
    }

    void close()
    {
        for (int *fd : {&m_master, &m_device}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int master() const { return m_master; }
    const std::string &path() const { return m_path; }

private:
    int m_master = -1;
    int m_device = -1;
    std::string m_path;
};

class PtyReader
{
public:
    explicit PtyReader(Options options)
        : m_options(std::move(options))
    {
        m_state.serveEveryPort();
    }

    int run()
    {
        if (!openLine())
            return 1;
        std::printf("%s\n", m_options.link.empty() ? m_pty.path().c_str() : m_options.link.c_str());
        std::fflush(stdout);
        serial::FrameScanner scanner(64);
        while (!stopRequested) {
            if (hangUpRequested) {
                hangUpRequested = 0;
                scanner.clear();
                if (!openLine())
                    return 1;
            }
            drip();
            noiseAfterCommand();
            pollfd p{m_pty.master(), POLLIN, 0};
            if (::poll(&p, 1, dripWait()) <= 0)
                continue;
            std::array<std::uint8_t, 512> bytes{};
            const ssize_t n = ::read(m_pty.master(), bytes.data(), bytes.size());
            if (n <= 0) {
                // No host on the line just now; wait rather than spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (!hostAtOurSpeed()) {
                // At the wrong speed each byte arrives as some other byte, and
                // the answer reaches the host as noise.
                scanner.clear();
                sendNoise(static_cast<std::size_t>(n));
                continue;
            }
            if (m_options.echo)
                send(std::span(bytes.data(), static_cast<std::size_t>(n)));
            scanner.feed(std::span(bytes.data(), static_cast<std::size_t>(n)));
            while (auto event = scanner.next())
                handle(*event);
        }
        // The link goes only while it still leads to this reader: another
        // reader started since may have taken it over.
        if (!m_options.link.empty() && linkTarget() == m_pty.path())
            ::unlink(m_options.link.c_str());
        m_pty.close();
        return 0;
    }

private:
    // A new device, behind the link before the old one hangs up, so a host
    // that reopens the link at once finds the reader back.
    bool openLine()
    {
        Pty line;
        if (!line.open()) {
            std::fprintf(stderr, "tessvik-pty-reader: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            line.close();
            return false;
        }
        if (!m_options.link.empty()) {
            const std::string temporary = m_options.link + ".new";
            ::unlink(temporary.c_str());
            if (::symlink(line.path().c_str(), temporary.c_str()) != 0
                || ::rename(temporary.c_str(), m_options.link.c_str()) != 0) {
                std::fprintf(stderr, "tessvik-pty-reader: cannot link %s: %s\n", m_options.link.c_str(),
                             std::strerror(errno));
                line.close();
                return false;
            }
        }
        m_pty.close();
        m_pty = line;
        return true;
    }

    std::string linkTarget() const
    {
        std::array<char, 4096> target{};
        const ssize_t n = ::readlink(m_options.link.c_str(), target.data(), target.size() - 1);
        return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
    }

    // Whether the host set the line to the reader's speed. The master end
    // reads the device end's settings.
    bool hostAtOurSpeed() const
    {
        if (m_options.speed == 0)
            return true;
        termios tio{};
        if (::tcgetattr(m_pty.master(), &tio) != 0)
            return true;
        return baudOf(::cfgetospeed(&tio)) == m_options.speed;
    }

    static long baudOf(speed_t code)
    {
        switch (code) {
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        default: return 0;
        }
    }

    // Milliseconds until the next byte of noise is due (at most 200).
    int dripWait() const
    {
        auto next = Clock::now() + std::chrono::milliseconds(200);
        if (m_options.dripMs > 0)
            next = std::min(next, m_nextDrip);
        if (m_noiseOn)
            next = std::min(next, m_nextNoise);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 200));
    }

    // After a command: a byte of filler when it is due, never a preamble's.
    void noiseAfterCommand()
    {
        if (!m_noiseOn || Clock::now() < m_nextNoise)
            return;
        const auto byte = static_cast<std::uint8_t>(0x30 + m_noiseAt++ % 16);
        [[maybe_unused]] const ssize_t n = ::write(m_pty.master(), &byte, 1);
        m_nextNoise = Clock::now() + std::chrono::milliseconds(m_options.noiseMs);
    }

    // Sends the next byte of noise when it is due: a frame start claiming
    // 0x40 more bytes, then filler that is never a preamble, one at a time.
    void drip()
    {
        if (m_options.dripMs <= 0 || Clock::now() < m_nextDrip)
            return;
        static constexpr std::array<std::uint8_t, 7> Start{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x40};
        const std::uint8_t byte =
            m_dripAt < Start.size() ? Start[m_dripAt] : static_cast<std::uint8_t>(0x30 + m_dripAt % 16);
        m_dripAt = (m_dripAt + 1) % (Start.size() + 0x40);
        [[maybe_unused]] const ssize_t n = ::write(m_pty.master(), &byte, 1);
        m_nextDrip = Clock::now() + std::chrono::milliseconds(m_options.dripMs);
    }

    // Bytes that hold no preamble, as many as a command garbled by the speed.
    void sendNoise(std::size_t count)
    {
        serial::Bytes noise(count);
        for (std::size_t i = 0; i < count; ++i)
            noise[i] = static_cast<std::uint8_t>(0x80 | ((i * 37 + m_noiseSeed++) & 0x1F)); // never AA
        send(noise);
    }

    void pace(std::size_t bytes)
    {
        if (m_options.baud > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(bytes * 10 * 1000000 / m_options.baud));
    }

    // Writes bytes as they would arrive over the line: each chunk when its
    // last byte would have come.
    void send(std::span<const std::uint8_t> bytes)
    {
        const auto start = Clock::now();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const std::size_t chunk = std::min(PaceChunk, bytes.size() - sent);
            if (m_options.baud > 0) {
                const auto due = std::chrono::microseconds((sent + chunk) * 10 * 1000000 / m_options.baud);
                std::this_thread::sleep_until(start + due);
            }
            const ssize_t n = ::write(m_pty.master(), bytes.data() + sent, chunk);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    void handle(const serial::ScanEvent &event)
    {
        if (m_options.noiseMs > 0) {
            // From the moment the command is in: after anything the host
            // dropped before writing it.
            m_noiseOn = true;
            m_nextNoise = Clock::now() + std::chrono::milliseconds(m_options.noiseMs);
        }
        pace(event.raw.empty() ? serial::FrameHeaderBytes : event.raw.size());
        if (event.kind != serial::ScanEvent::Kind::Frame) {
            const std::uint8_t sw3 =
                event.kind == serial::ScanEvent::Kind::BadChecksum ? serial::Sw3::ChecksumError : LengthError;
            send(serial::encodeAnswer(0, 0, sw3, {}));
            return;
        }
        const auto command =
            event.body.size() >= 2 ? serial::commandFromCode(event.body[0], event.body[1]) : std::nullopt;
        if (!command) {
            send(serial::encodeAnswer(0, 0, serial::Sw3::BadCommand, {}));
            return;
        }
        // A find sees a newly placed card and its faults.
        if (*command == Command::FindCard)
            m_state.reload(m_options.card);
        const SerialFaults faults = m_state.card() ? m_state.card()->serial : SerialFaults{};
        const std::string key = serial::commandKey(*command);
        if (faults.hangup.count(key) && m_hungUpLoad != m_state.loads()) {
            // The command never reaches the card.
            m_hungUpLoad = m_state.loads();
            openLine();
            return;
        }
        std::optional<Bytes> answer = answerFromCard(*command);
        if (faults.delayMs.count(key))
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs.at(key)));
        if (faults.silent.count(key))
            return;
        if (faults.sw3.count(key))
            answer = serial::encodeAnswer(0, 0, faults.sw3.at(key), {});
        if (faults.raw.count(key))
            answer = faults.raw.at(key);
        if (!answer)
            return;
        if (faults.badChecksum.count(key) && !answer->empty())
            answer->back() ^= 0xFF;
        Bytes wire = faults.garbage;
        wire.insert(wire.end(), answer->begin(), answer->end());
        if (faults.splitPauseMs > 0 && wire.size() > 1) {
            const std::size_t half = wire.size() / 2;
            send(std::span(wire).first(half));
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.splitPauseMs));
            send(std::span(wire).subspan(half));
        } else {
            send(wire);
        }
    }

    // The card's answer as a frame; nothing where the simulated reader
    // times out (status 2): a silent line.
    std::optional<Bytes> answerFromCard(Command command)
    {
        auto statusOnly = [](int status) -> std::optional<Bytes> {
            if (status == Timeout)
                return std::nullopt;
            return serial::encodeAnswer(0, 0, static_cast<std::uint8_t>(status & 0xFF), {});
        };
        constexpr std::int32_t port = 1001;
        std::array<unsigned char, serial::ResponseCapacity> response{};
        switch (command) {
        case Command::Reset:
        case Command::Status: return serial::encodeAnswer(0, 0, serial::Sw3::Done, {});
        case Command::SamId: {
            std::array<unsigned char, 16> id{};
            m_state.readerInfo(m_options.card, port, id.data());
            return serial::encodeAnswer(0, 0, serial::Sw3::Done, id);
        }
        case Command::FindCard: {
            const int status = m_state.find(m_options.card, port, response.data());
            if (status == Found)
                return serial::encodeAnswer(0, 0, serial::Sw3::Found, std::span(response.data(), 4));
            return statusOnly(status == NoCard ? serial::Sw3::NoCard : status);
        }
        case Command::SelectCard: {
            const int status = m_state.select(port, response.data());
            if (status == Done)
                return serial::encodeAnswer(0, 0, serial::Sw3::Done, std::span(response.data(), 8));
            return statusOnly(status == SelectedAgain || status == NoCard ? serial::Sw3::SelectFailed : status);
        }
        case Command::ReadBase:
        case Command::ReadBaseFingerprint: return readAnswer(command == Command::ReadBaseFingerprint, statusOnly);
        case Command::ReadAppendedAddress: {
            std::array<unsigned char, 71> address{};
            unsigned int units = 0;
            const int status = m_state.readAppended(port, address.data(), &units);
            if (status == Found)
                return serial::encodeAnswer(0, 0, serial::Sw3::Done,
                                            std::span(address.data(), serial::AppendedAddressBytes));
            if (status == Done)
                return serial::encodeAnswer(0, 0, serial::Sw3::NoAppendedAddress, {});
            return statusOnly(status == NoCard ? CardReadFailed : status);
        }
        }
        return std::nullopt;
    }

    template <typename StatusOnly>
    std::optional<Bytes> readAnswer(bool withFingerprint, StatusOnly statusOnly)
    {
        constexpr std::int32_t port = 1001;
        std::array<unsigned char, 257> text{};
        std::array<unsigned char, 1025> photo{};
        std::array<unsigned char, 1025> fingerprint{};
        unsigned int textUnits = 0;
        unsigned int photoBytes = 0;
        unsigned int fingerprintBytes = 0;
        const int status = withFingerprint ? m_state.readFingerprint(port, text.data(), &textUnits, photo.data(),
                                                                     &photoBytes, fingerprint.data(), &fingerprintBytes)
                                           : m_state.readBase(port, text.data(), &textUnits, photo.data(), &photoBytes);
        if (status != Done)
            return statusOnly(status == NoCard ? CardReadFailed : status);
        // The length fields say what the card file says (a faulty reader's
        // lengths included); the blocks carry what the card holds.
        const SimulatedCard &card = *m_state.card();
        auto field = [](std::size_t value) {
            return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(value & 0xFF)};
        };
        Bytes data;
        for (const std::size_t length : {std::size_t{textUnits} * 2, std::size_t{photoBytes}}) {
            const auto bytes = field(length);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        if (withFingerprint) {
            const auto bytes = field(fingerprintBytes);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        data.insert(data.end(), card.text.begin(), card.text.end());
        data.insert(data.end(), card.photo.begin(), card.photo.end());
        if (withFingerprint)
            data.insert(data.end(), card.fingerprint.begin(), card.fingerprint.end());
        return serial::encodeAnswer(0, 0, serial::Sw3::Done, data);
    }

    Options m_options;
    ReaderState m_state{false};
    Pty m_pty;
    unsigned m_hungUpLoad = 0;
    unsigned m_noiseSeed = 0;
    std::size_t m_dripAt = 0;
    bool m_noiseOn = false;
    Clock::time_point m_nextNoise{};
    std::size_t m_noiseAt = 0;
    Clock::time_point m_nextDrip = Clock::now();
};

} // namespace
} // namespace tessvik::simulator

int main(int argc, char **argv)
{
    using namespace tessvik::simulator;
    // SIGUSR1: the reader is unplugged and plugged in again, between commands.
    std::signal(SIGUSR1, [](int) { hangUpRequested = 1; });
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGPIPE, SIG_IGN);
#ifdef __linux__
    // A test that dies does not leave its reader running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    return PtyReader(parseOptions(argc, argv)).run();
}
