// SPDX-License-Identifier: MIT
#include "RunReport.h"

#include "CardText.h"
#include "ChartLayout.h"
#include "ReasonText.h"
#include "ReportEvidence.h"
#include "TestPlan.h"
#include "WindowOperations.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessvik::report {
namespace {

// Builds the printable HTML report of one reader run, and the SVG chart that can stand in it. Free
// text from the record goes through escaped() or valueText() on its way into a cell, while row()
// and headRow() take cells that are already markup. runReportHtml() appends its sections to one
// string in reading order and takes its figures from the summary, outages and verdict its caller
// has worked out. The chart comes in as finished markup, so a caller makes it first, for instance
// with chartSvg() and the marks of chartMarksOf(). Nothing is kept between calls.
QString escaped(const QString &text)
{
    // Control characters are dealt with before the escaping, so whatever withVisibleControls()
    // puts in their place is escaped too.
    return withVisibleControls(text).toHtmlEscaped();
}

// Cells go in as markup, so plain text must be escaped by the caller; that is what lets a cell
// hold a span or a coloured word. tag is "td" or, from headRow(), "th".
QString row(const QStringList &cells, const char *tag = "td")
{
    // Tag and cell are filled in by one arg() call: a cell that itself holds "%1" or "%2" stays as
    // it is, where a second arg() call would replace it.
    QString html = QStringLiteral("<tr>");
    for (const QString &cell : cells)
        html += QStringLiteral("<%1>%2</%1>").arg(QString::fromLatin1(tag), cell);
    return html + QStringLiteral("</tr>\n");
}

// A header row, repeated on each page a table runs over.
QString headRow(const QStringList &cells)
{
    return QStringLiteral("<thead>") + row(cells, "th") + QStringLiteral("</thead>\n");
}

// A value of the record as cell markup, already escaped. Null and a missing key both show a dash,
// so a cell built from an absent key is still filled.
QString valueText(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("—");
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    // toString() gives an empty text for an array or an object, so such a value leaves the cell
    // empty.
    return escaped(value.toString());
}

// Milliseconds with one decimal, for the table of times: 812.34 shows as "812.3".
QString msText(double ms)
{
    return QString::number(ms, 'f', 1);
}

// Goes through the comma-separated names in their recorded order: "photo,fingerprint" becomes
// "照片、指纹". A name not known here is passed over, and an empty text means that just the basic
// information was read.
QString optionsCaption(const QString &options)
{
    QStringList parts;
    // SkipEmptyParts keeps an empty text from giving one empty name.
    for (const QString &option : options.split(u',', Qt::SkipEmptyParts)) {
        if (option == u"photo")
            parts << QStringLiteral("照片");
        else if (option == u"fingerprint")
            parts << QStringLiteral("指纹");
        else if (option == u"appended_address")
            parts << QStringLiteral("追加地址");
    }
    return parts.isEmpty() ? QStringLiteral("只读基本信息") : parts.join(QStringLiteral("、"));
}

// The outage table's rows at most: a run that lost its reader thousands of
// times stays a report, its record keeps every one.
constexpr std::size_t ShownOutageRows = 200;

} // namespace

// The ID rests on the run's start and the record's hash, so both must be in input before it is
// asked for. A judgement by another plan's case adds a dash and its mark; without one the plain ID
// is returned.
QString reportIdOf(const RunReportInput &input)
{
    QString id = reportId(input.run.value(QStringLiteral("start")).toString(), input.recordSha256);
    if (input.judgedBy.isEmpty())
        return id;
    // Judged against another plan: another report of the same record.
    return id + u'-' + judgementMark(input.judgedBy);
}

// Hashes the case's compact JSON and keeps the first four hex digits, that is the first two bytes,
// in capitals. QJsonObject holds its keys sorted, so the order in which the caller put them in
// does not change the mark.
QString judgementMark(const QJsonObject &judgedBy)
{
    const QByteArray against = QJsonDocument(judgedBy).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(against, QCryptographicHash::Sha256).toHex().left(4)).toUpper();
}

