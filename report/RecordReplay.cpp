// SPDX-License-Identifier: MIT
#include "RecordReplay.h"

#include "ReportEvidence.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessvik::report {
namespace {

// Rebuilds a bench run from its record of JSON lines and judges it again from the rebuilt figures.
// replayRecord takes the lines in order: a "run" line first, then reads, outages and steps, and a
// "summary" line that closes the run. Each read passes through readFromJson into the summary and
// the chart, and the chart's size marks where an outage fell. The small parsers return optionals,
// so a caller can tell a value of the wrong type from a real zero or empty text. The resulting
// ReplayedRun gives the verdict and a report's input, which points back into that same object.
// unfinishedRecord stands apart and works on a folder's files.
constexpr ReadStep AllSteps[] = {ReadStep::None,   ReadStep::Find,  ReadStep::Select,      ReadStep::Read,
                                 ReadStep::Fields, ReadStep::Photo, ReadStep::Fingerprint, ReadStep::AppendedAddress,
                                 ReadStep::Done};

std::optional<ReadStep> stepNamed(const QString &name)
{
    // The names come from stepName itself, so reading accepts just what it gives for the steps in
    // AllSteps. A step left out of that array cannot be read back.
    for (const ReadStep step : AllSteps) {
        if (name == QLatin1String(stepName(step)))
            return step;
    }
    return std::nullopt;
}

// A whole number that fits a status.
std::optional<std::int32_t> statusOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast, since casting a double that does not fit is undefined.
    // 2.0 passes as 2, 2.5 fails because its floor is 2, and 4294967295 fails as larger than
    // 2147483647.
    if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min()
        || number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::optional<std::chrono::system_clock::time_point> timeOf(const QJsonValue &value)
{
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // Within what the clock's time points hold, and a time a record can have.
    if (!value.isString() || !time.isValid() || time.date().year() < 1970 || time.date().year() > 2200)
        return std::nullopt;
    // Counted from the epoch in UTC, so times written at different offsets compare correctly:
    // 1970-01-01T08:00:00.250+08:00 becomes 250 ms.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// A finite number of milliseconds (or seconds), not below 0 and not beyond
// what a run can last.
std::optional<double> msOf(const QJsonValue &value)
{
    // About 115 days when the value is in milliseconds. It also keeps later arithmetic in range:
    // replayRecord turns a read's time into microseconds, at most 1e13, which fits 64 bits easily.
    constexpr double Most = 1e10;
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() < 0 || value.toDouble() > Most)
        return std::nullopt;
    return value.toDouble();
}

bool nullOrString(const QJsonValue &value)
{
    // Undefined is a key that is absent, null one written as null. Callers treat both as no text.
    return value.isNull() || value.isUndefined() || value.isString();
}

std::optional<Outage> outageFromJson(const QJsonObject &object, QString *error)
{
    const auto start = timeOf(object.value(QStringLiteral("start")));
    const auto end = timeOf(object.value(QStringLiteral("end")));
    // Equal times pass, so an outage of no length is accepted. The optionals are tested before
    // they are dereferenced.
    if (!start || !end || *end < *start) {
        *error = QStringLiteral("an outage needs a start and an end time, the end not before the start");
        return std::nullopt;
    }
    if (!object.value(QStringLiteral("reason")).isString()) {
        *error = QStringLiteral("an outage's \"reason\" must be text");
        return std::nullopt;
    }
    return Outage{*start, *end, object.value(QStringLiteral("reason")).toString()};
}

QString endedByText(const QString &endedBy)
{
    if (endedBy == u"count")
        return QStringLiteral("次数已满");
    if (endedBy == u"time")
        return QStringLiteral("时间已到");
    if (endedBy == u"decision")
        return QStringLiteral("已判定");
    // Any other word ends up here, and so does a summary without "ended_by".
    return QStringLiteral("已停止");
}

} // namespace

