// SPDX-License-Identifier: MIT
// tessvik-cli: reads a card through the same core and libraries as the
// window, for scripts (text or JSON Lines) and for reader stress runs.

#include "BuildVariant.h"
#include "CardText.h"
#include "CommandLine.h"
#include "PlanLibrary.h"
#include "PlanList.h"
#include "PlanRun.h"
#include "PortMapping.h"
#include "ReadAttempts.h"
#include "ReadRecorder.h"
#include "ReadReport.h"
#include "ReaderIdentity.h"
#include "ReaderSurvey.h"
#include "ReasonText.h"
#include "ReportEvidence.h"
#include "RunVerdict.h"
#include "StressSummary.h"
#include "VendorLibraries.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessvik;
using namespace tessvik::cli;
using namespace tessvik::report;

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t interrupted = 0;
// For a run on several readers: how often it was asked to stop.
volatile std::sig_atomic_t interruptions = 0;

void countInterrupt(int)
{
    interruptions = interruptions + 1;
}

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

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

class HeadlessRun
{
public:
    explicit HeadlessRun(const CliOptions &options)
        : m_options(options)
        , m_variant(options.reread ? BuildVariant::Reread : BuildVariant::Strict)
        , m_recorder(m_variant, m_reader, m_decoder, options.outDirectory)
        , m_attempts(m_variant, options.intervalMs)
    {}

    int run()
    {
        // A single read without --wait answers with whatever the reader said;
        // otherwise the one rule of a run: only an attempt whose find answered
        // that a card is there is a read, and the others are polls or outages.
        if (m_options.repeat == 1 && !m_options.waitSeconds)
            return single();
        const bool isRun = m_options.repeat != 1;
        const bool progress = isRun && ::isatty(STDERR_FILENO);
        const auto runStart = Clock::now();
        // The end of the --wait under way; none while reads come.
        constexpr Clock::time_point NoWait = Clock::time_point::max();
        Clock::time_point waitEnds = NoWait;
        std::optional<ReadReport> unread; // the last attempt of that wait
        bool waitRanOut = false;
        bool lastWasRead = false;
        int nextInMs = 0;
        long long n = 0;
        while ((m_options.repeat == 0 || n < m_options.repeat) && !interrupted && !outputErrno) {
            // The first read starts at once; the interval, a poll or a back-off comes between attempts.
            const auto pauseStart = Clock::now();
            if (nextInMs > 0)
                pause(std::chrono::milliseconds(nextInMs));
            const double pausedMs = std::chrono::duration<double, std::milli>(Clock::now() - pauseStart).count();
            if (interrupted)
                break;
            ReadReport report = m_recorder.read(m_options.portIndex, m_options.read);
            const Attempt attempt = m_attempts.take(report);
            if (attempt.outageStarted)
                outageStarted(*m_attempts.outage());
            if (attempt.outageEnded)
                outageEnded(*attempt.outageEnded);
            nextInMs = attempt.nextInMs;
            if (attempt.kind != Attempt::Kind::Read) {
                if (waitEnds == NoWait && m_options.waitSeconds)
                    waitEnds = Clock::now() + std::chrono::seconds(*m_options.waitSeconds);
                lastWasRead = false;
                if (Clock::now() >= waitEnds) {
                    unread = std::move(report);
                    waitRanOut = true;
                    break;
                }
                continue;
            }
            waitEnds = NoWait;
            ++n;
            if (m_options.json) {
                write(stdout, toJsonLine(report) + '\n');
            } else {
                write(stdout, toText(report) + (isRun ? QStringLiteral("\n") : QString()));
                write(stderr, diagnosticLines(report));
            }
            m_summary.add(report);
            // Reading time: the reads and the pauses between them, waits and outages apart.
            m_readingMs += (lastWasRead ? pausedMs : 0) + report.wallMs;
            m_summary.setReadingMs(m_readingMs);
            m_summary.setWallMs(std::chrono::duration<double, std::milli>(Clock::now() - runStart).count());
            lastWasRead = true;
            if (progress)
                write(stderr, u'\r' + m_summary.progressLine() + QStringLiteral("\x1b[K"));
        }
        if (progress)
            write(stderr, QStringLiteral("\n"));
        if (const auto outage = m_attempts.close(std::chrono::system_clock::now()))
            outageEnded(*outage);
        if (!isRun) {
            if (unread) {
                // The wait ran out: the last answer is the read's.
                write(stdout, m_options.json ? toJsonLine(*unread) + '\n' : toText(*unread).toUtf8());
                if (!m_options.json)
                    write(stderr, diagnosticLines(*unread));
                outputError();
                return 1;
            }
            if (interrupted && n == 0) // Ctrl-C while waiting for a card: no read to report
                summary(true);
            if (outputError())
                return 1;
            if (interrupted && n == 0)
                return 128 + SIGINT;
            return m_summary.failures() > 0 ? 1 : 0;
        }
        if (waitRanOut)
            write(stderr, QStringLiteral("tessvik-cli: no card was laid on the reader within %1 s; the run ends\n")
                              .arg(*m_options.waitSeconds));
        // Stopped short of the reads asked for; a run without end is meant to be stopped.
        const bool cutShort = (interrupted || waitRanOut) && m_options.repeat > 0 && n < m_options.repeat;
        summary(cutShort);
        if (outputError())
            return 1;
        if (cutShort && !waitRanOut)
            return 128 + SIGINT;
        return waitRanOut || m_summary.failures() > 0 || !m_attempts.outages().empty() ? 1 : 0;
    }

private:
    int single()
    {
        const ReadReport report = m_recorder.read(m_options.portIndex, m_options.read);
        if (m_options.json) {
            write(stdout, toJsonLine(report) + '\n');
        } else {
            write(stdout, toText(report));
            write(stderr, diagnosticLines(report));
        }
        return outputError() || !report.ok ? 1 : 0;
    }

