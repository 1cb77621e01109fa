// SPDX-License-Identifier: MIT
#include "PlanRun.h"

#include "ReadAttempts.h"
#include "ReasonText.h"
#include "RunRecord.h"
#include "StressSummary.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace tessvik::report {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for an operator to lay a card when asked; a case's own time
// limit, when it has one, instead.
constexpr int CardWaitSeconds = 120;
// For the operator to unplug the reader once asked, and for it to come back.
constexpr int ReplugWaitSeconds = 120;

// Runs the cases of a plan one after another and gives a result for each. runPlan makes a CaseRun
// per case, which opens the case's own record and writes its first line. readsCase, placementsCase
// or stepsCase then drives it through attempt, forms the verdict and calls finish, whose summary
// line ends the record. The summary, outages, pause and record of a case live in its CaseRun,
// shared by all its steps. Reading, pausing, asking the operator and stopping go through
// PlanSurroundings, and a stop is polled between attempts.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(wellFormedJson(object).toObject()).toJson(QJsonDocument::Compact);
}

// One case's reads, as the bench makes them, into the case's own record.
class CaseRun
{
public:
    // Opens the record and writes the run line, so that line comes ahead of any read. The caller's
    // runFields go in first, and a key set here replaces one of the same name. The case and the
    // surroundings are kept by reference and must outlive the run. When the record cannot be
    // opened, error is set and no line is written, so error has to be checked before the first
    // attempt.
    CaseRun(const TestPlan &plan, const PlanCase &planCase, BuildVariant variant, const PlanSurroundings &around)
        : m_case(planCase)
        , m_variant(variant)
        , m_around(around)
        , m_attempts(variant, planCase.intervalMs)
        , m_start(Clock::now())
    {
        m_summary.setDecisionPlan(planCase.criteria.decision);
        // The system clock gives the times of day in the record; durations are taken from m_start
        // on the steady clock, which a change of the system time does not shift.
        const auto startTime = std::chrono::system_clock::now();
        QJsonObject run = around.runFields;
        run[QStringLiteral("type")] = QStringLiteral("run");
        run[QStringLiteral("format")] = RecordFormat;
        run[QStringLiteral("start")] = isoTime(startTime);
        run[QStringLiteral("build")] =
            variant == BuildVariant::Reread ? QStringLiteral("reread") : QStringLiteral("strict");
        run[QStringLiteral("options")] = recordOptionsText(planCase.options);
        run[QStringLiteral("interval_ms")] = planCase.intervalMs;
        // The key is there for each kind of case: the placements, the read limit if the case has
        // one, or null for no count.
        run[QStringLiteral("count")] = planCase.kind == CaseKind::Placements ? QJsonValue(planCase.placements)
                                       : planCase.reads                      ? QJsonValue(*planCase.reads)
                                                                             : QJsonValue();
        run[QStringLiteral("seconds")] = planCase.seconds ? QJsonValue(*planCase.seconds) : QJsonValue();
        run[QStringLiteral("criteria")] = criteriaJson(planCase.criteria);
        run[QStringLiteral("plan")] =
            QJsonObject{{QStringLiteral("name"), plan.name}, {QStringLiteral("version"), plan.version}};
        run[QStringLiteral("case")] = QJsonObject{{QStringLiteral("id"), planCase.id},
                                                  {QStringLiteral("title"), planCase.title},
                                                  {QStringLiteral("source"), planCase.source},
                                                  {QStringLiteral("kind"), QLatin1String(caseKindName(planCase.kind))},
                                                  {QStringLiteral("required"), planCase.required}};
        m_error = m_record.open(around.runsFolder, startTime);
        if (m_error.isEmpty())
            m_record.write(compact(run));
    }

