// SPDX-License-Identifier: MIT
// tessvik-cli --report over records written by hand: broken and hostile ones,
// and a record judged against its own criteria.

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct ReportRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ReportRun report(const QStringList &arguments)
{
    QProcess process;
    // Whatever display the test runs under, the report needs none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSVIK_CLI), QStringList{QStringLiteral("--report")} + arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The program's first message on standard error starts with text; Qt's own
// notes about the session may come before it.
bool saysFirst(const QString &errors, const QString &text)
{
    for (const QString &line : errors.split(u'\n')) {
        if (line.startsWith(u"tessvik-cli: "_qs))
            return line.startsWith(text);
    }
    return false;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

const QByteArray RunLine = R"({"type":"run","format":1,"start":"2026-12-16T10:04:05.000+08:00","port":1001,)"
                           R"("port_name":"USB","criteria":{"decision":null,"max_consecutive_failures":3}})"
                           "\n";
const QByteArray GoodRead =
    R"({"type":"read","time":"2026-12-16T10:04:06.000+08:00","ok":true,"outcome":"ok","error":null,)"
    R"("calls":[{"call":"SDT_StartFindIDCard","status":159,"ms":1.5}],"fields":{"name":"张三","id_number":"1"},)"
    R"("raw_text":"x","fingerprint":null,"appended_address":null,"wall_ms":120.5})"
    "\n";
const QByteArray Summary = R"({"type":"summary","end":"2026-12-16T10:05:00.000+08:00","ended_by":"count"})"
                           "\n";

QByteArray failedRead(const QByteArray &message)
{
    return R"({"type":"read","ok":false,"outcome":"x","error":{"step":"read","status":65,"code":"reader_failure",)"
           R"("message":")"
           + message + R"(","detail":null},"calls":[],"fields":{},"wall_ms":80})" + "\n";
}

// A broken or hostile record: the error message names the file and the line
// where it breaks, and nothing is written.
struct Broken
{
    const char *name;
    QByteArray record;
    const char *error; // in the message after the file's name
};