    void summary(bool cutShort)
    {
        if (m_options.json) {
            QJsonObject object = m_summary.toJson(cutShort);
            QJsonArray outages;
            for (const Outage &outage : m_attempts.outages())
                outages.append(outageJson(outage));
            object[QStringLiteral("outages")] = outages;
            write(stdout, compact(object));
            return;
        }
        QString text = m_summary.toText(cutShort);
        for (const Outage &outage : m_attempts.outages())
            text += QStringLiteral("outage: %1 to %2 (%3): %4\n")
                        .arg(isoTime(outage.start), isoTime(outage.end), durationText(outage.seconds(), 1),
                             withVisibleControls(withReasonInChinese(outage.reason)));
        write(stdout, text);
    }

    // The record's lines for an outage, as the bench writes them.
    void outageStarted(const Outage &outage)
    {
        if (m_options.json)
            write(stdout, compact(wellFormedJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("outage_start")},
                                                             {QStringLiteral("start"), isoTime(outage.start)},
                                                             {QStringLiteral("reason"), outage.reason}})
                                      .toObject()));
        write(stderr, QStringLiteral("tessvik-cli: the reader is missing or silent since %1: %2\n")
                          .arg(isoTime(outage.start), withVisibleControls(withReasonInChinese(outage.reason))));
    }

    void outageEnded(const Outage &outage)
    {
        if (m_options.json)
            write(stdout, compact(outageJson(outage)));
        write(stderr, QStringLiteral("tessvik-cli: the reader answered again at %1, after %2\n")
                          .arg(isoTime(outage.end), durationText(outage.seconds(), 1)));
    }

    bool outputError()
    {
        if (!outputErrno)
            return false;
        write(stderr, QStringLiteral("tessvik-cli: cannot write to standard output: %1\n")
                          .arg(QString::fromLocal8Bit(std::strerror(outputErrno))));
        return true;
    }

    CliOptions m_options;
    BuildVariant m_variant;
    VendorReaderLibrary m_reader;
    VendorPhotoDecoder m_decoder;
    ReadRecorder m_recorder;
    ReadAttempts m_attempts;
    StressSummary m_summary;
    double m_readingMs = 0;
};

