// SPDX-License-Identifier: MIT
#include "RecordReportFiles.h"

#include "CardText.h"
#include "PhotoFolder.h"
#include "RecordReplay.h"
#include "RunReportFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>

namespace tessvik {

namespace {

// Rebuilds the report of a recorded run and writes it as HTML and, where that succeeds, PDF. Both
// public functions start by replaying the record; the one given a plan then picks a case, replays
// the record under that case's criteria and adds the case to the file names. writeReport() settles
// the folder and names, refuses targets that are links or the record itself, and hands the run to
// writeRunReport(). Failures come back as text in RecordReport::error, with the paths left empty.
bool judgedByReads(report::CaseKind kind)
{
    return kind == report::CaseKind::Continuous || kind == report::CaseKind::Placements;
}

// A case's ID as part of a file name: what is not a letter, digit, "-" or "."
// becomes "_".
QString fileNamePart(const QString &id)
{
    QString part;
    // At most 64 characters are kept, each replaced one for one: "TC 02/a" becomes "TC_02_a".
    for (const QChar c : id.left(64))
        part += c.isLetterOrNumber() || c == u'-' || c == u'.' ? c : u'_';
    // An empty ID gives "_", and ".x" gives "_.x".
    return part.isEmpty() || part.startsWith(u'.') ? u'_' + part : part;
}

// A null judgeBy leaves the run judged by the record's own criteria. On failure *error is filled
// and the result holds no run, which is what callers test.
report::Replay replay(const QString &recordPath, const report::Criteria *judgeBy, QString *error)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(recordPath, file.errorString());
        return {};
    }
    report::Replay replay = report::replayRecord(file, judgeBy);
    // A positive errorLine puts the line after the path, as in "path:7: message"; otherwise the
    // message follows the path directly.
    if (!replay.run) {
        *error = replay.errorLine > 0
                     ? QStringLiteral("%1:%2: %3").arg(recordPath).arg(replay.errorLine).arg(replay.error)
                     : QStringLiteral("%1: %2").arg(recordPath, replay.error);
    }
    return replay;
}

// The replay must hold a run; both callers return before this when it does not.
RecordReport writeReport(const QString &recordPath, const QString &outDirectory, const report::Replay &replay,
                         const QString &stemSuffix, const QJsonObject &judgedBy)
{
    RecordReport result;
    const QFileInfo record(recordPath);
    const QString folder = outDirectory.isEmpty() ? record.absolutePath() : QDir::cleanPath(outDirectory);
    // Only a missing folder is made private; an existing one is used as it stands.
    if (!QFileInfo(folder).isDir() && !makePrivateFolder(folder)) {
        result.error = QStringLiteral("cannot make the folder %1").arg(folder);
        return result;
    }
    // Only the last suffix is dropped: "run.a.log" gives the stem "run.a".
    const QString stem = folder + u'/' + record.completeBaseName() + stemSuffix;
    // Links are resolved on both sides of the comparison below, so a record reached by another
    // path is still recognised.
    const QString recordFile = record.canonicalFilePath();
    // Both names are checked before anything is written, so a refusal over the PDF does not leave
    // a new HTML page behind.
    for (const QString &suffix : {QStringLiteral(".html"), QStringLiteral(".pdf")}) {
        if (QFileInfo(stem + suffix).isSymLink()) {
            result.error =
                QStringLiteral("%1%2 is a symbolic link; the report is not written through it").arg(stem, suffix);
            return result;
        }
        // A target that does not exist yet has an empty canonical path and so does not match the
        // record.
        if (QFileInfo(stem + suffix).canonicalFilePath() == recordFile) {
            result.error = QStringLiteral("the report would be written over the record %1; give --out another folder")
                               .arg(recordPath);
            return result;
        }
    }
    report::RunReportInput input = replay.run->reportInput(record.absoluteFilePath());
    input.judgedBy = judgedBy;
    bool pdfWritten = false;
    result.htmlPath = writeRunReport(stem, input, &pdfWritten);
    if (result.htmlPath.isEmpty()) {
        result.error = QStringLiteral("cannot write %1.html").arg(stem);
        return result;
    }
    // A missing PDF is not an error: the HTML page counts as the report, and pdfPath stays empty.
    if (pdfWritten)
        result.pdfPath = stem + QStringLiteral(".pdf");
    result.verdict = input.verdict;
    result.finished = replay.run->finished();
    return result;
}

} // namespace

