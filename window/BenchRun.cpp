// SPDX-License-Identifier: MIT
#include "BenchRun.h"

#include "BenchReport.h"
#include "PortMapping.h"
#include "ReadRecorder.h"
#include "ReaderLibrary.h"
#include "ReasonText.h"
#include "ReportEvidence.h"
#include "VendorLibraries.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSysInfo>

#include <future>

#include <algorithm>
#include <utility>

namespace tessvik {
namespace {

// Runs timed series of card reads and test plans without blocking the window. Calls to the reader
// go through askReader(), which runs them on one reading thread and brings the answer back to this
// object's thread, where the run's state is kept. In a run, start() opens the record and asks for
// the first read; readDone() then counts and records each answer and either starts the timer for
// the next read or calls finishRun(), which judges, closes the record and writes the report. A
// plan is instead one long job that posts its progress back.
QImage toImage(const RgbImage &rgb)
{
    // The line length is given because QImage otherwise expects lines padded to four bytes: at a
    // width of 102 these are 306 bytes long, not 308.
    const QImage view(rgb.pixels.data(), rgb.width, rgb.height, static_cast<qsizetype>(rgb.width) * 3,
                      QImage::Format_RGB888);
    // The view only borrows the pixels; the deep copy lets the image outlive rgb.
    return view.copy();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The device SDTAPI_PORTS ("1001=/dev/ttyACM0,3=/dev/ttyUSB1") maps the port
// to; nothing when it maps none (the library then finds the device itself).
QJsonValue mappedDevice(std::int32_t port)
{
    const QString setting = qEnvironmentVariable("SDTAPI_PORTS");
    for (const QString &entry : setting.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(u'=');
        bool number = false;
        // toInt() gives 0 for text that is no number, so the flag keeps such an entry from
        // matching port 0. Entries without "=" or with nothing before it are passed over, and the
        // first match wins: with the setting above, port 3 gives "/dev/ttyUSB1".
        if (equals > 0 && entry.left(equals).trimmed().toInt(&number) == port && number)
            return entry.mid(equals + 1).trimmed();
    }
    return {};
}

QJsonValue orNull(const QString &text);

// What a record says of the reader library, the host and the port's device.
void addReaderAndHost(QJsonObject &run, int portIndex)
{
    run[QStringLiteral("library")] = readerLibraryFile();
    run[QStringLiteral("library_sha256")] = orNull(report::fileSha256(readerLibraryFile()));
    run[QStringLiteral("simulated")] = readerLibraryIsSimulated();
    run[QStringLiteral("host")] = QSysInfo::machineHostName();
    run[QStringLiteral("os")] = QSysInfo::prettyProductName() + QStringLiteral("，") + QSysInfo::kernelType() + u' '
                                + QSysInfo::kernelVersion() + u' ' + QSysInfo::currentCpuArchitecture();
    run[QStringLiteral("device")] = mappedDevice(portNumber(portIndex));
}

QJsonValue orNull(const QString &text)
{
    // An unknown value stands in the record as null, not as an empty string.
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonObject identityObject(const report::ReaderIdentity &identity)
{
    return QJsonDocument::fromJson(report::identityJson(identity)).object();
}

} // namespace

// What lives on the reading thread: the recorded read and the management calls.
class BenchRun::Reader
{
public:
    Reader(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder, const ReaderManagement &management,
           const QString &photoDirectory)
        : m_library(reader)
        , m_management(management)
        , m_recorder(variant, reader, decoder, photoDirectory)
        , m_strict(BuildVariant::Strict, reader, decoder, photoDirectory)
    {}

    // A plan's read, as the build the case reads with.
    report::ReadReport planRead(BuildVariant variant, int portIndex, ReadOptions options)
    {
        return variant == BuildVariant::Strict ? m_strict.read(portIndex, options)
                                               : m_recorder.read(portIndex, options);
    }

    BenchRead read(int portIndex, ReadOptions options)
    {
        // Collects what the recorder's window shows after this read into one result, so that the
        // other thread gets its answer without touching the recorder. The window has to be looked
        // at after read(), and a missing photo leaves the image null.
        BenchRead out;
        out.report = m_recorder.read(portIndex, options);
        const report::ConsoleWindow &window = m_recorder.window();
        out.log = window.log();
        out.labels = window.labels();
        out.cardType = window.cardType();
        out.photoChanged = window.photoChanged();
        if (window.photoImage())
            out.photo = toImage(*window.photoImage());
        return out;
    }

    report::ReaderIdentity identity(std::int32_t port)
    {
        return report::queryReaderIdentity(m_management, m_library, port);
    }

    ResetAnswer reset(std::int32_t port)
    {
        // The default answer tells the caller that no reset was tried.
        if (!m_management.available())
            return {};
        const int status = m_management.resetReader(port);
        // The library is asked for a reason right after the reset, and only when the status is not
        // 144.
        return {true, status, status == 144 ? QString() : m_library.failureReason(port)};
    }

private:
    ReaderLibrary &m_library;
    const ReaderManagement &m_management;
    report::ReadRecorder m_recorder;
    report::ReadRecorder m_strict; // a plan's lift-and-place in either build
};

BenchRun::BenchRun(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder,
                   const ReaderManagement &management, const QString &photoDirectory, QObject *parent)
    : QObject(parent)
    , m_variant(variant)
    , m_reader(std::make_unique<Reader>(variant, reader, decoder, management, photoDirectory))
    , m_photoDirectory(photoDirectory)
    , m_readerContext(new QObject)
{
    m_thread.setObjectName(QStringLiteral("bench reads"));
    // Calls posted to this object run on the reading thread. It has no parent because Qt does not
    // move an object that has one.
    m_readerContext->moveToThread(&m_thread);
    m_thread.start();
    // Each pause is started anew by readDone(), so reads cannot pile up when one takes longer than
    // the interval.
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &BenchRun::readNext);
    m_deadline.setSingleShot(true);
    // A coarse timer may end a run by time up to 5 % early.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &BenchRun::timeUp);
}

BenchRun::~BenchRun()
{
    // A plan under way stops after its read; what it would report back is dropped.
    m_planStop = true;
    // wait() blocks this thread, so an operator's question still open can no longer be answered;
    // the stop flag set above is what lets askOperator() return. The context object is deleted
    // after the thread has ended, when no job can be using it.
    m_thread.quit();
    m_thread.wait();
    delete m_readerContext;
}

void BenchRun::setJobUnderWay(bool underWay)
{
    // busy() is compared before and after, so listeners hear of a change and not of every job.
    const bool wasBusy = busy();
    m_jobUnderWay = underWay;
    if (busy() != wasBusy)
        emit busyChanged(busy());
}

void BenchRun::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    // Waiting for a card and an outage both count as idle, so going from one to the other keeps
    // the first start time. Idle time runs from the asking of the first attempt that found no card
    // or no reader to the asking of the read that succeeded in reaching one.
    const bool wasIdle = m_phase == Phase::WaitingForCard || m_phase == Phase::Outage;
    const bool idle = phase == Phase::WaitingForCard || phase == Phase::Outage;
    if (idle && !wasIdle)
        m_idleSinceMs = m_askedMs;
    else if (!idle && wasIdle)
        m_idleMs += m_askedMs - m_idleSinceMs;
    m_phase = phase;
    emit phaseChanged();
}

QString BenchRun::start(const Settings &settings)
{
    if (busy())
        return QStringLiteral("读卡器正忙");
    // Both refusals below come before the last run's summary and verdict are cleared, so a failed
    // start leaves them readable.
    if (settings.criteria.decision) {
        if (const QString error = report::decisionPlanError(*settings.criteria.decision); !error.isEmpty())
            return QStringLiteral("成功率判定的参数有误：%1").arg(error);
    }
    const auto startTime = std::chrono::system_clock::now();
    if (const QString error = m_record.open(runsFolder(), startTime); !error.isEmpty())
        return QStringLiteral("无法建立读卡记录：%1").arg(error);
    m_settings = settings;
    m_summary = {};
    m_attempts = report::ReadAttempts(m_variant, settings.intervalMs);
    // This must follow the reset of m_summary, which would drop the plan again.
    m_summary.setDecisionPlan(settings.criteria.decision);
    m_chart.clear();
    m_outageMarks.clear();
    m_verdict.reset();
    m_reportPath.clear();
    m_reads = 0;
    m_stopAsked = false;
    m_timeUp = false;
    m_interrupted = false;
    m_saved = false;
    m_end = End::None;
    m_askedMs = 0;
    m_lastReadEndMs = 0;
    m_idleSinceMs = 0;
    m_idleMs = 0;
    m_endMs = 0;
    m_phase = Phase::Reading;
    m_running = true;
    m_runObject = QJsonObject{
        {QStringLiteral("type"), QStringLiteral("run")},
        {QStringLiteral("format"), report::RecordFormat},
        {QStringLiteral("start"), report::isoTime(startTime)},
        {QStringLiteral("program"), QCoreApplication::applicationName()},
        {QStringLiteral("build"),
         m_variant == BuildVariant::Reread ? QStringLiteral("reread") : QStringLiteral("strict")},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("port"), portNumber(settings.portIndex)},
        {QStringLiteral("port_name"), settings.portText},
        {QStringLiteral("options"), report::recordOptionsText(settings.options)},
        {QStringLiteral("interval_ms"), settings.intervalMs},
        {QStringLiteral("count"), settings.count > 0 ? QJsonValue(settings.count) : QJsonValue()},
        {QStringLiteral("seconds"), settings.seconds > 0 ? QJsonValue(settings.seconds) : QJsonValue()},
        {QStringLiteral("criteria"), report::criteriaJson(settings.criteria)},
        {QStringLiteral("line_speed"),
         qEnvironmentVariableIsSet("SDTAPI_BAUD") ? QJsonValue(qEnvironmentVariable("SDTAPI_BAUD")) : QJsonValue()},
    };
    addReaderAndHost(m_runObject, settings.portIndex);
    // The test's own fields come after the built-in ones and replace those of the same name.
    for (auto it = settings.testInfo.begin(); it != settings.testInfo.end(); ++it)
        m_runObject[it.key()] = it.value();
    emit busyChanged(true);
    emit phaseChanged();
    m_clock.start();
    // The time limit starts before the identity is queried, so that query uses up part of it.
    if (settings.seconds > 0)
        m_deadline.start(settings.seconds * 1000);
    // The reader's identity heads the record; the first read follows at once.
    const std::int32_t port = portNumber(settings.portIndex);
    const int portIndex = settings.portIndex;
    const ReadOptions options = settings.options;
    m_askedMs = 0;
    // Identity and first read are one job, with no trip back to this thread between them. The
    // lambda takes copies of the port and options, so the reading thread does not look into
    // m_settings.
    askReader(
        [port, portIndex, options](Reader &reader) {
            auto identity = reader.identity(port);
            return std::make_pair(identity, reader.read(portIndex, options));
        },
        [this](const std::pair<report::ReaderIdentity, BenchRead> &first) {
            m_runObject[QStringLiteral("reader")] =
                first.first.available ? QJsonValue(identityObject(first.first)) : QJsonValue();
            // Written before readDone() adds the first read, so that the run's description comes
            // ahead of its results.
            m_record.write(compact(report::wellFormedJson(m_runObject).toObject()));
            readDone(first.second);
        });
    return {};
}

