// SPDX-License-Identifier: MIT
#include "RunReport.h"

#include "CardText.h"
#include "WindowOperations.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tessvik::report {
namespace {

QString escaped(const QString &text)
{
    return withVisibleControls(text).toHtmlEscaped();
}

QString row(const QStringList &cells, const char *tag = "td")
{
    QString html = QStringLiteral("<tr>");
    for (const QString &cell : cells)
        html += QStringLiteral("<%1>%2</%1>").arg(QString::fromLatin1(tag), cell);
    return html + QStringLiteral("</tr>\n");
}

QString valueText(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("—");
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    return escaped(value.toString());
}

QString msText(double ms)
{
    return QString::number(ms, 'f', 1);
}

QString optionsCaption(const QString &options)
{
    QStringList parts;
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

} // namespace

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

QString chartSvg(const std::vector<ChartPoint> &points, int width, int height)
{
    constexpr int Margin = 40;
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                                 "viewBox=\"0 0 %1 %2\" font-size=\"11\">\n"
                                 "<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"white\" stroke=\"#888\"/>\n")
                      .arg(width)
                      .arg(height);
    float top = 0;
    for (const ChartPoint &p : points)
        top = std::max(top, p.ms);
    top = top <= 0 ? 1 : top;
    const double plotWidth = width - Margin - 8;
    const double plotHeight = height - 24;
    svg += QStringLiteral("<text x=\"4\" y=\"14\">%1 ms</text>\n<text x=\"4\" y=\"%2\">0</text>\n")
               .arg(msText(top))
               .arg(height - 8);
    const std::size_t n = points.size();
    // At most about one dot per unit of width: each column shows its slowest
    // success and its slowest failure.
    const std::size_t columns = std::max<std::size_t>(1, std::min<std::size_t>(n, static_cast<std::size_t>(plotWidth)));
    for (std::size_t column = 0; column < columns && n > 0; ++column) {
        const std::size_t from = column * n / columns;
        const std::size_t to = std::max(from + 1, (column + 1) * n / columns);
        float okMs = -1;
        float failedMs = -1;
        for (std::size_t i = from; i < to && i < n; ++i)
            (points[i].ok ? okMs : failedMs) = std::max(points[i].ok ? okMs : failedMs, points[i].ms);
        const double x = Margin + (columns == 1 ? plotWidth / 2 : plotWidth * column / (columns - 1));
        for (const auto &[ms, colour] : {std::pair{okMs, "#2a8a2a"}, std::pair{failedMs, "#c62828"}}) {
            if (ms < 0)
                continue;
            const double y = 8 + plotHeight * (1 - ms / top);
            svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"1.6\" fill=\"%3\"/>\n")
                       .arg(x, 0, 'f', 1)
                       .arg(y, 0, 'f', 1)
                       .arg(QString::fromLatin1(colour));
        }
    }
    return svg + QStringLiteral("</svg>");
}

