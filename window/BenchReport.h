// SPDX-License-Identifier: MIT
#pragma once

#include "RunReportFiles.h"

#include <QImage>
#include <QString>

namespace tessvik {

class BenchRun;

// Writes the report of the run that just ended beside its record: HTML, and
// PDF on A4, for the user alone. The HTML file's path, or empty when it could
// not be written.
QString writeBenchReport(const BenchRun &run);
// The report of the run that just ended as the PDF lays it out, one long
// page width pixels wide, to look at.
QImage benchReportPicture(const BenchRun &run, int width);

} // namespace tessvik