void BenchRun::stop()
{
    if (!m_running)
        return;
    m_stopAsked = true;
    // A read under way cannot be broken off: the flag makes readDone() end the run after that read
    // has been counted. Between reads there is no answer to wait for, so the run ends here.
    if (!m_jobUnderWay) {
        m_next.stop();
        finishRun(End::Stopped);
    }
}

void BenchRun::timeUp()
{
    if (!m_running)
        return;
    m_timeUp = true;
    // As in stop(), a read under way is still counted. With a limit of 10 s, a read begun at 9.8 s
    // that takes 1.2 s ends the run at about 11 s.
    if (!m_jobUnderWay) {
        m_next.stop();
        finishRun(End::Time);
    }
}

qint64 BenchRun::elapsedMs() const
{
    if (m_running)
        return m_clock.elapsed();
    return m_endMs;
}

void BenchRun::readNext()
{
    if (!m_running)
        return;
    const int portIndex = m_settings.portIndex;
    const ReadOptions options = m_settings.options;
    // setPhase() measures idle time between these moments, so the time is taken before the job is
    // posted.
    m_askedMs = m_clock.elapsed();
    askReader([portIndex, options](Reader &reader) { return reader.read(portIndex, options); },
              [this](const BenchRead &read) { readDone(read); });
}

