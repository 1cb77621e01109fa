// SPDX-License-Identifier: MIT
// Our serial reader library against our reader on a pseudo-terminal.

#include "DeviceSurvey.h"
#include "Frame.h"
#include "PortMap.h"
#include "ReaderExtensions.h"
#include "Trace.h"
#include "sdtapi.h"
#include "support/PtyReaderProcess.h"
#include "support/TempCardFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessvik::testing;

namespace {

using Clock = std::chrono::steady_clock;

// A card file line making the reader send a well-formed frame with this SW3
// and data as its answer to command.
QByteArray rawAnswer(const char *command, std::uint8_t sw3, const tessvik::serial::Bytes &data)
{
    // encodeAnswer fills in LEN and the checksum, so the frame itself is sound and a refusal can
    // rest only on its content. For 300 data bytes LEN is 3 + 300 + 1 = 304, sent as 01 30. The
    // closing newline lets the line stand among others in a card file.
    const auto frame = tessvik::serial::encodeAnswer(0, 0, sw3, data);
    return QByteArray("serial_raw = ") + command + ":" + tessvik::serial::hexDump(frame).c_str() + "\n";
}

// The outputs of the five calls, with guard bytes past every capacity.
struct Buffers
{
    std::array<unsigned char, 256 + 16> response{};
    std::array<unsigned char, 257 + 16> text{};
    std::array<unsigned char, 1025 + 16> photo{};
    std::array<unsigned char, 1025 + 16> fingerprint{};
    std::array<unsigned char, 71 + 16> address{};
    unsigned int textLength = 0;
    unsigned int photoLength = 0;
    unsigned int fingerprintLength = 0;
    unsigned int addressLength = 0;

    Buffers()
    {
        // Each guard begins at the index that equals its buffer's capacity, such as text[257], and
        // runs to the end of the array. A changed capacity has to be changed here and in
        // guardsIntact too, or the check would look at the wrong bytes.
        for (auto *guard : {&response[256], &text[257], &photo[1025], &fingerprint[1025], &address[71]})
            std::fill_n(guard, 16, 0xEE);
    }
    bool guardsIntact() const
    {
        auto intact = [](const unsigned char *p) {
            return std::all_of(p, p + 16, [](unsigned char b) { return b == 0xEE; });
        };
        return intact(&response[256]) && intact(&text[257]) && intact(&photo[1025]) && intact(&fingerprint[1025])
               && intact(&address[71]);
    }

    int find() { return SDT_StartFindIDCard(1001, response.data(), 1); }
    int select() { return SDT_SelectIDCard(1001, response.data(), 1); }
    int read() { return SDT_ReadBaseMsg(1001, text.data(), &textLength, photo.data(), &photoLength, 1); }
    int readFingerprint()
    {
        return SDT_ReadBaseFPMsg(1001, text.data(), &textLength, photo.data(), &photoLength, fingerprint.data(),
                                 &fingerprintLength, 1);
    }
    int readAppended() { return SDT_ReadNewAppMsg(1001, address.data(), &addressLength, 1); }
};

std::string failureReason()
{
    std::array<char, 512> reason{};
    tessvik_failure_reason(1001, reason.data(), reason.size());
    return reason.data();
}

// A card file on our reader on a pseudo-terminal, unpaced.
struct SerialReader
{
    explicit SerialReader(const QByteArray &extra = {}, bool withCard = true)
    {
        // The members are set up before this body runs, so the reader is already started when the
        // card is written. Whether it is ready is checked without a fatal assertion, which a
        // constructor cannot hold.
        if (withCard)
            card.write(card.sampleCard(extra));
        EXPECT_TRUE(reader.ready());
    }

