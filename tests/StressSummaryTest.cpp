// SPDX-License-Identifier: MIT
// The stress run's summary from known reads: times, failure groups, text.

#include "StressSummary.h"
#include "ReadAttempts.h"
#include "RunReport.h"
#include "RunVerdict.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

using namespace tessvik;
using namespace tessvik::report;

// Texts as text in failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << text.toStdString();
}

namespace {

ReadReport okRead(double ms, const QString &address = u"北京市"_qs)
{
    ReadReport report;
    report.ok = true;
    report.outcome = u"ok"_qs;
    report.wallMs = ms;
    report.result.step = ReadStep::Done;
    report.fields[FieldLabel::Labelgmsfhm] = u"11010519491231002X"_qs;
    report.fields[FieldLabel::Labeladdress] = address;
    return report;
}

ReadReport failedRead(double ms, ReadStep step, std::optional<std::int32_t> status, const QString &code,
                      const QString &message, const QString &detail = {})
{
    ReadReport report;
    report.wallMs = ms;
    report.outcome = message;
    report.result.step = step;
    report.result.failure = StepFailure{step, status, code, message, detail};
    return report;
}

TEST(StressSummary, PercentilesByNearestRank)
{
    const struct
    {
        const char *name;
        std::vector<double> times;
        double min, median, p95, max;
    } cases[] = {
        {"1 to 100 ms", {}, 1, 50, 95, 100},
        {"below a millisecond", {0.8, 0.2, 0.6, 0.4}, 0.2, 0.4, 0.8, 0.8},
        {"one read", {412.5}, 412.5, 412.5, 412.5, 412.5},
        {"one slow read among twenty",
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 900},
         10,
         10,
         10,
         900},
        {"one slow read among nineteen",
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 900},
         10,
         10,
         900,
         900},
        // Times to the microsecond stay apart.
        {"close times", {1182.447, 1181.446, 1182.447}, 1181.446, 1182.447, 1182.447, 1182.447},
    };
    for (const auto &c : cases) {
        std::vector<double> times = c.times;
        if (times.empty()) {
            // Out of order, so nothing depends on the order they came in.
            for (int i = 100; i >= 1; --i)
                times.push_back(i);
        }
        StressSummary summary;
        for (const double ms : times)
            summary.add(okRead(ms));
        const auto figures = summary.readTimes();
        ASSERT_TRUE(figures) << c.name;
        EXPECT_EQ(figures->min, c.min) << c.name;
        EXPECT_EQ(figures->median, c.median) << c.name;
        EXPECT_EQ(figures->p95, c.p95) << c.name;
        EXPECT_EQ(figures->max, c.max) << c.name;
        EXPECT_EQ(summary.percentile(0.95), c.p95) << c.name;
    }
}