double BenchRun::readingMs() const
{
    // While idle, reading time stands still at the start of the idle stretch. Say a read ends at
    // 1200 ms, the ask at 1500 finds no card and the one at 4500 reads until 5700: the result is
    // 1500 during the wait, then 5700 - 3000 = 2700.
    const qint64 until = m_phase == Phase::WaitingForCard || m_phase == Phase::Outage ? m_idleSinceMs : m_lastReadEndMs;
    return static_cast<double>(std::max<qint64>(0, until - m_idleMs));
}

void BenchRun::recordOutage(const report::Outage &outage)
{
    m_record.write(compact(report::outageJson(outage)));
    // The mark is the index of the next point: after three reads it is 3, which puts the outage
    // between the third and the fourth.
    m_outageMarks.push_back(m_chart.size());
    emit outageRecorded();
}

bool BenchRun::limitReached() const
{
    // m_reads grows for real reads alone, so waits and outages do not use up the count. A count of
    // 0 means no limit.
    return m_settings.count > 0 && m_reads >= m_settings.count;
}

bool BenchRun::decided() const
{
    // With runToLimit set, a decision already reached does not end the run.
    const auto &test = m_summary.decision();
    return test && test->decision() != report::Decision::Continue && !m_settings.criteria.runToLimit;
}