    const QString &error() const { return m_error; }
    const QString &recordPath() const { return m_record.path(); }
    const StressSummary &summary() const { return m_summary; }
    const std::vector<Outage> &outages() const { return m_attempts.outages(); }
    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    // One attempt after the pause the last one asked for: the report when
    // find answered that a card is there (a read), else nothing.
    std::optional<ReadReport> attempt()
    {
        // The pause asked for by the last attempt is taken here, before the next one, so a case
        // does not wait after its final attempt.
        if (m_nextInMs > 0)
            m_around.pause(std::chrono::milliseconds(m_nextInMs));
        // Asked after the pause, so a stop that came during it prevents one more read.
        if (m_around.stopped())
            return std::nullopt;
        ReadReport report = m_around.read(m_variant, m_case.options);
        const Attempt attempt = m_attempts.take(report);
        // An outage leaves two lines in the record: this one when it begins, and the full one when
        // it ends, written below or by closeOutage.
        if (attempt.outageStarted) {
            m_record.write(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("outage_start")},
                                               {QStringLiteral("start"), isoTime(m_attempts.outage()->start)},
                                               {QStringLiteral("reason"), m_attempts.outage()->reason}}));
            m_around.note(QStringLiteral("%1：读卡器无应答或不在：%2")
                              .arg(m_case.id, withReasonInChinese(m_attempts.outage()->reason)));
        }
        if (attempt.outageEnded) {
            m_record.write(compact(outageJson(*attempt.outageEnded)));
            m_around.note(QStringLiteral("%1：读卡器又应答了，中断 %2")
                              .arg(m_case.id, durationText(attempt.outageEnded->seconds(), 1)));
            // Counted here and not in closeOutage, so the replug steps see just the outages that
            // ended because the reader answered again.
            ++m_outagesEnded;
        }
        m_nextInMs = attempt.nextInMs;
        // Other attempts still set the next pause and may open or end an outage, but they add
        // nothing to the summary and write no read line, so the counts and times are those of
        // reads alone.
        if (attempt.kind != Attempt::Kind::Read)
            return std::nullopt;
        m_summary.add(report);
        m_lastReadEnd = Clock::now();
        // Wall time runs from the start of the case to the end of its latest read, while reading
        // time adds up the reads themselves. Two reads of 100 and 120 ms, the second ending 1000
        // ms after the start, give 1000 and 220.
        m_summary.setWallMs(std::chrono::duration<double, std::milli>(m_lastReadEnd - m_start).count());
        m_readingMs += report.wallMs;
        m_summary.setReadingMs(m_readingMs);
        m_record.write(toJsonLine(report));
        return report;
    }

    // A step of a case judged by its steps, as the record keeps it.
    void step(const CriterionResult &result)
    {
        m_record.write(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("step")},
                                           {QStringLiteral("name"), result.name},
                                           {QStringLiteral("limit"), result.limit},
                                           {QStringLiteral("figure"), result.figure},
                                           {QStringLiteral("held"), result.held},
                                           {QStringLiteral("undecided"), result.undecided}}));
    }

    // Ends an outage under way, as the record keeps it.
    void closeOutage()
    {
        // Writes nothing when no outage is under way, so readsCase can call this before judging
        // and finish can call it again.
        if (const auto outage = m_attempts.close(std::chrono::system_clock::now()))
            m_record.write(compact(outageJson(*outage)));
    }

    // The summary line that ends the record.
    void finish(const QString &endedBy, bool interrupted, const Verdict &verdict)
    {
        // First, so that the last outage has its own line ahead of the summary and is among those
        // listed in it.
        closeOutage();
        QJsonObject summary = m_summary.toJson(interrupted);
        summary[QStringLiteral("end")] = isoTime(std::chrono::system_clock::now());
        summary[QStringLiteral("ended_by")] = endedBy;
        summary[QStringLiteral("elapsed_seconds")] = elapsedSeconds();
        QJsonArray outages;
        for (const Outage &outage : m_attempts.outages())
            outages.append(outageJson(outage));
        summary[QStringLiteral("outages")] = outages;
        const QJsonObject judged = verdictJson(verdict);
        // Merged last: a key of the verdict replaces one of the same name in the summary.
        for (auto it = judged.begin(); it != judged.end(); ++it)
            summary[it.key()] = it.value();
        m_record.write(compact(summary));
        m_record.close();
    }

private:
    const PlanCase &m_case;
    BuildVariant m_variant;
    const PlanSurroundings &m_around;
    ReadAttempts m_attempts;
    StressSummary m_summary;
    RunRecord m_record;
    QString m_error;
    Clock::time_point m_start;
    Clock::time_point m_lastReadEnd;
    double m_readingMs = 0;
    // Milliseconds to wait before the next attempt; 0 at first, so a case begins without a pause.
    int m_nextInMs = 0;
    int m_outagesEnded = 0;

public:
    // Outages that began and ended so far: a replug shows as one.
    int outagesEnded() const { return m_outagesEnded; }
    bool inOutage() const { return m_attempts.outage().has_value(); }
};