// Stops at the first field that is wrong, with the reason in *error, which must point to a string.
// Fields that may be absent leave the report's defaults, so a short but well-typed read is
// accepted; only "ok" and "wall_ms" must be there.
std::optional<ReadReport> readFromJson(const QJsonObject &object, QString *error)
{
    const auto fail = [error](const QString &reason) {
        *error = reason;
        return std::nullopt;
    };
    ReadReport report;
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    if (!ok.isBool())
        return fail(QStringLiteral("a read's \"ok\" must be true or false"));
    report.ok = ok.toBool();
    const auto wallMs = msOf(object.value(QStringLiteral("wall_ms")));
    if (!wallMs)
        return fail(QStringLiteral("a read's \"wall_ms\" must be a number of milliseconds"));
    report.wallMs = *wallMs;
    // A malformed time is passed over here just like an absent one. replayRecord looks at the same
    // value again and refuses the malformed one, so another caller has to make that check itself.
    if (const auto time = timeOf(object.value(QStringLiteral("time"))))
        report.time = *time;
    const QJsonValue outcome = object.value(QStringLiteral("outcome"));
    if (!nullOrString(outcome))
        return fail(QStringLiteral("a read's \"outcome\" must be text"));
    report.outcome = outcome.toString();
    // Provisional: an "error" object below replaces it with the step that failed. A read that is
    // not ok and has no error keeps None.
    report.result.step = report.ok ? ReadStep::Done : ReadStep::None;

    const QJsonValue failure = object.value(QStringLiteral("error"));
    if (failure.isObject()) {
        const QJsonObject f = failure.toObject();
        const auto step = stepNamed(f.value(QStringLiteral("step")).toString());
        const QJsonValue status = f.value(QStringLiteral("status"));
        const auto statusNumber = statusOf(status);
        if (!step)
            return fail(QStringLiteral("a failure's \"step\" must be one of the steps' names"));
        // statusNumber is empty for null, for an absent key and for a wrong value alike. Only the
        // last is an error, so the raw value has to be looked at as well.
        if (!status.isNull() && !status.isUndefined() && !statusNumber)
            return fail(QStringLiteral("a failure's \"status\" must be a whole number or null"));
        for (const char *key : {"code", "message", "detail"}) {
            if (!nullOrString(f.value(QLatin1String(key))))
                return fail(QStringLiteral("a failure's \"%1\" must be text").arg(QLatin1String(key)));
        }
        report.result.step = *step;
        report.result.failure =
            StepFailure{*step, statusNumber, f.value(QStringLiteral("code")).toString(),
                        f.value(QStringLiteral("message")).toString(), f.value(QStringLiteral("detail")).toString()};
    } else if (!failure.isNull() && !failure.isUndefined()) {
        return fail(QStringLiteral("a read's \"error\" must be an object or null"));
    }
    // Can be checked only once "error" has been parsed. The reverse, a read not ok without an
    // error, is let through.
    if (report.ok && report.result.failure)
        return fail(QStringLiteral("a read cannot be ok and have an error"));

    const QJsonValue calls = object.value(QStringLiteral("calls"));
    if (!calls.isArray() && !calls.isUndefined())
        return fail(QStringLiteral("a read's \"calls\" must be a list"));
    for (const auto &value : calls.toArray()) {
        const QJsonObject call = value.toObject();
        const auto ms = msOf(call.value(QStringLiteral("ms")));
        const auto status = statusOf(call.value(QStringLiteral("status")));
        // toObject gives an empty object for an entry that is none, so the lookups above do no
        // harm before this check. One bad call refuses the whole read.
        if (!value.isObject() || !call.value(QStringLiteral("call")).isString() || !ms || !status)
            return fail(QStringLiteral("a reader call needs its \"call\" name, a whole \"status\" and its \"ms\""));
        report.calls.push_back({call.value(QStringLiteral("call")).toString(), *status, *ms});
    }

    const QJsonValue fields = object.value(QStringLiteral("fields"));
    if (!fields.isObject() && !fields.isUndefined() && !fields.isNull())
        return fail(QStringLiteral("a read's \"fields\" must be an object"));
    const QJsonObject fieldObject = fields.toObject();
    // Walks the known labels, not the record's keys, so a key that matches no label is ignored. An
    // absent field is skipped, while a null one is refused as not being text.
    for (const FieldLabel label : AllFieldLabels) {
        const QJsonValue text = fieldObject.value(QLatin1String(fieldKey(label)));
        if (text.isUndefined())
            continue;
        if (!text.isString())
            return fail(QStringLiteral("the field \"%1\" must be text").arg(QLatin1String(fieldKey(label))));
        report.fields[label] = text.toString();
    }
    const QJsonValue rawText = object.value(QStringLiteral("raw_text"));
    if (!nullOrString(rawText))
        return fail(QStringLiteral("a read's \"raw_text\" must be text or null"));
    // Assigned only when there is text, so null leaves the report's default and is not turned into
    // a value. The appended address below is handled the same way.
    if (rawText.isString())
        report.rawText = rawText.toString();
    const QJsonValue fingerprint = object.value(QStringLiteral("fingerprint"));
    if (fingerprint.isObject()) {
        if (!nullOrString(fingerprint.toObject().value(QStringLiteral("hex"))))
            return fail(QStringLiteral("the fingerprint's \"hex\" must be text or null"));
        report.fingerprintHex = fingerprint.toObject().value(QStringLiteral("hex")).toString();
    } else if (!fingerprint.isNull() && !fingerprint.isUndefined()) {
        return fail(QStringLiteral("a read's \"fingerprint\" must be an object or null"));
    }
    const QJsonValue appended = object.value(QStringLiteral("appended_address"));
    if (appended.isObject()) {
        const QJsonValue text = appended.toObject().value(QStringLiteral("text"));
        if (!nullOrString(text))
            return fail(QStringLiteral("the appended address's \"text\" must be text or null"));
        if (text.isString())
            report.appendedAddress = text.toString();
    } else if (!appended.isNull() && !appended.isUndefined()) {
        return fail(QStringLiteral("a read's \"appended_address\" must be an object or null"));
    }
    return report;
}

