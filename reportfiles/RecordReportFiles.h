// SPDX-License-Identifier: MIT
#pragma once

#include "RunVerdict.h"
#include "TestPlan.h"

#include <QString>

#include <optional>

namespace tessvik {

// What writing a record's report came to.
struct RecordReport
{
    QString error; // why nothing was written: the record cannot be read, or the files cannot be
    QString htmlPath;
    QString pdfPath; // empty when the PDF could not be written
    report::Verdict verdict;
    bool finished = false; // the record has its summary line
};

// The report of the run in the record at recordPath, rebuilt from the record
// alone and judged against its own criteria: <stem>.html and <stem>.pdf in
// outDirectory (made for the user alone when missing; empty: the record's own
// folder), never over the record itself.
RecordReport writeRecordReport(const QString &recordPath, const QString &outDirectory = {});

// The same, judged against a case of another plan instead: the case caseId,
// or when it is empty the record's own case's ID, or the plan's only case
// judged by reads. The files are <stem>-judged-<case>.html and .pdf, beside
// the record's own report.
RecordReport writeRecordReport(const QString &recordPath, const QString &outDirectory, const report::TestPlan &plan,
                               const QString &caseId);

} // namespace tessvik