QString figuresOf(const CaseRun &run)
{
    QString text = QStringLiteral("读卡 %1 次，成功 %2").arg(run.summary().reads()).arg(run.summary().successes());
    const OutageFigures outages = outageFigures(run.outages());
    if (outages.count > 0)
        text += QStringLiteral("；读卡器中断 %1 次，共 %2").arg(outages.count).arg(durationText(outages.seconds, 1));
    return text;
}

// A case that is not required is for reference whatever its verdict, which keeps it from deciding
// the plan. For the others pass is looked at first, then undecided, and a verdict with neither set
// is a fail.
CaseOutcome outcomeOf(const PlanCase &planCase, const Verdict &verdict)
{
    if (!planCase.required)
        return CaseOutcome::ForReference;
    return verdict.pass ? CaseOutcome::Pass : verdict.undecided ? CaseOutcome::Undecided : CaseOutcome::Fail;
}

// continuous and placements: reads to the case's limits or its decision.
CaseResult readsCase(CaseRun &run, const PlanCase &planCase, const PlanSurroundings &around, long long limit)
{
    // Without a time limit the deadline is the largest time point, which the clock does not reach.
    const auto deadline =
        planCase.seconds ? Clock::now() + std::chrono::seconds(*planCase.seconds) : Clock::time_point::max();
    QString endedBy = QStringLiteral("stop");
    bool stopped = false;
    for (;;) {
        // The order of these checks settles what the record names as the end when several hold at
        // once: count, then time, then decision, then stop. A case whose last read comes in just
        // as its time runs out ends by count, and a stop asked for at that moment does not mark it
        // as stopped.
        const auto &decision = run.summary().decision();
        // A limit of 0 means no count: runPlan passes it for a continuous case without a number of
        // reads, which then ends by time, decision or stop.
        if (limit > 0 && run.summary().reads() >= limit) {
            endedBy = QStringLiteral("count");
            break;
        }
        if (Clock::now() >= deadline) {
            endedBy = QStringLiteral("time");
            break;
        }
        // With runToLimit a decision that has been reached does not end the case, which reads on
        // to its count or time.
        if (decision && decision->decision() != Decision::Continue && !planCase.criteria.runToLimit) {
            endedBy = QStringLiteral("decision");
            break;
        }
        if (around.stopped()) {
            stopped = true;
            break;
        }
        // An attempt that was no read changes none of these figures, so it reports no progress.
        if (run.attempt() && around.progress) {
            const StressSummary &summary = run.summary();
            around.progress(QStringLiteral("%1：读卡 %2 次，成功 %3，失败 %4；成功读卡耗时中位 %5 毫秒")
                                .arg(planCase.id)
                                .arg(summary.reads())
                                .arg(summary.successes())
                                .arg(summary.failures())
                                .arg(summary.successes() > 0 ? QString::number(summary.percentile(0.5), 'f', 1)
                                                             : QStringLiteral("—")));
        }
    }
    // An outage still under way is one of the case's, judged with the rest.
    run.closeOutage();
    Verdict verdict = judge(run.summary(), run.outages(), planCase.criteria);
    // A placements case hands over its count here. A continuous one hands over nothing, even when
    // it has a limit of reads.
    settleCaseVerdict(verdict, stopped, run.summary().reads(),
                      planCase.kind == CaseKind::Placements ? std::optional<long long>(limit) : std::nullopt);
    // After the verdict is settled, so that the record and the result below carry the same one.
    run.finish(endedBy, stopped, verdict);
    CaseResult result{planCase.id, planCase.title,  outcomeOf(planCase, verdict), verdict, figuresOf(run),
                      {},          run.recordPath()};
    if (stopped)
        result.note = QStringLiteral("已停止");
    return result;
}

