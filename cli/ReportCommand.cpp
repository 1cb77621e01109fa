// SPDX-License-Identifier: MIT
// tessvik-cli --report: a bench run's report written again from its record.
// A module that tessvik-cli loads for this alone, so that its reads never
// load Qt Gui.

#include "CardText.h"
#include "CommandLine.h"
#include "PlanLibrary.h"
#include "RecordReportFiles.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace tessvik;
using namespace tessvik::cli;

namespace {

// Set once a write to standard output failed.
int outputErrno = 0;

// Flushes after each text, so that a full disk or closed pipe shows at the write that met it and
// the lines keep their order with those on the other stream.
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = wellFormed(text).toUtf8();
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream)
                             == static_cast<std::size_t>(bytes.size())
                         && std::fflush(stream) == 0;
    // Only the first failure on standard output is kept, since later ones tend to follow from it.
    // EIO steps in when the failure left no errno, because 0 would read as no failure.
    if (!written && stream == stdout && outputErrno == 0)
        outputErrno = errno != 0 ? errno : EIO;
}

// The files' paths and the verdict on standard output.
int reportRecord(const CliOptions &options)
{
    // The folder is passed on only when outGiven is set; otherwise an empty string goes to
    // writeRecordReport.
    const QString out = options.outGiven ? options.outDirectory : QString();
    RecordReport report;
    if (options.plan.isEmpty()) {
        report = writeRecordReport(options.report, out);
    } else {
        const report::PlanEntry plan = report::findPlan(options.plan, report::userPlanFolder());
        if (!plan.plan) {
            write(stderr, QStringLiteral("tessvik-cli: %1\n").arg(plan.error));
            return 2;
        }
        report = writeRecordReport(options.report, out, *plan.plan, options.caseId);
    }
    if (!report.error.isEmpty()) {
        write(stderr, QStringLiteral("tessvik-cli: %1\n").arg(report.error));
        return 2;
    }
    write(stdout, report.htmlPath + u'\n');
    if (report.pdfPath.isEmpty())
        write(stderr,
              QStringLiteral("tessvik-cli: the PDF report could not be written beside %1\n").arg(report.htmlPath));
    else
        write(stdout, report.pdfPath + u'\n');
    write(stdout, report::verdictText(report.verdict) + (report.finished ? QString() : QStringLiteral("（未正常结束）"))
                      + u'\n');
    // Checked before the verdict decides the exit code, so a script never gets 0 for a report
    // whose paths it could not read.
    if (outputErrno) {
        write(stderr, QStringLiteral("tessvik-cli: cannot write to standard output: %1\n")
                          .arg(QString::fromLocal8Bit(std::strerror(outputErrno))));
        return 2;
    }
    if (report.pdfPath.isEmpty())
        return 2;
    // Tested before pass, so a record that was cut off exits with 3 even if its reads so far would
    // pass. The codes are 0 for a pass, 1 for a fail, 2 when the report could not be made or
    // printed in full, and 3 for undecided.
    if (!report.finished || report.verdict.undecided)
        return 3;
    return report.verdict.pass ? 0 : 1;
}

} // namespace

// C linkage and default visibility let the command line find this function by its plain name with
// dlsym. It creates the application object itself, so it has to be called before the process has
// one.
extern "C" __attribute__((visibility("default"))) int tessvik_report_main(int argc, char **argv)
{
    // No display needed: off screen unless a platform is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform while this object is built, so the variable has to be set above. The
    // object also keeps a reference to argc, which lives as long as this function runs.
    const QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessvik-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVIK_VERSION));
    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments());
    if (!parsed.output.isEmpty()) {
        write(stdout, parsed.output);
        return 0;
    }
    if (!parsed.options) {
        write(stderr,
              QStringLiteral("tessvik-cli: %1\n%2\nTry 'tessvik-cli --help'.\n").arg(parsed.error, parsed.usage));
        return 2;
    }
    return reportRecord(*parsed.options);
}
