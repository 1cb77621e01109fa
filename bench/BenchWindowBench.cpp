// SPDX-License-Identifier: MIT
// The window during a bench run over the simulator with no latency, off
// screen: how late a 10 ms timer fires (the event loop's answer while reads
// stream in), and resident memory over a long run, with the run's record
// written as it goes; then the time to write the report of a 100,000-read run.
//
//   SDTAPI_CARD=card.ini bench_window_bench [reads]
//
// Prints "name value" lines for scripts/bench.

#include "Application.h"
#include "BenchReport.h"
#include "BenchRun.h"
#include "BenchWindow.h"
#include "Clock.h"
#include "Unit1.h"
#include "VendorLibraries.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

long rssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Runs the event loop until the run has read `reads` times more.
void readOn(tessvik::BenchRun &run, int reads)
{
    const int target = run.summary().reads() + reads;
    QEventLoop loop;
    const auto connection = QObject::connect(&run, &tessvik::BenchRun::readShown, &loop, [&] {
        if (run.summary().reads() >= target)
            loop.quit();
    });
    loop.exec();
    QObject::disconnect(connection);
}

// Writes the report of a made-up run of n reads (1 in 5 failing, each with
// a message of its own as a conversion error carrying the card's bytes; times
// spread as a reader's); the seconds it took.
double reportSeconds(const QString &folder, int n)
{
    using namespace tessvik;
    report::StressSummary summary;
    summary.setDecisionPlan(report::DecisionPlan{});
    std::vector<report::ChartPoint> chart;
    chart.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        report::ReadReport read;
        read.wallMs = 1100 + 80 * std::sin(i * 0.37) + (i % 997 == 0 ? 900 : 0);
        read.ok = i % 5 != 3;
        if (read.ok) {
            read.result.step = ReadStep::Done;
            read.fields[FieldLabel::Labelgmsfhm] = QStringLiteral("11010519491231002X");
            read.calls = {{QStringLiteral("SDT_StartFindIDCard"), 159, 30},
                          {QStringLiteral("SDT_SelectIDCard"), 144, 30},
                          {QStringLiteral("SDT_ReadBaseMsg"), 144, read.wallMs - 60}};
        } else {
            read.result.failure =
                StepFailure{ReadStep::Fields, std::nullopt, QStringLiteral("conversion"),
                            QStringLiteral("“%1”不是有效的整数值").arg(i, 5, 16, QLatin1Char('0')), QString()};
        }
        summary.add(read);
        chart.push_back({static_cast<float>(read.wallMs), read.ok});
    }
    summary.setReadingMs(n * 1200.0);
    summary.setWallMs(n * 1300.0);
    const std::vector<report::Outage> outages(3);
    report::RunReportInput input;
    input.run = QJsonObject{{QStringLiteral("type"), QStringLiteral("run")}};
    input.summary = &summary;
    input.outages = &outages;
    input.chart = &chart;
    input.verdict = report::judge(summary, outages, {});
    QElapsedTimer clock;
    clock.start();
    const QString path = writeRunReport(folder + QStringLiteral("/report"), input);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return path.isEmpty() ? -1 : seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // The bench's remembered settings stay in a folder of this run's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    tessvik::TApplication application(argc, argv);
    const int reads = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    QTemporaryDir programDirectory;
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::VendorReaderManagement management;
    tessvik::SteadyClock clock;
    TForm1 form(tessvik::BuildVariant::Reread, reader, decoder, clock, programDirectory.path() + u'/');
    form.setReaderManagement(management);
    form.show();
    form.openBench();
    auto *bench = form.findChild<tessvik::BenchWindow *>();
    auto *run = form.findChild<tessvik::BenchRun *>();
    while (run->busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bench->spinInterval->setValue(0);
    bench->spinCount->setValue(0);
    // A run without end: on past the compliance test's decision.
    bench->checkRunToLimit->setChecked(true);
    bench->buttonStart->click();

    // How late each 10 ms tick comes while reads stream in.
    constexpr int TickMs = 10;
    std::vector<double> lateness;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - TickMs));
        sinceTick.restart();
    });
    const int before = run->summary().reads();
    QElapsedTimer measured;
    measured.start();
    sinceTick.start();
    ticker.start(TickMs);
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    ticker.stop();
    const double seconds = measured.nsecsElapsed() / 1e9;
    const int during = run->summary().reads() - before;
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double fraction) {
        return lateness.empty()
                   ? -1.0
                   : lateness[std::min(lateness.size() - 1, static_cast<std::size_t>(fraction * lateness.size()))];
    };
    std::printf("bench_timer_late_p95_ms %.3f\n", at(0.95));
    std::printf("bench_timer_late_max_ms %.3f\n", lateness.empty() ? -1.0 : lateness.back());
    std::printf("bench_reads_per_second %.1f\n", during / seconds);

    // Memory: after a warm-up that fills the window's log, then over `reads` more.
    readOn(*run, 1000);
    const long early = rssKib();
    readOn(*run, reads);
    const long late = rssKib();
    run->stop();
    while (run->busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("bench_rss_early_kib %ld\n", early);
    std::printf("bench_rss_late_kib %ld\n", late);
    std::printf("bench_reads %d\n", reads);
    std::printf("bench_report_100000_s %.3f\n", reportSeconds(programDirectory.path(), 100000));
    return 0;
}