TEST(RecordReport, ABrokenRecordIsRefusedWithItsLineAndNothingIsWritten)
{
    const QByteArray longText(qsizetype{1024} * 1024, 'a');
    const Broken cases[] = {
        {"empty", "", ": no \"run\" line"},
        {"run line cut short", RunLine.left(30), ":1: not JSON"},
        {"reads before the run", GoodRead + RunLine, ":1: a record starts with its \"run\" line"},
        {"not an object", "[1,2]\n", ":1: not a JSON object"},
        {"a newer format",
         R"({"type":"run","format":2})"
         "\n" + GoodRead,
         ":1: the record is of format 2"},
        {"a format as text",
         R"({"type":"run","format":"1"})"
         "\n",
         ":1: \"format\" must be a whole number"},
        {"criteria as text",
         R"({"type":"run","criteria":"all"})"
         "\n",
         ":1: \"criteria\" must be an object"},
        {"criteria of the wrong type",
         R"({"type":"run","criteria":{"max_consecutive_failures":"2"}})"
         "\n",
         ":1: the criteria cannot be read"},
        {"ok as text",
         RunLine
             + R"({"type":"read","ok":"yes","wall_ms":1})"
               "\n",
         ":2: a read's \"ok\""},
        {"no time",
         RunLine
             + R"({"type":"read","ok":true})"
               "\n",
         ":2: a read's \"wall_ms\""},
        {"a negative time",
         RunLine
             + R"({"type":"read","ok":true,"wall_ms":-5})"
               "\n",
         ":2: a read's \"wall_ms\""},
        {"calls as an object",
         RunLine
             + R"({"type":"read","ok":true,"wall_ms":1,"calls":{}})"
               "\n",
         ":2: a read's \"calls\""},
        {"a call without its time",
         RunLine
             + R"({"type":"read","ok":true,"wall_ms":1,"calls":[{"call":"x","status":1}]})"
               "\n",
         ":2: a reader call needs"},
        {"a status not whole",
         RunLine
             + R"({"type":"read","ok":false,"wall_ms":1,"error":{"step":"read","status":1.5}})"
               "\n",
         ":2: a failure's \"status\""},
        {"an unknown step",
         RunLine
             + R"({"type":"read","ok":false,"wall_ms":1,"error":{"step":"<b>"}})"
               "\n",
         ":2: a failure's \"step\""},
        {"a field as a number",
         RunLine
             + R"({"type":"read","ok":true,"wall_ms":1,"fields":{"name":5}})"
               "\n",
         ":2: the field \"name\""},
        {"an outage ending before it starts",
         RunLine
             + R"({"type":"outage","start":"2026-12-16T10:04:09.000+08:00","end":"2026-12-16T10:04:08.000+08:00","reason":"r"})"
               "\n",
         ":2: an outage needs"},
        {"a line of unknown type",
         RunLine
             + R"({"type":"note"})"
               "\n",
         ":2: a line of unknown type"},
        {"a broken line in the middle", RunLine + "{\"type\":\"read\",\n" + GoodRead, ":2: not JSON"},
        {"invalid UTF-8", RunLine + "{\"type\":\"read\",\"ok\":true,\"wall_ms\":1,\"outcome\":\"\xff\xfe\"}\n",
         ":2: not JSON"},
        {"a line after the summary", RunLine + GoodRead + Summary + GoodRead, ":4: a line after the \"summary\" line"},
        {"a second run", RunLine + GoodRead + RunLine, ":3: a second \"run\" line"},
        {"a huge line", RunLine + "{\"type\":\"read\",\"outcome\":\"" + longText + "\"}\n" + GoodRead,
         ":2: longer than 1048576 bytes"},
        // Criteria are never taken for defaults they are not.
        {"a P95 limit not whole",
         R"({"type":"run","start":"2026-12-16T10:04:05.000+08:00","criteria":{"p95_limit_ms":2500.5}})"
         "\n",
         ":1: the criteria cannot be read: 判定标准 p95_limit_ms 须为 1 至 600000 的整数"},
        {"a failure run below 0",
         R"({"type":"run","start":"2026-12-16T10:04:05.000+08:00","criteria":{"max_outages":-1}})"
         "\n",
         ":1: the criteria cannot be read: 判定标准 max_outages 须为 0 至 1000000 的整数"},
        {"simulated as text",
         R"({"type":"run","start":"2026-12-16T10:04:05.000+08:00","simulated":"true"})"
         "\n",
         ":1: \"simulated\" must be true or false"},
        {"a read's time that is no time",
         RunLine
             + R"({"type":"read","ok":true,"wall_ms":1,"time":"soon"})"
               "\n",
         ":2: a read's \"time\" must be a time"},
        {"a read of 1e308 ms",
         RunLine
             + R"({"type":"read","ok":true,"wall_ms":1e308})"
               "\n",
         ":2: a read's \"wall_ms\""},
        {"an outage in year 1",
         RunLine
             + R"({"type":"outage","start":"0001-01-01T00:00:00.000Z","end":"0001-01-01T00:00:01.000Z","reason":"r"})"
               "\n",
         ":2: an outage needs"},
        {"a step in a run judged by its reads",
         RunLine
             + R"({"type":"step","name":"a","limit":"b","figure":"c","held":false})"
               "\n",
         ":2: a \"step\" line in a record of no case judged by its steps"},
        {"a cut line after the summary", RunLine + GoodRead + Summary + "{\"type\":\"re", ":4: not JSON"},
    };
    for (const Broken &c : cases) {
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("run.jsonl"));
        ASSERT_TRUE(write(record, c.record)) << c.name;
        const ReportRun r = report({record});
        EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(saysFirst(r.err, QStringLiteral("tessvik-cli: ") + record + QString::fromUtf8(c.error)))
            << c.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, QString()) << c.name;
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("run.jsonl")}) << c.name;
    }
    // A record that is not there.
    const ReportRun missing = report({QStringLiteral("/nonexistent/run.jsonl")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(saysFirst(missing.err, u"tessvik-cli: cannot read /nonexistent/run.jsonl"_qs))
        << missing.err.toStdString();
}

// Strings of the record land in the page as text, never as markup.
TEST(RecordReport, MarkupInTheRecordIsShownAsText)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("run.jsonl"));
    QByteArray run = RunLine;
    run.replace(R"("port_name":"USB")", R"("port_name":"<script>alert('port')</script>","program":"<i>p</i>")");
    ASSERT_TRUE(write(
        record,
        run + GoodRead + failedRead("<script>alert('message')</script>")
            + R"({"type":"outage","start":"2026-12-16T10:04:07.000+08:00","end":"2026-12-16T10:04:08.000+08:00","reason":"<img src=x onerror=alert(1)>"})"
              "\n"
            + Summary));
    const ReportRun r = report({record, QStringLiteral("--out"), folder.filePath(QStringLiteral("out"))});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString(); // an outage fails the default limit of none
    const QString html = readText(folder.filePath(QStringLiteral("out/run.html")));
    ASSERT_FALSE(html.isEmpty());
    EXPECT_FALSE(html.contains(u"<script"_qs));
    EXPECT_FALSE(html.contains(u"<img"_qs));
    EXPECT_FALSE(html.contains(u"<i>"_qs));
    EXPECT_TRUE(html.contains(u"&lt;script&gt;alert(&#x27;port&#x27;)&lt;/script&gt;"_qs)
                || html.contains(u"&lt;script&gt;alert('port')&lt;/script&gt;"_qs));
    EXPECT_TRUE(html.contains(u"&lt;script&gt;alert('message')&lt;/script&gt;"_qs));
    EXPECT_TRUE(html.contains(u"&lt;img src=x onerror=alert(1)&gt;"_qs));
}