void BenchRun::readDone(BenchRead read)
{
    // m_attempts sorts the answer into read, missing card or outage, and also says how long to
    // wait before the next one.
    const report::Attempt attempt = m_attempts.take(read.report);
    if (attempt.outageStarted) {
        const report::Outage &outage = *m_attempts.outage();
        // Kept from its start: a crash during a long outage does not lose it.
        m_record.write(
            compact(report::wellFormedJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("outage_start")},
                                                       {QStringLiteral("start"), report::isoTime(outage.start)},
                                                       {QStringLiteral("reason"), outage.reason}})
                        .toObject()));
    }
    // Comes before the switch adds this read to the chart, so the outage's mark lies ahead of the
    // read that ended it.
    if (attempt.outageEnded)
        recordOutage(*attempt.outageEnded);
    switch (attempt.kind) {
    case report::Attempt::Kind::Outage: setPhase(Phase::Outage); break;
    case report::Attempt::Kind::NoCard: setPhase(Phase::WaitingForCard); break;
    case report::Attempt::Kind::Read:
        // The phase changes first, because that closes an idle stretch, and readingMs() below
        // needs both the phase and the idle total up to date.
        setPhase(Phase::Reading);
        m_lastReadEndMs = m_clock.elapsed();
        ++m_reads;
        m_summary.add(read.report);
        m_chart.push_back({static_cast<float>(read.report.wallMs), read.report.ok});
        m_record.write(report::toJsonLine(read.report));
        break;
    }
    m_summary.setReadingMs(readingMs());
    m_summary.setWallMs(static_cast<double>(m_lastReadEndMs));
    if (attempt.kind == report::Attempt::Kind::Read)
        emit readShown(read);
    if (m_stopAsked || m_timeUp || limitReached() || decided()) {
        // The order settles ties. If the user stops during the last read of a full count, the run
        // ends as Count and is not marked interrupted; if that read also brings the decision, it
        // ends as Decided.
        finishRun(decided() ? End::Decided : m_timeUp ? End::Time : limitReached() ? End::Count : End::Stopped);
        return;
    }
    // The pause counts from here, after the read, so the time between two starts is the read's
    // length plus the pause.
    m_next.start(attempt.nextInMs);
}

void BenchRun::finishRun(End end)
{
    // Fixes the run's length before the closing work, which would otherwise add to it. elapsedMs()
    // returns this value once m_running is false.
    m_endMs = m_clock.elapsed();
    m_deadline.stop();
    // Waits and outages before the last read are not reading time; those after it end the run.
    m_summary.setReadingMs(static_cast<double>(std::max<qint64>(0, m_lastReadEndMs - m_idleMs)));
    m_summary.setWallMs(static_cast<double>(m_lastReadEndMs));
    // Set directly, not through setPhase(), so the last wait is not added to the idle time and
    // phaseChanged is held back until the results are ready.
    m_phase = Phase::Idle;
    // An outage still open ends now. It has to be closed before judge() and the summary go through
    // the list of outages.
    if (const auto outage = m_attempts.close(std::chrono::system_clock::now()))
        recordOutage(*outage);
    m_running = false;
    m_end = end;
    // A run with neither count nor time limit has no set length to fall short of, so stopping it
    // is its normal end.
    m_interrupted = end == End::Stopped && (m_settings.count > 0 || m_settings.seconds > 0);
    m_verdict = report::judge(m_summary, m_attempts.outages(), m_settings.criteria);
    QJsonObject summary = m_summary.toJson(m_interrupted);
    summary[QStringLiteral("end")] = report::isoTime(std::chrono::system_clock::now());
    summary[QStringLiteral("ended_by")] = end == End::Count     ? QStringLiteral("count")
                                          : end == End::Time    ? QStringLiteral("time")
                                          : end == End::Decided ? QStringLiteral("decision")
                                                                : QStringLiteral("stop");
    summary[QStringLiteral("elapsed_seconds")] = static_cast<double>(m_endMs) / 1000;
    QJsonArray outages;
    for (const report::Outage &outage : m_attempts.outages())
        outages.append(report::outageJson(outage));
    summary[QStringLiteral("outages")] = outages;
    const QJsonObject verdict = report::verdictJson(*m_verdict);
    // The verdict's fields go straight into the summary object, replacing any of the same name.
    for (auto it = verdict.begin(); it != verdict.end(); ++it)
        summary[it.key()] = it.value();
    m_record.write(compact(summary));
    m_record.close();
    // The report needs the verdict, the end and the closed record, whose file it hashes. The
    // signals follow last, so their receivers find the report's path already set.
    m_reportPath = writeBenchReport(*this);
    emit phaseChanged();
    emit busyChanged(busy());
    emit runFinished();
}