// Works as a small state machine on haveRun and run.end: before the "run" line nothing else is
// accepted, after the "summary" line nothing more. Whatever fails returns with an error and with
// replay.run empty, because the run is handed over only at the very end; a caller gets a whole run
// or none.
Replay replayRecord(QIODevice &device, const Criteria *judgeBy)
{
    Replay replay;
    ReplayedRun run;
    bool haveRun = false;
    std::optional<Outage> openOutage; // an outage_start not yet ended
    std::optional<std::chrono::system_clock::time_point> runStart;
    std::optional<std::chrono::system_clock::time_point> lastReadEnd;
    qint64 number = 0;
    // Takes the outage by value, since the note is added to its reason. The list of outages and
    // the list of marks grow together here and in the "outage" branch, so that entry i of one
    // belongs to entry i of the other.
    const auto closeUnknown = [&run](Outage outage, const QString &note) {
        outage.reason += note;
        outage.endKnown = false;
        run.outages.push_back(outage);
        run.outageMarks.push_back(run.chart.size());
    };
    const auto fail = [&replay](qint64 line, const QString &reason) {
        replay.errorLine = line;
        replay.error = reason;
        return replay;
    };
    // One buffer for every line: asking readLine for a fresh one of the
    // largest size each time costs a mapping of memory per line.
    QByteArray buffer(MaxRecordLine + 3, Qt::Uninitialized);
    while (!device.atEnd()) {
        // readLine stores at most one byte less than the size it is given, keeping that one for a
        // closing zero. The buffer therefore takes a line of the largest size, its newline and one
        // byte more, and that extra byte is what shows a line to be too long.
        const qint64 length = device.readLine(buffer.data(), buffer.size());
        if (length < 0)
            return fail(number + 1, QStringLiteral("cannot be read: %1").arg(device.errorString()));
        QByteArray line(buffer.constData(), static_cast<qsizetype>(length));
        ++number;
        const bool whole = line.endsWith('\n');
        if (whole)
            line.chop(1);
        // The newline is already off, so the limit applies to the text alone. A piece without a
        // newline is acceptable only as the very end of the device.
        if (line.size() > MaxRecordLine || (!whole && !device.atEnd()))
            return fail(number,
                        QStringLiteral("longer than %1 bytes, the most a record's line may be").arg(MaxRecordLine));
        // Blank lines are skipped but still counted in number, so the line numbers in errors match
        // the file. They are also allowed after the summary.
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        // Only a last line without its newline may be broken; a broken line that has one fails the
        // record. A last line that parses is used even when its newline is missing.
        if (document.isNull() || !document.isObject()) {
            // A run killed while writing leaves its last line cut short; after
            // the summary the run had ended and wrote nothing more.
            if (!whole && haveRun && !run.end) {
                run.cut = QStringLiteral("最后一行（第 %1 行）不完整").arg(number);
                break;
            }
            return fail(number, document.isNull() ? QStringLiteral("not JSON: %1").arg(parseError.errorString())
                                                  : QStringLiteral("not a JSON object"));
        }
        const QJsonObject object = document.object();
        const QString type = object.value(QStringLiteral("type")).toString();
        if (!haveRun) {
            if (type != u"run")
                return fail(number, QStringLiteral("a record starts with its \"run\" line"));
            const QJsonValue format = object.value(QStringLiteral("format"));
            // A record without "format" is accepted and read like the others. A newer format is
            // refused before anything else of the line is interpreted.
            if (!format.isUndefined()) {
                const auto formatNumber = statusOf(format);
                if (!formatNumber || *formatNumber < 1)
                    return fail(number, QStringLiteral("\"format\" must be a whole number from 1"));
                if (*formatNumber > RecordFormat)
                    return fail(number, QStringLiteral("the record is of format %1, newer than this program reads "
                                                       "(%2); a newer tessvik-cli reads it")
                                            .arg(*formatNumber)
                                            .arg(RecordFormat));
            }
            const QJsonValue criteria = object.value(QStringLiteral("criteria"));
            if (!criteria.isObject() && !criteria.isUndefined() && !criteria.isNull())
                return fail(number, QStringLiteral("\"criteria\" must be an object"));
            QString reason;
            const auto read = criteriaFromJson(criteria.toObject(), &reason);
            if (!read)
                return fail(number, QStringLiteral("the criteria cannot be read: %1").arg(reason));
            run.criteria = judgeBy ? *judgeBy : *read;
            // What decides the report's marks and its dates has its type.
            const QJsonValue simulated = object.value(QStringLiteral("simulated"));
            if (!simulated.isUndefined() && !simulated.isBool())
                return fail(number, QStringLiteral("\"simulated\" must be true or false"));
            // Makes "start" mandatory, so runStart below always gets a value.
            if (!timeOf(object.value(QStringLiteral("start"))))
                return fail(number, QStringLiteral("\"start\" must be a time like 2026-12-16T10:04:05.123+08:00"));
            for (const char *key : {"plan", "case"}) {
                const QJsonValue value = object.value(QLatin1String(key));
                if (!value.isUndefined() && !value.isObject())
                    return fail(number, QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)));
            }
            run.run = object;
            runStart = timeOf(object.value(QStringLiteral("start")));
            // Set before the first read is added, and from the criteria in use, which are those of
            // judgeBy when it is given.
            run.summary.setDecisionPlan(run.criteria.decision);
            haveRun = true;
        } else if (run.end) {
            // Tested ahead of the types below, so a second "summary" is refused here too and
            // run.end is set just once.
            return fail(number, QStringLiteral("a line after the \"summary\" line, which ends a record"));
        } else if (type == u"read") {
            QString reason;
            const auto report = readFromJson(object, &reason);
            if (!report)
                return fail(number, reason);
            run.summary.add(*report);
            // One point for each read, failed ones included. The chart's size is thus the number
            // of reads so far, which is what the outage marks store.
            run.chart.push_back({static_cast<float>(report->wallMs), report->ok});
            const QJsonValue timeValue = object.value(QStringLiteral("time"));
            // A read's "time" is taken as its start, so its end is that plus its duration.
            // Microseconds keep the fraction: 12.3456 ms becomes 12346. An absent or null time
            // leaves lastReadEnd at the earlier read's end.
            if (const auto time = timeOf(timeValue))
                lastReadEnd = *time + std::chrono::microseconds(std::llround(report->wallMs * 1000));
            else if (!timeValue.isUndefined() && !timeValue.isNull())
                return fail(number,
                            QStringLiteral("a read's \"time\" must be a time like 2026-12-16T10:04:05.123+08:00"));
        } else if (type == u"outage_start") {
            const auto start = timeOf(object.value(QStringLiteral("start")));
            if (!start || !object.value(QStringLiteral("reason")).isString())
                return fail(number, QStringLiteral("an outage's start needs its \"start\" time and \"reason\""));
            // One still open that never ended in the record: its end is unknown.
            if (openOutage)
                closeUnknown(*openOutage, QStringLiteral("（记录中未见其结束）"));
            // The end is unknown yet and holds the start as a placeholder. If no "outage" line
            // follows, closeUnknown lists it with endKnown false.
            openOutage = Outage{*start, *start, object.value(QStringLiteral("reason")).toString()};
        } else if (type == u"outage") {
            QString reason;
            const auto outage = outageFromJson(object, &reason);
            if (!outage)
                return fail(number, reason);
            run.outages.push_back(*outage);
            run.outageMarks.push_back(run.chart.size());
            // The finished outage has just been listed with both its times. Keeping the open one
            // would list it a second time when the record ends.
            openOutage.reset();
        } else if (type == u"step") {
            // Relies on run.run, filled from the first line, for the kind of the case.
            if (!run.judgedBySteps())
                return fail(number, QStringLiteral("a \"step\" line in a record of no case judged by its steps"));
            const QJsonValue held = object.value(QStringLiteral("held"));
            const QJsonValue undecided = object.value(QStringLiteral("undecided"));
            if (!held.isBool())
                return fail(number, QStringLiteral("a step needs \"held\" as true or false"));
            if (!undecided.isBool() && !undecided.isUndefined())
                return fail(number, QStringLiteral("a step's \"undecided\" must be true or false"));
            for (const char *key : {"name", "limit", "figure"}) {
                if (!object.value(QLatin1String(key)).isString())
                    return fail(number, QStringLiteral("a step needs its \"%1\" as text").arg(QLatin1String(key)));
            }
            // toBool gives false for an absent "undecided", so a step without it counts as
            // decided.
            run.steps.push_back({QStringLiteral("step"), object.value(QStringLiteral("name")).toString(),
                                 object.value(QStringLiteral("limit")).toString(),
                                 object.value(QStringLiteral("figure")).toString(), held.toBool(), undecided.toBool()});
        } else if (type == u"summary") {
            // Kept as it stands, with no check of its fields; whoever uses one checks it then.
            // From here on finished() is true.
            run.end = object;
        } else if (type == u"run") {
            return fail(number, QStringLiteral("a second \"run\" line"));
        } else {
            return fail(number, QStringLiteral("a line of unknown type"));
        }
        run.lines = number;
    }
    // Reached when the device is empty or holds nothing but blank lines.
    if (!haveRun)
        return fail(0, QStringLiteral("no \"run\" line: not a bench run's record"));
    // A cut already noted names the broken line and is kept. This one is for a record that stops
    // neatly between two lines.
    if (!run.end && run.cut.isEmpty())
        run.cut = QStringLiteral("第 %1 行之后没有结束的 summary 行").arg(run.lines);
    // Has to follow the loop, as only then is it certain that no end will come.
    if (openOutage)
        closeUnknown(*openOutage,
                     run.end ? QStringLiteral("（记录中未见其结束）") : QStringLiteral("（记录中断时仍未结束）"));
    // The speed over the time to the last read's end: the run's own figures
    // when it ended, else from the reads' times.
    const QJsonObject end = run.end.value_or(QJsonObject());
    // Seconds in the record, milliseconds in the summary: 12.5 becomes 12500. Without a usable
    // figure the span runs from the start to the end of the last read: a start at 10:00:00 and a
    // read at 10:00:05 lasting 1500 ms give 6500. A span that is not above zero is not set at all.
    if (const auto wall = msOf(end.value(QStringLiteral("wall_seconds"))))
        run.summary.setWallMs(*wall * 1000);
    else if (runStart && lastReadEnd && *lastReadEnd > *runStart)
        run.summary.setWallMs(std::chrono::duration<double, std::milli>(*lastReadEnd - *runStart).count());
    // Has no fallback: without the run's own figure the reading time is left as the summary has
    // it.
    if (const auto reading = msOf(end.value(QStringLiteral("reading_seconds"))))
        run.summary.setReadingMs(*reading * 1000);
    // closeUnknown refers to run, so it must not be called after this move.
    replay.run = std::move(run);
    return replay;
}