// Asks the operator on the terminal: true once Enter is pressed, false at the
// end of the input or when the run is stopped.
bool askOperator(const QString &request)
{
    write(stderr, QStringLiteral("tessvik-cli: %1，然后按回车（Ctrl-D 跳过）\n").arg(request));
    std::string line;
    while (!interrupted) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
    }
    return false;
}

QString portName(int portIndex)
{
    return portIndex == 0 ? QStringLiteral("USB") : QStringLiteral("%1").arg(portNumber(portIndex));
}

// The report of a case's record beside it, by this program's --report in a
// process of its own (it loads Qt Gui): the PDF's path, or why there is none.
QString writeCaseReport(const QString &record)
{
    QProcess report;
    report.setProgram(QCoreApplication::applicationFilePath());
    report.setArguments({QStringLiteral("--report"), record});
    report.setStandardOutputFile(QProcess::nullDevice());
    report.start();
    if (!report.waitForFinished(120000)) {
        report.kill();
        report.waitForFinished();
        return QStringLiteral("无法写报告：%1").arg(report.errorString());
    }
    const QString errors = QString::fromUtf8(report.readAllStandardError()).trimmed();
    QString pdf = record.left(record.size() - QStringLiteral(".jsonl").size()) + QStringLiteral(".pdf");
    if (report.exitStatus() != QProcess::NormalExit || report.exitCode() == 2 || !QFileInfo::exists(pdf)) {
        QString why;
        for (const QString &line : errors.split(u'\n')) {
            if (line.startsWith(u"tessvik-cli: "))
                why = line.mid(13);
        }
        return QStringLiteral("无法写报告：%1").arg(why.isEmpty() ? QStringLiteral("报告程序异常结束") : why);
    }
    return pdf;
}

