// SPDX-License-Identifier: MIT
#include "RecordReportFiles.h"

#include "PhotoFolder.h"
#include "RecordReplay.h"
#include "RunReportFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessvik {

RecordReport writeRecordReport(const QString &recordPath, const QString &outDirectory)
{
    RecordReport result;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(recordPath, file.errorString());
        return result;
    }
    const report::Replay replay = report::replayRecord(file);
    if (!replay.run) {
        result.error = replay.errorLine > 0
                           ? QStringLiteral("%1:%2: %3").arg(recordPath).arg(replay.errorLine).arg(replay.error)
                           : QStringLiteral("%1: %2").arg(recordPath, replay.error);
        return result;
    }
    const QFileInfo record(recordPath);
    const QString folder = outDirectory.isEmpty() ? record.absolutePath() : QDir::cleanPath(outDirectory);
    if (!QFileInfo(folder).isDir() && !makePrivateFolder(folder)) {
        result.error = QStringLiteral("cannot make the folder %1").arg(folder);
        return result;
    }
    const QString stem = folder + u'/' + record.completeBaseName();
    const QString recordFile = record.canonicalFilePath();
    for (const QString &suffix : {QStringLiteral(".html"), QStringLiteral(".pdf")}) {
        if (QFileInfo(stem + suffix).isSymLink()) {
            result.error =
                QStringLiteral("%1%2 is a symbolic link; the report is not written through it").arg(stem, suffix);
            return result;
        }
        if (QFileInfo(stem + suffix).canonicalFilePath() == recordFile) {
            result.error = QStringLiteral("the report would be written over the record %1; give --out another folder")
                               .arg(recordPath);
            return result;
        }
    }
    const report::RunReportInput input = replay.run->reportInput(record.absoluteFilePath());
    bool pdfWritten = false;
    result.htmlPath = writeRunReport(stem, input, &pdfWritten);
    if (result.htmlPath.isEmpty()) {
        result.error = QStringLiteral("cannot write %1.html").arg(stem);
        return result;
    }
    if (pdfWritten)
        result.pdfPath = stem + QStringLiteral(".pdf");
    result.verdict = input.verdict;
    result.finished = replay.run->finished();
    return result;
}

} // namespace tessvik