    // Declared before the reader, whose start needs the card's path. Members are destroyed in
    // reverse, so the reader goes before its card file does.
    TempCardFile card;
    PtyReaderProcess reader{card.path()};
};

// Another program's open of the reader's device.
struct OtherOpener
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier. A failed open leaves -1, which the
    // tests check before they use it.
    explicit OtherOpener(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {}
    ~OtherOpener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OtherOpener(const OtherOpener &) = delete;
    OtherOpener &operator=(const OtherOpener &) = delete;

    int fd;
};

QByteArray sampleBlock()
{
    QFile file(QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/sample.wlt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(SerialReader, FullReadOfTheSampleCard)
{
    SerialReader line;
    Buffers b;
    // The call returns the reader's SW3 as a plain number: 9F is 159, and 90 from select and read
    // is 144. A failure here is fatal, as the later expectations assume a card that was found.
    ASSERT_EQ(b.find(), 159);
    EXPECT_EQ(b.select(), 144);
    ASSERT_EQ(b.read(), 144);
    // Text is counted in UTF-16 units, so 256 bytes on the line are 128 here, while the photo
    // length is in bytes. The low byte of a unit comes first: 20 5F is U+5F20.
    EXPECT_EQ(b.textLength, 128u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(b.text.data()), 6), QByteArray("\x20\x5F\x53\x66\x0E\x66", 6))
        << "张晓 in UTF-16LE";
    const QByteArray photo = sampleBlock();
    ASSERT_EQ(b.photoLength, static_cast<unsigned>(photo.size()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(b.photo.data()), photo.size()), photo);
    ASSERT_EQ(b.readFingerprint(), 144);
    EXPECT_EQ(b.fingerprintLength, 512u);
    EXPECT_EQ(b.fingerprint[0], 0x43);
    // Reading the appended address does not pass SW3 on as it came: success is 159 here, and a
    // reader told to answer 91 gives 144.
    ASSERT_EQ(b.readAppended(), 159);
    EXPECT_EQ(b.addressLength, 35u);
    EXPECT_EQ(b.address[0], 0x17) << "北 is U+5317";
    EXPECT_TRUE(b.guardsIntact());

    // The card stays on the reader: found no more, selected again (129).
    EXPECT_EQ(b.find(), 128);
    EXPECT_EQ(b.select(), 129);
}

TEST(SerialReader, StatusesOfTheReaderPassThrough)
{
    struct Case
    {
        const char *name;
        QByteArray extra;
        int find, select, read, appended;
    };
    // The find, select and read numbers are SW3 values in decimal: 81 is 129, 41 is 65, 24 is 36
    // and 33 is 51. A failed select does not stop a read: in the third row the read still gives
    // 144, so the library leaves the order of calls to the caller.
    const Case cases[] = {
        {"no appended address", "appended_address = \n", 159, 144, 144, 159},
        {"SW3 per command", "serial_sw3 = find:9F, select:81, read:41, appended:91\n", 159, 129, 65, 144},
        {"reader errors", "serial_sw3 = find:24, select:33\n", 36, 51, 144, 159},
        {"card read failed", "read = 128\n", 159, 144, 65, 159},
    };
    for (const Case &c : cases) {
        SerialReader line(c.extra);
        Buffers b;
        EXPECT_EQ(b.find(), c.find) << c.name;
        EXPECT_EQ(b.select(), c.select) << c.name;
        EXPECT_EQ(b.read(), c.read) << c.name;
        EXPECT_EQ(b.readAppended(), c.appended) << c.name;
        EXPECT_TRUE(b.guardsIntact()) << c.name;
    }
}

TEST(SerialReader, NoCardOnTheReader)
{
    SerialReader line({}, false);
    Buffers b;
    EXPECT_EQ(b.find(), 128);
}

TEST(SerialReader, LineFaults)
{
    struct Case
    {
        const char *name;
        QByteArray extra;
        int first;  // the find under the fault
        int second; // a select right after it
    };
    // A refused answer gives -3, while one that does not come whole in time gives 2. The LEN 0B B8
    // is 3000, more than the largest answer has. The 600 ms split is not tied to find, so select
    // runs into it as well; after the other faults the line must be fit for the select that
    // follows.
    const Case cases[] = {
        {"bytes before the frame", "serial_garbage = 00 FF AA AA 13 96\n", 159, 144},
        {"a bad checksum, then a good answer", "serial_bad_checksum = find\n", -3, 144},
        {"an answer split by 150 ms", "serial_split_ms = 150\n", 159, 144},
        {"an answer split by longer than the gap", "serial_split_ms = 600\n", 2, 2},
        {"a LEN past any answer", "serial_raw = find:AA AA AA 96 69 0B B8 00 00 9F 00\n", -3, 144},
        {"found, with more than 256 bytes", rawAnswer("find", 0x9F, tessvik::serial::Bytes(300)), -3, 144},
        // Another command's success is never this one's, whatever is
        // unanswered on the line.
        {"select's answer to find", rawAnswer("find", 0x90, tessvik::serial::Bytes(8)), -3, 144},
    };
    for (const Case &c : cases) {
        SerialReader line(c.extra);
        Buffers b;
        EXPECT_EQ(b.find(), c.first) << c.name;
        EXPECT_EQ(b.select(), c.second) << c.name;
        EXPECT_TRUE(b.guardsIntact()) << c.name;
    }
}

TEST(SerialReader, LengthFieldsPastTheCapacitiesAreRefused)
{
    struct Case
    {
        const char *name;
        QByteArray extra;
    };
    const Case cases[] = {
        {"text length of 300 units", "text_len = 300\n"},
        {"photo length of 4000 bytes", "photo_len = 4000\n"},
        {"fingerprint length of 2000 bytes", "fingerprint_len = 2000\n"},
    };
    for (const Case &c : cases) {
        SerialReader line(c.extra);
        Buffers b;
        ASSERT_EQ(b.find(), 159) << c.name;
        ASSERT_EQ(b.select(), 144) << c.name;
        const bool fingerprint = c.extra.startsWith("fingerprint");
        EXPECT_EQ(fingerprint ? b.readFingerprint() : b.read(), -3) << c.name;
        // All three lengths stay 0 after a refusal, so a caller that overlooks the status copies
        // nothing. In the first row 300 units would be 600 bytes, against a text buffer of 257.
        EXPECT_EQ(b.textLength, 0u) << c.name;
        EXPECT_EQ(b.photoLength, 0u) << c.name;
        EXPECT_EQ(b.fingerprintLength, 0u) << c.name;
        EXPECT_TRUE(b.guardsIntact()) << c.name;
    }
}

TEST(SerialReader, SilenceEndsAtTheDocumentedBound)
{
    SerialReader line("serial_silent = find\n");
    Buffers b;
    const auto start = Clock::now();
    EXPECT_EQ(b.find(), 2);
    const auto waited = Clock::now() - start;
    // The lower bound shows that the reader gets its full wait, the upper one that little is added
    // to it. The time includes finding the line speed, as this is the first call on the line.
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(b.select(), 144);
}

TEST(SerialReader, ALateAnswerIsNotTakenForTheNextCommand)
{
    SerialReader line("serial_delay_ms = find:1300\n");
    Buffers b;
    EXPECT_EQ(b.find(), 2);
    // The find answer (9F) comes while select waits: skipped, not taken.
    EXPECT_EQ(b.select(), 144);
}

TEST(SerialReader, HangUpThenRecoveryOnTheNextCall)
{
    SerialReader line("serial_hangup = select\n");
    Buffers b;
    EXPECT_EQ(b.find(), 159);
    // The line is lost while select is under way, so this call fails; opening the new device is
    // left to the next call.
    EXPECT_EQ(b.select(), -2);
    // The reader is back on a new device behind the same link.
    EXPECT_EQ(b.select(), 144);
    EXPECT_EQ(b.read(), 144);
}

TEST(SerialReader, ARegularFileIsNeverOpened)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("not-a-reader"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    ::setenv("SDTAPI_PORTS", ("3=" + QFile::encodeName(path)).constData(), 1);
    tessvik_set_trace(QFile::encodeName(trace).constData());
    std::array<unsigned char, 256> response{};
    // The path is refused with -1, like a device that cannot be opened. Reading the file back
    // shows that no command was written into it, and the trace has to give the ground.
    EXPECT_EQ(SDT_StartFindIDCard(3, response.data(), 1), -1);
    tessvik_set_trace(nullptr);
    ::unsetenv("SDTAPI_PORTS");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("not a character device"));
}

TEST(SerialReader, OneProgramPerReader)
{
    SerialReader line;
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    // The library keeps the line open and locked: a second opener is refused.
    const OtherOpener other(line.reader.link());
    ASSERT_GE(other.fd, 0);
    // flock belongs to the open file and not to the process, so this second open conflicts with
    // the library's even though both are in one process. LOCK_NB makes it fail at once instead of
    // waiting.
    EXPECT_NE(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
}

TEST(SerialReader, AReaderHeldByAnotherProgramIsNotUsed)
{
    SerialReader line;
    Buffers b;
    {
        // The block bounds the other program's hold: at its end the descriptor is closed and the
        // lock goes with it. The find after it must succeed, so a refused open is not remembered
        // against the port.
        const OtherOpener other(line.reader.link());
        ASSERT_GE(other.fd, 0);
        ASSERT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(b.find(), -1);
    }
    EXPECT_EQ(b.find(), 159);
}

// The library reads its settings once, at its first call: a test that sets
// them runs in a process of its own (CTest runs every test so).
TEST(SerialReader, PortsWithoutADevice)
{
    ::setenv("SDTAPI_PORTS", "5=/nonexistent/ttyUSB9", 1);
    std::array<unsigned char, 256> response{};
    // Port 42 has no entry in the mapping, and port 5 is mapped to a path that does not exist.
    // Both give -1, and for port 5 the reason has to name the path.
    EXPECT_EQ(SDT_StartFindIDCard(42, response.data(), 1), -1);
    EXPECT_EQ(SDT_StartFindIDCard(5, response.data(), 1), -1);
    std::array<char, 256> reason{};
    tessvik_failure_reason(5, reason.data(), reason.size());
    EXPECT_NE(std::string(reason.data()).find("/nonexistent/ttyUSB9"), std::string::npos) << reason.data();
    ::unsetenv("SDTAPI_PORTS");
}

TEST(SerialReader, TheSettingsAreReadOnceAtTheFirstCall)
{
    SerialReader line;
    ::setenv("SDTAPI_BAUD", "12345", 1);
    Buffers b;
    // The variable is set after the reader starts but before the first library call, which is the
    // moment that counts. An unsupported speed fails the call instead of falling back to another,
    // and the second find fails the same way with the variable gone.
    EXPECT_EQ(b.find(), -1);
    // A host's later change does not reach the library.
    ::unsetenv("SDTAPI_BAUD");
    EXPECT_EQ(b.find(), -1);
    std::array<char, 256> reason{};
    tessvik_failure_reason(1001, reason.data(), reason.size());
    EXPECT_STREQ(reason.data(), "SDTAPI_BAUD=12345 is not a supported speed");
}

TEST(SerialReader, TraceOfFramesAndFailures)
{
    SerialReader line("serial_silent = select\n");
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    tessvik_set_trace(QFile::encodeName(trace).constData());
    Buffers b;
    EXPECT_EQ(b.find(), 159);
    EXPECT_EQ(b.select(), 2);
    tessvik_set_trace(nullptr);
    EXPECT_EQ(b.find(), 128); // not traced

    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("port 1001 > AA AA AA 96 69 00 03 20 01 22\n")) << text.constData();
    EXPECT_TRUE(text.contains("port 1001 < AA AA AA 96 69 00 08 00 00 9F 00 00 00 00 97\n")) << text.constData();
    EXPECT_TRUE(text.contains("no answer to select card within 1000 ms")) << text.constData();
    // The line's speed is found first, with the status command.
    EXPECT_EQ(text.count("> AA AA AA 96 69"), 3);
    // The status command of the speed search, with 03 ^ 11 ^ FF = ED. It makes three sent frames
    // together with find and select; the last find came after the trace was switched off and would
    // have been a fourth.
    EXPECT_TRUE(text.contains("> AA AA AA 96 69 00 03 11 FF ED\n")) << text.constData();
    // A trace holds what was read from a card, so neither the group nor others may read the file
    // the library creates.
    EXPECT_EQ(QFileInfo(trace).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(SerialPorts, UsbCandidatesInOrder)
{
    QTemporaryDir dir;
    // Made out of order and as plain files, so the names alone decide. ttyACM comes before ttyUSB,
    // the numbers are compared as numbers (2 before 10, where text order would put 10 first), and
    // ttyS0 is left out.
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyACM1", "ttyS0", "ttyACM0"})
        std::ofstream(dir.filePath(QString::fromLatin1(name)).toStdString());
    const std::string base = dir.path().toStdString() + "/";
    const std::vector<std::string> expected{base + "ttyACM0", base + "ttyACM1", base + "ttyUSB2", base + "ttyUSB10"};
    EXPECT_EQ(tessvik::serial::usbSerialCandidates(dir.path().toStdString()), expected);
}

} // namespace

TEST(PtyReader, HelpPrintsTheUsage)
{
    QProcess process;
    process.start(QStringLiteral(TESSVIK_PTY_READER), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().startsWith("usage: tessvik-pty-reader [--card FILE]"));
}

// The lines of a trace file written while body runs.
template <typename Body>
QByteArray traced(Body body)
{
    // The folder and the log go away on return, so the text is handed back by value, or empty when
    // the log cannot be opened. The trace is one setting for the process: a traced call inside
    // body would switch the outer one off.
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    tessvik_set_trace(QFile::encodeName(trace).constData());
    body();
    tessvik_set_trace(nullptr);
    QFile log(trace);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

TEST(SerialReader, FindWritesOnlyTheBytesItsAnswerDefines)
{
    // The answer carries 20 bytes of 55, but a find defines 4. The buffer is filled with EE first,
    // so a copied surplus would show from index 4 on; after select the limit moves to 8.
    SerialReader line(rawAnswer("find", 0x9F, tessvik::serial::Bytes(20, 0x55)));
    Buffers b;
    b.response.fill(0xEE);
    EXPECT_EQ(b.find(), 159);
    EXPECT_TRUE(std::all_of(b.response.begin(), b.response.begin() + 4, [](unsigned char c) { return c == 0x55; }));
    EXPECT_TRUE(std::all_of(b.response.begin() + 4, b.response.end(), [](unsigned char c) { return c == 0xEE; }));
    EXPECT_EQ(b.select(), 144);
    EXPECT_TRUE(std::all_of(b.response.begin() + 8, b.response.end(), [](unsigned char c) { return c == 0xEE; }));
}

TEST(SerialReader, NoiseThatLooksLikeAFrameStartIsSkipped)
{
    struct Case
    {
        const char *name;
        QByteArray garbage;
    };
    // LEN 00 10 asks for 16 bytes, and the find answer behind it has 15 in all (5 + 2 + 8), so
    // waiting for the false frame to fill would swallow the real one. 05 00 asks for 1280. The
    // library therefore has to look for a start inside what a false frame claims.
    const Case cases[] = {
        {"a preamble with a LEN no answer has", "AA AA AA 96 69 FF FF"},
        {"a false start whose LEN runs into the answer", "AA AA AA 96 69 00 10"},
        {"a false start longer than the answer", "AA AA AA 96 69 05 00 13"},
        {"two false starts", "AA AA AA 96 69 00 00 AA AA AA 96 69 00 05 01"},
    };
    for (const Case &c : cases) {
        SerialReader line("serial_garbage = " + c.garbage + "\n");
        Buffers b;
        EXPECT_EQ(b.find(), 159) << c.name;
        EXPECT_EQ(b.select(), 144) << c.name;
        EXPECT_EQ(b.read(), 144) << c.name;
        EXPECT_EQ(b.textLength, 128u) << c.name;
    }
}

TEST(SerialReader, AStatusOfAnotherCommandWithNothingOutstandingIsTheAnswer)
{
    // Select answered with find's "no card" while no earlier command waits
    // for an answer: there is nobody else it can answer.
    SerialReader line("serial_sw3 = select:80\n");
    Buffers b;
    EXPECT_EQ(b.find(), 159);
    // Timed because the right status could also come after holding the answer until the wait ran
    // out. The limit of 900 ms lies below that wait of 1000 ms.
    const auto start = Clock::now();
    EXPECT_EQ(b.select(), 128);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << "waited for the first byte's time";
    EXPECT_EQ(failureReason(), "the reader answered select card with 80, the status of find card");
}

TEST(SerialReader, ACorruptedCommandIsSentOnceMore)
{
    for (const char *sw3 : {"10", "11"}) {
        SerialReader line(QByteArray("serial_sw3 = find:") + sw3 + "\n");
        Buffers b;
        int status = 0;
        const QByteArray trace = traced([&] { status = b.find(); });
        // 10 and 11 are hex and reach the caller as 16 and 17. The command goes out twice and no
        // more: when the second try gets the same status, that is the result.
        EXPECT_EQ(status, QByteArray(sw3).toInt(nullptr, 16)) << sw3;
        EXPECT_EQ(trace.count("> AA AA AA 96 69 00 03 20 01 22"), 2) << trace.constData();
    }
}

TEST(SerialReader, ALateAnswerToTheSameCommandIsDropped)
{
    SerialReader line("serial_delay_ms = find:1300\n");
    Buffers b;
    EXPECT_EQ(b.find(), 2);
    int again = 0;
    const QByteArray trace = traced([&] { again = b.find(); });
    // The first find's answer came before the second find was sent.
    EXPECT_EQ(again, 2);
    EXPECT_TRUE(trace.contains("late bytes: AA AA AA 96 69 00 08 00 00 9F")) << trace.constData();
}

TEST(SerialReader, EachCommandWaitsItsOwnTime)
{
    // Both delays are far past the 1000 ms that find waits, so one common limit would fail here.
    // The fingerprint read must allow more than 4 s.
    SerialReader line("serial_delay_ms = read:2500, fingerprint:4000\n");
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    ASSERT_EQ(b.select(), 144);
    EXPECT_EQ(b.read(), 144);
    EXPECT_EQ(b.readFingerprint(), 144);
    EXPECT_EQ(b.fingerprintLength, 512u);
}

TEST(SerialReader, TheLargestPossibleAnswerIsTaken)
{
    SerialReader line;
    QFile photo(line.card.dir() + QStringLiteral("/full.wlt"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(QByteArray(1024, 'p'));
    // Closed before the card names it, so the whole photo is in the file when the reader loads it.
    // The card gives a bare file name, which is why the photo is made in the card's folder.
    photo.close();
    line.card.write(line.card.sampleCard("photo = full.wlt\nfingerprint = " + QByteArray(1024, 'f').toHex() + "\n"));
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    ASSERT_EQ(b.select(), 144);
    // LEN 2314: SW1-3, three lengths, 256 + 1024 + 1024 bytes, CHK.
    EXPECT_EQ(b.readFingerprint(), 144);
    EXPECT_EQ(b.textLength, 128u);
    EXPECT_EQ(b.photoLength, 1024u);
    EXPECT_EQ(b.fingerprintLength, 1024u);
    EXPECT_EQ(b.fingerprint[1023], 'f');
    EXPECT_TRUE(b.guardsIntact());
}

// The descriptors of this process open on the device behind path.
std::vector<int> descriptorsOn(const QString &path)
{
    // canonical follows the reader's link to the device, since the entries in /proc/self/fd point
    // at devices and not at links to them. It throws when the path does not exist. A descriptor
    // closed between the listing and the look at it gives an error and is passed over.
    const std::string device = std::filesystem::canonical(QFile::encodeName(path).toStdString());
    std::vector<int> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == device)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

TEST(SerialReader, TheLineNeverTakesStandardInputOutputOrError)
{
    SerialReader line;
    // With standard input closed, the next open would get descriptor 0.
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::close(STDIN_FILENO);
    Buffers b;
    // Status and descriptors are kept and checked after standard input is back, so a failed
    // assertion cannot leave the process with it closed.
    const int status = b.find();
    const std::vector<int> open = descriptorsOn(line.reader.link());
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_EQ(status, 159);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_GT(open[0], STDERR_FILENO);
}

TEST(SerialReader, AForkedChildHasNoLineOfItsParent)
{
    SerialReader line;
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    ASSERT_EQ(descriptorsOn(line.reader.link()).size(), 1u);
    // No exec follows, so a close-on-exec flag would not help: the library itself has to drop the
    // line at the fork. The child reports through its exit code and leaves with _exit, which skips
    // the exit handlers and the destructors of objects it shares by copy with the parent.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(descriptorsOn(line.reader.link()).empty() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child holds the parent's line";
    // The parent's line and lock are untouched.
    EXPECT_EQ(b.select(), 144);
    EXPECT_EQ(b.read(), 144);
}

// What body wrote to standard error.
template <typename Body>
QByteArray standardError(Body body)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
    // Descriptor 2 itself is redirected, so text is caught however the library writes it. The
    // saved copy puts the old target back, which is reached only when body returns normally.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    body();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile out(QFile::decodeName(path));
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

TEST(SerialReader, ATraceFileThatCouldLeakCardDataIsRefusedOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &trace, const QString &dir)> make;
        const char *why;
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const QString &trace, const QString &dir) { QFile::link(dir + QStringLiteral("/elsewhere"), trace); },
         "it is a symbolic link"},
        {"readable by others",
         [](const QString &trace, const QString &) {
             QFile file(trace);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
         },
         "others may read it"},
        {"a folder", [](const QString &trace, const QString &) { QDir().mkdir(trace); }, "Is a directory"},
        // Nobody reads the FIFO: opening it must not block every port.
        {"a FIFO", [](const QString &trace, const QString &) { ::mkfifo(QFile::encodeName(trace).constData(), 0600); },
         "not a regular file"},
    };
    for (const Case &c : cases) {
        SerialReader line;
        QTemporaryDir dir;
        const QString trace = dir.filePath(QStringLiteral("trace.log"));
        c.make(trace, dir.path());
        tessvik_set_trace(QFile::encodeName(trace).constData());
        Buffers b;
        const QByteArray said = standardError([&] {
            EXPECT_EQ(b.find(), 159) << c.name;
            EXPECT_EQ(b.select(), 144) << c.name;
        });
        tessvik_set_trace(nullptr);
        // Two calls, one message: the refusal is not repeated per call, and neither call fails
        // because of it.
        EXPECT_EQ(said.count("sdtapi: no trace to "), 1) << c.name << ": " << said.constData();
        EXPECT_TRUE(said.contains(c.why)) << c.name << ": " << said.constData();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere")))) << c.name;
        // True for the file others may read; a folder, a FIFO and a link to nothing are no regular
        // files. That file must have stayed empty.
        if (QFileInfo(trace).isFile()) {
            EXPECT_EQ(QFileInfo(trace).size(), 0) << c.name;
        }
    }
}

TEST(SerialReader, ATraceToAClosedStandardErrorGoesNowhere)
{
    SerialReader line;
    tessvik_set_trace("-");
    const int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    Buffers b;
    const int status = b.find();
    // With descriptor 2 free, the device could get that number, and trace lines meant for standard
    // error would then be sent to the reader as data.
    const std::vector<int> open = descriptorsOn(line.reader.link());
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    tessvik_set_trace(nullptr);
    EXPECT_EQ(status, 159);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0], STDERR_FILENO);
}

