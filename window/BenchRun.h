// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "CardType.h"
#include "PlanRun.h"
#include "ReadAttempts.h"
#include "ReadOptions.h"
#include "ReadReport.h"
#include "ReaderIdentity.h"
#include "RunRecord.h"
#include "RunReport.h"
#include "RunVerdict.h"
#include "StressSummary.h"
#include "WindowOperations.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessvik {

class PhotoDecoder;
class ReaderLibrary;
class ReaderManagement;

// One bench read as it reaches the window: its report, and what it did to
// the window, to be shown as a click on the read button would show it.
struct BenchRead
{
    report::ReadReport report;
    QStringList log;
    std::map<FieldLabel, QString> labels; // the labels the read set
    std::optional<CardType> cardType;
    bool photoChanged = false; // the read showed a photo, or cleared it when photo is null
    QImage photo;
};

// What a reset of the reader's module answered.
struct ResetAnswer
{
    bool available = false; // the reader library has the call
    int status = 0;
    QString detail; // the library's reason when it failed
};

// Continuous reads for the bench: one at a time on a thread of their own, the
// next one after an interval, until a count or a time is reached or Stop.
// A read exists only once the find answered that a card is there: while none
// is, it waits, counting nothing; while the find answers neither, the reader
// is missing or silent, and it tries again with back-off and records one
// outage (report::ReadAttempts).
// Every read goes into the run's record as it comes (runs/ under the photo
// folder), so memory stays small over a run of any length; the statistics
// are the command line's. The reader library is only called from that
// thread while the bench lives.
class BenchRun : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int portIndex = 0;
        ReadOptions options;
        int intervalMs = 0;
        int count = 0;   // 0: no count
        int seconds = 0; // 0: no time limit
        report::Criteria criteria;
        QString portText; // as the card window names it
        // What the operator says of the test: operator, place, temperature,
        // humidity, deviations, reader_model, reader_serial, reader_firmware.
        QJsonObject testInfo;
    };

    // What the run is doing between its reads.
    enum class Phase { Idle, Reading, WaitingForCard, Outage };
    // Why the last run ended.
    enum class End { None, Count, Time, Stopped, Decided };

    BenchRun(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder, const ReaderManagement &management,
             const QString &photoDirectory, QObject *parent = nullptr);
    ~BenchRun() override;

    // Starts a run, forgetting the last one's reads and statistics; the
    // reason when it cannot.
    QString start(const Settings &settings);
    // Ends the run once the read under way is done; at once between reads.
    void stop();

    bool running() const { return m_running; }
    // Running, or a call to the reader under way.
    bool busy() const { return m_running || m_jobUnderWay; }
    const Settings &settings() const { return m_settings; }
    Phase phase() const { return m_phase; }
    End end() const { return m_end; }

    const report::StressSummary &summary() const { return m_summary; }
    const std::vector<report::Outage> &outages() const { return m_attempts.outages(); }
    // The outage under way: its start and the reason; nothing when the reader answers.
    const std::optional<report::Outage> &currentOutage() const { return m_attempts.outage(); }
    const std::vector<report::ChartPoint> &chart() const { return m_chart; }
    const std::vector<std::size_t> &outageMarks() const { return m_outageMarks; }
    // Whether the last run was stopped before its count or time.
    bool interrupted() const { return m_interrupted; }
    // Since the start, to its end once the run ended.
    qint64 elapsedMs() const;
    // Over the run's time to the last read's end; nothing before a read.
    std::optional<double> readsPerMinute() const { return m_summary.readsPerMinute(); }
    // The verdict of the last run once it ended.
    const std::optional<report::Verdict> &verdict() const { return m_verdict; }
    // The run's record, kept as it goes, and the report written at its end.
    QString recordPath() const { return m_record.path(); }
    // Why the record stopped taking lines, if it did.
    QString recordError() const { return m_record.error(); }
    QString reportPath() const { return m_reportPath; }
    // Whether the last run was copied with save() since it ended.
    bool saved() const { return m_saved; }
    // Where the runs' records and reports go.
    QString runsFolder() const { return m_photoDirectory + QStringLiteral("runs"); }
    // The "run" object the record starts with.
    const QJsonObject &runObject() const { return m_runObject; }
    // The summary as text: counts, failures, read times, reads per minute,
    // differing fields, outages and the verdict.
    QString summaryText() const;
    // A copy of the run's record, readable by the user alone; the error's
    // text, or empty. Not while busy.
    QString save(const QString &path);

    // Runs a plan's cases in turn on the reading thread, each into its own
    // record (report::runPlan); the reason when it cannot start. The
    // operator's steps are asked through the prompt set below.
    QString startPlan(const report::TestPlan &plan, const Settings &settings);
    // Stops the plan after the read under way: the case under way is undecided.
    void stopPlan();
    bool planRunning() const { return m_planRunning; }
    // Asks the operator (on this object's thread): false when skipped.
    void setOperatorPrompt(std::function<bool(const QString &request)> prompt) { m_operatorPrompt = std::move(prompt); }

    // Asks the reader for its identity and status, or resets its module;
    // answered by the signals below. Not while busy.
    void queryIdentity(int portIndex);
    void resetReader(int portIndex);

