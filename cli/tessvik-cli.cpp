// SPDX-License-Identifier: MIT
// tessvik-cli: reads a card through the same core and libraries as the
// window, for scripts (text or JSON Lines) and for reader stress runs.

#include "BuildVariant.h"
#include "CardText.h"
#include "CommandLine.h"
#include "PortMapping.h"
#include "ReadRecorder.h"
#include "ReadReport.h"
#include "ReaderIdentity.h"
#include "ReaderSurvey.h"
#include "StressSummary.h"
#include "VendorLibraries.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessvik;
using namespace tessvik::cli;
using namespace tessvik::report;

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

// Set once a write to standard output failed (a full disk, a closed pipe).
int outputErrno = 0;

void write(std::FILE *stream, const QByteArray &bytes)
{
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size && std::fflush(stream) == 0;
    if (!written && stream == stdout && outputErrno == 0)
        outputErrno = errno != 0 ? errno : EIO;
}

void write(std::FILE *stream, const QString &text)
{
    write(stream, wellFormed(text).toUtf8());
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
        , m_recorder(options.reread ? BuildVariant::Reread : BuildVariant::Strict, m_reader, m_decoder,
                     options.outDirectory)
    {}

    int run()
    {
        const bool progress = m_options.repeat != 1 && ::isatty(STDERR_FILENO);
        long long n = 0;
        for (; (m_options.repeat == 0 || n < m_options.repeat) && !interrupted && !outputErrno; ++n) {
            // The first read starts at once; the pause comes between reads.
            const auto pauseStart = Clock::now();
            if (n > 0 && m_options.intervalMs > 0)
                pause(std::chrono::milliseconds(m_options.intervalMs));
            const double pausedMs = std::chrono::duration<double, std::milli>(Clock::now() - pauseStart).count();
            if (interrupted)
                break;
            const std::optional<ReadReport> report = readWhenThere();
            if (!report)
                break; // Ctrl-C while waiting for a card: no read to report
            if (m_options.json) {
                write(stdout, toJsonLine(*report) + '\n');
            } else {
                write(stdout, toText(*report) + (m_options.repeat != 1 ? QStringLiteral("\n") : QString()));
                write(stderr, diagnosticLines(*report));
            }
            m_summary.add(*report);
            // Reading time: the reads and the pauses between them, waits for a card apart.
            m_readingMs += pausedMs + report->wallMs;
            m_summary.setReadingMs(m_readingMs);
            if (progress)
                write(stderr, u'\r' + m_summary.progressLine() + QStringLiteral("\x1b[K"));
        }
        if (progress)
            write(stderr, QStringLiteral("\n"));
        // Stopped short of the reads asked for; a run without end is meant to be stopped.
        const bool cutShort = interrupted && m_options.repeat > 0 && n < m_options.repeat;
        if (m_options.repeat != 1 || cutShort) {
            if (m_options.json)
                write(stdout,
                      QString::fromUtf8(QJsonDocument(m_summary.toJson(cutShort)).toJson(QJsonDocument::Compact))
                          + u'\n');
            else
                write(stdout, m_summary.toText(cutShort));
        }
        if (outputErrno) {
            write(stderr, QStringLiteral("tessvik-cli: cannot write to standard output: %1\n")
                              .arg(QString::fromLocal8Bit(std::strerror(outputErrno))));
            return 1;
        }
        if (cutShort)
            return 128 + SIGINT;
        return m_summary.failures() > 0 ? 1 : 0;
    }

private:
    ReadReport readOnce() { return m_recorder.read(m_options.portIndex, m_options.read); }

    // With --wait, reads again until the reader finds a card or time is up;
    // nothing when Ctrl-C ends the wait before a card came.
    std::optional<ReadReport> readWhenThere()
    {
        if (!m_options.waitSeconds)
            return readOnce();
        const auto deadline = Clock::now() + std::chrono::seconds(*m_options.waitSeconds);
        for (;;) {
            ReadReport report = readOnce();
            if (cardThere(report.calls, m_options.reread) || Clock::now() >= deadline)
                return report;
            if (interrupted)
                return std::nullopt;
            pause(WaitPoll);
            if (interrupted)
                return std::nullopt;
        }
    }

    CliOptions m_options;
    VendorReaderLibrary m_reader;
    VendorPhotoDecoder m_decoder;
    ReadRecorder m_recorder;
    StressSummary m_summary;
    double m_readingMs = 0;
};

// Sends the reader library's trace to path ("-": standard error). An error
// text when the library has no trace or the file cannot take it.
QString traceTo(const QString &path)
{
    if (!readerLibraryFunction("tessvik_set_trace"))
        return QStringLiteral("--trace needs a reader library with a trace (the serial library has one); the "
                              "loaded one has none.");
    const QByteArray name = path == u"-" ? QByteArrayLiteral("-") : QFile::encodeName(path);
    if (name != "-") {
        // Opened as the library opens it, for the user alone: a clear error
        // here instead of a trace that never comes.
        const int fd = ::open(name.constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            return QStringLiteral("cannot write the trace to %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        struct stat status = {};
        const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        ::close(fd);
        if (!regular)
            return QStringLiteral("cannot write the trace to %1: not a regular file").arg(path);
    }
    setReaderLibraryTrace(name.constData());
    return {};
}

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
    if (parsed.options->listReaders) {
        serial::DeviceSurvey survey = serial::surveyDevices();
        const char *ports = std::getenv("SDTAPI_PORTS");
        MappedDevices mapped = mappedDevices(ports ? ports : "");
        if (parsed.options->probe) {
            serial::probe(survey, parsed.options->force);
            probe(mapped);
        }
        if (parsed.options->json)
            write(stdout, surveyJson(survey, parsed.options->probe, mapped) + '\n');
        else
            write(stdout, surveyText(survey, parsed.options->probe, mapped));
        return outputErrno ? 1 : 0;
    }
    if (!parsed.options->trace.isEmpty()) {
        if (const QString error = traceTo(parsed.options->trace); !error.isEmpty()) {
            write(stderr, QStringLiteral("tessvik-cli: %1\n").arg(error));
            return 1;
        }
    }
    if (parsed.options->readerInfo) {
        const VendorReaderManagement management;
        VendorReaderLibrary library;
        const ReaderIdentity identity = queryReaderIdentity(management, library, portNumber(parsed.options->portIndex));
        if (parsed.options->json)
            write(stdout, identityJson(identity) + '\n');
        else
            write(stdout, identityText(identity));
        return identity.ok() && !outputErrno ? 0 : 1;
    }
    // The photo folder is ready, or the run ends, before the reader is touched.
    if (const QString error = preparePhotoFolder(*parsed.options); !error.isEmpty()) {
        write(stderr, QStringLiteral("tessvik-cli: %1\n").arg(error));
        return 1;
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return HeadlessRun(*parsed.options).run();
}
