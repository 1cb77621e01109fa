// SPDX-License-Identifier: MIT
// What makes a report evidence: its times, its ID, the record's hash, the
// masked card numbers, and a chart that shows the whole run.
#include "ReportEvidence.h"
#include "ChartLayout.h"
#include "RunReport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessvik::report;

TEST(ReportEvidence, TimesAreShownAtTheirOffset)
{
    struct Case
    {
        const char *iso;
        std::optional<int> offset;
        const char *shown;
    } const cases[] = {
        {"2026-12-17T10:34:01.000+08:00", std::nullopt, "2026-12-17 10:34:01 (UTC+8)"},
        {"2026-12-17T10:34:01.999+05:30", std::nullopt, "2026-12-17 10:34:01 (UTC+5:30)"},
        {"2026-12-17T10:34:01Z", std::nullopt, "2026-12-17 10:34:01 (UTC)"},
        {"2026-12-17T10:34:01.000-03:00", std::nullopt, "2026-12-17 10:34:01 (UTC-3)"},
        // An outage's time, written in UTC, at the run's offset.
        {"2026-12-17T18:30:00.000Z", 8 * 3600, "2026-12-18 02:30:00 (UTC+8)"},
        {"2026-12-17T10:34:01.000+08:00", 0, "2026-12-17 02:34:01 (UTC)"},
        {"—", std::nullopt, "—"},
        {"yesterday", 8 * 3600, "yesterday"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localTimeText(QString::fromUtf8(c.iso), c.offset).toStdString(), c.shown) << c.iso;
}

TEST(ReportEvidence, TheIdFollowsTheRunsStartAndTheRecordsHash)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("run.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    // SHA-256("abc") from FIPS 180-2, appendix B.1.
    const QString sha = fileSha256(file.fileName());
    EXPECT_EQ(sha, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(reportId(QStringLiteral("2026-12-17T10:34:01.000+08:00"), sha), u"TV-20261217-103401-ba7816bf");
    EXPECT_TRUE(fileSha256(folder.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(ReportEvidence, CardNumbersAreMasked)
{
    EXPECT_EQ(maskedCardNumber(QStringLiteral("11010519491231002X")), u"1101**********002X");
    EXPECT_EQ(maskedCardNumber(QStringLiteral("931234567")), u"9312*4567");
    EXPECT_EQ(maskedCardNumber(QStringLiteral("12345678")), u"********");
    EXPECT_EQ(maskedCardNumber(QString()), u"");
}

// 133 reads, failures at reads 128 to 132, an outage after read 60: every
// read has its column inside the plot, the last reads included, and the axis
// names the last read.
TEST(ReportChart, TheWholeRunIsDrawn)
{
    std::vector<ChartPoint> points(133, ChartPoint{600, true});
    for (int read = 128; read <= 132; ++read)
        points[read - 1] = {1500, false};
    ChartMarks marks;
    marks.p95Ms = 640;
    marks.limitMs = 3000;
    marks.outagesAfter = {60};
    constexpr int Width = 640;
    constexpr int Height = 220;
    const ChartLayout chart = chartLayout(points, marks, Width, Height);

    std::vector<double> failures;
    double rightmost = 0;
    for (const auto &dot : chart.dots) {
        EXPECT_GE(dot.x, 0);
        EXPECT_LE(dot.x, Width);
        rightmost = std::max(rightmost, dot.x);
        if (dot.colour == ChartLayout::Colour::Failure)
            failures.push_back(dot.x);
    }
    ASSERT_EQ(failures.size(), 5U);
    // Reads 128-132 of 133 lie in the last 5 % of the dots' span.
    const auto [least, most] = std::minmax_element(chart.dots.begin(), chart.dots.end(),
                                                   [](const auto &a, const auto &b) { return a.x < b.x; });
    const double span = most->x - least->x;
    for (const double x : failures)
        EXPECT_GT(x, least->x + span * 0.94);
    EXPECT_LT(*std::max_element(failures.begin(), failures.end()), rightmost);

    QStringList texts;
    for (const auto &text : chart.texts)
        texts << text.text;
    EXPECT_TRUE(texts.contains(u"1"_qs)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"133"_qs)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"读卡次序"_qs));
    // The y axis reaches past the limit, the slowest thing shown.
    EXPECT_TRUE(texts.contains(u"5000"_qs)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"上限 3000"_qs));
    EXPECT_TRUE(texts.contains(u"P95 640.0"_qs));

    // The P95 line lies below the limit's, both dashed; the outage a band
    // between the dots of read 60 and read 61.
    const auto dashed = [&](ChartLayout::Colour colour) {
        return std::find_if(chart.lines.begin(), chart.lines.end(),
                            [&](const auto &line) { return line.colour == colour && line.dashed; });
    };
    ASSERT_NE(dashed(ChartLayout::Colour::P95), chart.lines.end());
    ASSERT_NE(dashed(ChartLayout::Colour::Limit), chart.lines.end());
    EXPECT_GT(dashed(ChartLayout::Colour::P95)->y1, dashed(ChartLayout::Colour::Limit)->y1);
    ASSERT_EQ(chart.bands.size(), 1U);
    const double share = span / 132; // between neighbouring reads
    const double read60 = least->x + share * 59;
    EXPECT_NEAR(chart.bands[0].x + chart.bands[0].width / 2, read60 + share / 2, share);
}