// Against a plain sort: rank ceil(p * n), counted from 1.
TEST(StressSummary, PercentilesMatchAPlainSortOfRandomTimes)
{
    std::mt19937 random(20261216);
    for (const int size : {1, 2, 3, 19, 20, 21, 99, 100, 101, 1000, 4999}) {
        for (const bool ties : {false, true}) {
            std::uniform_real_distribution<double> spread(0.5, 5000);
            std::uniform_int_distribution<int> few(1, 4);
            std::vector<double> times;
            StressSummary summary;
            for (int i = 0; i < size; ++i) {
                // Times to the microsecond, as reads are timed; ties from a handful of values.
                const double ms = ties ? few(random) * 100.0 : std::round(spread(random) * 1000) / 1000;
                times.push_back(ms);
                summary.add(okRead(ms));
                // 7 s more, to the microsecond again.
                const double failedMs = std::round((ms + 7000) * 1000) / 1000;
                summary.add(failedRead(failedMs, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时,请检查设备！"_qs));
            }
            std::sort(times.begin(), times.end());
            const auto rank = [&](double p) {
                const auto r = static_cast<std::size_t>(std::ceil(p * size));
                return times[std::max<std::size_t>(r, 1) - 1];
            };
            const auto figures = summary.readTimes();
            ASSERT_TRUE(figures);
            EXPECT_EQ(figures->count, static_cast<std::size_t>(size));
            EXPECT_EQ(figures->min, times.front()) << size << ties;
            EXPECT_EQ(figures->median, rank(0.5)) << size << ties;
            EXPECT_EQ(figures->p95, rank(0.95)) << size << ties;
            EXPECT_EQ(figures->max, times.back()) << size << ties;
            // Failed reads apart.
            EXPECT_EQ(summary.failedReadTimes()->p95, std::round((rank(0.95) + 7000) * 1000) / 1000) << size << ties;
        }
    }
}

// Times are counted to the microsecond, rounded half away from zero as the
// record writes them; the figures are nearest rank over those values. Ranks
// worked by hand: of n times sorted, the median is the ceil(n / 2)-th and the
// P95 the ceil(0.95 n)-th, counted from 1. The same times as failed reads and
// as one step's calls give the same figures.
TEST(StressSummary, FiguresToTheMicrosecondByNearestRank)
{
    // n down to 1, so that nothing depends on the order they came in.
    const auto downFrom = [](int n) {
        std::vector<double> times;
        for (int i = n; i >= 1; --i)
            times.push_back(i);
        return times;
    };
    std::vector<double> thriceOver; // 1 to 700 ms, each three times
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 700; ++i)
            thriceOver.push_back(i);
    }
    const struct
    {
        const char *name;
        std::vector<double> times;
        double min, median, p95, max;
    } cases[] = {
        {"a single time", {412.5}, 412.5, 412.5, 412.5, 412.5},
        // 1 2 3 3 3: ranks 3 and 5.
        {"ties", {3, 1, 3, 2, 3}, 1, 3, 3, 3},
        // 5 5 7 7: ranks 2 and 4.
        {"ties either side of the median", {7, 5, 5, 7}, 5, 5, 7, 7},
        // 999.6, 1000.4 and 1000.1 us are all 1000 us.
        {"apart below a microsecond, one value", {1.0004, 0.9996, 1.0001, 1.0}, 1, 1, 1, 1},
        // 5.000 three times and 7.000: ranks 2 and 4.
        {"apart below a microsecond, each read counted", {5.0004, 5.0003, 5.0001, 7.0002}, 5, 5, 7, 7},
        // 62.5 us is 63 us, 1562.5 us is 1563 us (to even or cut off: 62 and 1562).
        {"halves away from zero", {0.0625, 1.5625, 1.5625}, 0.063, 1.563, 1.563, 1.563},
        // 0.4, 0.6 and 1.6 us: 0, 1 and 2 us.
        {"below a microsecond", {0.0004, 0.0006, 0.0016}, 0, 0.001, 0.002, 0.002},
        // Ranks 10 and 19.
        {"P95 of 20 times", downFrom(20), 1, 10, 19, 20},
        // Ranks 11 and ceil(19.95) = 20.
        {"P95 of 21 times", downFrom(21), 1, 11, 20, 21},
        // n = 2100: ranks 1050 and 1995, the 350th and 665th value.
        {"700 different times three times over", thriceOver, 1, 350, 665, 700},
    };
    for (const auto &c : cases) {
        StressSummary summary;
        for (const double ms : c.times) {
            ReadReport read = okRead(ms + 1000);
            read.calls = {{u"SDT_StartFindIDCard"_qs, 159, ms}};
            summary.add(read);
            summary.add(failedRead(ms, ReadStep::Read, 41, u"read_failed"_qs, u"读证失败"_qs));
        }
        const auto failed = summary.failedReadTimes();
        const auto find = summary.stepTimes(ReadStep::Find);
        ASSERT_TRUE(failed && find) << c.name;
        for (const auto *figures : {&*failed, &*find}) {
            EXPECT_EQ(figures->count, c.times.size()) << c.name;
            EXPECT_EQ(figures->min, c.min) << c.name;
            EXPECT_EQ(figures->median, c.median) << c.name;
            EXPECT_EQ(figures->p95, c.p95) << c.name;
            EXPECT_EQ(figures->max, c.max) << c.name;
        }
        // As the JSON gives them.
        const QJsonObject json = summary.toJson()[u"failed_read_ms"_qs].toObject();
        EXPECT_EQ(json[u"median"_qs].toDouble(), c.median) << c.name;
        EXPECT_EQ(json[u"p95"_qs].toDouble(), c.p95) << c.name;
        EXPECT_EQ(summary.percentile(0.95), c.p95 + 1000) << c.name;
    }
}

// Reads per minute over the run's time; the longest run of failures; the
// time of each step of the successful reads.
TEST(StressSummary, RatesRunsAndSteps)
{
    StressSummary summary;
    EXPECT_FALSE(summary.readsPerMinute());
    ReadReport ok = okRead(100);
    ok.calls = {{u"SDT_StartFindIDCard"_qs, 159, 30},
                {u"SDT_SelectIDCard"_qs, 144, 20},
                {u"SDT_ReadBaseMsg"_qs, 144, 40},
                {u"SDT_ReadNewAppMsg"_qs, 144, 10}};
    const ReadReport failed = failedRead(50, ReadStep::Read, 41, u"read_failed"_qs, u"读证失败"_qs);
    for (const ReadReport *read :
         std::initializer_list<const ReadReport *>{&ok, &failed, &failed, &ok, &failed, &failed, &failed, &ok})
        summary.add(*read);
    // 8 reads in two minutes, one of them spent reading: the speed is over the two.
    summary.setWallMs(120000);
    summary.setReadingMs(60000);
    EXPECT_EQ(summary.readsPerMinute(), 4.0);
    EXPECT_EQ(summary.longestFailureRun(), 3);
    EXPECT_EQ(summary.stepTimes(ReadStep::Find)->median, 30);
    EXPECT_EQ(summary.stepTimes(ReadStep::Read)->max, 40);
    EXPECT_EQ(summary.stepTimes(ReadStep::AppendedAddress)->min, 10);
    EXPECT_FALSE(summary.stepTimes(ReadStep::Fingerprint));
    const QJsonObject json = summary.toJson();
    EXPECT_EQ(json[u"reads_per_minute"_qs].toDouble(), 4.0);
    EXPECT_EQ(json[u"wall_seconds"_qs].toDouble(), 120.0);
    EXPECT_EQ(json[u"reading_seconds"_qs].toDouble(), 60.0);
    EXPECT_EQ(json[u"reads_per_hour"_qs].toDouble(), 240.0);
    EXPECT_EQ(json[u"longest_failure_run"_qs].toInt(), 3);
    EXPECT_EQ(json[u"step_ms"_qs][u"select"_qs][u"p95"_qs].toDouble(), 20);
    EXPECT_TRUE(json[u"step_ms"_qs][u"fingerprint"_qs].isNull());
    EXPECT_TRUE(summary.toText().contains(u"reads per minute: 4.0\n"_qs));
}

