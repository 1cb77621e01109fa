// SPDX-License-Identifier: MIT
// The USB reader search of our serial library, in a private /dev (a mount
// namespace with a tmpfs /dev holding links to pseudo-terminals), so that it
// never touches the machine's own devices.

#include "ReaderExtensions.h"
#include "sdtapi.h"
#include "support/PrivateDev.h"
#include "support/PtyReaderProcess.h"
#include "support/TempCardFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace tessvik::testing;

namespace {

using Clock = std::chrono::steady_clock;

// The buffer starts zeroed and its size goes along with it, so the function returns an empty
// string if the call writes nothing. The number 1001 is the port each search in these tests uses,
// so the text belongs to the search just made.
std::string reason()
{
    char text[512] = {};
    tessvik_failure_reason(1001, text, sizeof text);
    return text;
}

// googletest builds a new fixture for each test, so no test sees another's card file. SDTAPI_PORTS
// is not cleared here: each test clears it in its own body, after any reader process has been
// built.
struct Search : ::testing::Test
{
    void SetUp() override
    {
        ::unsetenv("SDTAPI_BAUD");
        // SetUp runs before the test body, so the card data is in place before a reader process is
        // given its path.
        card.write(card.sampleCard());
    }
    TempCardFile card;
};

TEST_F(Search, PassesOverOtherDevicesAndLeavesThemAsTheyWere)
{
    PtyReaderProcess reader{card.path(), 0, 9600};
    ASSERT_TRUE(reader.ready());
    ::unsetenv("SDTAPI_PORTS");
    // Resolves the reader's link to the terminal device behind it, because the private /dev has to
    // point at the device itself. canonical() throws if the link leads nowhere, so it comes after
    // the check that the reader is ready.
    const std::string readerDevice = std::filesystem::canonical(QFile::encodeName(reader.link()).toStdString());
    OtherDevice modem;
    OtherDevice locked;
    // An flock belongs to the open file description, so a later open of the same device conflicts
    // with this lock whichever process makes it. LOCK_NB makes the test fail at once instead of
    // hanging if the lock cannot be had.
    ASSERT_EQ(::flock(locked.device, LOCK_EX | LOCK_NB), 0);

    // The body reports by its returned text: an empty string is a pass, anything else says what
    // went wrong. A result that holds no string at all means the body had no private /dev to run
    // in.
    const auto message = inPrivateDev({{"ttyACM0", locked.path}, {"ttyACM1", modem.path}, {"ttyUSB0", readerDevice}},
                                      [&]() -> std::string {
                                          unsigned char response[256] = {};
                                          const int found = SDT_StartFindIDCard(1001, response, 1);
                                          if (found != 159)
                                              return "find answered " + std::to_string(found) + ": " + reason();
                                          // Only the settings and the exclusive state are checked
                                          // here, since an unlocked device may be written to while
                                          // it is asked. The locked device below must also have
                                          // received no bytes.
                                          if (!modem.unchanged())
                                              return "the modem's settings were changed or left exclusive";
                                          if (!locked.unchanged() || locked.bytesWritten() != 0)
                                              return "the locked device was touched";
                                          // Selecting straight after the find shows that the
                                          // reader found by the search stays usable for the next
                                          // call, with no second search in between.
                                          if (SDT_SelectIDCard(1001, response, 1) != 144)
                                              return "select failed: " + reason();
                                          return {};
                                      });
    // GTEST_SKIP returns from the test, so the result is dereferenced below only when it holds a
    // string.
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

// Three searches in a row: the first asks the silent modem, the second must give the same answer
// without writing to it, and the third must search again because a new link has appeared in /dev.
TEST_F(Search, NoReaderIsNotSearchedForAgainUntilADeviceComesOrGoes)
{
    OtherDevice modem;
    ::unsetenv("SDTAPI_PORTS");
    const auto message = inPrivateDev({{"ttyACM0", modem.path}}, [&]() -> std::string {
        unsigned char response[256] = {};
        if (const int status = SDT_StartFindIDCard(1001, response, 1); status != -1)
            return "first search: " + std::to_string(status);
        // This check does two jobs: it proves the modem was asked, and it takes those bytes out of
        // the count. The zero expected after the second search relies on that, so this call cannot
        // be dropped or moved below it.
        if (modem.bytesWritten() == 0)
            return "the modem was never asked";
        if (!modem.unchanged())
            return "the modem's settings were changed or left exclusive";
        const auto start = Clock::now();
        if (const int status = SDT_StartFindIDCard(1001, response, 1); status != -1)
            return "second search: " + std::to_string(status);
        const auto took = Clock::now() - start;
        if (modem.bytesWritten() != 0)
            return "the modem was asked again";
        // The time limit catches a repeat search that writes nothing but still waits on the
        // device. The comparison converts units: a call of 7 ms counts as 7000000 ns against a
        // limit of 5000000 ns and fails.
        if (took > std::chrono::milliseconds(5))
            return "the second call took " + std::to_string(took.count()) + " ns";
        // An answer given from memory must still carry a reason, not leave the text empty or stale
        // from some other failure.
        if (reason().find("no USB serial device answered") == std::string::npos)
            return "reason: " + reason();
        // A device plugged in: searched again.
        OtherDevice second;
        ::symlink(second.path.c_str(), "/dev/ttyUSB0");
        // The status is ignored because the new device is no reader either; what counts is whether
        // the search wrote to it.
        SDT_StartFindIDCard(1001, response, 1);
        if (second.bytesWritten() == 0)
            return "the new device was not searched";
        return {};
    });
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

TEST_F(Search, SilentDevicesAreRememberedFromWhenEachWasAsked)
{
    // Four silent devices take longer to ask than a silent one is
    // remembered: each is remembered from when it was found silent.
    OtherDevice modems[4];
    ::unsetenv("SDTAPI_PORTS");
    const auto message =
        inPrivateDev({{"ttyACM0", modems[0].path},
                      {"ttyACM1", modems[1].path},
                      {"ttyACM2", modems[2].path},
                      {"ttyACM3", modems[3].path}},
                     [&]() -> std::string {
                         unsigned char response[256] = {};
                         if (const int status = SDT_StartFindIDCard(1001, response, 1); status != -1)
                             return "first search: " + std::to_string(status);
                         const std::string first = reason();
                         // Nothing can be remembered yet on the first search, so the reason must
                         // say that the device did not answer and must not say that it was passed
                         // over.
                         if (first.find("/dev/ttyACM0: no reader answers on /dev/ttyACM0") == std::string::npos
                             || first.find("passed over") != std::string::npos)
                             return "reason: " + first;
                         // Reading each count also empties it, so the loop after the second search
                         // sees only what that search wrote.
                         for (OtherDevice &modem : modems) {
                             if (modem.bytesWritten() == 0)
                                 return "a device was never asked";
                         }
                         // Follows the first search directly, with no pause, so that the only time
                         // gone by for the earlier devices is what it took to ask the later ones.
                         if (SDT_StartFindIDCard(1001, response, 1) != -1)
                             return "second search found something";
                         for (OtherDevice &modem : modems) {
                             if (modem.bytesWritten() != 0)
                                 return "a silent device was asked again: " + reason();
                         }
                         return {};
                     });
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

TEST_F(Search, AnUnmappedReaderRecoversAfterAHangUp)
{
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    ::unsetenv("SDTAPI_PORTS");
    // Through the reader's own link, which follows it to its next device.
    const auto message =
        inPrivateDev({{"ttyUSB0", QFile::encodeName(reader.link()).toStdString()}}, [&]() -> std::string {
            unsigned char response[256] = {};
            // The find leaves the port in use, which is the state the hang-up below has to break.
            if (SDT_StartFindIDCard(1001, response, 1) != 159)
                return "find: " + reason();
            reader.replug();
            ::usleep(200000);
            // No new find is made after the replug, so the select itself has to notice the dead
            // line and open the reader's new device. The pause before it gives the link 0.2
            // seconds to move.
            if (const int s = SDT_SelectIDCard(1001, response, 1); s != 144)
                return "select after the hang-up: " + std::to_string(s) + ": " + reason();
            return {};
        });
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

// The UUCP lock file's name for a pseudo-terminal behind /dev/pts.
std::string lockFileFor(const std::string &ptsPath)
{
    // Drops the five characters of "/dev/", so the path must start with them. For "/dev/pts/3"
    // this leaves "pts/3", the replacement makes it "pts_3", and the result is
    // "/run/lock/LCK..pts_3".
    std::string name = ptsPath.substr(5); // "pts/3"
    std::replace(name.begin(), name.end(), '/', '_');
    return "/run/lock/LCK.." + name;
}

TEST_F(Search, PassesOverADeviceWithALiveUucpLockAndLocksWhatItProbes)
{
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    ::unsetenv("SDTAPI_PORTS");
    // The resolved path is needed twice: as the target of the link in the private /dev, and to
    // work out the name of the lock file expected on the reader's line.
    const std::string readerDevice = std::filesystem::canonical(QFile::encodeName(reader.link()).toStdString());
    OtherDevice terminal; // a terminal program's line, locked the UUCP way
    OtherDevice modem;    // silent, unlocked
    // Taken outside the body, so the lock names the test's own process, which is running for as
    // long as the search does.
    const pid_t owner = ::getpid();
    const auto message = inPrivateDev({{"ttyACM0", terminal.path}, {"ttyACM1", modem.path}, {"ttyUSB0", readerDevice}},
                                      [&]() -> std::string {
                                          {
                                              // The process number is padded on the left to ten
                                              // characters and ends in a newline: 1234 is written
                                              // as six spaces, the four digits and the newline.
                                              // The inner block closes the stream, so the file is
                                              // complete before the search reads it.
                                              std::ofstream lock(lockFileFor(terminal.path));
                                              lock << std::setw(10) << owner << "\n";
                                          }
                                          unsigned char response[256] = {};
                                          if (const int found = SDT_StartFindIDCard(1001, response, 1); found != 159)
                                              return "find answered " + std::to_string(found) + ": " + reason();
                                          if (terminal.bytesWritten() != 0 || !terminal.unchanged())
                                              return "the locked terminal was touched";
                                          if (modem.bytesWritten() == 0)
                                              return "the modem was never asked";
                                          if (!modem.unchanged())
                                              return "the modem's settings were not put back";
                                          // A probe's lock must last no longer than the probe, or
                                          // other programs would be kept off a device that is not
                                          // in use.
                                          if (std::filesystem::exists(lockFileFor(modem.path)))
                                              return "the lock on the modem was left behind";
                                          // The reader's line stays open after a successful find,
                                          // so unlike the modem's its lock file must still be
                                          // there.
                                          if (!std::filesystem::exists(lockFileFor(readerDevice)))
                                              return "the reader's line is open without a UUCP lock";
                                          return {};
                                      });
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

TEST_F(Search, AUucpLockOfAnotherUsersProcessIsLive)
{
    // The search runs as an unprivileged user; the lock names a process of
    // root's, which that user may not signal (EPERM): the process runs all
    // the same, so the locked device is left alone.
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    ::unsetenv("SDTAPI_PORTS");
    const std::string readerDevice = std::filesystem::canonical(QFile::encodeName(reader.link()).toStdString());
    OtherDevice terminal;
    const pid_t owner = ::getpid(); // root's, alive while the search runs
    const auto message = inPrivateDev({{"ttyACM0", terminal.path}, {"ttyUSB0", readerDevice}}, [&]() -> std::string {
        {
            std::ofstream lock(lockFileFor(terminal.path));
            lock << std::setw(10) << owner << "\n";
        }
        const uid_t nobody = 65534;
        // Without this, opening the devices could fail for lack of permission once root is given
        // up. The terminal would then be left alone for the wrong reason, and the reader could not
        // be found.
        for (const std::string &device : {terminal.path, readerDevice}) {
            if (::chmod(device.c_str(), 0666) != 0)
                return "cannot let nobody open " + device;
        }
        // The order matters: groups and group id go first, because a process that has given up
        // root's user id may no longer change them. Setting the real, effective and saved ids
        // together leaves no way back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
            || ::setresuid(nobody, nobody, nobody) != 0)
            return "cannot become nobody";
        // Signal 0 delivers nothing and only checks whether the process may be signalled. Success,
        // or an error other than EPERM, would mean the test is not exercising the case it is named
        // for, so it stops here.
        if (::kill(owner, 0) == 0 || errno != EPERM)
            return "the lock's process can be signalled: the case is not made";
        unsigned char response[256] = {};
        if (const int found = SDT_StartFindIDCard(1001, response, 1); found != 159)
            return "find answered " + std::to_string(found) + ": " + reason();
        if (terminal.bytesWritten() != 0 || !terminal.unchanged())
            return "the device locked by another user's process was written to";
        return {};
    });
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

TEST_F(Search, ABusyReaderIsFoundOnceFreeAndTheReasonNamesEachDevice)
{
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    ::unsetenv("SDTAPI_PORTS");
    const std::string readerDevice = std::filesystem::canonical(QFile::encodeName(reader.link()).toStdString());
    OtherDevice modem;
    const auto message = inPrivateDev({{"ttyACM0", modem.path}, {"ttyUSB0", readerDevice}}, [&]() -> std::string {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
        // O_NONBLOCK keeps the open from waiting for a carrier.
        const int other = ::open(readerDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (other < 0 || ::flock(other, LOCK_EX | LOCK_NB) != 0)
            return "cannot hold the reader";
        unsigned char response[256] = {};
        if (const int found = SDT_StartFindIDCard(1001, response, 1); found != -1)
            return "find while the reader is held: " + std::to_string(found);
        const std::string why = reason();
        // For the modem only its name at the head of an entry is required, whatever the cause
        // given. For the reader the full wording is checked, since being in use is the case under
        // test.
        if (why.find("/dev/ttyACM0: ") == std::string::npos
            || why.find("/dev/ttyUSB0: cannot open /dev/ttyUSB0: in use by another program") == std::string::npos)
            return "the reason does not name each device and why: " + why;
        ::close(other);
        // Busy is not remembered: found on the next call.
        if (const int found = SDT_StartFindIDCard(1001, response, 1); found != 159)
            return "find once the reader is free: " + std::to_string(found) + ": " + reason();
        return {};
    });
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

TEST_F(Search, PassesOverADeviceAnotherProgramHoldsOpenWithoutALock)
{
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    ::unsetenv("SDTAPI_PORTS");
    const std::string readerDevice = std::filesystem::canonical(QFile::encodeName(reader.link()).toStdString());
    // Another program (a terminal program with no lock of any kind) has it open.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child plays the other program: it opens the reader without locking it, reports through
    // the pipe and then sleeps with the descriptor open. It ends by _exit, so it never runs on
    // into the rest of the tests.
    const pid_t other = ::fork();
    if (other == 0) {
        const int fd = ::open(readerDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char opened = 0;
    // Blocks until the child has tried its open, so the search cannot start before the device is
    // held. The byte is 'y' if the open worked and 'n' if it did not.
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(opened, 'y');
    const auto message = inPrivateDev({{"ttyUSB0", readerDevice}}, [&]() -> std::string {
        unsigned char response[256] = {};
        if (const int found = SDT_StartFindIDCard(1001, response, 1); found != -1)
            return "find while another program holds the reader: " + std::to_string(found);
        // The reason has to give the process number of the holder: for a child numbered 4321 it
        // must contain "/dev/ttyUSB0: held open by 4321".
        if (reason().find("/dev/ttyUSB0: held open by " + std::to_string(other)) == std::string::npos)
            return "reason: " + reason();
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        // The child's descriptor is closed when it dies, so the same call must now find the
        // reader: a device held open by another program is not remembered as silent.
        if (const int found = SDT_StartFindIDCard(1001, response, 1); found != 159)
            return "find once it is let go: " + std::to_string(found) + ": " + reason();
        return {};
    });
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    // The child is killed and waited for before this point because GTEST_SKIP returns at once; a
    // skipped test would otherwise leave it sleeping with the reader open.
    if (!message)
        GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    EXPECT_EQ(*message, "");
}

} // namespace