// The record's criteria allow two failures in a row and name no decision;
// the defaults (the compliance test, at most three in a row) would not pass
// five reads with two failures. Read by hand: longest run of failures 2.
TEST(RecordReport, TheRecordsOwnCriteriaJudgeIt)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("2026-12-16T10-04-05.jsonl"));
    QByteArray run = RunLine;
    run.replace(R"("max_consecutive_failures":3)",
                R"("max_consecutive_failures":2,"max_outages":null,"max_outage_seconds":null)");
    ASSERT_TRUE(write(record, run + GoodRead + failedRead("m") + failedRead("m") + GoodRead + GoodRead + Summary));
    const ReportRun r = report({record});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString stem = folder.filePath(QStringLiteral("2026-12-16T10-04-05"));
    EXPECT_EQ(r.out, stem + u".html\n"_qs + stem + u".pdf\n合格\n"_qs);
    const QString html = readText(stem + u".html"_qs);
    EXPECT_TRUE(html.contains(u"读卡 5 次，成功 3，失败 2；读卡器中断 0 次"_qs));
    EXPECT_TRUE(html.contains(u"<td>最长连续失败</td><td>2 次</td>"_qs));
    // Issued today, in local time with its offset.
    EXPECT_TRUE(html.contains(
        QRegularExpression(u"<p>报告日期：%1 \\d\\d:\\d\\d:\\d\\d \\(UTC([+-]\\d+(:\\d\\d)?)?\\)</p>"_qs.arg(
            QDate::currentDate().toString(Qt::ISODate)))))
        << html.toStdString();
    for (const char *suffix : {".html", ".pdf"}) {
        struct stat status = {};
        ASSERT_EQ(::stat(QFile::encodeName(stem + QLatin1String(suffix)).constData(), &status), 0) << suffix;
        EXPECT_EQ(status.st_mode & 0777, 0600U) << suffix;
    }

    // Three in a row break the record's limit.
    ASSERT_TRUE(
        write(record, run + GoodRead + failedRead("m") + failedRead("m") + failedRead("m") + GoodRead + Summary));
    EXPECT_EQ(report({record}).exitCode, 1);
}