TEST(SerialReader, TheReadersLineSpeedIsFound)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path(), 0, 9600};
    ASSERT_TRUE(reader.ready());
    Buffers b;
    const auto start = Clock::now();
    int status = 0;
    const QByteArray trace = traced([&] { status = b.find(); });
    EXPECT_EQ(status, 159);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // One open, the speeds set on the open line: no pulse of DTR and RTS per speed.
    EXPECT_EQ(trace.count("! opened "), 1) << trace.constData();
    EXPECT_TRUE(trace.contains("set " + QFile::encodeName(reader.link()) + " to 9600 baud")) << trace.constData();
    EXPECT_TRUE(trace.contains("bytes but no frame: wrong line speed?")) << trace.constData();
    // Remembered: the next calls ask no more.
    const QByteArray next = traced([&] {
        EXPECT_EQ(b.select(), 144);
        EXPECT_EQ(b.read(), 144);
    });
    // 11 FF is the status command, so its absence shows that no speed search came before these
    // calls.
    EXPECT_FALSE(next.contains("11 FF")) << next.constData();
    // Unplugged and back: the line is opened again at the speed remembered
    // for the device, asked once.
    const QString before = QFileInfo(reader.link()).symLinkTarget();
    // The reader returns on another device behind the same link. The loop polls for the new target
    // up to 100 times 10 ms, about one second, so that the find does not run against the old one.
    reader.replug();
    for (int i = 0; i < 100 && QFileInfo(reader.link()).symLinkTarget() == before; ++i)
        ::usleep(10000);
    const QByteArray again = traced([&] { EXPECT_EQ(b.find(), 128); });
    EXPECT_TRUE(again.contains("opened " + QFile::encodeName(reader.link()) + " at 9600 baud")) << again.constData();
    EXPECT_EQ(again.count("> AA AA AA 96 69 00 03 11 FF ED"), 1) << again.constData();
}