// tessvik-cli --plan: the plan's cases in turn on one reader, a record each,
// one line per case and one for the plan. Exit 0 when it passes, 1 when a
// required case failed, 3 when one is undecided, 2 when the plan cannot be
// read.
int runPlanCommand(const CliOptions &options)
{
    const PlanEntry entry = findPlan(options.plan, userPlanFolder());
    if (!entry.plan) {
        write(stderr, QStringLiteral("tessvik-cli: %1\n").arg(entry.error));
        return 2;
    }
    const TestPlan &plan = *entry.plan;
    VendorReaderLibrary reader;
    VendorPhotoDecoder decoder;
    ReadRecorder strict(BuildVariant::Strict, reader, decoder, options.outDirectory);
    ReadRecorder reread(BuildVariant::Reread, reader, decoder, options.outDirectory);
    const std::int32_t port = portNumber(options.portIndex);
    const VendorReaderManagement management;
    const ReaderIdentity identity = queryReaderIdentity(management, reader, port);
    const QString library = readerLibraryFile();
    const QString libraryHash = fileSha256(library);
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    PlanSurroundings around;
    around.read = [&](BuildVariant variant, ReadOptions read) {
        return (variant == BuildVariant::Strict ? strict : reread).read(options.portIndex, read);
    };
    around.ask = [&](const QString &request) { return !options.noPrompt && askOperator(request); };
    around.pause = [](std::chrono::milliseconds ms) { pause(ms); };
    around.stopped = [] { return interrupted != 0; };
    if (::isatty(STDERR_FILENO))
        around.progress = [](const QString &line) { write(stderr, u'\r' + line + QStringLiteral("\x1b[K")); };
    around.runsFolder = options.outDirectory + QStringLiteral("runs");
    around.variant = options.reread ? BuildVariant::Reread : BuildVariant::Strict;
    around.runFields = {
        {QStringLiteral("program"), QCoreApplication::applicationName()},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("port"), port},
        {QStringLiteral("port_name"),
         options.portIndex == 0 ? QStringLiteral("USB") : QStringLiteral("COM%1").arg(options.portIndex)},
        {QStringLiteral("library"), library},
        {QStringLiteral("library_sha256"), orNull(libraryHash)},
        {QStringLiteral("simulated"), readerLibraryIsSimulated()},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("os"), QSysInfo::prettyProductName() + QStringLiteral("，") + QSysInfo::kernelType() + u' '
                                   + QSysInfo::kernelVersion() + u' ' + QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("reader"),
         identity.available ? QJsonDocument::fromJson(identityJson(identity)).object() : QJsonValue()},
        {QStringLiteral("operator"), orNull(options.operatorName)},
        {QStringLiteral("reader_serial"), orNull(options.readerSerials.value(0))},
    };
    write(stdout, QStringLiteral("计划：%1（版本 %2），%3 个用例\n")
                      .arg(withVisibleControls(plan.name), withVisibleControls(plan.version))
                      .arg(plan.cases.size()));
    // A reader's own process in a run on several: its messages marked with its port.
    const bool child = qEnvironmentVariableIsSet("TESSVIK_PLAN_READER");
    const QString mark =
        child ? QStringLiteral("tessvik-cli [%1]: ").arg(portName(options.portIndex)) : QStringLiteral("tessvik-cli: ");
    if (child)
        around.progress = nullptr;
    around.note = [mark](const QString &text) { write(stderr, mark + withVisibleControls(text) + u'\n'); };
    around.operatorPresent = !options.noPrompt;
    if (around.variant == BuildVariant::Strict
        && std::any_of(plan.cases.begin(), plan.cases.end(),
                       [](const PlanCase &c) { return c.kind == CaseKind::Continuous; }))
        around.note(QStringLiteral("连续读卡用例按不在场重复读进行：每张卡放上只读一次，再读须取下再放上；"
                                   "卡放着连续读请用 --reread"));
    around.caseDone = [&around](const CaseResult &result) {
        if (around.progress)
            write(stderr, QStringLiteral("\r\x1b[K"));
        // Each piece from the plan or the reader shown with its controls visible, one line each.
        const auto shown = [](const QString &text) { return withVisibleControls(text); };
        QString line =
            QStringLiteral("%1 %2：%3").arg(shown(result.id), shown(result.title), caseOutcomeText(result.outcome));
        QString figures = result.figures;
        // A case for reference only still says how it came out.
        if (result.outcome == CaseOutcome::ForReference && !result.verdict.criteria.empty())
            figures = verdictText(result.verdict) + (figures.isEmpty() ? QString() : QStringLiteral("；") + figures);
        if (!figures.isEmpty())
            line += QStringLiteral("（%1）").arg(figures);
        if (!result.note.isEmpty())
            line += QStringLiteral("：%1").arg(shown(result.note));
        for (const CriterionResult &criterion : result.verdict.criteria) {
            if (!criterion.held)
                line += QStringLiteral("\n    %1：%2，要求 %3")
                            .arg(shown(criterion.name), shown(criterion.figure), shown(criterion.limit));
        }
        if (!result.recordPath.isEmpty()) {
            line += QStringLiteral("\n    记录：%1").arg(shown(result.recordPath));
            write(stdout, line + u'\n');
            write(stdout, QStringLiteral("    报告：%1\n").arg(shown(writeCaseReport(result.recordPath))));
            return;
        }
        write(stdout, line + u'\n');
    };
    const std::vector<CaseResult> results = runPlan(plan, around);
    const CaseOutcome outcome = planOutcome(results);
    write(stdout, QStringLiteral("计划 %1：%2\n").arg(withVisibleControls(plan.name), caseOutcomeText(outcome)));
    if (outputErrno)
        return 1;
    return outcome == CaseOutcome::Pass ? 0 : outcome == CaseOutcome::Fail ? 1 : 3;
}

// A reader's own run of the plan: a process of its own, so that a reader
// that hangs, goes away or crashes its library stops or slows no other.
struct ReaderRun
{
    int portIndex = 0;
    QProcess *process = nullptr;
    QByteArray pending; // output short of a whole line
    QString outcome;    // 合格, 不合格, 未决; empty until the process ends
    int exit = 3;
};

