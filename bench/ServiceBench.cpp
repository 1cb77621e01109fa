// SPDX-License-Identifier: MIT
// Figures of tessvik-service over the simulator with no latency, one
// "name value" line each, for scripts/bench:
//   service_bench READS
// the time per read through the service and through tessvik-cli, the time
// from a card laid on the reader to the placed event, the service's memory
// over READS reads from four sessions, and its peak under floods of pings
// from clients that never read.

#include "support/RawFlood.h"
#include "support/ServiceProcess.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <future>

using namespace tessvik::testing;

namespace {

const QString App = QStringLiteral("http://app.test:8080");

double cliSeconds(int reads)
{
    QElapsedTimer clock;
    clock.start();
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(QStringLiteral(TESSVIK_CLI), {QStringLiteral("--reread"), QStringLiteral("--json"),
                                            QStringLiteral("--repeat"), QString::number(reads)});
    cli.waitForFinished(-1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int reads = argc > 1 ? std::max(2000, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    const QString card = qEnvironmentVariable("SDTAPI_CARD");
    QFile sample(card);
    if (card.isEmpty() || !sample.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "service_bench: SDTAPI_CARD names no card file\n");
        return 1;
    }
    const QByteArray cardText = sample.readAll();

    // Per read: one session, one read at a time, against the command line's
    // own cost per read (start-up cancels out of the difference).
    double servicePerReadMs = 0;
    {
        ServiceProcess service({QStringLiteral("--allow-origin"), App});
        std::vector<std::unique_ptr<Client>> one;
        one.push_back(std::make_unique<Client>(App));
        if (!one.back()->open(service.port()))
            return 1;
        readFromClients(one, 200);
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            readFromClients(one, 1000);
            best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6 / 1000);
        }
        servicePerReadMs = best;
    }
    double cliPerReadMs = 1e9;
    for (int round = 0; round < 3; ++round)
        cliPerReadMs = std::min(cliPerReadMs, (cliSeconds(6000) - cliSeconds(1000)) * 1000 / 5000);
    std::printf("service_per_read_ms %.4f\ncli_per_read_ms %.4f\n", servicePerReadMs, cliPerReadMs);

    // From a card laid on the reader to the placed event, 10 times.
    constexpr int IntervalMs = 500;
    double latest = 0;
    {
        ServiceProcess service({QStringLiteral("--allow-origin"), App});
        Client watcher(App);
        if (!watcher.open(service.port()))
            return 1;
        watcher.sendText(QStringLiteral(R"({"type":"watch","port":1001,"interval_ms":%1})").arg(IntervalMs));
        for (int i = 0; i < 10; ++i) {
            QFile::remove(card);
            waitUntil([&] { return false; }, 2 * IntervalMs + 100);
            while (!watcher.next(0).isEmpty()) {
            }
            // Laid at a moment unrelated to the watch's looks.
            waitUntil([&] { return false; }, 37 * (i + 1) % IntervalMs);
            QElapsedTimer clock;
            clock.start();
            write(card, cardText + "# card " + QByteArray::number(i) + '\n');
            const QJsonObject event = watcher.next(5000);
            if (event.value(QStringLiteral("state")).toString() != u"placed")
                return 1;
            latest = std::max(latest, static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (qEnvironmentVariableIsSet("TESSVIK_BENCH_VERBOSE"))
                std::fprintf(stderr, "placed after %.1f ms\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        write(card, cardText);
    }
    std::printf("placed_interval_ms %d\nplaced_latest_ms %.1f\n", IntervalMs, latest);

    // Memory over many reads from four sessions.
    {
        ServiceProcess service({QStringLiteral("--allow-origin"), App});
        std::vector<std::unique_ptr<Client>> four;
        for (int i = 0; i < 4; ++i) {
            four.push_back(std::make_unique<Client>(App));
            if (!four.back()->open(service.port()))
                return 1;
        }
        long early = 0;
        const int ok = readFromClients(four, reads, [&](int answered) {
            if (answered == 1000)
                early = residentKiB(service.process().processId());
        });
        const long late = residentKiB(service.process().processId());
        std::printf(
            "service_reads %d\nservice_reads_ok %d\nservice_rss_after_1000_kib %ld\nservice_rss_at_end_kib %ld\n",
            reads, ok, early, late);
    }

    // Memory under floods of pings from clients that never read their
    // pongs, until the service closes them (or 1 GiB each is sent): one
    // client, then as many at once as there is room for beside a page.
    for (const int clients : {1, 15}) {
        const QStringList origins{QStringLiteral("http://flood-a.test:8080"),
                                  QStringLiteral("http://flood-b.test:8080")};
        ServiceProcess service({QStringLiteral("--allow-origin"), App, QStringLiteral("--allow-origin"), origins[0],
                                QStringLiteral("--allow-origin"), origins[1]});
        Client page(App);
        if (!page.open(service.port()))
            return 1;
        page.sendText(QStringLiteral(R"({"type":"read","port":1001})"));
        page.next();
        const qint64 pid = service.process().processId();
        const long before = residentKiB(pid);
        std::vector<std::future<FloodResult>> floods;
        floods.reserve(clients);
        for (int i = 0; i < clients; ++i) {
            floods.push_back(std::async(std::launch::async, [&service, origin = origins[i % 2].toUtf8()] {
                return floodWithoutReading(service.port(), origin, clientFrame(0x9, QByteArray(125, 'p')),
                                           qint64{1} << 30);
            }));
        }
        qint64 sent = 0;
        int closed = 0;
        for (auto &flood : floods) {
            const FloodResult result = flood.get();
            sent += result.sent;
            closed += result.closed ? 1 : 0;
        }
        const long peak = peakResidentKiB(pid);
        std::printf("ping_flood_%d_rss_before_kib %ld\nping_flood_%d_rss_peak_kib %ld\nping_flood_%d_sent_kib %lld\n"
                    "ping_flood_%d_closed %d\n",
                    clients, before, clients, peak, clients, static_cast<long long>(sent / 1024), clients, closed);
    }
    return 0;
}