TEST(SerialReader, AFixedWrongSpeedSaysSoWithTheBytes)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path(), 0, 9600};
    ASSERT_TRUE(reader.ready());
    ::setenv("SDTAPI_BAUD", "115200", 1);
    Buffers b;
    // A speed set by hand is kept, so no search runs and the answers of the reader at 9600 do not
    // form frames. The call ends in 2, as it does on silence, and the reason tells the two apart.
    const int status = b.find();
    ::unsetenv("SDTAPI_BAUD");
    EXPECT_EQ(status, 2);
    std::array<char, 512> reason{};
    ASSERT_GT(tessvik_failure_reason(1001, reason.data(), reason.size()), 0);
    const std::string text = reason.data();
    EXPECT_NE(text.find("bytes but no frame: wrong line speed? "), std::string::npos) << text;
}

TEST(DeviceSurvey, ProbeFindsTheReaderAndItsSpeed)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path(), 0, 57600};
    ASSERT_TRUE(reader.ready());
    tessvik::serial::DeviceSurvey survey;
    tessvik::serial::SerialDevice device;
    device.path = QFile::encodeName(reader.link()).toStdString();
    device.mayOpen = true;
    survey.serial = {device, device};
    // The same device a second time, marked as held. It could be opened and would answer, so an
    // empty answersAt can come only from the mark.
    survey.serial[1].heldBy = {"1 (init)"};
    tessvik::serial::probe(survey);
    EXPECT_EQ(survey.serial[0].answersAt, 57600) << survey.serial[0].probeNote;
    EXPECT_FALSE(survey.serial[1].answersAt) << "a device another program holds is not asked";
}