QString unfinishedRecord(const QString &folder)
{
    const QDir dir(folder);
    const QFileInfoList reports = dir.entryInfoList({QStringLiteral("*.html")}, QDir::Files, QDir::Time);
    const QDateTime lastReport = reports.isEmpty() ? QDateTime() : reports.first().lastModified();
    // QDir::Time sorts the newest first, so the first record as old as the last report ends the
    // search: the ones after it are no newer. With no report in the folder every record is looked
    // at.
    for (const QFileInfo &record : dir.entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Time)) {
        if (lastReport.isValid() && record.lastModified() <= lastReport)
            break;
        QFile file(record.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The last line is enough: a summary ends a record.
        file.seek(std::max<qint64>(0, file.size() - MaxRecordLine - 2));
        // The tail read is longer than the largest line plus its newline, so the last line is in
        // it whole. Trimming drops the closing newline, which would otherwise make the last piece
        // empty. A line cut short gives an empty object and so counts as no summary, as does an
        // empty file.
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
        if (last.value(QStringLiteral("type")).toString() != u"summary")
            return record.filePath();
    }
    return {};
}

bool ReplayedRun::judgedBySteps() const
{
    // Missing keys give empty objects and an empty text on the way, so a run outside a plan comes
    // out as false.
    const QString kind = run.value(QStringLiteral("case")).toObject().value(QStringLiteral("kind")).toString();
    return kind == u"card-types" || kind == u"replug" || kind == u"first-read";
}

