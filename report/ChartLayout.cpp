// SPDX-License-Identifier: MIT
#include "ChartLayout.h"

#include "RunReport.h"

#include <algorithm>
#include <cmath>

namespace tessvik::report {
namespace {

// Turns a run's read times and marks into positioned bands, lines, texts and dots, without drawing
// them. The margins here fix the plot rectangle, and the slowest value fixes the time scale. Two
// lambdas then map milliseconds to y and read numbers to x, and later steps place their items
// through them, so the scale must be settled first. Long runs are condensed into columns before
// their dots are added.
constexpr double Left = 52; // room for the time labels
constexpr double Right = 14;
constexpr double Top = 16;
constexpr double Bottom = 30; // room for the read numbers and the axis name

// 1, 2 or 5 times a power of ten, at least value.
double roundUp(double value)
{
    // The power of ten at or below value, which must be positive for the logarithm. For 340 it is
    // 100, and the steps 100, 200 and 500 lead to 500; for 730 the last step gives 1000.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= value)
            return step * power;
    }
    return 10 * power;
}

QString msLabel(double ms)
{
    // The 'g' format leaves out trailing zeros: 250 and 2.5 appear just so.
    return QString::number(ms, 'g', 12);
}

} // namespace

const char *chartColour(ChartLayout::Colour colour)
{
    switch (colour) {
    case ChartLayout::Colour::Axis: return "#000000";
    case ChartLayout::Colour::Grid: return "#cccccc";
    case ChartLayout::Colour::Success: return "#2a8a2a";
    case ChartLayout::Colour::Failure: return "#c62828";
    case ChartLayout::Colour::P95: return "#1565c0";
    case ChartLayout::Colour::Limit: return "#e65100";
    case ChartLayout::Colour::Outage: return "#ffcc80";
    }
    return "#000000";
}