TEST(SerialReader, AReaderUnpluggedBetweenCallsIsOpenedAgainWithinTheCall)
{
    SerialReader line;
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    const QString before = QFileInfo(line.reader.link()).symLinkTarget();
    // The line is idle here, unlike a hang-up in the middle of a command, which ends the call with
    // -2. As select has not been sent yet, the library can open the device again and still finish
    // the call.
    line.reader.replug();
    for (int i = 0; i < 100 && QFileInfo(line.reader.link()).symLinkTarget() == before; ++i)
        ::usleep(10000);
    ASSERT_NE(QFileInfo(line.reader.link()).symLinkTarget(), before);
    // The hang-up shows while stale input is dropped, before select is sent.
    EXPECT_EQ(b.select(), 144);
    EXPECT_EQ(b.read(), 144);
}

TEST(SerialReader, ADeviceMappedToTwoPortsIsNamedAsSuch)
{
    SerialReader line;
    const QByteArray device = QFile::encodeName(line.reader.link());
    ::setenv("SDTAPI_PORTS", ("1001=" + device + ",3=" + device).constData(), 1);
    std::array<unsigned char, 256> response{};
    EXPECT_EQ(SDT_StartFindIDCard(1001, response.data(), 1), 159);
    // Port 1001 has the device open, so port 3 cannot have it. Both are in this process, and the
    // reason has to name the two ports instead of blaming another program.
    EXPECT_EQ(SDT_StartFindIDCard(3, response.data(), 1), -1);
    std::array<char, 512> reason{};
    tessvik_failure_reason(3, reason.data(), reason.size());
    EXPECT_NE(std::string(reason.data()).find("to port 3 and to port 1001"), std::string::npos) << reason.data();
}