// A record without the key counts as not simulated, since toBool() gives false for a missing
// value.
bool simulatedRun(const RunReportInput &input)
{
    return input.run.value(QStringLiteral("simulated")).toBool();
}

QString simulatedMark()
{
    return QStringLiteral("模拟读卡器：不作为合格证据");
}

// Tries the captions of the known field labels first, then the three keys handled by name here. A
// key known to neither comes back unchanged and unescaped, so the caller must escape the result
// before it goes into HTML.
QString fieldKeyCaption(const QString &key)
{
    for (const FieldLabel label : AllFieldLabels) {
        if (key == QLatin1String(fieldKey(label)))
            return fieldCaption(label);
    }
    if (key == u"raw_text")
        return QStringLiteral("原始文字");
    if (key == u"fingerprint")
        return QStringLiteral("指纹");
    if (key == u"appended_address")
        return QStringLiteral("追加地址");
    return key;
}

// Turns the laid-out shapes into SVG text; positions and colours come from chartLayout() and
// chartColour(), and this method computes none of its own. The result has no XML header, so it can
// stand inside an HTML page.
QString chartSvg(const std::vector<ChartPoint> &points, const ChartMarks &marks, int width, int height)
{
    const ChartLayout chart = chartLayout(points, marks, width, height);
    const auto colour = [](ChartLayout::Colour c) { return QLatin1String(chartColour(c)); };
    // QString::number() writes a point as the decimal sign whatever the locale, which SVG
    // attributes need.
    const auto number = [](double value) { return QString::number(value, 'f', 1); };
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                                 "viewBox=\"0 0 %1 %2\" font-size=\"11\">\n"
                                 "<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"white\"/>\n")
                      .arg(width)
                      .arg(height);
    // SVG paints later elements over earlier ones, so the order of these loops matters: the outage
    // bands go first, under the lines, dots and texts.
    for (const auto &band : chart.bands)
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
                   .arg(number(band.x), number(band.y), number(band.width), number(band.height),
                        colour(ChartLayout::Colour::Outage));
    // The dash attribute brings its own leading space, so a solid line gets an empty text there
    // and the tag stays well formed.
    for (const auto &line : chart.lines)
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\"%6/>\n")
                   .arg(number(line.x1), number(line.y1), number(line.x2), number(line.y2), colour(line.colour),
                        line.dashed ? QStringLiteral(" stroke-dasharray=\"4 3\"") : QString());
    for (const auto &dot : chart.dots)
        svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"1.6\" fill=\"%3\"/>\n")
                   .arg(number(dot.x), number(dot.y), colour(dot.colour));
    for (const auto &text : chart.texts) {
        const QLatin1String anchor(text.anchor == ChartLayout::Anchor::Start    ? "start"
                                   : text.anchor == ChartLayout::Anchor::Middle ? "middle"
                                                                                : "end");
        // The label is escaped because it is element content; the other four values are numbers
        // and fixed words.
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\" fill=\"%4\">%5</text>\n")
                   .arg(number(text.x), number(text.y), anchor, colour(text.colour), text.text.toHtmlEscaped());
    }
    return svg + QStringLiteral("</svg>");
}

// Gathers the marks from three places, and each is left at its default when its source is missing:
// no successful reads give no P95, criteria that cannot be parsed give no limit, and a null
// outageMarks gives no outages.
ChartMarks chartMarksOf(const RunReportInput &input)
{
    ChartMarks marks;
    if (input.summary) {
        if (const auto times = input.summary->readTimes())
            marks.p95Ms = times->p95;
    }
    // Parsed without an error pointer: the reason a criteria object is refused is of no use to a
    // chart.
    if (const auto criteria = criteriaFromJson(input.run.value(QStringLiteral("criteria")).toObject()))
        marks.limitMs = criteria->p95LimitMs;
    if (input.outageMarks)
        marks.outagesAfter = *input.outageMarks;
    return marks;
}

