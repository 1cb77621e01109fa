// tessvik-cli: reads a card through the same core and libraries as the
// window, for scripts (text or JSON Lines) and for reader stress runs.

#include "BuildVariant.h"
#include "Clock.h"
#include "CommandError.h"
#include "CommandLine.h"
#include "ConsoleWindow.h"
#include "PhotoExport.h"
#include "PortMapping.h"
#include "ReadReport.h"
#include "ReadSequence.h"
#include "StressSummary.h"
#include "TimedReader.h"
#include "VendorLibraries.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace tessvik;
using namespace tessvik::cli;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t NoCard = 128;
constexpr std::int32_t Done = 144;
constexpr std::int32_t SelectedAgain = 129;
constexpr auto WaitPoll = std::chrono::milliseconds(200);

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int signal)
{
    // A second Ctrl-C does not wait for the read under way.
    if (interrupted) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    interrupted = 1;
}

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Sleeps, cut short by Ctrl-C.
void pause(std::chrono::milliseconds total)
{
    const auto end = Clock::now() + total;
    while (!interrupted && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
}

// Whether the reader found a card in this read, as a --wait sees it.
bool cardThere(const std::vector<ReaderCall> &calls, bool reread)
{
    if (calls.empty() || calls[0].status != NoCard)
        return true;
    if (!reread || calls.size() < 2)
        return false;
    return calls[1].status == Done || calls[1].status == SelectedAgain;
}

class HeadlessRun
{
public:
    explicit HeadlessRun(const CliOptions &options)
        : m_options(options)
        , m_timed(m_reader)
        , m_export(options.outDirectory, m_decoder, m_window)
        , m_sequence(options.reread ? BuildVariant::Reread : BuildVariant::Strict, m_timed, m_window, m_clock, m_export)
    {}

    int run()
    {
        const bool progress = m_options.repeat != 1 && ::isatty(STDERR_FILENO);
        for (long long n = 0; (m_options.repeat == 0 || n < m_options.repeat) && !interrupted; ++n) {
            if (n > 0 && m_options.intervalMs > 0)
                pause(std::chrono::milliseconds(m_options.intervalMs));
            if (interrupted)
                break;
            const ReadReport report = readWhenThere();
            if (m_options.json)
                write(stdout, QString::fromUtf8(QJsonDocument(toJson(report)).toJson(QJsonDocument::Compact)) + u'\n');
            else
                write(stdout, toText(report) + (m_options.repeat != 1 ? QStringLiteral("\n") : QString()));
            m_summary.add(report);
            if (progress)
                write(stderr, u'\r' + m_summary.progressLine() + QStringLiteral("\x1b[K"));
        }
        if (progress)
            write(stderr, QStringLiteral("\n"));
        if (m_options.repeat != 1 || interrupted) {
            if (m_options.json)
                write(stdout,
                      QString::fromUtf8(QJsonDocument(m_summary.toJson()).toJson(QJsonDocument::Compact)) + u'\n');
            else
                write(stdout, m_summary.toText());
        }
        return m_summary.failures() > 0 ? 1 : 0;
    }

private:
    ReadReport readOnce()
    {
        m_timed.startRead();
        m_window.startRead();
        std::optional<QString> error;
        const auto start = Clock::now();
        try {
            m_sequence.read(m_options.portIndex, m_options.read);
        } catch (const CommandError &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return makeReport(portNumber(m_options.portIndex), m_timed, m_window, error, m_options.outDirectory,
                          m_options.read, ms);
    }

    // With --wait, reads again until the reader finds a card or time is up.
    ReadReport readWhenThere()
    {
        if (!m_options.waitSeconds)
            return readOnce();
        const auto deadline = Clock::now() + std::chrono::seconds(*m_options.waitSeconds);
        for (;;) {
            ReadReport report = readOnce();
            if (cardThere(report.calls, m_options.reread) || Clock::now() >= deadline || interrupted)
                return report;
            pause(WaitPoll);
        }
    }

    CliOptions m_options;
    VendorReaderLibrary m_reader;
    VendorPhotoDecoder m_decoder;
    TimedReader m_timed;
    ConsoleWindow m_window;
    SteadyClock m_clock;
    PhotoExport m_export;
    ReadSequence m_sequence;
    StressSummary m_summary;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessvik-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVIK_VERSION));
    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments());
    if (!parsed.output.isEmpty()) {
        write(stdout, parsed.output);
        return 0;
    }
    if (!parsed.options) {
        write(stderr,
              QStringLiteral("tessvik-cli: %1\n%2\nTry 'tessvik-cli --help'.\n").arg(parsed.error, parsed.usage));
        return 2;
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return HeadlessRun(*parsed.options).run();
}