// A run killed before its end passes nothing, even with every read good: its
// report is marked, its verdict undecided.
TEST(RecordReport, ARecordWithoutItsEndIsNeverPassed)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("run.jsonl"));
    QByteArray run = RunLine;
    run.replace(R"("max_consecutive_failures":3)", R"("max_consecutive_failures":3,"max_outages":null)");
    // Whole, the same reads pass.
    ASSERT_TRUE(write(record, run + GoodRead + GoodRead + Summary));
    ASSERT_EQ(report({record}).exitCode, 0);
    const struct
    {
        const char *name;
        QByteArray record;
        const char *why;
    } cases[] = {
        {"no summary line", run + GoodRead + GoodRead, "第 3 行之后没有结束的 summary 行"},
        {"the last line cut", run + GoodRead + GoodRead + Summary.left(20), "最后一行（第 4 行）不完整"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(write(record, c.record)) << c.name;
        const ReportRun r = report({record});
        EXPECT_EQ(r.exitCode, 3) << c.name;
        EXPECT_TRUE(r.out.endsWith(u"\n未决（未正常结束）\n"_qs)) << c.name << ": " << r.out.toStdString();
        const QString html = readText(folder.filePath(QStringLiteral("run.html")));
        EXPECT_TRUE(html.contains(u"<h1>读卡测试报告（未正常结束）</h1>"_qs)) << c.name;
        EXPECT_TRUE(html.contains(u"未正常结束："_qs + QString::fromUtf8(c.why))) << c.name;
        EXPECT_TRUE(html.contains(u"结论：<span style=\"font-size:16pt;color:#8a5a00\">未决</span>"_qs)) << c.name;
        EXPECT_TRUE(html.contains(u"读卡 2 次，成功 2，失败 0"_qs)) << c.name;
    }
}

// A report never replaces its record, whatever the record is called.
TEST(RecordReport, TheReportIsNeverWrittenOverTheRecord)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("run.html"));
    // Named so its report would be run.html: nothing is written.
    const QByteArray bytes = RunLine + GoodRead + Summary;
    ASSERT_TRUE(write(record, bytes));
    const ReportRun r = report({record});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(u"over the record"_qs)) << r.err.toStdString();
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

} // namespace

// The PDF of a run on the simulated reader, read back as text page by page:
// each page carries the report's ID (from the run's start and the record's
// SHA-256), its number of all and the simulator's mark; the chart's axis
// names the last read; the card number is masked.
TEST(RecordReport, EveryPageOfThePdfCarriesTheIdAndTheMark)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("run.jsonl"));
    QByteArray text = R"({"type":"run","format":1,"start":"2026-12-16T10:04:05.000+08:00","port":1001,)"
                      R"("simulated":true,"criteria":{"decision":null,"max_consecutive_failures":9}})"
                      "\n";
    for (int read = 1; read <= 133; ++read) {
        const bool failed = read >= 128 && read <= 132;
        // Two readings of one card that differ in the name: the number shows, masked.
        const QByteArray name = read == 7 ? "李四" : "张三";
        text += failed ? failedRead("x")
                       : R"({"type":"read","ok":true,"outcome":"ok","error":null,"calls":[],)"
                         R"("fields":{"name":")"
                             + name
                             + R"(","id_number":"11010519491231002X"},"wall_ms":600})"
                               "\n";
    }
    text += Summary;
    ASSERT_TRUE(write(record, text));
    const ReportRun run = report({record});
    ASSERT_EQ(run.exitCode, 1) << run.err.toStdString();

    // "TV-" + the start + the first 8 hex digits of the record's SHA-256.
    const QString id =
        u"TV-20261216-100405-"_qs
        + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(8));
    QProcess info;
    info.start(u"pdfinfo"_qs, {folder.filePath(u"run.pdf"_qs)});
    ASSERT_TRUE(info.waitForFinished(60000));
    const QRegularExpression pagesLine(u"Pages:\\s+(\\d+)"_qs);
    const int pages = pagesLine.match(QString::fromUtf8(info.readAllStandardOutput())).captured(1).toInt();
    ASSERT_GE(pages, 2);
    QString all;
    for (int page = 1; page <= pages; ++page) {
        QProcess pdfText;
        pdfText.start(u"pdftotext"_qs, {u"-f"_qs, QString::number(page), u"-l"_qs, QString::number(page),
                                        folder.filePath(u"run.pdf"_qs), u"-"_qs});
        ASSERT_TRUE(pdfText.waitForFinished(60000));
        const QString pageText = QString::fromUtf8(pdfText.readAllStandardOutput());
        all += pageText;
        EXPECT_TRUE(pageText.contains(id)) << page << pageText.toStdString();
        // The page's number of all (the CJK face's 页 may come back as a radical).
        EXPECT_TRUE(pageText.contains(QRegularExpression(u"第 ?%1 ?. ?共 ?%2 ?."_qs.arg(page).arg(pages))))
            << page << pageText.toStdString();
        EXPECT_TRUE(pageText.contains(u"模拟读卡器：不作为合格证据"_qs)) << page;
    }
    EXPECT_TRUE(all.contains(QRegularExpression(u"\\b133\\b"_qs)));
    EXPECT_TRUE(all.contains(u"1101**********002X"_qs)) << all.toStdString();
    EXPECT_FALSE(all.contains(u"11010519491231002X"_qs));
    EXPECT_TRUE(all.contains(u"2026-12-16 10:04:05 (UTC+8)"_qs)) << all.toStdString();
    EXPECT_TRUE(all.contains(u"报告结束"_qs));
    // The hash whole, though its cell may wrap it.
    EXPECT_TRUE(QString(all)
                    .remove(QRegularExpression(u"\\s"_qs))
                    .contains(QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex())))
        << all.toStdString();
}