QString BenchRun::summaryText() const
{
    QString text = m_summary.toText(m_interrupted);
    for (const report::Outage &outage : m_attempts.outages()) {
        // The reason is filled in last, so a percent sign with a digit in it is not taken for a
        // placeholder.
        text += QStringLiteral("outage: %1 to %2 (%3 s): %4\n")
                    .arg(report::isoTime(outage.start), report::isoTime(outage.end))
                    .arg(outage.seconds(), 0, 'f', 1)
                    .arg(withReasonInChinese(outage.reason));
    }
    // The bound is a fraction: 0.985 is shown as 98.50 %. The line is left out when there is no
    // bound.
    if (const auto bound = report::successLowerBound(m_summary.successes(), m_summary.reads()))
        text +=
            QStringLiteral("success rate, one-sided 95 % lower confidence bound: %1 %\n").arg(*bound * 100, 0, 'f', 2);
    // Missing while a run is going on, since start() clears the verdict and finishRun() sets the
    // new one.
    if (m_verdict) {
        text += QStringLiteral("verdict: %1\n")
                    .arg(m_verdict->pass        ? QStringLiteral("pass")
                         : m_verdict->undecided ? QStringLiteral("undecided")
                                                : QStringLiteral("fail"));
        for (const report::CriterionResult &c : m_verdict->criteria)
            text += QStringLiteral("  %1 %2: %3 (%4)\n")
                        .arg(c.held        ? QStringLiteral("held")
                             : c.undecided ? QStringLiteral("undecided")
                                           : QStringLiteral("failed"),
                             c.key, c.figure, c.limit);
    }
    if (!m_record.path().isEmpty())
        text += QStringLiteral("record: %1\n").arg(m_record.path());
    return text;
}

QString BenchRun::save(const QString &path)
{
    if (busy())
        return QStringLiteral("读卡器正忙");
    // The record itself, kept as it is.
    if (!m_record.path().isEmpty()
        && QFileInfo(path).canonicalFilePath() == QFileInfo(m_record.path()).canonicalFilePath()) {
        // Nothing is copied onto itself. The run counts as saved if the record was written without
        // error.
        m_saved = m_record.error().isEmpty();
        return m_saved ? QString() : QStringLiteral("读卡记录未能全部保存：%1").arg(m_record.error());
    }
    QString error = m_record.copyTo(path);
    if (error.isEmpty())
        m_saved = true;
    return error;
}

