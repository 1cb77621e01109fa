// SPDX-License-Identifier: MIT
#include "RunReportFiles.h"

#include "ReportChart.h"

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

} // namespace

QImage runReportPicture(const report::RunReportInput &input, int width)
{
    QTextDocument document;
    layOut(document, input);
    document.setTextWidth(width);
    QImage picture(width, static_cast<int>(document.size().height()), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    document.drawContents(&painter);
    return picture;
}

QString writeRunReport(const QString &stem, const report::RunReportInput &input, bool *pdfWritten)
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
    const bool pdf = writeFile(stem + QStringLiteral(".pdf"), bytes.data());
    if (pdfWritten)
        *pdfWritten = pdf;
    return htmlPath;
}

} // namespace tessvik