TEST(SerialReader, TheReadersManagementCalls)
{
    SerialReader line("reader_info = 05 00 01 00 20 26 12 16 00 00 00 01 00 00 00 03\n");
    std::array<unsigned char, 16 + 8> info{};
    info.fill(0xEE);
    EXPECT_EQ(tessvik_reader_info(1001, info.data()), 144);
    EXPECT_EQ(info[15], 0x03);
    EXPECT_EQ(info[16], 0xEE) << "16 bytes and no more";
    EXPECT_EQ(tessvik_reader_status(1001), 144);
    EXPECT_EQ(tessvik_reset_reader(1001), 144);
    Buffers b;
    EXPECT_EQ(b.find(), 159);
}

TEST(SerialReader, FaultsOfTheLine)
{
    struct Case
    {
        const char *name;
        QByteArray extra;
        QStringList options;
        std::function<int(Buffers &)> call;
        int status;
        const char *sentOnce; // a command the trace shows sent exactly once
        const char *reason;   // in the failure reason
    };
    // A bare 90 carries a right checksum, 04 ^ 90 = 94, so it is refused for the data it lacks. In
    // the reset row the status is 91 under the same checksum, and the command must not go out
    // again. The reader's 02 becomes 256 + 2 = 258, as a plain 2 is the library's own code for no
    // answer.
    const Case cases[] = {
        {"select answered a bare 90",
         "serial_raw = select:AA AA AA 96 69 00 04 00 00 90 94\n",
         {},
         [](Buffers &b) {
             b.find();
             return b.select();
         },
         -3,
         nullptr,
         "no answer to it"},
        {"read answered a bare 90",
         "serial_raw = read:AA AA AA 96 69 00 04 00 00 90 94\n",
         {},
         [](Buffers &b) {
             b.find();
             b.select();
             const int status = b.read();
             // 999 is no status expected in the table, so a length left set by the refused read
             // fails the row through the status check.
             return b.textLength == 0 && b.photoLength == 0 ? status : 999;
         },
         -3,
         nullptr,
         "no answer to it"},
        {"reader info answered a bare 90",
         "serial_raw = samid:AA AA AA 96 69 00 04 00 00 90 94\n",
         {},
         [](Buffers &b) {
             b.find(); // the reader takes the card file's faults at a find
             return tessvik_reader_info(1001, b.response.data());
         },
         -3,
         nullptr,
         "no answer to it"},
        {"reset answered with a flipped bit",
         "serial_raw = reset:AA AA AA 96 69 00 04 00 00 91 94\n",
         {},
         [](Buffers &b) {
             b.find();
             return tessvik_reset_reader(1001);
         },
         -3,
         "> AA AA AA 96 69 00 03 10 FF EC",
         "an answer to reset came"},
        {"a line that echoes",
         {},
         {QStringLiteral("--echo")},
         [](Buffers &b) { return b.find(); },
         159,
         "> AA AA AA 96 69 00 03 20 01 22",
         nullptr},
        {"the reader's status 02",
         "serial_sw3 = find:02\n",
         {},
         [](Buffers &b) { return b.find(); },
         258,
         nullptr,
         "answered find card with status 02"},
    };
    for (const Case &c : cases) {
        TempCardFile card;
        card.write(card.sampleCard(c.extra));
        PtyReaderProcess reader{card.path(), 0, 0, c.options};
        ASSERT_TRUE(reader.ready()) << c.name;
        Buffers b;
        int status = 0;
        const QByteArray trace = traced([&] { status = c.call(b); });
        EXPECT_EQ(status, c.status) << c.name << ": " << failureReason();
        EXPECT_TRUE(b.guardsIntact()) << c.name;
        if (c.sentOnce) {
            EXPECT_EQ(trace.count(c.sentOnce), 1) << c.name << ": " << trace.constData();
        }
        if (c.reason) {
            EXPECT_NE(failureReason().find(c.reason), std::string::npos) << c.name << ": " << failureReason();
        }
    }
}

