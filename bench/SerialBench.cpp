// SPDX-License-Identifier: MIT
// The serial reader library against our reader on a pseudo-terminal:
//
//   serial_bench [reads]
//
// prints, one per line, "name value":
//   serial_full_read_wall_ms    a full read with all options at 115200 baud
//   serial_full_read_wire_ms    the wire time of the bytes it exchanged
//   serial_full_read_cpu_ms     this program's CPU time per full read (median)
//   serial_base_read_us         one base read, unpaced, wall time
//   serial_base_read_cpu_us     the same, this program's CPU time
//   serial_find_at_9600_ms      the first find on a reader at 9600 baud, no speed set
//   serial_no_reader_again_us   a second find with no reader and no new device
//                               (in a private /dev; -1 where one cannot be made)
//   serial_drip_longest_ms      the longest of six finds on a silent reader whose
//                               line drips noise (a frame start, then a byte every
//                               250 ms)
//   serial_drip_documented_ms   find's longest call as serial/README.md documents
//                               it at 115200 baud, after a timeout

#include "Clock.h"
#include "PhotoExport.h"
#include "ReadSequence.h"
#include "VendorLibraries.h"
#include "sdtapi.h"
#include "support/PrivateDev.h"
#include "support/PtyReaderProcess.h"
#include "support/RecordingWindow.h"
#include "support/TempCardFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

using WallClock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Bytes on the wire for one full read of the sample card: five commands of
// ten bytes, and their answers.
double wireMs(std::size_t photoBytes, std::size_t fingerprintBytes, int baud)
{
    const std::size_t commands = std::size_t{5} * 10;
    const std::size_t find = 8 + 3 + 4;
    const std::size_t select = 8 + 3 + 8;
    const std::size_t base = 8 + 3 + 4 + 256 + photoBytes;
    const std::size_t fingerprint = 8 + 3 + 6 + 256 + photoBytes + fingerprintBytes;
    const std::size_t appended = 8 + 3 + 70;
    const std::size_t bytes = commands + find + select + base + fingerprint + appended;
    return static_cast<double>(bytes) * 10.0 * 1000.0 / baud;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ::unsetenv("SDTAPI_BAUD");
    const int reads = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
    const QString source = QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/");
    TempCardFile card;
    QFile::copy(source + u"sample.wlt"_qs, card.dir() + u"/sample.wlt"_qs);
    QFile sample(source + u"sample-card.ini"_qs);
    if (!sample.open(QIODevice::ReadOnly))
        return 1;
    card.write(sample.readAll());
    const auto photoBytes = static_cast<std::size_t>(QFile(source + u"sample.wlt"_qs).size());

    // The library reads its settings at its first call: the search with no
    // reader runs first, in a child of its own, before this process calls it.
    {
        ::unsetenv("SDTAPI_PORTS");
        OtherDevice modem;
        double again = -1;
        const auto message = inPrivateDev({{"ttyACM0", modem.path}}, [&]() -> std::string {
            std::array<unsigned char, 256> response{};
            SDT_StartFindIDCard(1001, response.data(), 1); // searches
            const auto start = WallClock::now();
            SDT_StartFindIDCard(1001, response.data(), 1);
            return std::to_string(std::chrono::duration<double, std::micro>(WallClock::now() - start).count());
        });
        if (message && !message->empty())
            again = std::atof(message->c_str());
        std::printf("serial_no_reader_again_us %.1f\n", again);
    }

    {
        constexpr int Baud = 115200;
        PtyReaderProcess line(card.path(), Baud);
        if (!line.ready())
            return 1;
        QTemporaryDir photos;
        VendorReaderLibrary reader;
        VendorPhotoDecoder decoder;
        RecordingWindow window;
        SteadyClock clock;
        PhotoExport exporter(photos.path() + u'/', decoder, window);
        // The re-read build reads the card left on the reader every time.
        ReadSequence sequence(BuildVariant::Reread, reader, window, clock, exporter);
        sequence.read(0, {true, true, true}); // opens the line
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int i = 0; i < reads; ++i) {
            window.log.clear();
            const double cpuStart = cpuSeconds();
            const auto start = WallClock::now();
            sequence.read(0, {true, true, true});
            wall.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - start).count());
            cpu.push_back((cpuSeconds() - cpuStart) * 1000.0);
            if (window.log.size() != 7) {
                std::fprintf(stderr, "serial_bench: a read failed: %s\n", qPrintable(window.log.join(u'\n')));
                return 1;
            }
        }
        std::printf("serial_full_read_wall_ms %.2f\n", median(wall));
        std::printf("serial_full_read_wire_ms %.2f\n", wireMs(photoBytes, 512, Baud));
        std::printf("serial_full_read_cpu_ms %.3f\n", median(cpu));
    }
    {
        PtyReaderProcess line(card.path(), 0);
        if (!line.ready())
            return 1;
        std::array<unsigned char, 257> text{};
        std::array<unsigned char, 1025> photo{};
        unsigned int textLength = 0;
        unsigned int photoLength = 0;
        std::array<unsigned char, 256> response{};
        SDT_StartFindIDCard(1001, response.data(), 1);
        const int calls = reads * 100;
        const double cpuStart = cpuSeconds();
        const auto start = WallClock::now();
        for (int i = 0; i < calls; ++i) {
            if (SDT_ReadBaseMsg(1001, text.data(), &textLength, photo.data(), &photoLength, 1) != 144) {
                std::fprintf(stderr, "serial_bench: a base read failed\n");
                return 1;
            }
        }
        const double wall = std::chrono::duration<double, std::micro>(WallClock::now() - start).count() / calls;
        std::printf("serial_base_read_us %.1f\n", wall);
        std::printf("serial_base_read_cpu_us %.1f\n", (cpuSeconds() - cpuStart) * 1e6 / calls);
    }
    {
        // The same link as before: the speed remembered for it is tried first.
        PtyReaderProcess line(card.path(), 9600, 9600);
        if (!line.ready())
            return 1;
        std::array<unsigned char, 256> response{};
        const auto start = WallClock::now();
        if (SDT_StartFindIDCard(1001, response.data(), 1) != 159) {
            std::fprintf(stderr, "serial_bench: the reader at 9600 baud was not found\n");
            return 1;
        }
        std::printf("serial_find_at_9600_ms %.1f\n",
                    std::chrono::duration<double, std::milli>(WallClock::now() - start).count());
    }
    {
        TempCardFile silent;
        silent.write(silent.sampleCard("serial_silent = find\n"));
        PtyReaderProcess line(silent.path(), 0, 0, {QStringLiteral("--drip"), QStringLiteral("250")});
        if (!line.ready())
            return 1;
        std::array<unsigned char, 256> response{};
        double longest = 0;
        for (int i = 0; i < 6; ++i) {
            const auto start = WallClock::now();
            SDT_StartFindIDCard(1001, response.data(), 1);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(WallClock::now() - start).count());
        }
        // 1 s of quiet after a timeout, 1000 ms for the first byte, 24 ms of
        // wire time, 300 ms between bytes.
        std::printf("serial_drip_longest_ms %.1f\n", longest);
        std::printf("serial_drip_documented_ms %.1f\n", 2324.0);
    }
    return 0;
}