// Lift and place: the operator lays the card, lifts it after each read and
// lays it again; without one it is not run.
CaseResult placementsCase(CaseRun &run, const PlanCase &planCase, const PlanSurroundings &around)
{
    const QString request = QStringLiteral("请放上身份证，每读完一次取下再放上，共 %1 次").arg(planCase.placements);
    // Without an operator the question is not put at all. A refusal and a stop while asking end up
    // here too, and the text below tells just the stop apart.
    if (!around.operatorPresent || !around.ask(request)) {
        Verdict verdict;
        const QString why = around.stopped() ? QStringLiteral("已停止") : QStringLiteral("需要操作人员放卡（未运行）");
        // The last two values are held and undecided: the placements were neither met nor failed.
        verdict.criteria.push_back({QStringLiteral("placements"), QStringLiteral("放卡次数"),
                                    QStringLiteral("%1 次").arg(planCase.placements), why, false, true});
        verdict.undecided = true;
        // The record is already open, so a case that was not run still gets its summary line,
        // marked as interrupted.
        run.finish(QStringLiteral("stop"), true, verdict);
        return {planCase.id, planCase.title,  outcomeOf(planCase, verdict), verdict, figuresOf(run),
                why,         run.recordPath()};
    }
    return readsCase(run, planCase, around, planCase.placements);
}

// Waits for the next read (a card laid, in the strict build), up to seconds.
std::optional<ReadReport> nextRead(CaseRun &run, const PlanSurroundings &around, int seconds)
{
    // Attempts that are no read, as while no card is there, are repeated until the time is up. An
    // empty result means either that or a stop, and the caller has to ask stopped to tell which.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline && !around.stopped()) {
        if (auto report = run.attempt())
            return report;
    }
    return std::nullopt;
}