// An outage the record shows the start of alone counts, its time unknown:
// with at most 0 outages the run fails; judged by outage time alone, it is
// undecided, never passed.
TEST(RecordReport, AnOutageWithoutItsEndCountsAndItsTimeIsUnknown)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("run.jsonl"));
    const QByteArray open = R"({"type":"outage_start","start":"2026-12-16T10:04:07.000+08:00","reason":"r"})"
                            "\n";
    ASSERT_TRUE(write(record, RunLine + GoodRead + open + GoodRead + Summary));
    EXPECT_EQ(report({record}).exitCode, 1);

    const QByteArray timeOnly =
        R"({"type":"run","format":1,"start":"2026-12-16T10:04:05.000+08:00","criteria":{"decision":null,)"
        R"("max_outages":null,"max_outage_seconds":1000}})"
        "\n";
    ASSERT_TRUE(write(record, timeOnly + GoodRead + open + GoodRead + Summary));
    const ReportRun undecided = report({record});
    EXPECT_EQ(undecided.exitCode, 3) << undecided.out.toStdString();
    const QString html = readText(folder.filePath(QStringLiteral("run.html")));
    EXPECT_TRUE(html.contains(u"至少 0.0 秒（有中断未见结束）"_qs));
}

// A report file someone left as a link is not written through.
TEST(RecordReport, ALinkWhereTheReportGoesIsNotWrittenThrough)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("run.jsonl"));
    ASSERT_TRUE(write(record, RunLine + GoodRead + Summary));
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(write(victim, "mine"));
    QDir(folder.path()).mkdir(QStringLiteral("out"));
    ASSERT_TRUE(QFile::link(victim, folder.filePath(QStringLiteral("out/run.html"))));
    const ReportRun r = report({record, QStringLiteral("--out"), folder.filePath(QStringLiteral("out"))});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(u"is a symbolic link"_qs)) << r.err.toStdString();
    EXPECT_EQ(readText(victim), u"mine"_qs);
}

