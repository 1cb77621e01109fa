// SPDX-License-Identifier: MIT
#pragma once

#include "RunReport.h"

#include <QImage>
#include <QString>

namespace tessvik {

// Writes a run's report: stem.html, and stem.pdf on A4, each for the user
// alone. The HTML file's path, or empty when it could not be written; a PDF
// that could not be written is missing, and pdfWritten says so.
QString writeRunReport(const QString &stem, const report::RunReportInput &input, bool *pdfWritten = nullptr);
// The report as the PDF lays it out, one long page width pixels wide, to
// look at.
QImage runReportPicture(const report::RunReportInput &input, int width);

} // namespace tessvik
