// SPDX-License-Identifier: MIT
#include "RunReportFiles.h"

#include "ReportChart.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <optional>

namespace tessvik {
namespace {

constexpr int ChartWidth = 640;
constexpr int ChartHeight = 220;
// The PDF's text width in the document's units: A4 less 15 mm each side.
constexpr double PageWidth = 680;
constexpr double HeaderHeight = 26;
constexpr double FooterHeight = 22;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Never through a link someone left where the report goes.
    if (QFileInfo(path).isSymLink())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size() && file.commit();
}

QFont reportFont(double pixelSize)
{
    // Latin letters and digits from a Latin face: those the CJK face shapes
    // itself would be lost to a PDF's text search.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(static_cast<int>(pixelSize));
    return font;
}

// The page through Qt's text layout, with a blank picture where the chart
// goes: the PDF paints the chart there itself, as lines and text.
void layOut(QTextDocument &document, const report::RunReportInput &input, bool chartInPlace)
{
    QImage chart(ChartWidth * 2, ChartHeight * 2, QImage::Format_RGB32);
    chart.fill(Qt::white);
    if (chartInPlace) {
        QPainter painter(&chart);
        painter.scale(2, 2);
        painter.setFont(reportFont(11));
        paintChart(painter, QRect(0, 0, ChartWidth, ChartHeight), *input.chart, report::chartMarksOf(input));
    }
    document.setDefaultFont(reportFont(13));
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), chart);
    document.setHtml(report::runReportHtml(
        input,
        QStringLiteral("<p><img src=\"chart.png\" width=\"%1\" height=\"%2\"></p>").arg(ChartWidth).arg(ChartHeight)));
}

// Where the chart's picture was laid out, in the document's units.
std::optional<QRectF> chartPlace(const QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat() || fragment.charFormat().toImageFormat().name() != u"chart.png")
                continue;
            const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
            const QTextLayout *layout = block.layout();
            const QTextLine line = layout->lineForTextPosition(fragment.position() - block.position());
            if (!line.isValid())
                return std::nullopt;
            const double x = line.cursorToX(fragment.position() - block.position());
            return QRectF(blockRect.left() + x, blockRect.top() + line.y() + line.ascent() - ChartHeight, ChartWidth,
                          ChartHeight);
        }
    }
    return std::nullopt;
}

// Every page carries the report's ID and its number of all, and the
// simulator's mark when the run was on the simulated reader.
QByteArray pdfOf(QTextDocument &document, const report::RunReportInput &input)
{
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&bytes);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
    pdf.setTitle(QStringLiteral("读卡测试报告 ") + report::reportIdOf(input));
    pdf.setCreator(QStringLiteral("tessvik"));
    QPainter painter(&pdf);
    const QRectF paint = pdf.pageLayout().paintRectPixels(pdf.resolution());
    const double scale = paint.width() / PageWidth;
    const double bodyHeight = paint.height() / scale - HeaderHeight - FooterHeight;
    document.setPageSize(QSizeF(PageWidth, bodyHeight));
    const int pages = document.pageCount();
    const std::optional<QRectF> chart = chartPlace(document);
    const QString id = QStringLiteral("报告编号：") + report::reportIdOf(input);
    const bool simulated = report::simulatedRun(input);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            pdf.newPage();
        painter.save();
        painter.scale(scale, scale);
        painter.setFont(reportFont(10));
        painter.setPen(Qt::black);
        const QRectF header(0, 0, PageWidth, HeaderHeight - 8);
        painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("读卡测试报告"));
        // In a face without ligatures: "ff" in the ID stays two letters for a text search.
        QFont idFont = reportFont(10);
        idFont.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans CJK SC")});
        painter.setFont(idFont);
        painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, id);
        painter.setFont(reportFont(10));
        painter.setPen(QColor(0x99, 0x99, 0x99));
        painter.drawLine(QPointF(0, HeaderHeight - 6), QPointF(PageWidth, HeaderHeight - 6));
        const QRectF footer(0, HeaderHeight + bodyHeight + 6, PageWidth, FooterHeight - 6);
        painter.drawLine(QPointF(0, footer.top() - 2), QPointF(PageWidth, footer.top() - 2));
        painter.setPen(Qt::black);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("第 %1 页 共 %2 页").arg(page + 1).arg(pages));
        if (simulated) {
            QFont bold = reportFont(10);
            bold.setBold(true);
            painter.setFont(bold);
            painter.setPen(QColor(0xb7, 0x1c, 0x1c));
            painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, report::simulatedMark());
            painter.drawText(header, Qt::AlignHCenter | Qt::AlignVCenter, report::simulatedMark());
        }
        painter.translate(0, HeaderHeight);
        const QRectF body(0, page * bodyHeight, PageWidth, bodyHeight);
        painter.setClipRect(QRectF(0, 0, PageWidth, bodyHeight));
        painter.translate(0, -body.top());
        document.drawContents(&painter, body);
        if (chart && chart->intersects(body)) {
            painter.setFont(reportFont(11));
            paintChart(painter, chart->toRect(), *input.chart, report::chartMarksOf(input));
        }
        painter.restore();
    }
    painter.end();
    return bytes.data();
}

} // namespace

QImage runReportPicture(const report::RunReportInput &input, int width)
{
    QTextDocument document;
    layOut(document, input, true);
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
    const QString html = report::runReportHtml(
        input, report::chartSvg(*input.chart, report::chartMarksOf(input), ChartWidth, ChartHeight));
    if (!writeFile(htmlPath, html.toUtf8()))
        return {};

    QTextDocument document;
    layOut(document, input, false);
    // The HTML page stands on its own; a PDF that could not be written is missing.
    const bool pdf = writeFile(stem + QStringLiteral(".pdf"), pdfOf(document, input));
    if (pdfWritten)
        *pdfWritten = pdf;
    return htmlPath;
}

} // namespace tessvik