Verdict ReplayedRun::verdict() const
{
    Verdict verdict;
    if (judgedBySteps()) {
        // Passed when it has steps and each held; undecided when none failed but one was not done.
        verdict.criteria = steps;
        // A step counts as failed only when it is neither held nor undecided. Two held and one
        // undecided give an undecided verdict; one failed step makes it a plain failure whatever
        // the others are; no steps at all is undecided.
        const auto failed =
            std::any_of(steps.begin(), steps.end(), [](const auto &s) { return !s.held && !s.undecided; });
        const auto open = std::any_of(steps.begin(), steps.end(), [](const auto &s) { return s.undecided; });
        verdict.pass = !steps.empty() && !failed && !open;
        verdict.undecided = !failed && !verdict.pass;
    } else {
        verdict = judge(summary, outages, criteria);
        // A plan's case, judged as its run judged it.
        if (const QJsonObject planCase = run.value(QStringLiteral("case")).toObject(); !planCase.isEmpty() && end) {
            // Taken from the summary line, so a run without one skips this and is settled as
            // unfinished below.
            const bool stopped = end->value(QStringLiteral("ended_by")).toString() == u"stop"
                                 || end->value(QStringLiteral("interrupted")).toBool();
            const QJsonValue count = run.value(QStringLiteral("count"));
            // The planned count matters for this one kind only; for other kinds, or a count that
            // is no number, none is passed on.
            const std::optional<long long> placements =
                planCase.value(QStringLiteral("kind")).toString() == u"placements" && count.isDouble()
                    ? std::optional<long long>(static_cast<long long>(count.toDouble()))
                    : std::nullopt;
            settleCaseVerdict(verdict, stopped, summary.reads(), placements);
        }
    }
    if (finished())
        return verdict;
    // The added criterion is not held but undecided, so it explains the result without counting as
    // a failure.
    verdict.criteria.push_back({QStringLiteral("finished"), QStringLiteral("记录完整"), QStringLiteral("正常结束"),
                                QStringLiteral("未正常结束"), false, true});
    // Must come before pass is cleared, since it reads it. A pass becomes undecided, an undecided
    // one stays so, and a failure stays a failure.
    verdict.undecided = verdict.pass || verdict.undecided;
    verdict.pass = false;
    return verdict;
}