// tessvik-cli --plan with several --port: the plan on every reader at once,
// each reader's lines prefixed with its port, then one line per reader.
// Nothing is asked: the operator's cases are undecided, as with --no-prompt.
int runPlanOnReaders(const CliOptions &options)
{
    const PlanEntry entry = findPlan(options.plan, userPlanFolder());
    if (!entry.plan) {
        write(stderr, QStringLiteral("tessvik-cli: %1\n").arg(entry.error));
        return 2;
    }
    const QString plan = entry.origin == PlanOrigin::BuiltIn ? options.plan : QFileInfo(entry.path).absoluteFilePath();
    std::vector<ReaderRun> runs;
    for (qsizetype i = 0; i < options.portIndexes.size(); ++i) {
        ReaderRun run;
        run.portIndex = options.portIndexes[i];
        QStringList arguments{QStringLiteral("--plan"),     plan,
                              QStringLiteral("--port"),     portName(run.portIndex),
                              QStringLiteral("--out"),      options.outDirectory,
                              QStringLiteral("--no-prompt")};
        if (options.reread)
            arguments << QStringLiteral("--reread");
        if (!options.operatorName.isEmpty())
            arguments << QStringLiteral("--operator") << options.operatorName;
        if (i < options.readerSerials.size())
            arguments << QStringLiteral("--reader-serial") << options.readerSerials[i];
        run.process = new QProcess;
        run.process->setProgram(QCoreApplication::applicationFilePath());
        run.process->setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSVIK_PLAN_READER"), QStringLiteral("1"));
        run.process->setProcessEnvironment(environment);
        // A group of its own: Ctrl-C at the terminal comes here alone and is passed on once.
        run.process->setChildProcessModifier([] { ::setpgid(0, 0); });
        // Its messages go straight on; its lines come here to be marked with the reader.
        run.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.process->setInputChannelMode(QProcess::ManagedInputChannel);
        runs.push_back(run);
    }
    const auto flush = [](ReaderRun &run, bool all) {
        run.pending += run.process->readAllStandardOutput();
        qsizetype end = 0;
        while ((end = run.pending.indexOf('\n')) >= 0 || (all && !run.pending.isEmpty())) {
            const QByteArray line = end >= 0 ? run.pending.left(end) : run.pending;
            run.pending.remove(0, end >= 0 ? end + 1 : run.pending.size());
            write(stdout, QStringLiteral("[%1] ").arg(portName(run.portIndex)).toUtf8() + line + '\n');
            if (end < 0)
                break;
        }
    };
    write(stdout, QStringLiteral("计划：%1（版本 %2），%3 台读卡器同时测试；需要操作人员的步骤不询问，为未决\n")
                      .arg(withVisibleControls(entry.plan->name), withVisibleControls(entry.plan->version))
                      .arg(runs.size()));
    for (ReaderRun &run : runs) {
        run.process->start();
        run.process->closeWriteChannel();
    }
    // Stopped, each reader's process stops after its read under way; one that
    // does not end within StopWaitSeconds (frozen, stopped) or a second
    // Ctrl-C is killed.
    constexpr int StopWaitSeconds = 15;
    int forwarded = 0;
    Clock::time_point stopAsked;
    for (;;) {
        bool running = false;
        for (ReaderRun &run : runs) {
            if (run.process->state() != QProcess::NotRunning) {
                running = true;
                run.process->waitForReadyRead(20);
            }
            flush(run, false);
        }
        if (!running)
            break;
        const int asked = interruptions;
        if (asked > forwarded) {
            if (forwarded == 0)
                stopAsked = Clock::now();
            for (ReaderRun &run : runs) {
                if (run.process->state() == QProcess::NotRunning)
                    continue;
                const auto pid = static_cast<pid_t>(run.process->processId());
                ::kill(pid, SIGCONT);
                ::kill(pid, asked >= 2 ? SIGKILL : SIGINT);
            }
            forwarded = asked;
        }
        if (forwarded == 1 && Clock::now() - stopAsked > std::chrono::seconds(StopWaitSeconds)) {
            for (ReaderRun &run : runs) {
                if (run.process->state() != QProcess::NotRunning)
                    ::kill(static_cast<pid_t>(run.process->processId()), SIGKILL);
            }
            forwarded = 2;
        }
    }
    int exit = 0;
    for (ReaderRun &run : runs) {
        flush(run, true);
        const bool crashed =
            run.process->exitStatus() != QProcess::NormalExit || run.process->error() == QProcess::FailedToStart;
        const bool killed = crashed && forwarded >= 2;
        run.exit = crashed ? 3 : run.process->exitCode();
        run.outcome = run.exit == 0   ? QStringLiteral("合格")
                      : run.exit == 1 ? QStringLiteral("不合格")
                      : run.exit == 3 ? QStringLiteral("未决")
                                      : QStringLiteral("未运行");
        QString line = QStringLiteral("读卡器 %1：%2").arg(portName(run.portIndex), run.outcome);
        if (killed)
            line += QStringLiteral("（停止时无响应，测试进程已结束；记录在 %1runs/ 中，未正常结束）")
                        .arg(withVisibleControls(options.outDirectory));
        else if (crashed)
            line += QStringLiteral("（测试进程异常结束；记录在 %1runs/ 中，未正常结束）")
                        .arg(withVisibleControls(options.outDirectory));
        write(stdout, line + u'\n');
        // 不合格 outweighs 未决, 未决 a pass.
        if (run.exit == 1 || (run.exit != 0 && exit != 1))
            exit = run.exit == 1 ? 1 : 3;
        delete run.process;
    }
    return outputErrno ? 1 : exit;
}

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

