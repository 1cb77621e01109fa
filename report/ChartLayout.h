// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace tessvik::report {

struct ChartPoint;

// What a chart of read times marks beside the reads.
struct ChartMarks
{
    std::optional<double> p95Ms;
    std::optional<double> limitMs;
    std::vector<std::size_t> outagesAfter; // reads made before each outage
};

// The chart as shapes, in units of its width and height, for the SVG of the
// HTML report and the painter of the PDF alike.
struct ChartLayout
{
    enum class Colour { Axis, Grid, Success, Failure, P95, Limit, Outage };
    struct Dot
    {
        double x, y;
        Colour colour;
    };
    struct Line
    {
        double x1, y1, x2, y2;
        Colour colour;
        bool dashed;
    };
    struct Band
    {
        double x, y, width, height;
    };
    enum class Anchor { Start, Middle, End };
    struct Text
    {
        double x, y; // the baseline
        Anchor anchor;
        QString text;
        Colour colour;
    };
    std::vector<Band> bands;
    std::vector<Line> lines;
    std::vector<Dot> dots;
    std::vector<Text> texts;
};

// "#2a8a2a" and so on.
const char *chartColour(ChartLayout::Colour colour);

// The reads in order along x (read 1 to the last, its number on the axis),
// their times up y from 0 with labels in ms, the P95 and the limit as lines
// and each outage as a band between the reads it fell between; at most
// about one column of dots per unit of width, each showing its slowest
// success and its slowest failure.
ChartLayout chartLayout(const std::vector<ChartPoint> &points, const ChartMarks &marks, int width, int height);

} // namespace tessvik::report
