// The stress run's summary from known reads: times, failure groups, text.

#include "StressSummary.h"

#include <QJsonArray>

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
        // Within the buckets' 0.1 %.
        EXPECT_NEAR(summary.percentile(0), c.min, c.min * 0.001) << c.name;
        EXPECT_NEAR(summary.percentile(0.5), c.median, c.median * 0.001 + 0.001) << c.name;
        EXPECT_NEAR(summary.percentile(0.95), c.p95, c.p95 * 0.001 + 0.001) << c.name;
        EXPECT_NEAR(summary.percentile(1), c.max, c.max * 0.001) << c.name;
    }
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
                                    "  2 x find, status 2 (timeout): 通讯超时,请检查设备！: no answer to find card "
                                    "within 1000 ms\n"
                                    "  1 x fields (conversion): “A1”不是有效的整数值\n"
                                    "  1 x fingerprint, status 65 (fingerprint_failed): 读取指纹数据失败\n"
                                    "read time: min 30.0 ms, median 50.0 ms, 95th percentile 300.0 ms, max 300.0 ms\n"
                                    "differing between reads of 11010519491231002X: address\n"_qs);
    EXPECT_EQ(summary.progressLine(), u"reads 6  ok 2  failed 4  last 60.0 ms  median 50.0 ms"_qs);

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
    EXPECT_NEAR(json[u"read_ms"_qs][u"median"_qs].toDouble(), 50, 0.05);
    EXPECT_NEAR(json[u"read_ms"_qs][u"p95"_qs].toDouble(), 300, 0.3);
}

TEST(StressSummary, NoReadsNoTimes)
{
    StressSummary summary;
    EXPECT_EQ(summary.toText(), u"reads: 0\nok: 0\nfailed: 0\n"_qs);
    EXPECT_TRUE(summary.toJson()[u"read_ms"_qs].isNull());
}

} // namespace