// card-types, replug and first-read: one criterion a step, each held or not.
CaseResult stepsCase(CaseRun &run, const PlanCase &planCase, const PlanSurroundings &around)
{
    Verdict verdict;
    // Stays empty while the steps get their answers. Once unanswered has set it, the case counts
    // as broken off, which the verdict and the end of the record below are taken from.
    QString note;
    // A step with a definite result, met or failed. The case can go on to the next step after
    // either.
    const auto held = [&](const QString &name, const QString &limit, const QString &figure, bool ok) {
        verdict.criteria.push_back({planCase.id, name, limit, figure, ok, false});
        run.step(verdict.criteria.back());
    };
    // A step left open by a skip, a stop or an unplugging that was not seen. Those who call it
    // then leave their loop, so the steps after it get no criterion.
    const auto unanswered = [&](const QString &name, const QString &limit, const QString &why) {
        verdict.criteria.push_back({planCase.id, name, limit, why, false, true});
        run.step(verdict.criteria.back());
        note = why;
    };
    // This is the wait for each card, not for the whole case: with three card types and no limit
    // of its own, a case may wait 120 seconds three times.
    const int waitSeconds = planCase.seconds.value_or(CardWaitSeconds);
    // The operator asked to lay a card, then its read: the good read, or
    // nothing once the step is recorded as failed; ended when it was skipped
    // or stopped and the case goes no further.
    bool ended = false;
    const auto laidCard = [&](const QString &name, const QString &limit,
                              const QString &request) -> std::optional<ReadReport> {
        // Stopped comes first so that no question is put after a stop, and is asked again below
        // because a stop may have ended the question.
        if (around.stopped() || !around.ask(request)) {
            unanswered(name, limit, around.stopped() ? QStringLiteral("已停止") : QStringLiteral("未放卡（跳过）"));
            ended = true;
            return std::nullopt;
        }
        auto report = nextRead(run, around, waitSeconds);
        // A read that came in is judged even if a stop followed it. Without one, the stop leaves
        // the step open instead of failing it as a card not laid.
        if (!report && around.stopped()) {
            unanswered(name, limit, QStringLiteral("已停止"));
            ended = true;
            return std::nullopt;
        }
        if (!report)
            held(name, limit, QStringLiteral("%1 秒内未放卡").arg(waitSeconds), false);
        else if (!report->ok)
            held(name, limit, QStringLiteral("读卡失败：%1").arg(report->outcome), false);
        else
            return report;
        // The failure is recorded and ended is still false, so the caller goes on with its next
        // step.
        return std::nullopt;
    };
    switch (planCase.kind) {
    case CaseKind::CardTypes:
        for (const CardType type : planCase.cardTypes) {
            const QString name = cardTypeTitle(type);
            const QString limit = QStringLiteral("读出%1").arg(name);
            const auto report = laidCard(name, limit, QStringLiteral("请放上%1").arg(name));
            // Checked ahead of the report, since a step that was broken off and one that failed
            // both come back without one.
            if (ended)
                break;
            if (!report)
                continue;
            // The report's type is optional, and an empty one differs from each card type, so a
            // good read of an unknown card fails the step.
            if (report->type != type)
                held(name, limit,
                     QStringLiteral("读出的是%1")
                         .arg(report->type ? cardTypeTitle(*report->type) : QStringLiteral("未知卡种")),
                     false);
            else
                held(name, limit, QStringLiteral("读出"), true);
        }
        break;
    case CaseKind::Replug:
        // Each replug must show: the reader goes away (an outage), answers
        // again, and reads within the limit from answering again.
        for (int i = 1; i <= planCase.replugs; ++i) {
            const QString name = QStringLiteral("第 %1 次拔插").arg(i);
            const QString limit = QStringLiteral("再接上后 %1 内读卡成功").arg(durationText(planCase.withinSeconds));
            if (around.stopped() || !around.ask(QStringLiteral("请拔下读卡器，再插上"))) {
                unanswered(name, limit, around.stopped() ? QStringLiteral("已停止") : QStringLiteral("未拔插（跳过）"));
                break;
            }
            // Taken before the wait so that earlier replugs do not count. On the second replug it
            // is 1, and the unplugging shows either as an outage under way or as a count of 2, if
            // the outage is already over when the loop looks.
            const int before = run.outagesEnded();
            const auto unplugBy = Clock::now() + std::chrono::seconds(ReplugWaitSeconds);
            while (!run.inOutage() && run.outagesEnded() == before && Clock::now() < unplugBy && !around.stopped())
                run.attempt();
            // Ahead of the check below, or a stop would be recorded as a reader that was not
            // unplugged.
            if (around.stopped()) {
                unanswered(name, limit, QStringLiteral("已停止"));
                break;
            }
            // Nothing seen says nothing about the reader, so the step stays open and the case ends
            // here.
            if (!run.inOutage() && run.outagesEnded() == before) {
                unanswered(name, limit, QStringLiteral("%1 秒内未见读卡器拔下").arg(ReplugWaitSeconds));
                break;
            }
            const auto backBy = Clock::now() + std::chrono::seconds(ReplugWaitSeconds);
            while (run.inOutage() && Clock::now() < backBy && !around.stopped())
                run.attempt();
            if (around.stopped()) {
                unanswered(name, limit, QStringLiteral("已停止"));
                break;
            }
            // Here the unplugging was seen, so a reader that stays away has failed the step, and
            // the next replug is still asked for.
            if (run.inOutage()) {
                held(name, limit, QStringLiteral("拔下后 %1 秒内未再应答").arg(ReplugWaitSeconds), false);
                continue;
            }
            // The time starts when the attempt that ended the outage has returned, not when the
            // plug went in. Pauses and failed reads from here on count towards it.
            const auto back = Clock::now();
            const auto deadline = back + std::chrono::seconds(planCase.withinSeconds);
            std::optional<double> seconds;
            while (Clock::now() < deadline && !around.stopped()) {
                // A failed read does not settle the step; attempts go on until one succeeds or the
                // time is up.
                if (const auto report = run.attempt(); report && report->ok) {
                    seconds = std::chrono::duration<double>(Clock::now() - back).count();
                    break;
                }
            }
            // A success that came before the stop still counts and is recorded below.
            if (!seconds && around.stopped()) {
                unanswered(name, limit, QStringLiteral("已停止"));
                break;
            }
            held(name, limit,
                 seconds ? QStringLiteral("再接上后 %1 读卡成功").arg(durationText(*seconds, 1))
                         : QStringLiteral("再接上后 %1 内未读卡成功").arg(durationText(planCase.withinSeconds)),
                 seconds.has_value());
        }
        break;
    case CaseKind::FirstRead:
        for (int i = 1; i <= planCase.placements; ++i) {
            const QString name = QStringLiteral("第 %1 次放卡").arg(i);
            const QString limit = QStringLiteral("找到卡后 ≤ %1 毫秒读卡成功").arg(planCase.limitMs);
            const auto report =
                laidCard(name, limit, i == 1 ? QStringLiteral("请放上身份证") : QStringLiteral("请取下身份证，再放上"));
            if (ended)
                break;
            // wallMs is the time of the read itself, so the operator's delay in laying the card is
            // not judged. With a limit of 1500, a read of 1500 ms holds and one of 1501 does not.
            // Without a report, laidCard has already recorded the failure.
            if (report)
                held(name, limit, QStringLiteral("%1 毫秒").arg(report->wallMs, 0, 'f', 1),
                     report->wallMs <= planCase.limitMs);
        }
        break;
    // runPlan gives these kinds to readsCase and placementsCase; they are named to complete the
    // switch.
    case CaseKind::Continuous:
    case CaseKind::Placements: break;
    }
    // A failed step outweighs one left open: held, failed, skipped makes the case a fail, while
    // held, skipped leaves it undecided. A pass needs at least one step and each of them held, so
    // a case without steps does not pass.
    const bool anyFailed = std::any_of(verdict.criteria.begin(), verdict.criteria.end(),
                                       [](const CriterionResult &c) { return !c.held && !c.undecided; });
    verdict.undecided = !anyFailed && !note.isEmpty();
    verdict.pass = !anyFailed && note.isEmpty() && !verdict.criteria.empty();
    // Ends by count when the steps ran through, even if some failed, and by stop, marked as
    // interrupted, when one was left open.
    run.finish(note.isEmpty() ? QStringLiteral("count") : QStringLiteral("stop"), !note.isEmpty(), verdict);
    return {planCase.id, planCase.title, outcomeOf(planCase, verdict), verdict, figuresOf(run), note, run.recordPath()};
}

} // namespace

