// SPDX-License-Identifier: MIT
#include "BenchReport.h"

#include "BenchChart.h"
#include "BenchRun.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

namespace tessvik {
namespace {

constexpr int ChartWidth = 680;
constexpr int ChartHeight = 180;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size() && file.commit();
}

QString endedBy(BenchRun::End end)
{
    switch (end) {
    case BenchRun::End::Count: return QStringLiteral("次数已满");
    case BenchRun::End::Time: return QStringLiteral("时间已到");
    case BenchRun::End::Decided: return QStringLiteral("已判定");
    case BenchRun::End::Stopped:
    case BenchRun::End::None: break;
    }
    return QStringLiteral("已停止");
}

// The page through Qt's text layout, the chart as a picture.
void layOut(QTextDocument &document, const report::RunReportInput &input)
{
    QImage chart(ChartWidth, ChartHeight, QImage::Format_RGB32);
    chart.fill(Qt::white);
    {
        QPainter painter(&chart);
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        paintChart(painter, chart.rect(), *input.chart);
    }
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), chart);
    document.setHtml(report::runReportHtml(input, QStringLiteral("<p><img src=\"chart.png\"></p>")));
}

report::RunReportInput inputOf(const BenchRun &run)
{
    report::RunReportInput input;
    input.run = run.runObject();
    input.summary = &run.summary();
    input.outages = &run.outages();
    input.chart = &run.chart();
    input.verdict = *run.verdict();
    input.end = report::isoTime(std::chrono::system_clock::now());
    input.endedBy = endedBy(run.end());
    input.elapsedSeconds = static_cast<double>(run.elapsedMs()) / 1000;
    input.recordPath = run.recordPath();
    return input;
}

} // namespace

QString writeBenchReport(const BenchRun &run)
{
    const QString record = run.recordPath();
    if (record.isEmpty() || !run.verdict())
        return {};
    const QString stem = record.left(record.size() - QStringLiteral(".jsonl").size());
    return writeRunReport(stem, inputOf(run));
}

QImage benchReportPicture(const BenchRun &run, int width)
{
    if (!run.verdict())
        return {};
    QTextDocument document;
    layOut(document, inputOf(run));
    document.setTextWidth(width);
    QImage picture(width, static_cast<int>(document.size().height()), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    document.drawContents(&painter);
    return picture;
}

QString writeRunReport(const QString &stem, const report::RunReportInput &input)
{
    QString htmlPath = stem + QStringLiteral(".html");
    const QString html = report::runReportHtml(input, report::chartSvg(*input.chart, ChartWidth, ChartHeight));
    if (!writeFile(htmlPath, html.toUtf8()))
        return {};

    QTextDocument document;
    layOut(document, input);
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&bytes);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        pdf.setTitle(QStringLiteral("读卡测试报告"));
        pdf.setCreator(QStringLiteral("tessvik"));
        document.print(&pdf);
    }
    // The HTML page stands on its own; a PDF that could not be written is missing.
    writeFile(stem + QStringLiteral(".pdf"), bytes.data());
    return htmlPath;
}

} // namespace tessvik