TEST(SerialReader, DrippingNoiseDoesNotStretchACall)
{
    // A frame start, then a byte every 250 ms, over and over; and noise that
    // starts after each command is written, a byte every 100 ms.
    const std::pair<const char *, const char *> noises[] = {{"--drip", "250"}, {"--noise-after-command", "100"}};
    for (const auto &[option, every] : noises) {
        TempCardFile card;
        card.write(card.sampleCard("serial_silent = find\n"));
        PtyReaderProcess reader{card.path(), 0, 0, {QString::fromLatin1(option), QString::fromLatin1(every)}};
        ASSERT_TRUE(reader.ready()) << option;
        Buffers b;
        // Three calls, because the noise goes on between them: what one call leaves unread must
        // not stretch the next. The status is left open beyond not being 159.
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            EXPECT_NE(b.find(), 159) << option;
            // The call's limit is about 2.4 s (its wait, the quiet wait after a
            // timeout, the answer's wire time); without one it took 30 s.
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(8)) << option << ", call " << i;
        }
    }
}

TEST(SerialReader, AForkOrTheFailureReasonNeverWaitsForACallUnderWay)
{
    SerialReader line("serial_silent = read\n");
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    ASSERT_EQ(b.select(), 144);
    std::atomic<bool> done{false};
    std::thread reading([&] {
        b.read(); // waits 3 s for an answer that never comes
        done = true;
    });
    ::usleep(300000);
    const auto start = Clock::now();
    // The fork comes about 300 ms into the read's 3 s wait, and the parent reads the clock right
    // after it. The child gets a copy of this thread alone, so it must not need a lock that the
    // reading thread held.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(descriptorsOn(line.reader.link()).empty() ? 0 : 1);
    const auto forked = Clock::now() - start;
    std::array<char, 256> reason{};
    tessvik_failure_reason(1001, reason.data(), reason.size());
    const auto asked = Clock::now() - start;
    // Noted before waitpid and join, which take time of their own. If the read has ended by now,
    // the times prove nothing and are not checked; otherwise about 2.7 s of it were left at the
    // start, well above the 1500 ms allowed.
    const bool stillReading = !done;
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reading.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child holds the parent's line";
    if (stillReading) {
        EXPECT_LT(forked, std::chrono::milliseconds(1500)) << "fork waited for the read";
        EXPECT_LT(asked, std::chrono::milliseconds(1500)) << "the failure reason waited for the read";
    }
}