// input.summary and input.outages must not be null, as both are dereferenced without a check;
// input.chart may be. chartHtml is put in unescaped and so must be finished markup.
QString runReportHtml(const RunReportInput &input, const QString &chartHtml)
{
    const StressSummary &summary = *input.summary;
    const QJsonObject &run = input.run;
    // Every time at the offset the run started at, wherever the report is made.
    const std::optional<int> offset = utcOffsetOf(run.value(QStringLiteral("start")).toString());
    // The style sheet is inside the page, so the report needs no other file to print as meant.
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>读卡测试报告</title>\n"
        "<style>body{font-family:'DejaVu Sans','Noto Sans CJK SC','Noto Sans "
        "SC',sans-serif;font-size:10pt;margin:1.5em;}"
        ".mark{color:#b71c1c;font-weight:bold;}.hex{font-family:'DejaVu Sans Mono',monospace;}h1{font-size:16pt;}"
        "h2{font-size:12pt;margin-top:1.2em;}table{border-collapse:collapse;margin:0.3em 0;}"
        "td,th{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top;}"
        ".pass{color:#1b5e20;}.fail{color:#b71c1c;}.undecided{color:#8a5a00;}</style></head><body>\n");
    // A record that stops short changes the heading and puts the reason on top, so a reader sees
    // it before the conclusion.
    if (input.unfinished.isEmpty()) {
        html += QStringLiteral("<h1>读卡测试报告</h1>\n");
    } else {
        html += QStringLiteral("<h1>读卡测试报告（未正常结束）</h1>\n<p class=\"fail\" style=\"font-weight:bold\">"
                               "未正常结束：%1。本报告只含此前记下的读卡，不作合格。</p>\n")
                    .arg(escaped(input.unfinished));
    }
    html += QStringLiteral("<p>报告编号：<span class=\"hex\">%1</span></p>\n").arg(reportIdOf(input));
    // An empty issue time leaves the line out rather than printing an empty date.
    if (!input.issued.isEmpty())
        html += QStringLiteral("<p>报告日期：%1</p>\n").arg(escaped(localTimeText(input.issued)));
    if (simulatedRun(input))
        html += QStringLiteral("<p class=\"mark\">%1</p>\n").arg(simulatedMark());
    // Says before the conclusion whose criteria were used; the same fact is repeated under the
    // deviations further down.
    if (!input.judgedBy.isEmpty())
        html += QStringLiteral("<p style=\"font-weight:bold\">按计划“%1”（版本 %2）用例 %3 %4 的判据重新判定，"
                               "不按记录自身的判据。</p>\n")
                    .arg(valueText(input.judgedBy.value(QStringLiteral("plan"))),
                         valueText(input.judgedBy.value(QStringLiteral("version"))),
                         valueText(input.judgedBy.value(QStringLiteral("id"))),
                         valueText(input.judgedBy.value(QStringLiteral("title"))));
    // pass is looked at before undecided, the same order as in verdictText(), so colour and word
    // cannot disagree. The colours match the pass, undecided and fail classes of the style sheet.
    html += QStringLiteral("<p style=\"font-size:16pt;font-weight:bold\">结论：<span "
                           "style=\"font-size:16pt;color:%1\">%2</span></p>\n")
                .arg(input.verdict.pass        ? QStringLiteral("#1b5e20")
                     : input.verdict.undecided ? QStringLiteral("#8a5a00")
                                               : QStringLiteral("#b71c1c"),
                     verdictText(input.verdict));
    // Worked out once and used twice, here and in the statistics table, so the two places show the
    // same figures.
    const OutageFigures outages = outageFigures(*input.outages);
    QString counts = QStringLiteral("读卡 %1 次，成功 %2，失败 %3；读卡器中断 %4 次")
                         .arg(summary.reads())
                         .arg(summary.successes())
                         .arg(summary.failures())
                         .arg(outages.count);
    // Total and longest length are added just when there was an outage; a run without one shows
    // "中断 0 次" alone.
    if (outages.count > 0)
        counts += QStringLiteral("，共 %1，最长 %2")
                      .arg(durationText(outages.seconds, 1), durationText(outages.longestSeconds, 1));
    html += QStringLiteral("<p>%1</p>\n").arg(counts);

    const QJsonObject plan = run.value(QStringLiteral("plan")).toObject();
    const QJsonObject planCase = run.value(QStringLiteral("case")).toObject();
    // Either object is enough to open the section; what the other one would have supplied shows as
    // dashes.
    if (!plan.isEmpty() || !planCase.isEmpty()) {
        html += QStringLiteral("<h2>测试计划</h2>\n<table>\n");
        html += row({QStringLiteral("计划"), QStringLiteral("%1（版本 %2）")
                                                 .arg(valueText(plan.value(QStringLiteral("name"))),
                                                      valueText(plan.value(QStringLiteral("version"))))});
        html += row(
            {QStringLiteral("用例"), QStringLiteral("%1 %2").arg(valueText(planCase.value(QStringLiteral("id"))),
                                                                 valueText(planCase.value(QStringLiteral("title"))))});
        html += row({QStringLiteral("依据"), valueText(planCase.value(QStringLiteral("source")))});
        QString kind = valueText(planCase.value(QStringLiteral("kind")));
        // A known kind gets its caption with the recorded name in brackets after it; an unknown
        // one stays as recorded. Once replaced, the text holds more than the bare name, so the
        // later rounds leave it alone.
        for (const CaseKind k :
             {CaseKind::Continuous, CaseKind::Placements, CaseKind::CardTypes, CaseKind::Replug, CaseKind::FirstRead}) {
            if (kind == QLatin1String(caseKindName(k)))
                kind = QStringLiteral("%1（%2）").arg(caseKindCaption(k), kind);
        }
        html += row({QStringLiteral("类型"), kind});
        // A case that does not say whether it is required counts as required.
        html += row({QStringLiteral("必需"), planCase.value(QStringLiteral("required")).toBool(true)
                                                 ? QStringLiteral("是")
                                                 : QStringLiteral("否（仅供参考）")});
        html += QStringLiteral("</table>\n");
    }

    html += QStringLiteral("<h2>读卡器</h2>\n<table>\n");
    // A row appears just for the keys the record holds, so an entry nobody filled in leaves no
    // dash behind. fromUtf8() is needed because the captions are plain char strings.
    for (const auto &[key, caption] :
         {std::pair{"reader_model", "型号（操作人员填写）"}, std::pair{"reader_serial", "序列号（操作人员填写）"},
          std::pair{"reader_firmware", "固件版本（操作人员填写）"}}) {
        if (run.contains(QLatin1String(key)))
            html += row({QString::fromUtf8(caption), valueText(run.value(QLatin1String(key)))});
    }
    const QJsonObject reader = run.value(QStringLiteral("reader")).toObject();
    // An empty or missing "reader" object is read as a library that does not offer this
    // information, which is told apart from a query that was made and failed.
    if (reader.isEmpty()) {
        html += row({QStringLiteral("管理信息 (12 FF)"), QStringLiteral("不可用：此读卡器库不提供")});
    } else {
        const QJsonObject info = reader.value(QStringLiteral("info")).toObject();
        const QString hex = info.value(QStringLiteral("hex")).toString();
        QString spaced;
        // Puts a space between bytes: "1A2B3C" becomes "1A 2B 3C". The test on i + 1 takes whole
        // pairs, so a single digit left at the end is not shown.
        for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
            spaced += (spaced.isEmpty() ? QString() : QStringLiteral(" ")) + hex.mid(i, 2);
        // No hex text means the query brought nothing back, and the cell then gives its status
        // instead.
        html +=
            row({QStringLiteral("管理信息 (12 FF)"),
                 hex.isEmpty() ? QStringLiteral("失败，状态 %1").arg(valueText(info.value(QStringLiteral("status"))))
                               : escaped(spaced)});
        QString status = valueText(reader.value(QStringLiteral("status")));
        // Compares the number in the record, not the text made from it. toInt() gives 0 for a
        // missing status, so a dash is not marked as normal.
        if (reader.value(QStringLiteral("status")).toInt() == 144)
            status += QStringLiteral("（正常）");
        // The detail is put into Chinese first and escaped after, as the result may still carry
        // text from the record.
        if (reader.value(QStringLiteral("detail")).isString())
            status +=
                QStringLiteral("：") + escaped(reasonInChinese(reader.value(QStringLiteral("detail")).toString()));
        html += row({QStringLiteral("状态 (11 FF)"), status});
    }
    html +=
        row({QStringLiteral("读卡器库"), valueText(run.value(QStringLiteral("library")))
                                             + (simulatedRun(input) ? QStringLiteral("（模拟读卡器）") : QString())});
    html += row(
        {QStringLiteral("读卡器库 SHA-256"),
         QStringLiteral("<span class=\"hex\">%1</span>").arg(valueText(run.value(QStringLiteral("library_sha256"))))});
    html += row({QStringLiteral("设备"), valueText(run.value(QStringLiteral("device")))});
    html += row({QStringLiteral("波特率"), valueText(run.value(QStringLiteral("line_speed")))});
    html += QStringLiteral("</table>\n");

    // An operator or a place opens this section; temperature and humidity are added to it when
    // recorded but do not open it.
    if (run.contains(QStringLiteral("operator")) || run.contains(QStringLiteral("place"))) {
        html += QStringLiteral("<h2>测试条件</h2>\n<table>\n");
        for (const auto &[key, caption] : {std::pair{"operator", "操作人员"}, std::pair{"place", "地点"},
                                           std::pair{"temperature", "温度"}, std::pair{"humidity", "湿度"}}) {
            if (run.contains(QLatin1String(key)))
                html += row({QString::fromUtf8(caption), valueText(run.value(QLatin1String(key)))});
        }
        html += QStringLiteral("</table>\n");
    }

    html += QStringLiteral("<h2>设置</h2>\n<table>\n");
    html +=
        row({QStringLiteral("程序"),
             QStringLiteral("%1 %2（%3）")
                 .arg(valueText(run.value(QStringLiteral("program"))), valueText(run.value(QStringLiteral("version"))),
                      run.value(QStringLiteral("build")).toString() == u"reread" ? QStringLiteral("可在场重复读")
                                                                                 : QStringLiteral("不在场重复读"))});
    html += row({QStringLiteral("计算机"), QStringLiteral("%1，%2").arg(valueText(run.value(QStringLiteral("host"))),
                                                                        valueText(run.value(QStringLiteral("os"))))});
    html += row({QStringLiteral("端口"), QStringLiteral("%1（%2）")
                                             .arg(valueText(run.value(QStringLiteral("port_name"))),
                                                  valueText(run.value(QStringLiteral("port"))))});
    html += row({QStringLiteral("读取"), optionsCaption(run.value(QStringLiteral("options")).toString())});
    html += row(
        {QStringLiteral("间隔"), QStringLiteral("%1 毫秒").arg(valueText(run.value(QStringLiteral("interval_ms"))))});
    // Null and missing differ here: null was recorded on purpose and means no limit, while a
    // missing key goes to valueText() and shows a dash.
    html += row({QStringLiteral("次数"), run.value(QStringLiteral("count")).isNull()
                                             ? QStringLiteral("不限")
                                             : valueText(run.value(QStringLiteral("count")))});
    // The same distinction as for the count, with a number shown as a duration.
    const QJsonValue seconds = run.value(QStringLiteral("seconds"));
    html += row({QStringLiteral("时长"), seconds.isDouble() ? durationText(seconds.toDouble())
                                         : seconds.isNull() ? QStringLiteral("不限")
                                                            : valueText(seconds)});
    html += row({QStringLiteral("开始"), escaped(localTimeText(run.value(QStringLiteral("start")).toString()))});
    // The end is shown at the offset taken from the run's start, so start and end can be compared
    // directly.
    html += row({QStringLiteral("结束"), QStringLiteral("%1（%2，历时 %3）")
                                             .arg(escaped(localTimeText(input.end, offset)), escaped(input.endedBy),
                                                  durationText(input.elapsedSeconds))});
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2>判定标准</h2>\n<table>\n");
    html +=
        headRow({QStringLiteral("标准"), QStringLiteral("要求"), QStringLiteral("结果"), QStringLiteral("是否满足")});
    // The rows keep the order in which the verdict lists its criteria. held is looked at before
    // undecided, so a criterion that held shows as met whatever its other flag says.
    for (const CriterionResult &c : input.verdict.criteria) {
        html += row({escaped(c.name), escaped(c.limit), escaped(c.figure),
                     c.held        ? QStringLiteral("<span class=\"pass\">满足</span>")
                     : c.undecided ? QStringLiteral("<span class=\"undecided\">未决</span>")
                                   : QStringLiteral("<span class=\"fail\">不满足</span>")});
    }
    html += QStringLiteral("</table>\n");
    const auto criteria = criteriaFromJson(run.value(QStringLiteral("criteria")).toObject());
    // The rule is printed just when the run's criteria parse and hold a decision; a failed parse
    // leaves the line out and does not stop the report.
    if (criteria && criteria->decision) {
        html += QStringLiteral("<p>判定规则：%1%2</p>\n")
                    .arg(escaped(decisionRuleText(*criteria->decision)),
                         criteria->runToLimit ? QStringLiteral("判定后仍读满次数或时长，结论按判定。") : QString());
    }
    if (input.verdict.undecided)
        html += QStringLiteral("<p>未决：到达次数或时长上限（或停止）时尚未判定，不作合格。</p>\n");

    html += QStringLiteral("<h2>统计</h2>\n<table>\n");
    html += row({QStringLiteral("读卡"), QStringLiteral("%1 次，成功 %2，失败 %3")
                                             .arg(summary.reads())
                                             .arg(summary.successes())
                                             .arg(summary.failures())});
    html += row({QStringLiteral("成功率"), escaped(successRateText(summary.successes(), summary.reads()))});
    // The hourly figure comes from the unrounded rate: 12.34 a minute shows as 12.3 and as 740 an
    // hour, not as the 738 that 12.3 times 60 would give.
    if (const auto rate = summary.readsPerMinute())
        html += row({QStringLiteral("速度"),
                     QStringLiteral("每分钟 %1 次，每小时 %2 次（自开始至最后一次读卡结束，含等待放卡和读卡器中断）")
                         .arg(*rate, 0, 'f', 1)
                         .arg(std::round(*rate * 60), 0, 'f', 0)});
    html += row({QStringLiteral("最长连续失败"), QStringLiteral("%1 次").arg(summary.longestFailureRun())});
    html += row({QStringLiteral("读卡器中断"), outages.count == 0 ? QStringLiteral("0 次")
                                                                  : QStringLiteral("%1 次，共 %2，最长 %3")
                                                                        .arg(outages.count)
                                                                        .arg(durationText(outages.seconds, 1),
                                                                             durationText(outages.longestSeconds, 1))});
    // Closes the statistics table and opens a second one, since the times need six columns and the
    // rows above have two.
    html += QStringLiteral("</table>\n<table>\n");
    html += headRow({QStringLiteral("耗时（毫秒）"), QStringLiteral("次数"), QStringLiteral("最短"),
                     QStringLiteral("中位"), QStringLiteral("P95"), QStringLiteral("最长")});
    // Without times the row still has its six cells, a count of 0 and four dashes, so that it fits
    // the header.
    auto timesRow = [&](const QString &name, const std::optional<TimeFigures> &times) {
        if (!times)
            return row({name, QStringLiteral("0"), QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"),
                        QStringLiteral("—")});
        return row({name, QString::number(times->count), msText(times->min), msText(times->median), msText(times->p95),
                    msText(times->max)});
    };
    html += timesRow(QStringLiteral("成功读卡"), summary.readTimes());
    html += timesRow(QStringLiteral("失败读卡"), summary.failedReadTimes());
    // Steps without a time are left out, whereas the two rows above stand in every report. The
    // wide space before the name sets a step in from the left.
    for (const ReadStep step : TimedSteps) {
        if (const auto times = summary.stepTimes(step))
            html += timesRow(QStringLiteral("　") + stepCaption(step), times);
    }
    html += QStringLiteral("</table>\n");

    // chartHtml is added after the arg() call, so a percent sign in it, as in a width of "100%",
    // is not taken for a placeholder. A null chart counts as 0 reads.
    html += QStringLiteral("<h2>读卡耗时</h2>\n<p>绿点：成功；红点：失败；横轴为读卡次序（第 1 至第 %1 次）；"
                           "蓝虚线：成功读卡耗时 P95；橙虚线：P95 上限；浅橙带：读卡器中断。</p>\n")
                .arg(input.chart ? input.chart->size() : 0)
            + chartHtml + u'\n';

    html += QStringLiteral("<h2>失败</h2>\n");
    // The summary hands over a limited number of rows. Their counts are added up so that the last
    // row can tell how many failures they leave out.
    const auto failures = summary.largestFailureRows(StressSummary::ShownFailureRows);
    int shownFailures = 0;
    for (const auto &f : failures)
        shownFailures += f.count;
    if (failures.empty()) {
        html += QStringLiteral("<p>无</p>\n");
    } else {
        html += QStringLiteral("<table>\n");
        html += headRow({QStringLiteral("步骤"), QStringLiteral("状态"), QStringLiteral("代码"), QStringLiteral("次数"),
                         QStringLiteral("信息"), QStringLiteral("原因")});
        for (const auto &f : failures) {
            // A failure without a status gets an empty cell. The note on messages appears from two
            // different ones on, and moreMessages adds "以上" to say that there were more than the
            // number given.
            html += row({stepCaption(f.step), f.status ? QString::number(*f.status) : QString(), escaped(f.code),
                         QString::number(f.count),
                         escaped(f.message)
                             + (f.messages.size() > 1 ? QStringLiteral("（%1 种%2不同信息，此为最后一次）")
                                                            .arg(f.messages.size())
                                                            .arg(f.moreMessages ? QStringLiteral("以上") : QString())
                                                      : QString()),
                         escaped(reasonInChinese(f.detail))});
        }
        // With 57 failures of which the rows cover 50, this row shows 7, so the count column adds
        // up to the total given above.
        if (shownFailures < summary.failures())
            html += row({QString(), QString(), QString(), QString::number(summary.failures() - shownFailures),
                         QStringLiteral("其余失败（见记录）"), QString()});
        html += QStringLiteral("</table>\n");
    }

    html += QStringLiteral("<h2>读卡器中断</h2>\n");
    if (input.outages->empty()) {
        html += QStringLiteral("<p>无</p>\n");
    } else {
        html += QStringLiteral("<table>\n");
        html +=
            headRow({QStringLiteral("开始"), QStringLiteral("结束"), QStringLiteral("时长"), QStringLiteral("原因")});
        // The longest ones in their order, at most ShownOutageRows; the record has them all.
        const std::vector<Outage> &all = *input.outages;
        // Sorts indexes rather than the outages themselves, because the list belongs to the caller
        // and is const, and because sorted indexes bring back the original order later.
        std::vector<std::size_t> shown(all.size());
        std::iota(shown.begin(), shown.end(), 0);
        if (shown.size() > ShownOutageRows) {
            // Outages whose end is unknown come first, as their true length may exceed what is
            // known; the rest follow from longest to shortest. The stable sort keeps the earlier
            // of two equal ones. With 250 outages, 3 of them open, the first 200 places go to
            // those 3 and the 197 longest others.
            std::stable_sort(shown.begin(), shown.end(), [&all](std::size_t a, std::size_t b) {
                return !all[a].endKnown > !all[b].endKnown
                       || (all[a].endKnown == all[b].endKnown && all[a].seconds() > all[b].seconds());
            });
            shown.resize(ShownOutageRows);
            // Back to the order of the list, now that the choice is made.
            std::sort(shown.begin(), shown.end());
        }
        for (const std::size_t i : shown) {
            // An outage of unknown end shows neither an end nor a length, so that the part known
            // is not taken for the whole.
            const Outage &o = all[i];
            html += row({escaped(localTimeText(isoTime(o.start), offset)),
                         o.endKnown ? escaped(localTimeText(isoTime(o.end), offset)) : QStringLiteral("未知"),
                         o.endKnown ? durationText(o.seconds(), 1) : QStringLiteral("未知"),
                         escaped(withReasonInChinese(o.reason))});
        }
        // The number left out: 250 outages with 200 shown give 50.
        if (shown.size() < all.size())
            html += row({QString(), QString(), QString(),
                         QStringLiteral("另有 %1 次较短的中断未列出（见记录）").arg(all.size() - shown.size())});
        html += QStringLiteral("</table>\n");
    }

    html += QStringLiteral("<h2>同一证件读出的不同</h2>\n");
    if (summary.differences().empty()) {
        html += QStringLiteral("<p>无</p>\n");
    } else {
        html += QStringLiteral("<table>\n");
        html += headRow({QStringLiteral("证件号码"), QStringLiteral("读出不同的字段")});
        // Names the fields that came out differently without printing their values, and the card
        // number goes through maskedCardNumber() first.
        for (const auto &[card, keys] : summary.differences()) {
            QStringList names;
            for (const QString &key : keys)
                names << fieldKeyCaption(key);
            html += row({escaped(maskedCardNumber(card)), escaped(names.join(QStringLiteral("、")))});
        }
        html += QStringLiteral("</table>\n");
    }

    html += QStringLiteral("<h2>偏离</h2>\n");
    // Entries are joined with a line break tag and put in unescaped, so what is taken from the
    // input must be escaped as it is added.
    QStringList deviations;
    if (const QString note = run.value(QStringLiteral("deviations")).toString(); !note.isEmpty())
        deviations << escaped(note);
    // An unfinished record takes precedence over a stopped run, so at most one of the two entries
    // appears. The comparison is with the exact text "已停止": a caller that words it differently
    // gets no entry.
    if (!input.unfinished.isEmpty())
        deviations << QStringLiteral("运行未正常结束：%1").arg(escaped(input.unfinished));
    else if (input.endedBy == u"已停止")
        deviations << QStringLiteral("运行在达到次数或时长前被停止");
    // Names the source of the criteria too, and says that the case's own limits on count and time
    // were not applied.
    if (!input.judgedBy.isEmpty())
        deviations << QStringLiteral("按计划“%1”用例 %2 的判据（依据：%3）重新判定；该用例的读卡次数与时长限制不适用，"
                                     "判定的是记录中已有的读卡")
                          .arg(valueText(input.judgedBy.value(QStringLiteral("plan"))),
                               valueText(input.judgedBy.value(QStringLiteral("id"))),
                               valueText(input.judgedBy.value(QStringLiteral("source"))));
    html += deviations.isEmpty() ? QStringLiteral("<p>无</p>\n")
                                 : QStringLiteral("<p>%1</p>\n").arg(deviations.join(QStringLiteral("<br>")));

    html += QStringLiteral("<h2>声明</h2>\n<p>本报告结果仅对所测读卡器有效。</p>\n");
    // Takes the part after the last slash, "run.jsonl" from "/home/user/run.jsonl", so the folder
    // is not printed.
    const QString recordName = input.recordPath.section(u'/', -1);
    html += QStringLiteral("<table>\n");
    html += row({QStringLiteral("记录文件"), escaped(recordName)});
    // An empty hash means that the record could not be read when the report was made, and the cell
    // says so.
    html +=
        row({QStringLiteral("记录 SHA-256"),
             input.recordSha256.isEmpty() ? QStringLiteral("无法读取记录")
                                          : QStringLiteral("<span class=\"hex\">%1</span>").arg(input.recordSha256)});
    html += QStringLiteral("</table>\n<table>\n");
    html += headRow({QString(), QStringLiteral("签名"), QStringLiteral("日期")});
    // The wide spaces hold the columns open to leave room for a handwritten signature and date.
    for (const char *role : {"测试", "审核", "批准"})
        html += row(
            {QString::fromUtf8(role), QStringLiteral("　　　　　　　　　　　　"), QStringLiteral("　　　　　　　　")});
    html += QStringLiteral("</table>\n<p style=\"text-align:center\">报告结束</p>\n");
    // The mark stands at both ends of the report, so the last page carries it as well as the
    // first.
    if (simulatedRun(input))
        html += QStringLiteral("<p class=\"mark\">%1</p>\n").arg(simulatedMark());
    return html + QStringLiteral("</body></html>\n");
}

} // namespace tessvik::report
