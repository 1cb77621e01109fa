// SPDX-License-Identifier: MIT
// Start-up to the first paint and peak memory of the main window, side by side
// with a minimal Qt window holding one label (the floor), each started as its
// own process, interleaved, off screen.
//
//   startup_bench [runs]     prints medians and ratios
//   startup_bench --child=form|label   (internal)

#include "Application.h"
#include "Clock.h"
#include "Unit1.h"
#include "VendorLibraries.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// CLOCK_MONOTONIC counts from the same origin in every process on the machine, so the child can
// subtract the parent's reading from its own.
long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Prints the milliseconds from the parent's fork to the end of the first paint, then quits.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // The filter runs before the event is delivered. A zero timer fires only back in the
            // event loop, after the paint is done, so the printed time includes the painting.
            QTimer::singleShot(0, [] {
                const long long start = std::atoll(qgetenv("TESSVIK_BENCH_T0").constData());
                std::printf("%.3f\n", (monotonicNs() - start) / 1e6);
                // Into a pipe stdout is fully buffered; flushing hands the parent its number
                // before the window is torn down.
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

int child(const std::string &which, int argc, char **argv)
{
    // Must come before either application object is built, since Qt picks its platform plugin
    // then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared ahead of both applications, so the filter outlives the one it is installed on.
    FirstPaint firstPaint;
    if (which == "label") {
        QApplication application(argc, argv);
        application.installEventFilter(&firstPaint);
        QLabel label(QStringLiteral("tessvik"));
        label.show();
        return application.exec();
    }
    tessvik::TApplication application(argc, argv);
    application.installEventFilter(&firstPaint);
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::SteadyClock clock;
    QTemporaryDir directory;
    // Declared last and so destroyed first, while the reader, decoder, clock and folder it was
    // given still exist.
    TForm1 form(tessvik::BuildVariant::Strict, reader, decoder, clock, directory.path() + u'/');
    form.show();
    return application.exec();
}

struct Sample
{
    double ms = 0;
    long maxRssKiB = 0;
};

Sample run(const char *self, const char *which)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::exit(1);
    // Taken before the fork, so process creation, exec and dynamic linking count towards the
    // child's time.
    const long long start = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        const std::string t0 = std::to_string(start);
        setenv("TESSVIK_BENCH_T0", t0.c_str(), 1);
        const std::string mode = std::string("--child=") + which;
        execl(self, self, mode.c_str(), static_cast<char *>(nullptr));
        // _exit skips the parent's copied exit handlers and stdio buffers. The parent sees status
        // 127 and ends the benchmark.
        _exit(127);
    }
    // While the parent held a write end, read would not see the end of the pipe and would hang on
    // a child that died without printing.
    close(pipeFds[1]);
    char buffer[64] = {};
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child; RUSAGE_CHILDREN would give the largest peak of all
    // children so far.
    wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup_bench: the %s child failed\n", which);
        std::exit(1);
    }
    return {std::atof(buffer), usage.ru_maxrss};
}

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    // An even count gives the upper of the two middle values: index 2 of 4. An empty vector is not
    // allowed; main makes at least 3 runs.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0)
        return child(argv[1] + 8, argc, argv);

    // atoi turns text that is no number into 0, which is then raised to 3.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::vector<double> formMs, labelMs;
    std::vector<long> formKiB, labelKiB;
    run(argv[0], "form"); // warm the file cache
    run(argv[0], "label");
    for (int i = 0; i < runs; ++i) {
        const Sample form = run(argv[0], "form");
        const Sample label = run(argv[0], "label");
        formMs.push_back(form.ms);
        labelMs.push_back(label.ms);
        formKiB.push_back(form.maxRssKiB);
        labelKiB.push_back(label.maxRssKiB);
    }
    const double msRatio = median(formMs) / median(labelMs);
    const double kibRatio = double(median(formKiB)) / double(median(labelKiB));
    std::printf("startup_first_paint_ms %.1f floor %.1f ratio %.2f\n", median(formMs), median(labelMs), msRatio);
    std::printf("startup_peak_rss_kib %ld floor %ld ratio %.2f\n", median(formKiB), median(labelKiB), kibRatio);
    return 0;
}