template <typename Ask, typename Answer>
void BenchRun::askReader(Ask ask, Answer answer)
{
    // Runs ask on the reading thread and then answer on this one. Both calls are queued, so this
    // returns at once and jobs run one after another, which keeps two calls from reaching the
    // reader together. The result is held by a shared pointer, so the copies of the posted lambda
    // share it.
    setJobUnderWay(true);
    Reader *reader = m_reader.get();
    const auto job = [this, reader, ask = std::move(ask), answer = std::move(answer)] {
        auto result = std::make_shared<decltype(ask(*reader))>(ask(*reader));
        QMetaObject::invokeMethod(
            this,
            [this, result, answer] {
                // Cleared before the answer is handled, because the answer may end the run or ask
                // for the next job.
                setJobUnderWay(false);
                answer(*result);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(m_readerContext, job, Qt::QueuedConnection);
}

QString BenchRun::startPlan(const report::TestPlan &plan, const Settings &settings)
{
    if (busy())
        return QStringLiteral("读卡测试进行中");
    // Clears the flag a stopped plan left behind, which would end this one at once.
    m_planStop = false;
    m_planRunning = true;
    QJsonObject fields{
        {QStringLiteral("program"), QCoreApplication::applicationName()},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("port"), portNumber(settings.portIndex)},
        {QStringLiteral("port_name"), settings.portText},
    };
    addReaderAndHost(fields, settings.portIndex);
    for (auto it = settings.testInfo.begin(); it != settings.testInfo.end(); ++it)
        fields[it.key()] = it.value();
    const int portIndex = settings.portIndex;
    const std::int32_t port = portNumber(portIndex);
    const QString runs = runsFolder();
    const BuildVariant variant = m_variant;
    // The whole plan is a single job, so the callbacks below run on the reading thread. Those that
    // emit signals post them to this object's thread.
    askReader(
        [this, plan, fields, portIndex, port, runs, variant](Reader &reader) {
            report::PlanSurroundings around;
            around.read = [&reader, portIndex](BuildVariant build, ReadOptions options) {
                return reader.planRead(build, portIndex, options);
            };
            around.ask = [this](const QString &request) { return askOperator(request); };
            around.pause = [this](std::chrono::milliseconds ms) {
                const auto end = std::chrono::steady_clock::now() + ms;
                // Sleeps at most 50 ms at a time to notice a stop soon: 120 ms becomes about 50,
                // 50 and 20. The lower bound of 1 covers a rest under a millisecond, which the
                // cast cuts to 0.
                while (!m_planStop && std::chrono::steady_clock::now() < end)
                    QThread::msleep(static_cast<unsigned long>(std::clamp<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                            .count(),
                        1, 50)));
            };
            around.stopped = [this] { return m_planStop.load(); };
            around.progress = [this](const QString &line) {
                QMetaObject::invokeMethod(
                    this, [this, line] { emit planProgress(line); }, Qt::QueuedConnection);
            };
            around.note = around.progress;
            // The result is captured by value, since the posted call runs after this one has
            // returned.
            around.caseDone = [this](const report::CaseResult &result) {
                QMetaObject::invokeMethod(
                    this, [this, result] { emit planCaseDone(result); }, Qt::QueuedConnection);
            };
            around.runsFolder = runs;
            around.variant = variant;
            QJsonObject withReader = fields;
            const report::ReaderIdentity identity = reader.identity(port);
            withReader[QStringLiteral("reader")] =
                identity.available ? QJsonValue(identityObject(identity)) : QJsonValue();
            around.runFields = withReader;
            return report::runPlan(plan, around);
        },
        [this](const std::vector<report::CaseResult> &results) {
            // Cleared before busy() is asked, so the signal carries the state after the plan.
            m_planRunning = false;
            emit busyChanged(busy());
            emit planFinished(report::planOutcome(results));
        });
    return {};
}

void BenchRun::stopPlan()
{
    // Takes effect when the plan next looks at the flag; a read under way is finished first.
    m_planStop = true;
}

// On the reading thread: asks the window's question and waits for the
// answer, or for the plan to be stopped.
bool BenchRun::askOperator(const QString &request)
{
    // Shared with the posted question, because after a stop this function may return while the
    // question is still open; a late answer then goes into a promise nobody reads.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    // The prompt runs on the window's thread. Without one set, the answer is no.
    QMetaObject::invokeMethod(
        this, [this, request, answer] { answer->set_value(m_operatorPrompt ? m_operatorPrompt(request) : false); },
        Qt::QueuedConnection);
    while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (m_planStop)
            return false;
    }
    return answered.get();
}

void BenchRun::queryIdentity(int portIndex)
{
    // When busy the request is dropped and no identityAnswered follows; otherwise the answer comes
    // later through that signal.
    if (busy())
        return;
    const std::int32_t port = portNumber(portIndex);
    askReader([port](Reader &reader) { return reader.identity(port); },
              [this](const report::ReaderIdentity &identity) { emit identityAnswered(identity); });
}

void BenchRun::resetReader(int portIndex)
{
    // Refused like queryIdentity(), without a signal, so a reset cannot come between the reads of
    // a run.
    if (busy())
        return;
    const std::int32_t port = portNumber(portIndex);
    askReader([port](Reader &reader) { return reader.reset(port); },
              [this](const ResetAnswer &answer) { emit resetAnswered(answer); });
}

} // namespace tessvik