RecordReport writeRecordReport(const QString &recordPath, const QString &outDirectory)
{
    RecordReport result;
    // On failure the reason is already in result.error, so the result can be returned as it is.
    const report::Replay read = replay(recordPath, nullptr, &result.error);
    if (!read.run)
        return result;
    return writeReport(recordPath, outDirectory, read, {}, {});
}

RecordReport writeRecordReport(const QString &recordPath, const QString &outDirectory, const report::TestPlan &plan,
                               const QString &caseId)
{
    RecordReport result;
    // Read once by its own criteria to learn what it is.
    const report::Replay own = replay(recordPath, nullptr, &result.error);
    if (!own.run)
        return result;
    // Such a run's verdict rests on what happened at each step, which criteria over reads cannot
    // replace.
    if (own.run->judgedBySteps()) {
        result.error =
            QStringLiteral("%1 is the record of a plan's %2 case, judged by its steps: it cannot be judged "
                           "by another plan's criteria")
                .arg(recordPath,
                     own.run->run.value(QStringLiteral("case")).toObject().value(QStringLiteral("kind")).toString());
        return result;
    }
    // A record without a case yields empty objects all the way down, and so an empty ID.
    const QString ownId = own.run->run.value(QStringLiteral("case")).toObject().value(QStringLiteral("id")).toString();
    const QString wanted = caseId.isEmpty() ? ownId : caseId;
    const report::PlanCase *chosen = nullptr;
    QStringList readCases;
    for (const report::PlanCase &c : plan.cases) {
        if (judgedByReads(c.kind))
            readCases << c.id;
        // An empty ID means nothing was asked for, so it must not match a case.
        if (!wanted.isEmpty() && c.id == wanted)
            chosen = &c;
    }
    // The fallback applies only when the caller named no case, so a mistyped ID is reported, not
    // swapped for another. A plan with one continuous and two replug cases gives the continuous
    // one, even if the record's own ID is not in the plan.
    if (!chosen && caseId.isEmpty() && readCases.size() == 1) {
        for (const report::PlanCase &c : plan.cases)
            chosen = c.id == readCases.first() && judgedByReads(c.kind) ? &c : chosen;
    }
    if (!chosen) {
        result.error =
            !wanted.isEmpty()
                ? QStringLiteral("the plan %1 has no case %2")
                      .arg(withVisibleControls(plan.name), withVisibleControls(wanted))
                : QStringLiteral("the record is of no plan's case: name the case of %1 to judge it by with --case (%2)")
                      .arg(withVisibleControls(plan.name),
                           readCases.isEmpty() ? QStringLiteral("it has none judged by reads")
                                               : withVisibleControls(readCases.join(QStringLiteral(", "))));
        return result;
    }
    // The search by ID takes a case of whatever kind, so the kind is checked only now.
    if (!judgedByReads(chosen->kind)) {
        result.error = QStringLiteral("the case %1 of %2 is a %3 case, judged by the operator's steps, not by reads")
                           .arg(withVisibleControls(chosen->id), withVisibleControls(plan.name),
                                QLatin1String(report::caseKindName(chosen->kind)));
        return result;
    }
    // The criteria go in with the replay, so the record is read again from its start. The pointer
    // refers into plan.cases, which outlives the call.
    const report::Replay judged = replay(recordPath, &chosen->criteria, &result.error);
    if (!judged.run)
        return result;
    // Serves twice: it is shown to the report as what judged the run, and the mark in the file
    // name is derived from it.
    const QJsonObject judgedBy{{QStringLiteral("plan"), plan.name},
                               {QStringLiteral("version"), plan.version},
                               {QStringLiteral("id"), chosen->id},
                               {QStringLiteral("title"), chosen->title},
                               {QStringLiteral("source"), chosen->source}};
    // The plan's name and version are in the mark: the same case ID in two
    // plans, or two IDs alike in their file name part, are two files.
    return writeReport(recordPath, outDirectory, judged,
                       QStringLiteral("-judged-%1-%2").arg(fileNamePart(chosen->id), report::judgementMark(judgedBy)),
                       judgedBy);
}

} // namespace tessvik