TEST(StressSummary, TextFormGroupsFailuresByStepAndStatus)
{
    StressSummary summary;
    summary.add(okRead(100));
    summary.add(failedRead(30, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时,请检查设备！"_qs, u"no answer"_qs));
    summary.add(okRead(300, u"上海市"_qs));
    summary.add(failedRead(40, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时,请检查设备！"_qs,
                           u"no answer to find card within 1000 ms"_qs));
    summary.add(failedRead(50, ReadStep::Fingerprint, 65, u"fingerprint_failed"_qs, u"读取指纹数据失败"_qs));
    summary.add(failedRead(60, ReadStep::Fields, std::nullopt, u"conversion"_qs, u"“A1”不是有效的整数值"_qs));
    EXPECT_EQ(summary.reads(), 6);
    EXPECT_EQ(summary.failures(), 4);
    EXPECT_EQ(summary.toText(true), u"reads: 6\n"
                                    "ok: 2\n"
                                    "failed: 4\n"
                                    "interrupted before the last read\n"
                                    "  2 x find, status 2 (timeout): 通讯超时,请检查设备！: 找卡 1000 ms 内无应答\n"
                                    "  1 x fields (conversion): “A1”不是有效的整数值\n"
                                    "  1 x fingerprint, status 65 (fingerprint_failed): 读取指纹数据失败\n"
                                    "longest run of failures: 3\n"
                                    "read time (successful reads): min 100.0 ms, median 100.0 ms, 95th percentile "
                                    "300.0 ms, max 300.0 ms\n"
                                    "failed read time: min 30.0 ms, median 40.0 ms, 95th percentile 60.0 ms, max "
                                    "60.0 ms\n"
                                    "differing between reads of 11010519491231002X: address\n"_qs);
    EXPECT_EQ(summary.progressLine(), u"reads 6  ok 2  failed 4  last 60.0 ms  median 100.0 ms"_qs);

    const QJsonObject json = summary.toJson(false);
    EXPECT_EQ(json[u"type"_qs].toString(), u"summary"_qs);
    EXPECT_FALSE(json[u"interrupted"_qs].toBool(true));
    const QJsonArray failures = json[u"failures"_qs].toArray();
    ASSERT_EQ(failures.size(), 3);
    EXPECT_EQ(failures[0][u"step"_qs].toString(), u"find"_qs);
    EXPECT_EQ(failures[0][u"count"_qs].toInt(), 2);
    EXPECT_EQ(failures[0][u"detail"_qs].toString(), u"no answer to find card within 1000 ms"_qs);
    EXPECT_TRUE(failures[1][u"status"_qs].isNull());
    EXPECT_EQ(failures[2][u"code"_qs].toString(), u"fingerprint_failed"_qs);
    EXPECT_EQ(json[u"read_ms"_qs][u"median"_qs].toDouble(), 100);
    EXPECT_EQ(json[u"read_ms"_qs][u"p95"_qs].toDouble(), 300);
    EXPECT_EQ(json[u"failed_read_ms"_qs][u"median"_qs].toDouble(), 40);
    EXPECT_EQ(json[u"failed_read_ms"_qs][u"p95"_qs].toDouble(), 60);
}

TEST(StressSummary, NoReadsNoTimes)
{
    StressSummary summary;
    EXPECT_EQ(summary.toText(), u"reads: 0\nok: 0\nfailed: 0\n"_qs);
    EXPECT_TRUE(summary.toJson()[u"read_ms"_qs].isNull());
    EXPECT_TRUE(summary.toJson()[u"failed_read_ms"_qs].isNull());
}

// Only failed reads: no read time of successful reads, but their own line.
TEST(StressSummary, NoSuccessfulReadStillShowsTheFailedReadTimes)
{
    StressSummary summary;
    summary.add(failedRead(6000, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时,请检查设备！"_qs));
    EXPECT_TRUE(summary.toJson()[u"read_ms"_qs].isNull());
    EXPECT_EQ(summary.toJson()[u"failed_read_ms"_qs][u"max"_qs].toDouble(), 6000);
    EXPECT_FALSE(summary.toText().contains(u"read time (successful reads)"_qs));
    EXPECT_TRUE(summary.toText().contains(u"failed read time: min 6000.0 ms"_qs));
}

} // namespace

// Messages that carry the card's bytes differ from read to read: they stay one
// group per step, status and code, with its last message and a few of the others.
TEST(StressSummary, FailuresDifferingOnlyInTheirMessageAreOneGroup)
{
    StressSummary summary;
    constexpr int Reads = 20000;
    for (int i = 0; i < Reads; ++i) {
        summary.add(failedRead(5, ReadStep::Fields, std::nullopt, u"conversion"_qs,
                               u"“%1”不是有效的整数值"_qs.arg(i, 4, 16, QLatin1Char('0'))));
    }
    summary.add(failedRead(30, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时,请检查设备！"_qs));
    const auto rows = summary.failureRows();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1].count, Reads);
    EXPECT_EQ(rows[1].message, u"“4e1f”不是有效的整数值"_qs); // the last
    EXPECT_EQ(rows[1].messages.size(), StressSummary::MaxMessages);
    EXPECT_EQ(rows[1].messages.front(), u"“0000”不是有效的整数值"_qs);
    EXPECT_TRUE(rows[1].moreMessages);
    EXPECT_EQ(rows[0].messages, QStringList{u"通讯超时,请检查设备！"_qs});
    EXPECT_FALSE(rows[0].moreMessages);

    const QJsonArray failures = summary.toJson()[u"failures"_qs].toArray();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_FALSE(failures[0].toObject().contains(u"messages"_qs));
    EXPECT_EQ(failures[1][u"messages"_qs].toArray().size(), StressSummary::MaxMessages);
    EXPECT_TRUE(failures[1][u"more_messages"_qs].toBool());
    EXPECT_TRUE(summary.toText().contains(
        u"  20000 x fields (conversion): “4e1f”不是有效的整数值 (more than 8 different messages, this the last)\n"_qs));
}

// Statuses are the library's: however many there are, the window and the
// report show the largest groups, in the order the steps run.
TEST(StressSummary, TheLargestFailureGroupsAreShown)
{
    StressSummary summary;
    for (int status = 0; status < 300; ++status) {
        for (int i = 0; i < (status == 250 ? 3 : 1); ++i)
            summary.add(failedRead(5, ReadStep::Read, status, u"read_failed"_qs, u"读证失败"_qs));
    }
    summary.add(failedRead(5, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时"_qs));
    summary.add(failedRead(5, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时"_qs));
    EXPECT_EQ(summary.failureRows().size(), 301U);
    const auto shown = summary.largestFailureRows(3);
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_EQ(shown[0].step, ReadStep::Find);
    EXPECT_EQ(shown[1].status, 0); // the first of the groups of one read
    EXPECT_EQ(shown[2].status, 250);
    EXPECT_EQ(shown[2].count, 3);
    EXPECT_EQ(summary.largestFailureRows(1000).size(), 301U);
}

// A figure shown beside its criterion never rounds across the limit.
TEST(RunVerdict, FiguresDoNotRoundAcrossTheLimit)
{
    const struct
    {
        const char *name;
        int ok, failed;
        double ms;
        const char *rate, *p95;
        bool rateHeld, p95Held;
    } cases[] = {
        // Bounds from Python's decimal module: the upper binomial tail summed and bisected.
        {"just below both", 98996, 1004, 3000.04, "98.99 %（98996/100000，95 % 置信下限 ≥ 98.94 %）", "3000.1 毫秒",
         false, false},
        {"just within both", 99000, 1000, 2999.96, "99.00 %（99000/100000，95 % 置信下限 ≥ 98.95 %）", "3000.0 毫秒",
         true, true},
        {"well within", 99990, 10, 1181.446, "99.99 %（99990/100000，95 % 置信下限 ≥ 99.98 %）", "1181.4 毫秒", true,
         true},
    };
    for (const auto &c : cases) {
        StressSummary summary;
        for (int i = 0; i < c.failed; ++i)
            summary.add(failedRead(5, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时"_qs));
        for (int i = 0; i < c.ok; ++i)
            summary.add(okRead(c.ms));
        Criteria criteria;
        criteria.decision.reset();
        criteria.minSuccessPercent = 99;
        criteria.maxConsecutiveFailures = c.failed;
        const Verdict verdict = judge(summary, {}, criteria);
        ASSERT_GE(verdict.criteria.size(), 2U);
        EXPECT_EQ(verdict.criteria[0].figure, QString::fromUtf8(c.rate)) << c.name;
        EXPECT_EQ(verdict.criteria[0].held, c.rateHeld) << c.name;
        EXPECT_EQ(verdict.criteria[1].figure, QString::fromUtf8(c.p95)) << c.name;
        EXPECT_EQ(verdict.criteria[1].held, c.p95Held) << c.name;
    }
}

namespace {

using namespace std::chrono_literals;

const auto T0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// An attempt at a read that started at T0 + at, as the read sequence reports
// it: find's answer and time, and the select's where one ran.
ReadReport attempt(std::chrono::milliseconds at, std::optional<std::int32_t> find,
                   std::optional<std::int32_t> select = std::nullopt, double findMs = 30, double wallMs = 500)
{
    ReadReport report;
    report.time = T0 + at;
    report.wallMs = wallMs;
    report.result.findStatus = find;
    report.result.selectStatus = select;
    if (find)
        report.calls.push_back({u"SDT_StartFindIDCard"_qs, *find, findMs});
    if (select)
        report.calls.push_back({u"SDT_SelectIDCard"_qs, *select, 20});
    report.result.step = ReadStep::Find;
    report.result.failure = StepFailure{ReadStep::Find, find, u"reader_failure"_qs, u"读证失败！"_qs, u"gone"_qs};
    return report;
}

} // namespace

// Only a find that answered "a card is there" makes a read; any answer that is
// neither a card nor "no card" is the reader missing or silent.
TEST(ReadAttempts, EachAnswerOfTheFind)
{
    using Kind = Attempt::Kind;
    const struct
    {
        const char *name;
        BuildVariant variant;
        std::optional<std::int32_t> find, select;
        Kind kind;
    } cases[] = {
        {"strict: a card", BuildVariant::Strict, 159, 144, Kind::Read},
        {"strict: a card, the select then fails", BuildVariant::Strict, 159, 2, Kind::Read},
        {"strict: no card", BuildVariant::Strict, 128, std::nullopt, Kind::NoCard},
        {"strict: port unusable", BuildVariant::Strict, -1, std::nullopt, Kind::Outage},
        {"strict: device error", BuildVariant::Strict, -2, std::nullopt, Kind::Outage},
        {"strict: bad frame", BuildVariant::Strict, -3, std::nullopt, Kind::Outage},
        {"strict: no reader", BuildVariant::Strict, 1, std::nullopt, Kind::Outage},
        {"strict: no answer", BuildVariant::Strict, 2, std::nullopt, Kind::Outage},
        {"strict: a reader status", BuildVariant::Strict, 65, std::nullopt, Kind::Outage},
        {"strict: the reader's own 02", BuildVariant::Strict, 258, std::nullopt, Kind::Outage},
        {"strict: no find at all", BuildVariant::Strict, std::nullopt, std::nullopt, Kind::Outage},
        {"re-read: a new card", BuildVariant::Reread, 159, 144, Kind::Read},
        {"re-read: a card left on", BuildVariant::Reread, 128, 129, Kind::Read},
        {"re-read: a card left on, not selected yet", BuildVariant::Reread, 128, 144, Kind::Read},
        {"re-read: no card", BuildVariant::Reread, 128, 128, Kind::NoCard},
        {"re-read: the select gets no answer", BuildVariant::Reread, 128, 2, Kind::Outage},
        {"re-read: the device fails at the select", BuildVariant::Reread, 128, -2, Kind::Outage},
        {"re-read: device error", BuildVariant::Reread, -2, std::nullopt, Kind::Outage},
    };
    for (const auto &c : cases) {
        ReadAttempts attempts(c.variant, 0);
        ReadReport report = attempt(0ms, c.find, c.select);
        const Attempt taken = attempts.take(report);
        EXPECT_EQ(taken.kind, c.kind) << c.name;
        EXPECT_EQ(taken.outageStarted, c.kind == Kind::Outage) << c.name;
        EXPECT_EQ(attempts.outage().has_value(), c.kind == Kind::Outage) << c.name;
    }
}

// A frozen reader: tries back off, the outage ends at the find's answer and
// the read that answer starts is timed from it; the next outage backs off
// from the start again.
TEST(ReadAttempts, AnOutageEndsAtTheAnswerAndTheBackOffStartsAgain)
{
    using Kind = Attempt::Kind;
    const struct
    {
        std::chrono::milliseconds at;
        std::optional<std::int32_t> find;
        double findMs;
        Kind kind;
        int nextInMs;
        bool started;
        std::optional<std::chrono::milliseconds> endedAt; // of the outage this answer ended
    } script[] = {
        {0ms, 159, 30, Kind::Read, 50, false, std::nullopt},
        {600ms, -2, 5, Kind::Outage, 200, true, std::nullopt},
        {805ms, -1, 1, Kind::Outage, 400, false, std::nullopt},
        {1206ms, 2, 1300, Kind::Outage, 800, false, std::nullopt},
        {3306ms, 2, 1300, Kind::Outage, 1600, false, std::nullopt},
        {6206ms, 2, 1300, Kind::Outage, 2000, false, std::nullopt},
        {9506ms, 2, 1300, Kind::Outage, 2000, false, std::nullopt},
        // Thawed during the find: answered 1,203 ms after it was asked.
        {12806ms, 159, 1203, Kind::Read, 50, false, 14009ms},
        {14600ms, 128, 30, Kind::NoCard, 50, false, std::nullopt},
        {14650ms, -2, 5, Kind::Outage, 200, true, std::nullopt},
        {14855ms, 128, 30, Kind::NoCard, 50, false, 14885ms},
    };
    ReadAttempts attempts(BuildVariant::Strict, 50);
    for (const auto &step : script) {
        const auto at = step.at.count();
        ReadReport report = attempt(step.at, step.find, step.find == 159 ? std::optional(144) : std::nullopt,
                                    step.findMs, step.findMs + 1000);
        const Attempt taken = attempts.take(report);
        EXPECT_EQ(taken.kind, step.kind) << at;
        EXPECT_EQ(taken.nextInMs, step.nextInMs) << at;
        EXPECT_EQ(taken.outageStarted, step.started) << at;
        ASSERT_EQ(taken.outageEnded.has_value(), step.endedAt.has_value()) << at;
        if (!step.endedAt)
            continue;
        EXPECT_EQ(taken.outageEnded->end, T0 + *step.endedAt) << at;
        EXPECT_EQ(taken.outageEnded->reason, u"读证失败！（gone）"_qs) << at;
        if (step.kind == Kind::Read) {
            // The read starts at the answer: the 1,203 ms belong to the outage.
            EXPECT_EQ(report.time, T0 + *step.endedAt) << at;
            EXPECT_DOUBLE_EQ(report.wallMs, 1000) << at;
        }
    }
    ASSERT_EQ(attempts.outages().size(), 2U);
    EXPECT_EQ(attempts.outages()[0].start, T0 + 600ms);
    EXPECT_DOUBLE_EQ(attempts.outages()[0].seconds(), 13.409);
    EXPECT_EQ(attempts.outages()[1].start, T0 + 14650ms);
    EXPECT_FALSE(attempts.close(T0 + 20s));

    // An outage under way when the run ends ends with it.
    ReadReport gone = attempt(16s, 2, std::nullopt, 1300);
    attempts.take(gone);
    const auto closed = attempts.close(T0 + 20s);
    ASSERT_TRUE(closed);
    EXPECT_DOUBLE_EQ(closed->seconds(), 4);
    EXPECT_EQ(attempts.outages().size(), 3U);
}

// In the re-read build the select answers for a card left on the reader: an
// outage ends at the select's answer.
TEST(ReadAttempts, TheRereadBuildsSelectAnswersForACardLeftOn)
{
    ReadAttempts attempts(BuildVariant::Reread, 0);
    ReadReport gone = attempt(0ms, -1, std::nullopt, 3);
    attempts.take(gone);
    ReadReport back = attempt(1000ms, 128, 129, 30, 600);
    const Attempt taken = attempts.take(back);
    EXPECT_EQ(taken.kind, Attempt::Kind::Read);
    ASSERT_TRUE(taken.outageEnded);
    EXPECT_EQ(taken.outageEnded->end, T0 + 1050ms); // find 30 ms, select 20 ms
    EXPECT_DOUBLE_EQ(back.wallMs, 550);
}

// Each limit is held at its border, and missed just past it.
TEST(RunVerdict, EveryLimitIsHeldAtItsBorder)
{
    const struct
    {
        const char *name;
        double p95Ms;
        int failureRun;
        std::vector<double> outageSeconds;
        std::vector<std::pair<const char *, bool>> held;
    } cases[] = {
        {"each at its limit",
         3000,
         3,
         {},
         {{"p95_ms", true}, {"consecutive_failures", true}, {"outages", true}, {"outage_seconds", true}}},
        {"each just past it",
         3000.01,
         4,
         {0.5},
         {{"p95_ms", false}, {"consecutive_failures", false}, {"outages", false}, {"outage_seconds", false}}},
    };
    for (const auto &c : cases) {
        StressSummary summary;
        for (int i = 0; i < c.failureRun; ++i)
            summary.add(failedRead(5, ReadStep::Read, 65, u"read_failed"_qs, u"读证失败"_qs));
        // 20 reads: the 19th is the 95th percentile.
        for (int i = 0; i < 18; ++i)
            summary.add(okRead(100));
        summary.add(okRead(c.p95Ms));
        summary.add(okRead(9000));
        std::vector<Outage> outages;
        for (const double seconds : c.outageSeconds)
            outages.push_back({T0, T0 + std::chrono::milliseconds(static_cast<int>(seconds * 1000)), u"gone"_qs});
        Criteria criteria; // the defaults: P95 3000 ms, 3 in a row, no outage at all
        criteria.minSuccessPercent = 0;
        const Verdict verdict = judge(summary, outages, criteria);
        for (const auto &expected : c.held) {
            const char *key = expected.first;
            const bool held = expected.second;
            const auto found = std::find_if(verdict.criteria.begin(), verdict.criteria.end(),
                                            [&](const CriterionResult &r) { return r.key == QLatin1String(key); });
            ASSERT_NE(found, verdict.criteria.end()) << c.name << ' ' << key;
            EXPECT_EQ(found->held, held) << c.name << ' ' << key << ": " << found->figure.toStdString();
        }
    }
    // An outage time exactly at a limit other than 0.
    Criteria criteria;
    criteria.decision.reset(); // one read decides nothing
    criteria.maxOutages = 1;
    criteria.maxOutageSeconds = 20;
    StressSummary summary;
    summary.add(okRead(100));
    const Outage twenty{T0, T0 + 20s, u"gone"_qs};
    EXPECT_TRUE(judge(summary, {twenty}, criteria).pass);
    const Outage longer{T0, T0 + 20001ms, u"gone"_qs};
    const Verdict over = judge(summary, {longer}, criteria);
    EXPECT_FALSE(over.pass);
    EXPECT_EQ(over.criteria.back().figure, u"20.1 秒"_qs); // rounded up, never seeming to hold
}

// A record written before the outage limits: its "no_outage" reads as them.
TEST(RunVerdict, CriteriaFromARecordOldAndNew)
{
    const struct
    {
        const char *json;
        std::optional<int> maxOutages;
        std::optional<double> maxOutageSeconds;
        std::optional<double> minSuccess;
    } cases[] = {
        {R"({"min_success_percent":95,"no_outage":false})", std::nullopt, std::nullopt, 95},
        {R"({"min_success_percent":99,"no_outage":true})", 0, 0.0, 99},
        {R"({"max_outages":2,"max_outage_seconds":30.5})", 2, 30.5, std::nullopt},
        {R"({"max_outages":null,"max_outage_seconds":null})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto criteria = criteriaFromJson(QJsonDocument::fromJson(c.json).object());
        ASSERT_TRUE(criteria) << c.json;
        EXPECT_EQ(criteria->maxOutages, c.maxOutages) << c.json;
        EXPECT_EQ(criteria->maxOutageSeconds, c.maxOutageSeconds) << c.json;
        EXPECT_EQ(criteria->minSuccessPercent, c.minSuccess) << c.json;
        // What it writes reads back the same.
        const auto again = criteriaFromJson(criteriaJson(*criteria));
        ASSERT_TRUE(again) << c.json;
        EXPECT_EQ(again->maxOutages, criteria->maxOutages) << c.json;
        EXPECT_EQ(again->maxOutageSeconds, criteria->maxOutageSeconds) << c.json;
    }
    QString error;
    EXPECT_FALSE(criteriaFromJson(QJsonDocument::fromJson(R"({"max_outages":"x"})").object(), &error));
    EXPECT_EQ(error, u"判定标准 max_outages 须为数或 null"_qs);
    // A number out of range is refused, never clamped nor taken for the default.
    EXPECT_FALSE(criteriaFromJson(QJsonDocument::fromJson(R"({"max_outages":1e300})").object(), &error));
    EXPECT_EQ(error, u"判定标准 max_outages 须为 0 至 1000000 的整数"_qs);
}

// Durations as the window shows them.
TEST(RunVerdict, DurationsAsHoursMinutesAndSeconds)
{
    const struct
    {
        double seconds;
        int decimals;
        const char *text;
    } cases[] = {
        {180, 0, "00:03:00"},    {0, 0, "00:00:00"},       {28800, 0, "08:00:00"},     {359999, 0, "99:59:59"},
        {20.0, 1, "00:00:20.0"}, {19.96, 1, "00:00:20.0"}, {3661.25, 1, "01:01:01.3"}, {-1, 0, "00:00:00"},
        {179.9, 0, "00:02:59"},  {3.05, 1, "00:00:03.1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(durationText(c.seconds, c.decimals), QString::fromLatin1(c.text)) << c.seconds;
}

// The report shows the 50 largest groups of failures, and the rest in one
// line that counts them once.
TEST(RunReport, TheFailuresNotShownAreCountedInOneLine)
{
    for (const int groups : {49, 50, 51}) {
        StressSummary summary;
        for (int status = 0; status < groups; ++status)
            summary.add(failedRead(5, ReadStep::Read, status, u"read_failed"_qs, u"读证失败"_qs));
        // One group of three, always shown.
        for (int i = 0; i < 3; ++i)
            summary.add(failedRead(5, ReadStep::Find, 2, u"timeout"_qs, u"通讯超时"_qs));
        const std::vector<Outage> outages;
        const std::vector<ChartPoint> chart;
        RunReportInput input;
        input.summary = &summary;
        input.outages = &outages;
        input.chart = &chart;
        const QString html = runReportHtml(input, QString());
        // 50 to 52 groups: 50 shown, the rest of the single-read groups in one line.
        const int rest = groups + 1 - 50;
        EXPECT_EQ(html.count(u"其余失败（见记录）"_qs), rest > 0 ? 1 : 0) << groups;
        if (rest > 0) {
            EXPECT_TRUE(html.contains(u"<td>%1</td><td>其余失败（见记录）</td>"_qs.arg(rest))) << groups;
        }
    }
}

// The compliance test as a criterion: its verdict beside the others, and a
// failed criterion is a failed run however far the decision got. Reads to
// each decision counted apart (Python, decimal module) for the default plan:
// 145 good reads accept; after 100 good reads 45 more accept, 3 failures reject.
TEST(RunVerdict, TheDecisionIsACriterionThatMayBeUndecided)
{
    const struct
    {
        const char *name;
        int good;
        int failures; // after the good reads
        double ms;
        const char *verdict;
        const char *json;
        const char *figure;
        bool held, undecided;
    } cases[] = {
        {"accepted", 145, 0, 500, "合格", "pass", "合格（第 145 次读卡判定，其时失败 0 次）", true, false},
        {"undecided at the limit", 100, 0, 500, "未决", "undecided",
         "未决（已读 100 次，失败 0 次；再读 45 次无失败即合格，再连续失败 3 次即不合格）", false, true},
        {"undecided, but too slow", 100, 0, 3500, "不合格", "fail",
         "未决（已读 100 次，失败 0 次；再读 45 次无失败即合格，再连续失败 3 次即不合格）", false, true},
        {"rejected", 0, 2, 500, "不合格", "fail", "不合格（第 2 次读卡判定，其时失败 2 次）", false, false},
    };
    for (const auto &c : cases) {
        Criteria criteria;
        criteria.maxConsecutiveFailures = 5;
        StressSummary summary;
        summary.setDecisionPlan(criteria.decision);
        for (int i = 0; i < c.good; ++i)
            summary.add(okRead(c.ms));
        for (int i = 0; i < c.failures; ++i)
            summary.add(failedRead(5, ReadStep::Read, 41, u"read_failed"_qs, u"读证失败"_qs));
        const Verdict verdict = judge(summary, {}, criteria);
        EXPECT_EQ(verdictText(verdict), QString::fromUtf8(c.verdict)) << c.name;
        EXPECT_EQ(verdictJson(verdict)[u"verdict"_qs].toString(), QString::fromUtf8(c.json)) << c.name;
        ASSERT_FALSE(verdict.criteria.empty());
        const CriterionResult &decision = verdict.criteria[0];
        EXPECT_EQ(decision.key, u"success_decision"_qs);
        EXPECT_EQ(decision.limit, u"R0 99.5 %，R1 98 %，α 10 %，β 10 %"_qs);
        EXPECT_EQ(decision.figure, QString::fromUtf8(c.figure)) << c.name;
        EXPECT_EQ(decision.held, c.held) << c.name;
        EXPECT_EQ(decision.undecided, c.undecided) << c.name;
    }
}

// A record names the criteria it was judged by; one from before the
// compliance test had a plain minimum and no decision, and is judged so again.
TEST(RunVerdict, CriteriaReadBackFromARecord)
{
    Criteria written;
    written.decision = DecisionPlan{99, 90, 0.05, 0.2};
    written.runToLimit = true;
    written.minSuccessPercent = 97.5;
    written.p95LimitMs = 2500;
    const auto read = criteriaFromJson(criteriaJson(written));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->decision);
    EXPECT_EQ(read->decision->acceptablePercent, 99);
    EXPECT_EQ(read->decision->rejectablePercent, 90);
    EXPECT_EQ(read->decision->alpha, 0.05);
    EXPECT_EQ(read->decision->beta, 0.2);
    EXPECT_TRUE(read->runToLimit);
    EXPECT_EQ(read->minSuccessPercent, 97.5);
    EXPECT_EQ(read->p95LimitMs, 2500);

    // As the bench wrote it before.
    const QJsonObject old{{u"min_success_percent"_qs, 99},
                          {u"p95_limit_ms"_qs, 3000},
                          {u"max_consecutive_failures"_qs, 3},
                          {u"same_fields"_qs, true},
                          {u"no_outage"_qs, false}};
    const auto before = criteriaFromJson(old);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->decision);
    EXPECT_FALSE(before->runToLimit);
    EXPECT_EQ(before->minSuccessPercent, 99);

    const struct
    {
        const char *name;
        QJsonObject object;
        const char *error;
    } broken[] = {
        {"a decision of text", {{u"decision"_qs, u"99/90"_qs}}, "判定参数（decision）须为对象"},
        {"a decision missing β",
         {{u"decision"_qs, QJsonObject{{u"acceptable"_qs, 99}, {u"rejectable"_qs, 90}, {u"alpha"_qs, 0.1}}}},
         "判定参数（decision）须为 acceptable、rejectable、alpha、beta 四个数"},
        {"R1 above R0",
         {{u"decision"_qs,
           QJsonObject{{u"acceptable"_qs, 90}, {u"rejectable"_qs, 99}, {u"alpha"_qs, 0.1}, {u"beta"_qs, 0.1}}}},
         "拒收成功率 R1 须小于可接受成功率 R0"},
        {"a minimum of text", {{u"min_success_percent"_qs, u"99"_qs}}, "最低成功率（min_success_percent）须为数"},
        {"a limit of text", {{u"p95_limit_ms"_qs, u"3000"_qs}}, "判定标准 p95_limit_ms 须为数"},
        {"a switch of a number", {{u"run_to_limit"_qs, 1}}, "判定标准 run_to_limit 须为 true 或 false"},
    };
    for (const auto &c : broken) {
        QString error;
        EXPECT_FALSE(criteriaFromJson(c.object, &error)) << c.name;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.name;
    }
}