RunReportInput ReplayedRun::reportInput(const QString &recordPath) const
{
    RunReportInput input;
    input.run = run;
    // These are pointers into this run, not copies: it must outlive the input and must not be
    // moved or changed while the input is in use.
    input.summary = &summary;
    input.outages = &outages;
    input.chart = &chart;
    input.outageMarks = &outageMarks;
    input.verdict = verdict();
    input.recordPath = recordPath;
    // Hashes the file as it is now, so recordPath has to name the record this run was replayed
    // from, unchanged since.
    input.recordSha256 = fileSha256(recordPath);
    input.issued = issuedNow();
    if (end) {
        input.end = end->value(QStringLiteral("end")).toString();
        input.endedBy = endedByText(end->value(QStringLiteral("ended_by")).toString());
        input.elapsedSeconds = msOf(end->value(QStringLiteral("elapsed_seconds"))).value_or(0);
    } else {
        input.end = QStringLiteral("—");
        input.endedBy = QStringLiteral("未正常结束");
        // Rounded to whole milliseconds before the division: 6543.6 ms gives 6.544 s. Without a
        // wall time it is 0.
        input.elapsedSeconds = std::round(summary.wallMs().value_or(0)) / 1000;
        input.unfinished = cut;
    }
    return input;
}

} // namespace tessvik::report