// One record, judged by its own criteria and then by two cases of another
// plan: a sequential test that has not decided yet (a failure at read 3
// decides only at read 49), and a plain minimum rate it misses (29 of 30,
// 96.67 %). Each judgement is a report of its own.
TEST(RecordReport, AnotherPlansCaseJudgesTheRecordInAReportOfItsOwn)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("2026-12-16T10-04-05.jsonl"));
    QByteArray lines = RunLine + GoodRead + GoodRead + failedRead("m");
    for (int i = 0; i < 27; ++i)
        lines += GoodRead;
    ASSERT_TRUE(write(record, lines + Summary));
    const QString plan = folder.filePath(QStringLiteral("lab.json"));
    ASSERT_TRUE(write(plan, R"({"name": "实验室", "version": "2", "cases": [
 {"id": "TC-01", "title": "序贯", "source": "规范 5.1", "kind": "continuous", "reads": 100,
  "decision": {"acceptable": 99.0, "rejectable": 90.0, "alpha": 0.10, "beta": 0.10}},
 {"id": "TC-02", "title": "成功率", "source": "规范 5.2", "kind": "continuous", "reads": 100, "min_success": 99},
 {"id": "TC-03", "title": "卡种", "kind": "card-types", "card_types": ["resident"]}]})"));
    const QString stem = folder.filePath(QStringLiteral("2026-12-16T10-04-05"));

    EXPECT_EQ(report({record}).exitCode, 0);
    // Each judgement's files: the case's ID and a mark of the plan's case.
    const QRegularExpression judged(u"^(.*-judged-TC-0[12]-[0-9A-F]{4})\\.html\n\\1\\.pdf\n(.*)\n$"_qs);
    const ReportRun sequential = report({record, u"--plan"_qs, plan, u"--case"_qs, u"TC-01"_qs});
    EXPECT_EQ(sequential.exitCode, 3) << sequential.err.toStdString();
    const QRegularExpressionMatch first = judged.match(sequential.out);
    ASSERT_TRUE(first.hasMatch()) << sequential.out.toStdString();
    EXPECT_TRUE(first.captured(1).startsWith(stem + u"-judged-TC-01-"_qs));
    EXPECT_EQ(first.captured(2), u"未决"_qs);
    const ReportRun rate = report({record, u"--plan"_qs, plan, u"--case"_qs, u"TC-02"_qs});
    EXPECT_EQ(rate.exitCode, 1) << rate.err.toStdString();
    const QRegularExpressionMatch second = judged.match(rate.out);
    ASSERT_TRUE(second.hasMatch()) << rate.out.toStdString();
    const QString html = readText(second.captured(1) + u".html"_qs);
    EXPECT_TRUE(html.contains(u"按计划“实验室”（版本 2）用例 TC-02 成功率 的判据重新判定"_qs));
    EXPECT_TRUE(html.contains(u"96.67 %"_qs));
    // The record's own report keeps its ID; each judgement has another.
    const QRegularExpression id(u"报告编号：<span class=\"hex\">([^<]+)</span>"_qs);
    const QString ownId = id.match(readText(stem + u".html"_qs)).captured(1);
    const QString judgedId = id.match(html).captured(1);
    EXPECT_FALSE(ownId.isEmpty());
    EXPECT_TRUE(judgedId.startsWith(ownId + u'-')) << judgedId.toStdString();
    EXPECT_TRUE(second.captured(1).endsWith(judgedId.right(4))) << judgedId.toStdString();
    EXPECT_NE(judgedId, id.match(readText(first.captured(1) + u".html"_qs)).captured(1));

    // The same case ID in another plan is another judgement, in files of its own.
    const QString other = folder.filePath(QStringLiteral("other.json"));
    ASSERT_TRUE(write(other, R"({"name": "客户", "version": "1", "cases": [
 {"id": "TC-02", "title": "成功率", "kind": "continuous", "reads": 100, "min_success": 90}]})"));
    const ReportRun customer = report({record, u"--plan"_qs, other});
    EXPECT_EQ(customer.exitCode, 0) << customer.err.toStdString();
    const QRegularExpressionMatch third = judged.match(customer.out);
    ASSERT_TRUE(third.hasMatch()) << customer.out.toStdString();
    EXPECT_NE(third.captured(1), second.captured(1));
    EXPECT_TRUE(readText(second.captured(1) + u".html"_qs).contains(u"96.67 %"_qs));

    // What cannot judge it: a case of steps, a case the plan lacks, a record
    // of no case against a plan of several.
    const struct
    {
        QStringList arguments;
        const char *says;
    } refused[] = {
        {{u"--case"_qs, u"TC-03"_qs}, "tessvik-cli: the case TC-03 of 实验室 is a card-types case"},
        {{u"--case"_qs, u"TC-09"_qs}, "tessvik-cli: the plan 实验室 has no case TC-09"},
        {{},
         "tessvik-cli: the record is of no plan's case: name the case of 实验室 to judge it by with --case "
         "(TC-01, TC-02)"},
    };
    for (const auto &r : refused) {
        const ReportRun run = report(QStringList{record, u"--plan"_qs, plan} + r.arguments);
        EXPECT_EQ(run.exitCode, 2) << r.says;
        EXPECT_TRUE(saysFirst(run.err, QString::fromUtf8(r.says))) << run.err.toStdString();
    }
    EXPECT_EQ(report({record, u"--plan"_qs, folder.filePath(u"none.json"_qs)}).exitCode, 2);
}