signals:
    void readShown(const tessvik::BenchRead &read);
    void phaseChanged();
    void outageRecorded();
    void runFinished();
    void busyChanged(bool busy);
    void identityAnswered(const tessvik::report::ReaderIdentity &identity);
    void planProgress(const QString &line);
    void planCaseDone(const tessvik::report::CaseResult &result);
    void planFinished(tessvik::report::CaseOutcome outcome);
    void resetAnswered(const tessvik::ResetAnswer &answer);

private:
    class Reader;

    void readNext();
    bool askOperator(const QString &request);
    // An attempt at a read, sorted by the one rule: a read, a wait or an outage.
    void readDone(BenchRead read);
    void setPhase(Phase phase);
    void recordOutage(const report::Outage &outage);
    void timeUp();
    bool limitReached() const;
    // The compliance test decided and the run does not read on to its limits.
    bool decided() const;
    void finishRun(End end);
    double readingMs() const;
    void setJobUnderWay(bool underWay);
    // Runs ask on the reading thread, then answer with its result here; the
    // job is under way until then.
    template <typename Ask, typename Answer>
    void askReader(Ask ask, Answer answer);

    BuildVariant m_variant;
    std::unique_ptr<Reader> m_reader;
    QString m_photoDirectory;
    QThread m_thread;
    QObject *m_readerContext = nullptr; // lives on m_thread
    QTimer m_next;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    qint64 m_endMs = 0;
    qint64 m_askedMs = 0; // when the read under way was asked for
    qint64 m_lastReadEndMs = 0;
    qint64 m_idleSinceMs = 0; // waiting or in an outage since
    qint64 m_idleMs = 0;      // waits and outages before that
    Settings m_settings;
    Phase m_phase = Phase::Idle;
    End m_end = End::None;
    report::StressSummary m_summary;
    report::RunRecord m_record;
    QJsonObject m_runObject;
    report::ReadAttempts m_attempts{BuildVariant::Strict, 0};
    std::vector<report::ChartPoint> m_chart;
    std::vector<std::size_t> m_outageMarks; // reads made before each outage
    std::optional<report::Verdict> m_verdict;
    QString m_reportPath;
    int m_reads = 0;
    bool m_running = false;
    bool m_stopAsked = false;
    bool m_timeUp = false;
    bool m_interrupted = false;
    bool m_saved = false;
    bool m_jobUnderWay = false;
    bool m_planRunning = false;
    std::atomic<bool> m_planStop{false};
    std::function<bool(const QString &)> m_operatorPrompt;
};

} // namespace tessvik