// --report draws a PDF with Qt Gui, which the command line does not load for
// its reads: the report command is a module of the window's package, beside
// the programs in the build tree, in its own folder when installed. Never
// looked for in the working folder.
int runReportCommand(int argc, char **argv)
{
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const QString folder = n > 0 ? QFileInfo(QFile::decodeName(QByteArray(self, n))).absolutePath() : QString();
    const QString module = QStringLiteral("libtessvik-report.so");
    for (const QString &path :
         {folder + u'/' + module, folder + QStringLiteral("/" TESSVIK_BIN_TO_REPORTDIR "/") + module}) {
        if (folder.isEmpty() || !QFileInfo::exists(path))
            continue;
        void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "tessvik-cli: cannot load the report command %s: %s\n",
                         QFile::encodeName(path).constData(), dlerror());
            return 2;
        }
        using ReportMain = int (*)(int, char **);
        const auto reportMain = reinterpret_cast<ReportMain>(dlsym(library, "tessvik_report_main"));
        if (!reportMain) {
            std::fprintf(stderr, "tessvik-cli: %s is not the report command\n", QFile::encodeName(path).constData());
            return 2;
        }
        return reportMain(argc, argv);
    }
    std::fprintf(stderr, "tessvik-cli: --report needs the report command of the tessvik package (it draws the "
                         "PDF with Qt Gui); install tessvik\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (asksForReport(argc, argv))
        return runReportCommand(argc, argv);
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
    if (parsed.options->listPlans) {
        const std::vector<report::PlanEntry> plans = report::listPlans(report::userPlanFolder());
        write(stdout, parsed.options->json ? planListJson(plans) : planListText(plans));
        const auto broken = std::count_if(plans.begin(), plans.end(), [](const auto &entry) { return !entry.plan; });
        if (broken > 0)
            write(stderr, QStringLiteral("tessvik-cli: %1 plan(s) cannot be read\n").arg(broken));
        return broken > 0 || outputErrno ? 1 : 0;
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
    if (!parsed.options->plan.isEmpty() && parsed.options->portIndexes.size() > 1) {
        std::signal(SIGINT, countInterrupt);
        std::signal(SIGTERM, countInterrupt);
        return runPlanOnReaders(*parsed.options);
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    if (!parsed.options->plan.isEmpty())
        return runPlanCommand(*parsed.options);
    return HeadlessRun(*parsed.options).run();
}