QString caseOutcomeText(CaseOutcome outcome)
{
    switch (outcome) {
    case CaseOutcome::Pass: return QStringLiteral("合格");
    case CaseOutcome::Fail: return QStringLiteral("不合格");
    case CaseOutcome::Undecided: return QStringLiteral("未决");
    case CaseOutcome::ForReference: return QStringLiteral("仅供参考");
    }
    // The switch covers the four outcomes, so this is for a value outside the enumeration.
    return {};
}

// Gives one result per case in the order of the plan, whether the case ran or not, so results and
// plan.cases match by index. caseDone, when set, is called after each result and before the next
// case begins.
std::vector<CaseResult> runPlan(const TestPlan &plan, const PlanSurroundings &around)
{
    std::vector<CaseResult> results;
    const auto done = [&around, &results] {
        // Passes on the newest result, so it must follow the push_back of its case.
        if (around.caseDone)
            around.caseDone(results.back());
    };
    for (const PlanCase &planCase : plan.cases) {
        // After a stop the remaining cases still get their result, with a note and an empty record
        // path, since no CaseRun is made for them.
        if (around.stopped()) {
            CaseResult skipped{
                planCase.id, planCase.title, CaseOutcome::Undecided, {}, {}, QStringLiteral("未运行：已停止"), {}};
            if (!planCase.required)
                skipped.outcome = CaseOutcome::ForReference;
            results.push_back(skipped);
            done();
            continue;
        }
        // Lift and place, card types and the first read go by placements: the strict build's reads.
        const BuildVariant variant = planCase.kind == CaseKind::Continuous || planCase.kind == CaseKind::Replug
                                         ? around.variant
                                         : BuildVariant::Strict;
        CaseRun run(plan, planCase, variant, around);
        // A case without a record is not run. Its result carries the error as the note, and the
        // plan goes on with the next case, which opens a record of its own.
        if (!run.error().isEmpty()) {
            results.push_back({planCase.id, planCase.title, CaseOutcome::Undecided, {}, {}, run.error(), {}});
            done();
            continue;
        }
        if (planCase.kind == CaseKind::Continuous)
            results.push_back(readsCase(run, planCase, around, planCase.reads.value_or(0)));
        else if (planCase.kind == CaseKind::Placements)
            results.push_back(placementsCase(run, planCase, around));
        else
            results.push_back(stepsCase(run, planCase, around));
        done();
    }
    return results;
}

// One failed case fails the plan, wherever it stands; failing that, one undecided case leaves the
// plan undecided. Pass, undecided, fail gives fail, and pass, undecided gives undecided. Cases for
// reference count for neither, so results of that kind alone, or none at all, give a pass.
CaseOutcome planOutcome(const std::vector<CaseResult> &results)
{
    bool undecided = false;
    for (const CaseResult &result : results) {
        if (result.outcome == CaseOutcome::Fail)
            return CaseOutcome::Fail;
        undecided = undecided || result.outcome == CaseOutcome::Undecided;
    }
    return undecided ? CaseOutcome::Undecided : CaseOutcome::Pass;
}

} // namespace tessvik::report