ChartLayout chartLayout(const std::vector<ChartPoint> &points, const ChartMarks &marks, int width, int height)
{
    using Colour = ChartLayout::Colour;
    using Anchor = ChartLayout::Anchor;
    ChartLayout chart;
    const double plotLeft = Left;
    // However small the requested size, the plot stays at least one unit wide, and likewise high
    // below, so later divisions and scales stay positive.
    const double plotRight = std::max(plotLeft + 1, width - Right);
    const double plotTop = Top;
    const double plotBottom = std::max(plotTop + 1, height - Bottom);
    const double plotWidth = plotRight - plotLeft;
    const double plotHeight = plotBottom - plotTop;

    double slowest = 0;
    for (const ChartPoint &p : points)
        slowest = std::max(slowest, static_cast<double>(p.ms));
    for (const auto &mark : {marks.p95Ms, marks.limitMs}) {
        // An infinite or NaN mark is kept out of the scale, which it would ruin, and is not drawn
        // later either.
        if (mark && std::isfinite(*mark))
            slowest = std::max(slowest, *mark);
    }
    // The minimum of 1 keeps roundUp's logarithm defined when there are no reads or all took 0 ms.
    const double top = roundUp(std::max(slowest, 1.0));
    // y grows downwards, so longer times get smaller values: with a top of 500, 250 ms lies at
    // half height. The clamp holds results inside the plot.
    const auto yOf = [&](double ms) { return plotBottom - plotHeight * std::clamp(ms / top, 0.0, 1.0); };

    const std::size_t n = points.size();
    // Read k (from 1) at the middle of its share of the width.
    const auto xOfRead = [&](double read) {
        // With 4 reads over 400 units, read 1 lies 50 from the left edge and read 4 at 350.
        // Without reads the middle is used, which avoids dividing by zero.
        return n == 0 ? plotLeft + plotWidth / 2 : plotLeft + plotWidth * (read - 0.5) / static_cast<double>(n);
    };

    for (const std::size_t after : marks.outagesAfter) {
        // An outage lies on the boundary after its read, not on the read: after read 2 of 4 is
        // half the width. A count beyond n is taken as the end.
        const double x = n == 0 ? plotLeft : plotLeft + plotWidth * static_cast<double>(std::min(after, n)) / double(n);
        // A band is as wide as one read's share but never under 2, so it stays visible in a long
        // run. Without reads it takes the whole plot width.
        const double bandWidth = std::max(2.0, n == 0 ? plotWidth : plotWidth / double(n));
        chart.bands.push_back(
            {std::clamp(x - bandWidth / 2, plotLeft, plotRight - bandWidth), plotTop, bandWidth, plotHeight});
    }

    // The y axis: 0, half and the top, with grid lines.
    for (const double ms : {0.0, top / 2, top}) {
        const double y = yOf(ms);
        // Zero gets no grid line because the x axis is drawn there.
        if (ms > 0)
            chart.lines.push_back({plotLeft, y, plotRight, y, Colour::Grid, false});
        chart.texts.push_back({plotLeft - 4, y + 4, Anchor::End, msLabel(ms), Colour::Axis});
    }
    chart.texts.push_back({4, plotTop - 5, Anchor::Start, QStringLiteral("毫秒"), Colour::Axis});
    chart.lines.push_back({plotLeft, plotTop, plotLeft, plotBottom, Colour::Axis, false});
    chart.lines.push_back({plotLeft, plotBottom, plotRight, plotBottom, Colour::Axis, false});

    // The x axis: the first and the last read's numbers, and the middle one.
    if (n > 0) {
        // The conditions prevent repeated numbers: one read gives 1, two give 1 and 2, and ten
        // give 1, 5 and 10.
        std::vector<std::size_t> ticks{1};
        if (n >= 3)
            ticks.push_back((n + 1) / 2);
        if (n >= 2)
            ticks.push_back(n);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const double x = xOfRead(static_cast<double>(ticks[i]));
            chart.lines.push_back({x, plotBottom, x, plotBottom + 3, Colour::Axis, false});
            // The outer labels extend inwards from their ticks; a lone label is centred.
            const Anchor anchor = ticks.size() > 1 && i == 0                  ? Anchor::Start
                                  : i + 1 == ticks.size() && ticks.size() > 1 ? Anchor::End
                                                                              : Anchor::Middle;
            chart.texts.push_back({x, plotBottom + 14, anchor, QString::number(ticks[i]), Colour::Axis});
        }
    }
    chart.texts.push_back(
        {plotLeft + plotWidth / 2, plotBottom + 27, Anchor::Middle, QStringLiteral("读卡次序"), Colour::Axis});

    if (marks.limitMs && std::isfinite(*marks.limitMs)) {
        const double y = yOf(*marks.limitMs);
        chart.lines.push_back({plotLeft, y, plotRight, y, Colour::Limit, true});
        chart.texts.push_back(
            {plotRight, y - 3, Anchor::End, QStringLiteral("上限 %1").arg(msLabel(*marks.limitMs)), Colour::Limit});
    }
    if (marks.p95Ms && std::isfinite(*marks.p95Ms)) {
        const double y = yOf(*marks.p95Ms);
        chart.lines.push_back({plotLeft, y, plotRight, y, Colour::P95, true});
        // This label starts at the left and the limit's ends at the right, which helps keep them
        // apart when the two lines nearly coincide.
        chart.texts.push_back({plotLeft + 4, y - 3, Anchor::Start,
                               QStringLiteral("P95 %1").arg(QString::number(*marks.p95Ms, 'f', 1)), Colour::P95});
    }

    // At most about one column per unit of width, every read in one.
    const std::size_t columns = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1.0, plotWidth)));
    for (std::size_t column = 0; column < columns; ++column) {
        // Integer division makes neighbouring columns share their boundary, so no read is lost or
        // counted twice. With 1000 reads in 400 columns, the first takes indexes 0 and 1, the
        // second 2 to 4.
        const std::size_t from = column * n / columns;
        const std::size_t to = std::max(from + 1, (column + 1) * n / columns);
        // -1 means the column has no read of that kind, so a time of 0 ms still gets a dot.
        float okMs = -1;
        float failedMs = -1;
        for (std::size_t i = from; i < to && i < n; ++i) {
            // Successes and failures keep separate maxima, so a slow success cannot hide a failure
            // in the same column.
            float &kind = points[i].ok ? okMs : failedMs;
            kind = std::max(kind, points[i].ms);
        }
        // Indexes count from 0 and reads from 1, hence the added 1: from 2 up to but not including
        // 5 covers reads 3, 4 and 5, whose middle is (2 + 5 + 1) / 2 = 4.
        const double x = xOfRead((static_cast<double>(from) + static_cast<double>(to) + 1) / 2);
        if (okMs >= 0)
            chart.dots.push_back({x, yOf(okMs), Colour::Success});
        if (failedMs >= 0)
            chart.dots.push_back({x, yOf(failedMs), Colour::Failure});
    }
    return chart;
}

} // namespace tessvik::report