TEST(SerialReader, AfterAStallTheVerdictsAreRightAgain)
{
    SerialReader line;
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    ASSERT_EQ(b.select(), 144);
    line.reader.freeze();
    EXPECT_EQ(b.find(), 2);
    EXPECT_EQ(b.select(), 2);
    line.reader.resume();
    // The reader answers the commands it queued (80, 81); none of those
    // answers is taken for a later command's.
    ::usleep(300000);
    // Three rounds, since answers off by one would go on being so: a find that took the old 81
    // would give 129 and push its own 80 on to select.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(b.find(), 128) << round;
        EXPECT_EQ(b.select(), 129) << round;
        EXPECT_EQ(b.read(), 144) << round;
        EXPECT_EQ(b.textLength, 128u) << round;
    }
}

TEST(SerialReader, TheTraceNeverTakesStandardInputOrOutput)
{
    SerialReader line;
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    // With standard input and output closed, the next opens would get 0 and 1.
    const int savedInput = ::dup(STDIN_FILENO);
    const int savedOutput = ::dup(STDOUT_FILENO);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    tessvik_set_trace(QFile::encodeName(trace).constData());
    Buffers b;
    const int status = b.find();
    // Looked up while the trace is on, as the file is held open between calls. On descriptor 1 it
    // would also receive whatever the program prints.
    const std::vector<int> onTrace = descriptorsOn(trace);
    tessvik_set_trace(nullptr);
    ::dup2(savedInput, STDIN_FILENO);
    ::dup2(savedOutput, STDOUT_FILENO);
    ::close(savedInput);
    ::close(savedOutput);
    EXPECT_EQ(status, 159);
    ASSERT_EQ(onTrace.size(), 1u);
    EXPECT_GT(onTrace[0], STDERR_FILENO);
    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("> AA AA AA 96 69 00 03 20 01 22"));
}

TEST(SerialReader, TheTraceSettingIsReadOnce)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    ::setenv("SDTAPI_TRACE", QFile::encodeName(trace).constData(), 1);
    SerialReader line;
    Buffers b;
    EXPECT_EQ(b.find(), 159);
    // A host's later change does not reach the library; the call does.
    ::unsetenv("SDTAPI_TRACE");
    EXPECT_EQ(b.select(), 144);
    // Taken while the trace is still on, after select was written with the variable already gone.
    // The read that follows the switch-off must not make the file grow.
    const auto size = QFileInfo(trace).size();
    tessvik_set_trace(nullptr);
    EXPECT_EQ(b.read(), 144);
    EXPECT_GT(size, 0);
    EXPECT_EQ(QFileInfo(trace).size(), size);
    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("> AA AA AA 96 69 00 03 20 02 21"));
}

TEST(SerialReader, NoiseWhereAnAnswerShouldBeMakesTheNextCallFindTheSpeedAgain)
{
    // Bytes but no frame: the reader's speed may have changed.
    SerialReader line("serial_raw = select:01 02 03 04 05 06 07 08\n");
    Buffers b;
    ASSERT_EQ(b.find(), 159);
    const QByteArray noise = traced([&] { EXPECT_EQ(b.select(), 2); });
    EXPECT_TRUE(noise.contains("bytes but no frame")) << noise.constData();
    // The line is opened again and the speed asked for, not used as it was.
    const QByteArray next = traced([&] { EXPECT_EQ(b.read(), 144); });
    // The read itself still succeeds, so the new open and the extra status command do not cost the
    // caller the card.
    EXPECT_TRUE(next.contains("! opened ")) << next.constData();
    EXPECT_TRUE(next.contains("> AA AA AA 96 69 00 03 11 FF ED")) << next.constData();
}