QString runReportHtml(const RunReportInput &input, const QString &chartHtml)
{
    const StressSummary &summary = *input.summary;
    const QJsonObject &run = input.run;
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>读卡测试报告</title>\n"
        "<style>body{font-family:sans-serif;font-size:10pt;margin:1.5em;}h1{font-size:16pt;}"
        "h2{font-size:12pt;margin-top:1.2em;}table{border-collapse:collapse;margin:0.3em 0;}"
        "td,th{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top;}"
        ".pass{color:#1b5e20;}.fail{color:#b71c1c;}.undecided{color:#8a5a00;}</style></head><body>\n");
    if (input.unfinished.isEmpty()) {
        html += QStringLiteral("<h1>读卡测试报告</h1>\n");
    } else {
        html += QStringLiteral("<h1>读卡测试报告（未正常结束）</h1>\n<p class=\"fail\" style=\"font-weight:bold\">"
                               "未正常结束：%1。本报告只含此前记下的读卡，不作合格。</p>\n")
                    .arg(escaped(input.unfinished));
    }
    html += QStringLiteral("<p style=\"font-size:16pt;font-weight:bold\">结论：<span "
                           "style=\"font-size:16pt;color:%1\">%2</span></p>\n")
                .arg(input.verdict.pass        ? QStringLiteral("#1b5e20")
                     : input.verdict.undecided ? QStringLiteral("#8a5a00")
                                               : QStringLiteral("#b71c1c"),
                     verdictText(input.verdict));
    const OutageFigures outages = outageFigures(*input.outages);
    QString counts = QStringLiteral("读卡 %1 次，成功 %2，失败 %3；读卡器中断 %4 次")
                         .arg(summary.reads())
                         .arg(summary.successes())
                         .arg(summary.failures())
                         .arg(outages.count);
    if (outages.count > 0)
        counts += QStringLiteral("，共 %1，最长 %2")
                      .arg(durationText(outages.seconds, 1), durationText(outages.longestSeconds, 1));
    html += QStringLiteral("<p>%1</p>\n").arg(counts);

    html += QStringLiteral("<h2>读卡器</h2>\n<table>\n");
    const QJsonObject reader = run.value(QStringLiteral("reader")).toObject();
    if (reader.isEmpty()) {
        html += row({QStringLiteral("管理信息 (12 FF)"), QStringLiteral("不可用：此读卡器库不提供")});
    } else {
        const QJsonObject info = reader.value(QStringLiteral("info")).toObject();
        const QString hex = info.value(QStringLiteral("hex")).toString();
        QString spaced;
        for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
            spaced += (spaced.isEmpty() ? QString() : QStringLiteral(" ")) + hex.mid(i, 2);
        html +=
            row({QStringLiteral("管理信息 (12 FF)"),
                 hex.isEmpty() ? QStringLiteral("失败，状态 %1").arg(valueText(info.value(QStringLiteral("status"))))
                               : escaped(spaced)});
        QString status = valueText(reader.value(QStringLiteral("status")));
        if (reader.value(QStringLiteral("status")).toInt() == 144)
            status += QStringLiteral("（正常）");
        if (reader.value(QStringLiteral("detail")).isString())
            status += QStringLiteral("：") + escaped(reader.value(QStringLiteral("detail")).toString());
        html += row({QStringLiteral("状态 (11 FF)"), status});
    }
    html += row({QStringLiteral("读卡器库"), valueText(run.value(QStringLiteral("library")))});
    html += row({QStringLiteral("设备"), valueText(run.value(QStringLiteral("device")))});
    html += row({QStringLiteral("波特率"), valueText(run.value(QStringLiteral("line_speed")))});
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2>设置</h2>\n<table>\n");
    html +=
        row({QStringLiteral("程序"),
             QStringLiteral("%1 %2（%3）")
                 .arg(valueText(run.value(QStringLiteral("program"))), valueText(run.value(QStringLiteral("version"))),
                      run.value(QStringLiteral("build")).toString() == u"reread" ? QStringLiteral("可在场重复读")
                                                                                 : QStringLiteral("不在场重复读"))});
    html += row({QStringLiteral("端口"), QStringLiteral("%1（%2）")
                                             .arg(valueText(run.value(QStringLiteral("port_name"))),
                                                  valueText(run.value(QStringLiteral("port"))))});
    html += row({QStringLiteral("读取"), optionsCaption(run.value(QStringLiteral("options")).toString())});
    html += row(
        {QStringLiteral("间隔"), QStringLiteral("%1 毫秒").arg(valueText(run.value(QStringLiteral("interval_ms"))))});
    html += row({QStringLiteral("次数"), run.value(QStringLiteral("count")).isNull()
                                             ? QStringLiteral("不限")
                                             : valueText(run.value(QStringLiteral("count")))});
    const QJsonValue seconds = run.value(QStringLiteral("seconds"));
    html += row({QStringLiteral("时长"), seconds.isDouble() ? durationText(seconds.toDouble())
                                         : seconds.isNull() ? QStringLiteral("不限")
                                                            : valueText(seconds)});
    html += row({QStringLiteral("开始"), valueText(run.value(QStringLiteral("start")))});
    html += row({QStringLiteral("结束"),
                 QStringLiteral("%1（%2，历时 %3）")
                     .arg(escaped(input.end), escaped(input.endedBy), durationText(input.elapsedSeconds))});
    html += row({QStringLiteral("记录"), escaped(input.recordPath)});
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2>判定标准</h2>\n<table>\n");
    html +=
        row({QStringLiteral("标准"), QStringLiteral("要求"), QStringLiteral("结果"), QStringLiteral("是否满足")}, "th");
    for (const CriterionResult &c : input.verdict.criteria) {
        html += row({escaped(c.name), escaped(c.limit), escaped(c.figure),
                     c.held        ? QStringLiteral("<span class=\"pass\">满足</span>")
                     : c.undecided ? QStringLiteral("<span class=\"undecided\">未决</span>")
                                   : QStringLiteral("<span class=\"fail\">不满足</span>")});
    }
    html += QStringLiteral("</table>\n");
    const auto criteria = criteriaFromJson(run.value(QStringLiteral("criteria")).toObject());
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
    html += QStringLiteral("</table>\n<table>\n");
    html += row({QStringLiteral("耗时（毫秒）"), QStringLiteral("次数"), QStringLiteral("最短"), QStringLiteral("中位"),
                 QStringLiteral("P95"), QStringLiteral("最长")},
                "th");
    auto timesRow = [&](const QString &name, const std::optional<TimeFigures> &times) {
        if (!times)
            return row({name, QStringLiteral("0"), QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"),
                        QStringLiteral("—")});
        return row({name, QString::number(times->count), msText(times->min), msText(times->median), msText(times->p95),
                    msText(times->max)});
    };
    html += timesRow(QStringLiteral("成功读卡"), summary.readTimes());
    html += timesRow(QStringLiteral("失败读卡"), summary.failedReadTimes());
    for (const ReadStep step : TimedSteps) {
        if (const auto times = summary.stepTimes(step))
            html += timesRow(QStringLiteral("　") + stepCaption(step), times);
    }
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2>读卡耗时</h2>\n<p>绿：成功；红：失败；横向为读卡先后。</p>\n") + chartHtml + u'\n';

    html += QStringLiteral("<h2>失败</h2>\n");
    const auto failures = summary.largestFailureRows(StressSummary::ShownFailureRows);
    int shownFailures = 0;
    for (const auto &f : failures)
        shownFailures += f.count;
    if (failures.empty()) {
        html += QStringLiteral("<p>无</p>\n");
    } else {
        html += QStringLiteral("<table>\n");
        html += row({QStringLiteral("步骤"), QStringLiteral("状态"), QStringLiteral("代码"), QStringLiteral("次数"),
                     QStringLiteral("信息"), QStringLiteral("原因")},
                    "th");
        for (const auto &f : failures) {
            html += row({stepCaption(f.step), f.status ? QString::number(*f.status) : QString(), escaped(f.code),
                         QString::number(f.count),
                         escaped(f.message)
                             + (f.messages.size() > 1 ? QStringLiteral("（%1 种%2不同信息，此为最后一次）")
                                                            .arg(f.messages.size())
                                                            .arg(f.moreMessages ? QStringLiteral("以上") : QString())
                                                      : QString()),
                         escaped(f.detail)});
        }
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
            row({QStringLiteral("开始"), QStringLiteral("结束"), QStringLiteral("时长"), QStringLiteral("原因")}, "th");
        for (const Outage &o : *input.outages)
            html += row({isoTime(o.start), isoTime(o.end), durationText(o.seconds(), 1), escaped(o.reason)});
        html += QStringLiteral("</table>\n");
    }

    html += QStringLiteral("<h2>同一证件读出的不同</h2>\n");
    if (summary.differences().empty()) {
        html += QStringLiteral("<p>无</p>\n");
    } else {
        html += QStringLiteral("<table>\n");
        html += row({QStringLiteral("证件号码"), QStringLiteral("读出不同的字段")}, "th");
        for (const auto &[card, keys] : summary.differences()) {
            QStringList names;
            for (const QString &key : keys)
                names << fieldKeyCaption(key);
            html += row({escaped(card), escaped(names.join(QStringLiteral("、")))});
        }
        html += QStringLiteral("</table>\n");
    }
    return html + QStringLiteral("</body></html>\n");
}

} // namespace tessvik::report
