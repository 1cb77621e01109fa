// SPDX-License-Identifier: MIT
// tessvik-cli as a script runs it, over the simulated reader.

#include "support/PtyReaderProcess.h"
#include "support/TempCardFile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessvik::testing;

namespace {

// Runs tessvik-cli as a child process and checks what a script would see: the exit code, both
// output streams and the files left behind. A TempCardFile holds the card, and rewriting or
// removing it changes what the next read meets. Most tests run the program to its end through
// runCli; those that change the card or send a signal midway hold the QProcess themselves and wait
// for a JSON line or a prompt before the next step. Other reader libraries come in through
// LD_PRELOAD, and the plan tests also have the saved records judged again.
struct CliRun
{
    // Also what runCli gives for a child that crashed, so a crash cannot match any of the exit
    // codes 0, 1, 2, 3 or 130 that the tests expect.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Parses standard output as one JSON object per line. A line that is no JSON object still adds
    // an empty object, so the size checks in the tests also notice stray text between the objects.
    QList<QJsonObject> json() const
    {
        QList<QJsonObject> objects;
        // Output that ends in a newline splits into one last empty piece, which has to be dropped
        // or each run would seem to give an object too many.
        for (const QByteArray &line : out.split('\n')) {
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        }
        return objects;
    }
    // Blank lines are left out, so sizes and indexes count lines with text alone.
    QStringList lines() const { return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts); }
};

// Runs the program to its end, with 30 seconds at most, so it suits runs that stop by themselves
// and ask nothing. The default argument is evaluated at each call, so a child started without an
// environment of its own gets this process's variables as they stand at that moment.
CliRun runCli(const QStringList &arguments,
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSVIK_CLI), arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// A text block of spaces with these texts at these byte offsets, as a card
// file's text_hex line.
unsigned modeOf(const QString &path)
{
    struct stat status = {};
    // The mask keeps the nine permission bits and drops the file type, so a regular file with
    // st_mode 0100600 gives 0600. A path that cannot be examined gives 0, which equals none of the
    // modes the tests ask for.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

const QStringList AllOptions{u"--photo"_qs, u"--fingerprint"_qs, u"--address"_qs};

TEST(Cli, TextOutputOfAFullRead)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir out;
    const CliRun run = runCli(AllOptions + QStringList{u"--out"_qs, out.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QStringList lines = run.lines();
    // Seven log lines, then one line for each of the ten fields. The check is fatal because the
    // indexes below need those lines to be there.
    ASSERT_EQ(lines.size(), 7 + 10) << run.out.constData();
    EXPECT_EQ(lines[0], u"port=1001"_qs);
    EXPECT_EQ(lines[1], QString(29, u'='));
    EXPECT_TRUE(lines[2].startsWith(u"张晓明"_qs));
    EXPECT_EQ(lines[3], u"指纹数据长度=512"_qs);
    EXPECT_EQ(lines[5], u"读取追加地址信息=北京市朝阳区建国路八十八号院三号楼"_qs);
    // The time taken differs from run to run, so only its label is compared.
    EXPECT_TRUE(lines[6].startsWith(u"执行耗时："_qs));
    const QStringList fields{u"姓名: 张晓明"_qs,
                             u"性别: 男"_qs,
                             u"民族: 汉"_qs,
                             u"出生年: 1949"_qs,
                             u"出生月: 12"_qs,
                             u"出生日: 31"_qs,
                             u"住址: 北京市东城区景山前街四号故宫博物院西三所甲十二号"_qs,
                             u"公民身份号码: 11010519491231002X"_qs,
                             u"签发机关: 北京市公安局东城分局"_qs,
                             u"有效期限: 20150708-长期"_qs};
    EXPECT_EQ(lines.mid(7), fields);
    // The photo's file name is the ID number followed directly by the holder's name.
    EXPECT_TRUE(QFile::exists(out.filePath(u"11010519491231002X张晓明.jpg"_qs)));
}

TEST(Cli, JsonOutputOfAFullRead)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir out;
    const CliRun run = runCli(AllOptions + QStringList{u"--json"_qs, u"--out"_qs, out.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const auto objects = run.json();
    // A single read without --repeat gives its read object and no summary after it.
    ASSERT_EQ(objects.size(), 1);
    const QJsonObject &read = objects[0];
    EXPECT_EQ(read[u"port"_qs].toInt(), 1001);
    EXPECT_EQ(read[u"outcome"_qs].toString(), u"ok"_qs);
    EXPECT_EQ(read[u"card_type"_qs].toString(), u"resident"_qs);
    EXPECT_TRUE(read[u"id_check_character_ok"_qs].toBool());
    const QJsonObject fields = read[u"fields"_qs].toObject();
    EXPECT_EQ(fields[u"name"_qs].toString(), u"张晓明"_qs);
    EXPECT_EQ(fields[u"birth_month"_qs].toString(), u"12"_qs);
    EXPECT_EQ(fields[u"id_number"_qs].toString(), u"11010519491231002X"_qs);
    EXPECT_EQ(fields[u"validity"_qs].toString(), u"20150708-长期"_qs);
    EXPECT_EQ(fields.size(), 10);
    EXPECT_TRUE(read[u"raw_text"_qs].toString().startsWith(u"张晓明"_qs));
    EXPECT_EQ(read[u"fingerprint"_qs][u"length"_qs].toInt(), 512);
    // Two hex digits for each of the 512 bytes.
    EXPECT_EQ(read[u"fingerprint"_qs][u"hex"_qs].toString().size(), 1024);
    EXPECT_EQ(read[u"fingerprint"_qs][u"status"_qs].toInt(), 144);
    EXPECT_TRUE(read[u"fingerprint"_qs][u"present"_qs].toBool());
    EXPECT_EQ(read[u"appended_address"_qs][u"text"_qs].toString(), u"北京市朝阳区建国路八十八号院三号楼"_qs);
    // With an address on the card this call answers 159. The test with a card that has none
    // expects 144, so a caller can tell the two apart by the status, and neither is a failure.
    EXPECT_EQ(read[u"appended_address"_qs][u"status"_qs].toInt(), 159);
    EXPECT_EQ(read[u"photo"_qs][u"files"_qs].toArray().size(), 3);
    EXPECT_EQ(read[u"photo"_qs][u"decoder_status"_qs].toInt(), 1);
    EXPECT_EQ(read[u"type"_qs].toString(), u"read"_qs);
    EXPECT_TRUE(read[u"error"_qs].isNull());
    EXPECT_TRUE(read[u"ok"_qs].toBool());
    EXPECT_TRUE(QDateTime::fromString(read[u"time"_qs].toString(), Qt::ISODateWithMs).isValid());
    // Parsing with Qt::ISODateWithMs also accepts a time that names no zone. The pattern therefore
    // asks for three digits of milliseconds and for an offset such as +08:00, or a Z, at the very
    // end.
    EXPECT_TRUE(read[u"time"_qs].toString().contains(
        QRegularExpression(u"T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}([+-]\\d\\d:\\d\\d|Z)$"_qs)))
        << read[u"time"_qs].toString().toStdString();
    // The block is written as hex, so 512 digits give 256 bytes. fromHex skips characters that are
    // no hex digits, which means a damaged string would show up in the size check. The text inside
    // is UTF-16, so the three characters of the name are the first six bytes.
    const QByteArray block = QByteArray::fromHex(read[u"raw_text_hex"_qs].toString().toLatin1());
    ASSERT_EQ(block.size(), 256);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(block.constData()), 3), u"张晓明"_qs);
    // The default of -1 makes a missing or non-integer value fail, where the usual default of 0
    // would pass.
    EXPECT_GE(read[u"elapsed_ms"_qs].toInt(-1), 0);
    const QJsonArray calls = read[u"calls"_qs].toArray();
    const QStringList names{u"SDT_StartFindIDCard"_qs, u"SDT_SelectIDCard"_qs, u"SDT_ReadBaseMsg"_qs,
                            u"SDT_ReadBaseFPMsg"_qs, u"SDT_ReadNewAppMsg"_qs};
    // Paired by index with the names above, in the order the calls were made: find answers 159,
    // select, base read and fingerprint read 144, and the appended address 159. All five count as
    // success, so a step cannot be judged by comparing with 144 alone.
    const int statuses[] = {159, 144, 144, 144, 159};
    ASSERT_EQ(calls.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i][u"call"_qs].toString(), names[i]);
        EXPECT_EQ(calls[i][u"status"_qs].toInt(), statuses[i]);
        EXPECT_GE(calls[i][u"ms"_qs].toDouble(-1), 0);
    }
}

// Each case runs twice, once with --json and once as text, because the two word the reason
// differently: the JSON record keeps the library's own text, while the line on standard error
// shows it in Chinese. Both runs have to exit with 1 and name the failing step, its code and its
// message.
TEST(Cli, EveryFailingStepItsErrorObjectAndStderrLine)
{
    struct Case
    {
        const char *name;
        QByteArray card; // empty: no card on the reader
        QStringList options;
        QString step;
        // Null for a step that fails without a reader status, as the photo and fields cases do.
        // The text line then has no status part, and the JSON value has to be null too.
        QJsonValue status;
        QString code;
        QString message;
        QString detail; // a part of it
        QString shown;  // a part of it as the text line shows it
    };
    TempCardFile junk;
    const Case cases[] = {
        {"no card",
         {},
         {},
         u"find"_qs,
         128,
         u"no_card"_qs,
         u"找卡失败！"_qs,
         u"no card on the reader"_qs,
         u": 读卡器上没有卡（没有卡文件 "_qs},
        {"find times out",
         "find = 2\n",
         {},
         u"find"_qs,
         2,
         u"timeout"_qs,
         u"通讯超时,请检查设备！"_qs,
         u"the card file sets find = 2"_qs,
         u": 卡文件设定 find = 2\n"_qs},
        {"find fails",
         "find = 0\n",
         {},
         u"find"_qs,
         0,
         u"reader_failure"_qs,
         u"读证失败，请请检查读卡器是否插好！"_qs,
         u"find = 0"_qs,
         u": 卡文件设定 find = 0\n"_qs},
        {"no reader on the port",
         "",
         {u"--port"_qs, u"com3"_qs},
         u"find"_qs,
         1,
         u"reader_failure"_qs,
         u"读证失败，请请检查读卡器是否插好！"_qs,
         u"no reader on port 3"_qs,
         u": 端口 3 上没有读卡器（卡文件只服务端口 1001）\n"_qs},
        {"select fails",
         "select = 0\n",
         {},
         u"select"_qs,
         0,
         u"select_failed"_qs,
         u"读证失败，请再次放证重试"_qs,
         u"select = 0"_qs,
         u": 卡文件设定 select = 0\n"_qs},
        {"base read fails",
         "read = 65\n",
         {},
         u"read"_qs,
         65,
         u"read_failed"_qs,
         u"读证失败，请再次放证重试"_qs,
         u"read = 65"_qs,
         u": 卡文件设定 read = 65\n"_qs},
        {"fingerprint fails",
         "fingerprint_status = 65\n",
         {u"--fingerprint"_qs},
         u"fingerprint"_qs,
         65,
         u"fingerprint_failed"_qs,
         u"读取指纹数据失败"_qs,
         u"fingerprint_status = 65"_qs,
         u": 卡文件设定 fingerprint_status = 65\n"_qs},
        {"fingerprint times out",
         "fingerprint_status = 2\n",
         {u"--fingerprint"_qs, u"--address"_qs},
         u"fingerprint"_qs,
         2,
         u"timeout"_qs,
         u"读取指纹数据失败"_qs,
         u"fingerprint_status = 2"_qs,
         u": 卡文件设定 fingerprint_status = 2\n"_qs},
        {"appended address fails",
         "appended_status = 65\n",
         {u"--address"_qs},
         u"appended_address"_qs,
         65,
         u"appended_address_failed"_qs,
         u"读取追加地址信息失败"_qs,
         u"appended_status = 65"_qs,
         u": 卡文件设定 appended_status = 65\n"_qs},
        {"photo not decodable",
         "photo = junk.wlt\n",
         {u"--photo"_qs},
         u"photo"_qs,
         QJsonValue(),
         u"photo_decode"_qs,
         u"照片解码失败"_qs,
         u"the photo decoder answered -1"_qs,
         u"字节的照片回答 -1\n"_qs},
        {"nation not a number",
         textBlockCard({{0, u"李四"_qs}, {30, u"1"_qs}, {32, u"A1"_qs}}),
         {},
         u"fields"_qs,
         QJsonValue(),
         u"conversion"_qs,
         u"“A1”不是有效的整数值"_qs,
         {},
         {}},
    };
    for (const Case &c : cases) {
        TempCardFile card;
        // Laid beside the card file in each case, though only the case that sets photo = junk.wlt
        // refers to it. Its 300 equal bytes are what the photo decoder answers with -1.
        QFile photo(card.dir() + u"/junk.wlt"_qs);
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(QByteArray(300, 'j'));
        // QFile buffers what is written, so the bytes are sure to be on disk for the child only
        // after the close.
        photo.close();
        QTemporaryDir out;
        const QStringList options = c.options + QStringList{u"--out"_qs, out.path()};
        // Content that starts with text_hex is a whole card file and is written as it is. Other
        // content is a line of settings that sampleCard adds to the sample card.
        const bool sample = !c.card.isEmpty() && !c.card.startsWith("text_hex");
        // Null and empty differ here. A null array, from {}, writes nothing and leaves the reader
        // without a card, while an empty one, from "", lays down the plain sample card. The case
        // of the port without a reader depends on that: its failure has to come from the port, not
        // from a missing card.
        if (!c.card.isNull())
            card.write(sample || c.card.isEmpty() ? card.sampleCard(c.card) : c.card);
        const CliRun json = runCli(options + QStringList{u"--json"_qs});
        EXPECT_EQ(json.exitCode, 1) << c.name;
        // Fatal, because the next line takes the first object.
        ASSERT_EQ(json.json().size(), 1) << c.name << json.err.constData();
        const QJsonObject read = json.json()[0];
        EXPECT_FALSE(read[u"ok"_qs].toBool()) << c.name;
        EXPECT_EQ(read[u"outcome"_qs].toString(), c.message) << c.name;
        const QJsonObject error = read[u"error"_qs].toObject();
        EXPECT_EQ(error[u"step"_qs].toString(), c.step) << c.name;
        // Compared as JSON values, not through toInt(): null would convert to 0, which is the
        // expected status of the find and select cases that fail with 0, and a missing status
        // would pass unseen.
        EXPECT_EQ(error[u"status"_qs], c.status) << c.name;
        EXPECT_EQ(error[u"code"_qs].toString(), c.code) << c.name;
        EXPECT_EQ(error[u"message"_qs].toString(), c.message) << c.name;
        // Remembered for the text run below, whose line must not contain this wording.
        const QString kept = error[u"detail"_qs].toString();
        if (c.detail.isEmpty())
            EXPECT_TRUE(error[u"detail"_qs].isNull()) << c.name;
        else
            EXPECT_TRUE(error[u"detail"_qs].toString().contains(c.detail))
                << c.name << ": " << error[u"detail"_qs].toString().toStdString();

        // Laid down again for the text run.
        if (!c.card.isNull())
            card.write((sample || c.card.isEmpty() ? card.sampleCard(c.card) : c.card) + "# again\n");
        const CliRun text = runCli(options);
        EXPECT_EQ(text.exitCode, 1) << c.name;
        // For the select case this gives "tessvik-cli: select failed (status 0, select_failed): "
        // and the message. The fields case has no status and starts "tessvik-cli: fields failed
        // (conversion): " instead. The strings go into one arg call, so a percent sign inside one
        // of them cannot be taken for a place marker.
        const QString expected = c.status.isNull()
                                     ? u"tessvik-cli: %1 failed (%2): %3"_qs.arg(c.step, c.code, c.message)
                                     : u"tessvik-cli: %1 failed (status %2, %3): %4"_qs.arg(
                                         c.step, QString::number(c.status.toInt()), c.code, c.message);
        EXPECT_TRUE(QString::fromUtf8(text.err).startsWith(expected))
            << c.name << ": " << text.err.constData() << " expected " << expected.toStdString();
        // One newline means one line in all, so the failure is reported once and nothing else is
        // said beside it.
        EXPECT_EQ(text.err.count('\n'), 1) << c.name;
        // The library's reason in Chinese there; the record above keeps its own words.
        EXPECT_TRUE(QString::fromUtf8(text.err).contains(c.shown)) << c.name << ": " << text.err.constData();
        // Any text contains the empty string, so the case without a detail has to be left out or
        // this check would fail for it.
        if (!kept.isEmpty()) {
            EXPECT_FALSE(QString::fromUtf8(text.err).contains(kept)) << c.name << ": " << text.err.constData();
        }
    }
}

TEST(Cli, ACardWithoutFingerprintDataOrAppendedAddressIsNoFailure)
{
    TempCardFile card;
    // The two kinds of data go missing in different ways: the fingerprint has an empty setting,
    // while the line with the appended address is turned into a comment and so is not there at
    // all.
    QByteArray content = card.sampleCard("fingerprint =\n");
    content.replace("appended_address =", "# appended_address =");
    card.write(content);
    const CliRun json = runCli({u"--json"_qs, u"--fingerprint"_qs, u"--address"_qs});
    EXPECT_EQ(json.exitCode, 0) << json.out.constData();
    const QJsonObject read = json.json().value(0);
    EXPECT_TRUE(read[u"ok"_qs].toBool());
    EXPECT_EQ(read[u"fingerprint"_qs][u"status"_qs].toInt(), 144);
    // The defaults of -1 here and true below are the opposite of what is expected. A missing key
    // therefore fails, where toInt() and toBool() without an argument would give 0 and false and
    // pass.
    EXPECT_EQ(read[u"fingerprint"_qs][u"length"_qs].toInt(-1), 0);
    EXPECT_FALSE(read[u"fingerprint"_qs][u"present"_qs].toBool(true));
    EXPECT_EQ(read[u"appended_address"_qs][u"status"_qs].toInt(), 144);
    EXPECT_TRUE(read[u"appended_address"_qs][u"text"_qs].isNull());
    EXPECT_TRUE(read[u"photo"_qs].isNull()) << "not asked for";

    // The added line changes the file and so counts as a card laid down again. Without --reread a
    // card is read once for each placement, and the text run would find none.
    card.write(content + "# again\n");
    const CliRun text = runCli({u"--fingerprint"_qs, u"--address"_qs});
    EXPECT_EQ(text.exitCode, 0);
    // Missing data that was asked for is told in notes on standard error, and the exit code stays
    // 0. The whole stream is compared, so a further message would fail the test.
    EXPECT_EQ(text.err, "tessvik-cli: note: the card holds no fingerprint data\n"
                        "tessvik-cli: note: the card holds no appended address\n");
}

TEST(Cli, EveryReadObjectHasTheSameKeys)
{
    TempCardFile card;
    card.write(card.sampleCard());
    // The two reads differ as far as they can: one succeeds and also asks for the fingerprint, the
    // other finds no card. Scripts can look up the same keys in both, since what was not read is
    // null and not left out.
    const QJsonObject ok = runCli({u"--json"_qs, u"--fingerprint"_qs}).json().value(0);
    card.remove();
    const QJsonObject failed = runCli({u"--json"_qs}).json().value(0);
    EXPECT_EQ(ok.keys(), failed.keys());
    EXPECT_TRUE(failed[u"fields"_qs].toObject().isEmpty());
    // isNull() is true for a JSON null alone. A missing key gives an undefined value, which fails
    // here.
    for (const char *key : {"raw_text", "raw_text_hex", "card_type", "photo", "fingerprint", "appended_address",
                            "elapsed_ms", "foreign_permanent_2017", "id_check_character_ok"})
        EXPECT_TRUE(failed[QLatin1String(key)].isNull()) << key;
    EXPECT_FALSE(ok[u"fingerprint"_qs].isNull());
}

TEST(Cli, ALoneSurrogateInCardTextGivesValidUtf8)
{
    TempCardFile card;
    // The name holds a high surrogate with no low one after it.
    QByteArray content = textBlockCard({{0, u"王"_qs}, {30, u"1"_qs}, {32, u"01"_qs}, {36, u"19491231"_qs}});
    // 王 is U+738B, in little-endian UTF-16 the bytes 8b 73, and the space after it is 20 00.
    // Putting 00 d8 in the space's place makes the next unit 0xD800, a high surrogate, and what
    // follows is again a space and no low surrogate. The block keeps its length, so the other
    // fields stay at their offsets.
    content.replace("8b732000", "8b7300d8");
    card.write(content);
    const CliRun json = runCli({u"--json"_qs});
    EXPECT_EQ(json.exitCode, 0) << json.err.constData();
    EXPECT_FALSE(json.out.contains("\\ud800")) << json.out.constData();
    const QString decoded = QString::fromUtf8(json.out);
    // fromUtf8 puts U+FFFD in place of invalid bytes, so converting back gives the same bytes only
    // if the output was valid UTF-8 to begin with.
    EXPECT_EQ(decoded.toUtf8(), json.out) << "valid UTF-8 round-trips";
    EXPECT_EQ(json.json().value(0)[u"fields"_qs][u"name"_qs].toString(), u"王\uFFFD"_qs);

    card.write(content + "# again\n");
    const CliRun text = runCli({});
    EXPECT_EQ(QString::fromUtf8(text.out).toUtf8(), text.out);
    // EF BF BD is U+FFFD in UTF-8: the text output replaces the lone surrogate by the same
    // character as the JSON output above.
    EXPECT_TRUE(text.out.contains("姓名: 王\xEF\xBF\xBD\n")) << text.out.constData();
}

TEST(Cli, AFullDiskIsAnErrorNotASuccess)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QProcess process;
    // Writes to /dev/full fail with "No space left on device", so the read itself goes well and
    // the result is lost on its way out. Standard error remains a pipe and can still carry the
    // message.
    process.setStandardOutputFile(u"/dev/full"_qs);
    process.start(QStringLiteral(TESSVIK_CLI), {u"--json"_qs});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("cannot write to standard output: No space left on device"));
}

TEST(Cli, PhotoFilesGoToTheCurrentFolderOrAFreshPrivateOut)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir here;
    QProcess process;
    // Without --out the files go to the folder the program was started in, so the child gets a
    // temporary one and leaves nothing in the folder of the test run.
    process.setWorkingDirectory(here.path());
    process.start(QStringLiteral(TESSVIK_CLI), {u"--photo"_qs, u"--json"_qs});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(QFile::exists(here.filePath(u"11010519491231002X张晓明.jpg"_qs)));

    card.write(card.sampleCard("# again\n"));
    // Neither new nor photos exists yet, so the program has to make both levels. The folder that
    // takes the photos must come out with mode 0700 and the picture files in it with 0600.
    const QString out = here.filePath(u"new/photos"_qs);
    const CliRun run = runCli({u"--photo"_qs, u"--out"_qs, out});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(modeOf(out), 0700u);
    EXPECT_EQ(modeOf(out + u"/11010519491231002X张晓明.bmp"_qs), 0600u);
    EXPECT_EQ(modeOf(out + u"/11010519491231002X张晓明.jpg"_qs), 0600u);
}

TEST(Cli, AFolderThatCannotTakeThePhotosStopsTheRunBeforeTheReader)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir root;
    // A plain file stands where the path needs a folder. Nobody can make a folder below a file,
    // not even root, so this half of the test holds for each user.
    QFile blocker(root.filePath(u"file"_qs));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const CliRun run = runCli({u"--photo"_qs, u"--out"_qs, root.filePath(u"file/photos"_qs)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty()) << "the reader was not touched";
    EXPECT_TRUE(run.err.contains("cannot make the photo folder")) << run.err.constData();

    // A folder this user may not write; root may write anywhere, so CI runs
    // this test as an unprivileged user too.
    if (::geteuid() != 0) {
        const QString locked = root.filePath(u"locked"_qs);
        ASSERT_TRUE(QDir().mkdir(locked));
        // With read and execute but no write permission the folder exists and can be entered, but
        // no file can be made in it.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        const CliRun denied = runCli({u"--photo"_qs, u"--out"_qs, locked});
        EXPECT_EQ(denied.exitCode, 1);
        EXPECT_TRUE(denied.out.isEmpty());
        EXPECT_TRUE(denied.err.contains("cannot write photo files into")) << denied.err.constData();
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The card is still on the reader, unread.
    EXPECT_EQ(runCli({u"--json"_qs}).exitCode, 0);
}

TEST(Cli, AConversionErrorEndsTheReadNotTheRun)
{
    TempCardFile card;
    // The offsets are bytes in the text block: the name at 0, the sex at 30 and the nation at 32,
    // which has to be a number. The fields are converted in that order, so A1 stops the conversion
    // after two of them.
    card.write(textBlockCard({{0, u"李四"_qs}, {30, u"1"_qs}, {32, u"A1"_qs}}));
    // Without --reread the second and third read would wait for the card to be laid down again.
    const CliRun run = runCli({u"--json"_qs, u"--repeat"_qs, u"3"_qs, u"--reread"_qs});
    EXPECT_EQ(run.exitCode, 1);
    const auto objects = run.json();
    // Three reads and the summary: a failed conversion ends the read it happened in, and the next
    // one still takes place.
    ASSERT_EQ(objects.size(), 4) << run.out.constData();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(objects[i][u"outcome"_qs].toString(), u"“A1”不是有效的整数值"_qs);
        EXPECT_EQ(objects[i][u"fields"_qs].toObject().size(), 2) << "name and sex set before the error";
    }
    const QJsonObject &summary = objects[3];
    EXPECT_EQ(summary[u"type"_qs].toString(), u"summary"_qs);
    EXPECT_EQ(summary[u"reads"_qs].toInt(), 3);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 3);
    EXPECT_FALSE(summary[u"interrupted"_qs].toBool(true));
    const QJsonArray failures = summary[u"failures"_qs].toArray();
    // Equal failures are gathered into one entry, here with a count of 3.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0][u"step"_qs].toString(), u"fields"_qs);
    EXPECT_EQ(failures[0][u"code"_qs].toString(), u"conversion"_qs);
    EXPECT_EQ(failures[0][u"message"_qs].toString(), u"“A1”不是有效的整数值"_qs);
    EXPECT_EQ(failures[0][u"count"_qs].toInt(), 3);
}

TEST(Cli, CardTypesAndTheCheckCharacter)
{
    struct Case
    {
        const char *name;
        QByteArray card;
        QString type;
        // Null means that the case does not check this value, not that null is expected.
        QJsonValue checkOk;
    };
    // The letter at byte 248 tells the card types apart: J in the permit case, Y in the 2023 case,
    // and nothing but the spaces of the block in the resident case. The last case has the first 17
    // digits of the sample card's number but ends in 1, where the sample ends in X. Those digits
    // fix the check character, so 1 has to be reported as wrong.
    const Case cases[] = {
        {"2017 foreigner's card", textBlockCard(foreignPermanentTexts()), u"foreign_permanent_2017"_qs, QJsonValue()},
        {"residence permit",
         textBlockCard(
             {{0, u"陈大文"_qs}, {30, u"1"_qs}, {36, u"19800101"_qs}, {122, u"810000198001010014"_qs}, {248, u"J"_qs}}),
         u"hk_macau_taiwan_permit"_qs, true},
        {"2023 foreigner's card",
         textBlockCard(
             {{0, u"安娜"_qs}, {30, u"2"_qs}, {36, u"19900101"_qs}, {122, u"931156199001010022"_qs}, {248, u"Y"_qs}}),
         u"foreign_permanent_2023"_qs, QJsonValue()},
        {"wrong check character",
         textBlockCard(
             {{0, u"王五"_qs}, {30, u"1"_qs}, {32, u"01"_qs}, {36, u"19491231"_qs}, {122, u"110105194912310021"_qs}}),
         u"resident"_qs, false},
    };
    for (const Case &c : cases) {
        TempCardFile card(c.card);
        const CliRun run = runCli({u"--json"_qs});
        ASSERT_EQ(run.json().size(), 1) << c.name;
        const QJsonObject read = run.json()[0];
        EXPECT_EQ(read[u"card_type"_qs].toString(), c.type) << c.name;
        if (!c.checkOk.isNull()) {
            EXPECT_EQ(read[u"id_check_character_ok"_qs], c.checkOk) << c.name;
        }
        EXPECT_FALSE(read[u"raw_text"_qs].toString().isEmpty()) << c.name;
    }
    // The 2017 card has an object of its own beside the common fields. The first case's card is
    // laid down once more to look into it.
    TempCardFile card(cases[0].card);
    const QJsonObject foreign = runCli({u"--json"_qs}).json().value(0)[u"foreign_permanent_2017"_qs].toObject();
    EXPECT_EQ(foreign[u"english_name"_qs].toString(), u"ZHANG, SAN"_qs);
    EXPECT_EQ(foreign[u"card_number"_qs].toString(), u"USA110079102011"_qs);
    EXPECT_EQ(foreign[u"nationality"_qs].toString(), u"USA"_qs);
    EXPECT_EQ(foreign[u"chinese_name"_qs].toString(), u"张三"_qs);
    EXPECT_EQ(foreign[u"expiry_date"_qs].toString(), u"20270101"_qs);
    EXPECT_EQ(foreign[u"authority_code"_qs].toString(), u"1100"_qs);
    EXPECT_EQ(foreign[u"type"_qs].toString(), u"I"_qs);
}

// Reads one JSON line from a running process.
QJsonObject nextObject(QProcess &process)
{
    // Returns at once if a whole line is already buffered. If 10 seconds pass without new output,
    // or the process ends, the loop stops and the caller gets an empty object, so its comparisons
    // fail and the test does not hang.
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    return QJsonDocument::fromJson(process.readLine()).object();
}

TEST(Cli, StressRunOverACardWhoseFaultsChange)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QProcess process;
    // Four reads with a pause of 400 ms. A read's line is printed before the pause that follows
    // it, so once nextObject returns, the test has that long to change the card for the next read.
    process.start(QStringLiteral(TESSVIK_CLI),
                  {u"--json"_qs, u"--reread"_qs, u"--repeat"_qs, u"4"_qs, u"--interval"_qs, u"400"_qs});
    // Each change lands in the pause after a read.
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"ok"_qs);
    card.write(card.sampleCard("select = 0\n"));
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"读证失败，请再次放证重试"_qs);
    // One character of the address changes while the ID number stays the same, so the summary can
    // set the two reads of this number against each other.
    card.write(card.sampleCard().replace("故宫博物院", "故宫博物馆"));
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"ok"_qs);
    // A find without an answer is no read: the reader is gone until it answers again.
    card.write(card.sampleCard("find = 2\n"));
    const QJsonObject started = nextObject(process);
    EXPECT_EQ(started[u"type"_qs].toString(), u"outage_start"_qs);
    // The reason joins the message for status 2 with the library's own detail in full-width
    // brackets.
    EXPECT_EQ(started[u"reason"_qs].toString(), u"通讯超时,请检查设备！（the card file sets find = 2）"_qs);
    card.write(card.sampleCard("# back\n"));
    const QJsonObject outage = nextObject(process);
    EXPECT_EQ(outage[u"type"_qs].toString(), u"outage"_qs);
    // Both objects of an outage carry the same start, which lets a script match the end to the
    // beginning.
    EXPECT_EQ(outage[u"start"_qs], started[u"start"_qs]);
    const QJsonObject read = nextObject(process);
    EXPECT_EQ(read[u"outcome"_qs].toString(), u"ok"_qs);
    // The answer that ends the outage is also the start of the next read, so the two times are
    // equal and no gap is left between them.
    EXPECT_EQ(read[u"time"_qs], outage[u"end"_qs]);
    const QJsonObject summary = nextObject(process);
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(summary[u"type"_qs].toString(), u"summary"_qs);
    // The four are ok, the failed select, ok, and the read after the outage. The finds that got no
    // answer are in the outage and do not use up one of the four.
    EXPECT_EQ(summary[u"reads"_qs].toInt(), 4);
    EXPECT_EQ(summary[u"ok"_qs].toInt(), 3);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 1);
    EXPECT_EQ(summary[u"outages"_qs].toArray().size(), 1);
    const QJsonArray failures = summary[u"failures"_qs].toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0][u"step"_qs].toString(), u"select"_qs);
    EXPECT_EQ(failures[0][u"status"_qs].toInt(), 0);
    EXPECT_EQ(failures[0][u"message"_qs].toString(), u"读证失败，请再次放证重试"_qs);
    EXPECT_EQ(failures[0][u"count"_qs].toInt(), 1);
    const QJsonArray differing = summary[u"differences"_qs][u"11010519491231002X"_qs].toArray();
    // The differences are kept by ID number. raw_text is listed beside the address because the
    // address is part of the raw text.
    EXPECT_EQ(differing, QJsonArray({u"address"_qs, u"raw_text"_qs}));
    const QJsonObject times = summary[u"read_ms"_qs].toObject();
    EXPECT_LE(times[u"min"_qs].toDouble(), times[u"median"_qs].toDouble());
    EXPECT_LE(times[u"p95"_qs].toDouble(), times[u"max"_qs].toDouble());
}

// Whether the process has a handler for the signal: the bit for it in the
// SigCgt mask of its /proc status.
bool catchesSignal(qint64 pid, int signal)
{
    QFile status(u"/proc/%1/status"_qs.arg(pid));
    // The file is gone once the process has ended and been waited for, and then no handler can be
    // reported.
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // The mask is a hex number in which signal n has bit n - 1. SIGINT is signal 2, so its
            // bit is found by shifting right by one: a mask ending in 2 has it set. The 7 is the
            // length of "SigCgt:".
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1) & 1U) != 0;
        }
    }
    return false;
}

// Ctrl-C to a child that has started and set up its handler (on a slow or
// emulated machine that takes a while). Without a child its pid is 0, and
// kill(0, ...) would signal this whole process group: the test runner and the
// build that started it.
void interrupt(QProcess &process)
{
    // A failing ASSERT leaves this function but not the test that called it. The callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    const qint64 pid = process.processId();
    ASSERT_GT(pid, 0);
    QDeadlineTimer deadline(30000);
    // Before the handler is in place SIGINT would end the child at once, without a summary. The
    // loop stops when the handler appears or after 30 seconds, and the assertion after it looks
    // again to tell which of the two it was.
    while (!catchesSignal(pid, SIGINT) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    ASSERT_TRUE(catchesSignal(pid, SIGINT)) << "the child set no Ctrl-C handler within 30 s";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGINT), 0);
}

TEST(Cli, CtrlCEndsWithTheSummary)
{
    const struct
    {
        const char *repeat;
        // 130 is 128 + 2, the number a shell gives for a command ended by SIGINT.
        int exitCode;
        bool interrupted;
    } cases[] = {
        {"0", 0, false},     // a run without end is meant to be stopped
        {"1000", 130, true}, // stopped before its last read
    };
    for (const auto &c : cases) {
        TempCardFile card;
        card.write(card.sampleCard());
        QProcess process;
        process.start(QStringLiteral(TESSVIK_CLI), {u"--json"_qs, u"--reread"_qs, u"--repeat"_qs,
                                                    QString::fromLatin1(c.repeat), u"--interval"_qs, u"50"_qs});
        // Two objects are taken before the signal is sent, so the run is surely under way and the
        // summary has to count at least two reads.
        nextObject(process);
        nextObject(process);
        // No GUI library is loaded.
        QFile maps(u"/proc/%1/maps"_qs.arg(process.processId()));
        // The list of mapped libraries can be read only while the process lives, so this has to
        // come before the signal.
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Finding libQt6Core shows that the list was really read. On an empty list the two checks
        // for absent libraries would pass without proving anything.
        EXPECT_TRUE(mapped.contains("libQt6Core"));
        EXPECT_FALSE(mapped.contains("libQt6Gui"));
        EXPECT_FALSE(mapped.contains("libQt6Widgets"));

        ASSERT_NO_FATAL_FAILURE(interrupt(process));
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.repeat;
        // The lines nextObject took are no longer in the buffer. What is left are the reads after
        // them and, as the last object, the summary.
        const CliRun rest{process.exitCode(), process.readAllStandardOutput(), {}};
        ASSERT_FALSE(rest.json().isEmpty());
        const QJsonObject summary = rest.json().last();
        EXPECT_EQ(summary[u"type"_qs].toString(), u"summary"_qs);
        EXPECT_GE(summary[u"reads"_qs].toInt(), 2);
        EXPECT_EQ(summary[u"failed"_qs].toInt(), 0);
        // The default is the opposite of what the case expects, so a missing key fails in both
        // cases.
        EXPECT_EQ(summary[u"interrupted"_qs].toBool(!c.interrupted), c.interrupted) << c.repeat;
    }
}

TEST(Cli, CtrlCWhileWaitingForACardIsNoFailedRead)
{
    TempCardFile card;
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), {u"--json"_qs, u"--wait"_qs, u"30"_qs});
    // No card was written, so the program is still within its 30 seconds of waiting when the
    // signal comes.
    QThread::msleep(500);
    ASSERT_NO_FATAL_FAILURE(interrupt(process));
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 130);
    const CliRun rest{process.exitCode(), process.readAllStandardOutput(), {}};
    // One object in all: the wait that was broken off gives no read object, only the summary with
    // zero reads and zero failures.
    ASSERT_EQ(rest.json().size(), 1) << rest.out.constData();
    EXPECT_EQ(rest.json()[0][u"type"_qs].toString(), u"summary"_qs);
    EXPECT_EQ(rest.json()[0][u"reads"_qs].toInt(), 0);
    EXPECT_EQ(rest.json()[0][u"failed"_qs].toInt(), 0);
}

QProcessEnvironment withReaderLibrary(const char *library)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A preloaded library is searched before the ones the program was linked with, so its reader
    // functions are used in their place and the same program runs on another reader library.
    environment.insert(u"LD_PRELOAD"_qs, QString::fromUtf8(library));
    // The sanitizer build's runtime need not come first for this.
    environment.insert(u"ASAN_OPTIONS"_qs, u"verify_asan_link_order=0:detect_leaks=0"_qs);
    return environment;
}

TEST(Cli, TheReadersOwnInformation)
{
    TempCardFile card;
    card.write(card.sampleCard("reader_info = 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"));
    const CliRun text = runCli({u"--reader-info"_qs});
    EXPECT_EQ(text.exitCode, 0) << text.out.constData();
    EXPECT_TRUE(text.out.contains("reader information (12 FF): 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"));
    EXPECT_TRUE(text.out.contains("reader status (11 FF): 144 (ready)\n"));

    const CliRun json = runCli({u"--reader-info"_qs, u"--json"_qs});
    const QJsonObject info = json.json().value(0);
    EXPECT_EQ(info[u"type"_qs].toString(), u"reader_info"_qs);
    // The same sixteen bytes as in the text output, here without the spaces between them.
    EXPECT_EQ(info[u"info"_qs][u"hex"_qs].toString(), u"0102030405060708090A0B0C0D0E0F10"_qs);
    EXPECT_EQ(info[u"status"_qs].toInt(), 144);

    // No reader on the port.
    const CliRun none = runCli({u"--reader-info"_qs, u"--json"_qs, u"--port"_qs, u"com3"_qs});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_FALSE(none.json().value(0)[u"ok"_qs].toBool(true));
    // With nothing on the port the object has ok = false and the reason, and the exit code is 1 as
    // for a failed read.
    EXPECT_TRUE(none.json().value(0)[u"detail"_qs].toString().contains(u"no reader on port 3"_qs));

    // A library with the vendor interface alone.
    const CliRun plain = runCli({u"--reader-info"_qs}, withReaderLibrary(TESSVIK_PLAIN_READER));
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(plain.out.contains("not available with this reader library")) << plain.out.constData();
    // The plain library is also tried with an ordinary read. The error code needs the status alone
    // and is still there, while the detail needs a function this library does not have and is
    // null.
    const CliRun read = runCli({u"--json"_qs}, withReaderLibrary(TESSVIK_PLAIN_READER));
    EXPECT_TRUE(read.json().value(0)[u"error"_qs][u"detail"_qs].isNull()) << "no reason function: no detail";
    EXPECT_EQ(read.json().value(0)[u"error"_qs][u"code"_qs].toString(), u"no_card"_qs);
}

// tessvik-cli on the serial library against our reader on a pseudo-terminal,
// which keeps its card between runs as a real reader does.
QProcessEnvironment serialLibrary()
{
    return withReaderLibrary(TESSVIK_SERIAL_LIBRARY);
}

TEST(CliOverTheSerialLine, AFailedFingerprintReadWithTheReadersReason)
{
    TempCardFile card;
    card.write(card.sampleCard("fingerprint_status = 65\n"));
    PtyReaderProcess reader{card.path()};
    // Fatal, since without a running reader each check below would fail for a reason that has
    // nothing to do with it.
    ASSERT_TRUE(reader.ready());
    const CliRun run = runCli({u"--json"_qs, u"--fingerprint"_qs}, serialLibrary());
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    const QJsonObject error = run.json().value(0)[u"error"_qs].toObject();
    EXPECT_EQ(error[u"step"_qs].toString(), u"fingerprint"_qs);
    EXPECT_EQ(error[u"status"_qs].toInt(), 65);
    EXPECT_EQ(error[u"code"_qs].toString(), u"fingerprint_failed"_qs);
    // The status comes from the card file as decimal 65, and the detail names it in hex, 0x41.
    EXPECT_TRUE(error[u"detail"_qs].toString().contains(u"status 41"_qs))
        << error[u"detail"_qs].toString().toStdString();
}

TEST(CliOverTheSerialLine, TraceGoesWhereTheSwitchSays)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    QTemporaryDir folder;
    const QString trace = folder.filePath(u"trace.log"_qs);
    const CliRun run = runCli({u"--json"_qs, u"--trace"_qs, trace}, serialLibrary());
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no trace file";
    // A real exchange has to be in the file, not just the file itself: the message below names
    // these bytes as the find command, which each read begins with.
    EXPECT_TRUE(file.readAll().contains("> AA AA AA 96 69 00 03 20 01 22")) << "the find command is not in the trace";
    EXPECT_EQ(modeOf(trace), 0600u);

    // A dash sends the trace to standard error, so the JSON on standard output stays readable by
    // line.
    const CliRun toStderr = runCli({u"--json"_qs, u"--trace"_qs, u"-"_qs}, serialLibrary());
    EXPECT_TRUE(toStderr.err.contains("> AA AA AA 96 69 00 03 20 01 22")) << toStderr.err.constData();

    struct Case
    {
        const char *name;
        QStringList arguments;
        QProcessEnvironment environment;
        const char *error;
    };
    const Case cases[] = {
        {"a library without a trace",
         {u"--trace"_qs, u"-"_qs},
         withReaderLibrary(TESSVIK_PLAIN_READER),
         "--trace needs a reader library with a trace"},
        {"a folder", {u"--trace"_qs, folder.path()}, serialLibrary(), "cannot write the trace to"},
    };
    for (const Case &c : cases) {
        const CliRun refused = runCli(c.arguments, c.environment);
        // These failures show up only when the trace is to be opened, so the exit code is 1 and
        // not the 2 of a usage error. They still come before the first read, which is why standard
        // output is empty.
        EXPECT_EQ(refused.exitCode, 1) << c.name;
        EXPECT_TRUE(refused.err.contains(c.error)) << c.name << ": " << refused.err.constData();
        EXPECT_TRUE(refused.out.isEmpty()) << c.name << ": nothing read";
    }
}

TEST(CliOverTheSerialLine, TheReadersStatus02IsAnAnswerNotATimeout)
{
    TempCardFile card;
    card.write(card.sampleCard("serial_sw3 = find:02\n"));
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    const CliRun run = runCli({u"--json"_qs}, serialLibrary());
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    const QJsonObject error = run.json().value(0)[u"error"_qs].toObject();
    EXPECT_NE(error[u"code"_qs].toString(), u"timeout"_qs);
    // The reader's own answer 02 is passed on as 256 + 2 = 258. That keeps it apart from the plain
    // 2 which stands for a timeout, where the reader gave no answer.
    EXPECT_EQ(error[u"status"_qs].toInt(), 258);
    EXPECT_TRUE(error[u"detail"_qs].toString().contains(u"the reader answered find card with status 02"_qs))
        << error[u"detail"_qs].toString().toStdString();
}

TEST(CliOverTheSerialLine, TheReadersOwnInformation)
{
    TempCardFile card;
    card.write(card.sampleCard("reader_info = 05 00 01 00 20 26 12 16 00 00 00 01 00 00 00 02\n"));
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    const CliRun run = runCli({u"--reader-info"_qs, u"--json"_qs}, serialLibrary());
    EXPECT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(run.json().value(0)[u"info"_qs][u"hex"_qs].toString(), u"05000100202612160000000100000002"_qs);
    EXPECT_EQ(run.json().value(0)[u"status"_qs].toInt(), 144);
}

TEST(CliOverTheSerialLine, WaitTakesACardLeftOnTheReaderInTheRereadBuild)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    // This run takes the card. The reader process lives on after it and remembers that, so the
    // next two runs meet a card that was found before.
    ASSERT_EQ(runCli({u"--json"_qs}, serialLibrary()).exitCode, 0) << "the card is found once";
    // Still on the reader: the strict build waits in vain, the re-read build
    // reads it at once.
    const CliRun strict = runCli({u"--json"_qs, u"--wait"_qs, u"1"_qs}, serialLibrary());
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_EQ(strict.json().value(0)[u"error"_qs][u"code"_qs].toString(), u"no_card"_qs);
    QElapsedTimer timer;
    timer.start();
    const CliRun reread = runCli({u"--json"_qs, u"--wait"_qs, u"20"_qs, u"--reread"_qs}, serialLibrary());
    EXPECT_EQ(reread.exitCode, 0) << reread.out.constData();
    EXPECT_TRUE(reread.json().value(0)[u"ok"_qs].toBool());
    // The run may wait up to 20 seconds. Ending within 5 shows that the card was read early in the
    // wait and not when it ran out.
    EXPECT_LT(timer.elapsed(), 5000);
}

// The strict build waiting for the next card, the reader unplugged for a
// second and plugged in again: one outage and no read; then the card on it
// is read.
TEST(CliOverTheSerialLine, AReplugWhileWaitingIsOneOutageAndNoRead)
{
    TempCardFile card;
    card.write(card.sampleCard());
    // Held in an optional so that the reader can be ended and started again within the test:
    // reset() destroys the process object, which takes the reader away, and emplace() starts a new
    // one on the same card file.
    std::optional<PtyReaderProcess> reader(std::in_place, card.path());
    ASSERT_TRUE(reader->ready());
    QProcess process;
    process.setProcessEnvironment(serialLibrary());
    process.start(QStringLiteral(TESSVIK_CLI), {u"--json"_qs, u"--repeat"_qs, u"2"_qs});
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"ok"_qs);
    QThread::msleep(300); // polls for the next card
    reader.reset();
    const QJsonObject started = nextObject(process);
    EXPECT_EQ(started[u"type"_qs].toString(), u"outage_start"_qs) << started.keys().join(u' ').toStdString();
    QThread::msleep(1000);
    reader.emplace(card.path());
    ASSERT_TRUE(reader->ready());
    const QJsonObject outage = nextObject(process);
    EXPECT_EQ(outage[u"type"_qs].toString(), u"outage"_qs);
    // The test sleeps a full second after it has seen the outage begin, so the outage lasts at
    // least about that long. The tenth below it leaves room for timing.
    EXPECT_GE(outage[u"seconds"_qs].toDouble(), 0.9);
    card.write(card.sampleCard("# laid again\n"));
    const QJsonObject read = nextObject(process);
    EXPECT_EQ(read[u"outcome"_qs].toString(), u"ok"_qs);
    const QJsonObject summary = nextObject(process);
    ASSERT_TRUE(process.waitForFinished(10000));
    // No read failed, and still the exit code is 1: one outage is enough for that.
    EXPECT_EQ(process.exitCode(), 1) << "an outage is no clean run";
    EXPECT_EQ(summary[u"reads"_qs].toInt(), 2);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 0);
    EXPECT_EQ(summary[u"outages"_qs].toArray().size(), 1);
}

// A reader frozen for three seconds between two reads of a card left on it:
// the outage lasts until the reader answers, and the read that answer starts
// is timed from it, not from the frozen find.
TEST(CliOverTheSerialLine, AFrozenReadersOutageEndsAtTheAnswer)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    QProcess process;
    process.setProcessEnvironment(serialLibrary());
    process.start(QStringLiteral(TESSVIK_CLI),
                  {u"--json"_qs, u"--reread"_qs, u"--repeat"_qs, u"2"_qs, u"--interval"_qs, u"1000"_qs});
    const QJsonObject first = nextObject(process);
    EXPECT_EQ(first[u"outcome"_qs].toString(), u"ok"_qs);
    reader.freeze(); // in the pause before the second read
    QThread::msleep(3000);
    reader.resume();
    QList<QJsonObject> objects;
    // Four objects follow the first read: the start of the outage, its end, the second read and
    // the summary. They are collected first, so the assertions below can go by index.
    for (int i = 0; i < 4; ++i)
        objects << nextObject(process);
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(objects[0][u"type"_qs].toString(), u"outage_start"_qs);
    ASSERT_EQ(objects[1][u"type"_qs].toString(), u"outage"_qs);
    // The second find starts after the interval of 1 s, so about 2 of the 3 frozen seconds fall
    // into it. 1.5 leaves room for a slow start.
    EXPECT_GE(objects[1][u"seconds"_qs].toDouble(), 1.5);
    ASSERT_EQ(objects[2][u"type"_qs].toString(), u"read"_qs);
    EXPECT_TRUE(objects[2][u"ok"_qs].toBool());
    EXPECT_EQ(objects[2][u"time"_qs], objects[1][u"end"_qs]);
    // Timed from the frozen find, the second read would take about two seconds longer than the
    // first. Timed from the answer, the two take about the same, and 500 ms is the room given.
    EXPECT_LT(objects[2][u"wall_ms"_qs].toDouble(), first[u"wall_ms"_qs].toDouble() + 500);
    EXPECT_EQ(objects[3][u"reads"_qs].toInt(), 2);
}

TEST(Cli, TheFirstReadOfARunStartsWithoutTheIntervalPause)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QElapsedTimer timer;
    timer.start();
    const CliRun run = runCli({u"--json"_qs, u"--reread"_qs, u"--repeat"_qs, u"2"_qs, u"--interval"_qs, u"3000"_qs});
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_GE(elapsed, 3000);
    // A pause before the first read as well would bring the run to at least 6 seconds.
    EXPECT_LT(elapsed, 6000) << "one pause, between the two reads";
}

TEST(Cli, WaitsForACard)
{
    TempCardFile card;
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), {u"--json"_qs, u"--wait"_qs, u"20"_qs});
    // The wait has to begin without a card, so the card is laid down only after 700 ms.
    QThread::msleep(700);
    card.write(card.sampleCard());
    const QJsonObject read = nextObject(process);
    process.waitForFinished(10000);
    EXPECT_EQ(read[u"outcome"_qs].toString(), u"ok"_qs);
    EXPECT_EQ(process.exitCode(), 0);

    card.remove();
    // A wait that runs out ends as an ordinary failed find, with the same message as a read on an
    // empty reader without --wait.
    const CliRun none = runCli({u"--wait"_qs, u"1"_qs, u"--json"_qs});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.json().value(0)[u"outcome"_qs].toString(), u"找卡失败！"_qs);
}

TEST(Cli, UsageErrors)
{
    // Some of these are malformed or unknown on their own. Others are well formed and refused for
    // their combination: usb and 1001 name the same port, --photo does not go with a plan, and
    // --operator has no use without one.
    const QStringList cases[] = {
        {u"--bogus"_qs},
        {u"--port"_qs, u"com9"_qs},
        {u"--port"_qs, u"0"_qs},
        {u"--repeat"_qs, u"-1"_qs},
        {u"--interval"_qs, u"soon"_qs},
        {u"--wait"_qs, u"x"_qs},
        {u"extra"_qs},
        {u"--list-plans"_qs, u"--repeat"_qs, u"3"_qs},
        {u"--port"_qs, u"usb"_qs, u"--port"_qs, u"com1"_qs},
        {u"--plan"_qs, u"快速检查"_qs, u"--port"_qs, u"usb"_qs, u"--port"_qs, u"1001"_qs},
        {u"--plan"_qs, u"快速检查"_qs, u"--reader-serial"_qs, u"a"_qs, u"--reader-serial"_qs, u"b"_qs},
        {u"--plan"_qs, u"快速检查"_qs, u"--photo"_qs},
        {u"--operator"_qs, u"x"_qs},
    };
    for (const QStringList &arguments : cases) {
        const CliRun run = runCli(arguments);
        // 2 is for a command line that was not accepted, 1 for a run that failed. The usage text
        // goes to standard error in this case, while --help prints it to standard output and exits
        // with 0.
        EXPECT_EQ(run.exitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains("Usage: tessvik-cli [options]")) << run.err.constData();
        EXPECT_TRUE(run.out.isEmpty());
    }
    const CliRun help = runCli({u"--help"_qs});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: tessvik-cli [options]\n")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--fingerprint"));
    const CliRun version = runCli({u"--version"_qs});
    EXPECT_EQ(version.exitCode, 0);
    // TESSVIK_VERSION is a string literal that the compiler joins to its neighbours, so the whole
    // output is compared, newline included.
    EXPECT_EQ(version.out, "tessvik-cli " TESSVIK_VERSION "\n");
}

// A base read that did not answer 144 gives no raw text, block or card type:
// nothing from a failed read stands as the card's. The text output names the
// failure once, as the log line it already is.
TEST(Cli, AFailedBaseReadGivesNoCardDataAndItsErrorOnce)
{
    TempCardFile card;
    card.write(card.sampleCard("read = 41\n"));
    // The default of true in the check below lets a missing ok fail. An object that could not be
    // parsed has no ok, so it cannot pass for a failed read.
    const QJsonObject read = runCli({u"--json"_qs}).json().value(0);
    EXPECT_FALSE(read[u"ok"_qs].toBool(true));
    for (const char *key : {"raw_text", "raw_text_hex", "card_type", "id_check_character_ok"})
        EXPECT_TRUE(read[QLatin1String(key)].isNull()) << key;

    card.write(card.sampleCard("read = 41\n# again\n"));
    const CliRun text = runCli({});
    EXPECT_EQ(text.exitCode, 1);
    // count() on the list compares whole lines, so the message has to stand alone on exactly one
    // line.
    EXPECT_EQ(text.lines().count(u"读证失败，请再次放证重试"_qs), 1) << text.out.constData();
    EXPECT_FALSE(text.out.contains("错误：")) << text.out.constData();
}

// A picture.wlt left readable by others from before is the user's alone once
// a read writes it.
TEST(Cli, AnExistingPhotoBlockFileBecomesTheUsersAlone)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir out;
    const QString block = out.filePath(u"picture.wlt"_qs);
    {
        QFile file(block);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // The mode is set outright because the umask decides what a new file gets. With a strict umask
    // the file could already be private, and the test would show nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(block).constData(), 0644), 0);
    const CliRun run = runCli({u"--photo"_qs, u"--out"_qs, out.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(modeOf(block), 0600U);
}

// The summary's times: successful and failed reads apart, and the rate.
TEST(Cli, TheSummaryTimesSuccessfulAndFailedReadsApart)
{
    TempCardFile card;
    card.write(card.sampleCard("read = 41\n"));
    const CliRun run = runCli({u"--json"_qs, u"--repeat"_qs, u"2"_qs, u"--reread"_qs});
    const QJsonObject summary = run.json().last();
    EXPECT_EQ(summary[u"type"_qs].toString(), u"summary"_qs);
    // No read succeeded, so there is nothing to take times from and the value is null, while the
    // failed reads have their own object.
    EXPECT_TRUE(summary[u"read_ms"_qs].isNull());
    EXPECT_TRUE(summary[u"failed_read_ms"_qs].isObject());
    // Both reads failed one after the other, so the longest run of failures is 2.
    EXPECT_EQ(summary[u"longest_failure_run"_qs].toInt(), 2);
    EXPECT_GT(summary[u"reads_per_minute"_qs].toDouble(), 0);
}

// --list-readers lists the devices SDTAPI_PORTS maps too; --probe finds our
// reader behind its link.
TEST(CliOverTheSerialLine, ListReadersShowsTheMappedDevices)
{
    TempCardFile card;
    card.write(card.sampleCard());
    PtyReaderProcess reader{card.path()};
    ASSERT_TRUE(reader.ready());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Port 1001 leads to the live reader's link and port 3 to a device that does not exist, which
    // gives one usable and one unusable entry. The serial library is not preloaded here: the
    // variable is enough for the listing and for --probe.
    environment.insert(u"SDTAPI_PORTS"_qs, u"1001=%1,3=/nonexistent/ttyUSB9"_qs.arg(PtyReaderProcess::link()));
    const CliRun text = runCli({u"--list-readers"_qs}, environment);
    EXPECT_EQ(text.exitCode, 0);
    const QString out = QString::fromUtf8(text.out);
    EXPECT_TRUE(out.contains(u"Devices mapped in SDTAPI_PORTS"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"port 1001: %1 (/dev/pts/"_qs.arg(PtyReaderProcess::link()))) << out.toStdString();
    EXPECT_TRUE(out.contains(u"port 3: /nonexistent/ttyUSB9\n    this user may not open it: "_qs)) << out.toStdString();

    const CliRun probed = runCli({u"--list-readers"_qs, u"--probe"_qs, u"--json"_qs}, environment);
    EXPECT_EQ(probed.exitCode, 0);
    const QJsonArray mapped = probed.json().value(0)[u"mapped"_qs].toArray();
    ASSERT_EQ(mapped.size(), 2) << probed.out.constData();
    // The entries are ordered by port number and not as the variable lists them, so 3 comes before
    // 1001.
    EXPECT_EQ(mapped[0][u"port"_qs].toInt(), 3);
    EXPECT_FALSE(mapped[0][u"may_open"_qs].toBool(true));
    EXPECT_EQ(mapped[1][u"port"_qs].toInt(), 1001);
    EXPECT_TRUE(mapped[1][u"may_open"_qs].toBool(false));
    EXPECT_GT(mapped[1][u"answers_at_baud"_qs].toInt(), 0) << probed.out.constData();
}

// Two pseudo-terminal readers on one link: the first one ending leaves the
// link the second one made.
TEST(PtyReader, AnEndingReaderLeavesTheLinkANewerOneMade)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir dir;
    const QString link = dir.filePath(u"reader"_qs);
    // Starting counts as done when the reader prints something. The test reads the link right
    // after that, so the reader has to have made it before its first output.
    const auto start = [&](QProcess &process) {
        process.setProgram(QStringLiteral(TESSVIK_PTY_READER));
        process.setArguments({u"--card"_qs, card.path(), u"--link"_qs, link});
        process.start();
        return process.waitForReadyRead(10000);
    };
    QProcess older;
    QProcess newer;
    ASSERT_TRUE(start(older));
    // Read before the second reader starts, because that one puts its own device behind the same
    // link.
    const QString olderDevice = QFile::symLinkTarget(link);
    ASSERT_TRUE(start(newer));
    const QString newerDevice = QFile::symLinkTarget(link);
    EXPECT_NE(newerDevice, olderDevice);
    older.terminate();
    ASSERT_TRUE(older.waitForFinished(5000));
    EXPECT_EQ(QFile::symLinkTarget(link), newerDevice);
    newer.terminate();
    ASSERT_TRUE(newer.waitForFinished(5000));
    // exists() follows a link and is false when its target is gone, as the pseudo-terminal is once
    // its reader has ended. isSymLink() also catches such a link left pointing nowhere.
    EXPECT_FALSE(QFileInfo::exists(link) || QFileInfo(link).isSymLink());
}

// The user's plans beside the built-in ones: a broken one is listed with its
// error and does not stop the listing, but fails the command.
TEST(Cli, ListPlans)
{
    const QTemporaryDir config;
    const QDir plans(config.filePath(u"tessvik/plans"_qs));
    ASSERT_TRUE(plans.mkpath(u"."_qs));
    const auto writePlan = [&plans](const QString &name, const QByteArray &text) {
        QFile file(plans.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    writePlan(u"a-broken.json"_qs, "{\"name\": \"坏\", \"version\": \"1\",\n\"cases\": [\n"
                                   "  {\"id\": \"B-1\", \"title\": \"t\", \"kind\": \"continuous\",\n"
                                   "   \"reads\": -5}]}");
    writePlan(u"b-good.json"_qs, R"({"name": "产线抽检", "version": 2, "cases": [
  {"id": "L-1", "title": "连续读卡", "source": "客户规范 4.2", "kind": "continuous", "reads": 50},
  {"id": "L-2", "title": "拔插", "kind": "replug", "replugs": 2, "within": "00:00:30", "required": false}]})");
    writePlan(
        u"c-same-name.json"_qs,
        R"({"name": "快速检查", "version": "7", "cases": [{"id": "Q", "title": "t", "kind": "continuous", "reads": 1}]})");
    writePlan(u"notes.txt"_qs, "not a plan");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XDG_CONFIG_HOME moves the user's configuration folder, so plans the person running the test
    // may have do not get into the listing.
    environment.insert(u"XDG_CONFIG_HOME"_qs, config.path());

    const CliRun json = runCli({u"--list-plans"_qs, u"--json"_qs}, environment);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.err, "tessvik-cli: 1 plan(s) cannot be read\n");
    const QList<QJsonObject> objects = json.json();
    // Four built-in plans first, then three of the user's. notes.txt has no .json ending and does
    // not appear, not even as a broken plan.
    ASSERT_EQ(objects.size(), 7);
    QStringList builtIn;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(objects[i][u"origin"_qs], u"built-in"_qs);
        EXPECT_TRUE(objects[i][u"error"_qs].isNull());
        builtIn << objects[i][u"name"_qs].toString();
    }
    EXPECT_TRUE(builtIn.contains(u"快速检查"_qs)) << builtIn.join(u',').toStdString();

    const QString broken = plans.filePath(u"a-broken.json"_qs);
    EXPECT_EQ(objects[4], (QJsonObject{{u"type"_qs, u"plan"_qs},
                                       {u"name"_qs, QJsonValue()},
                                       {u"version"_qs, QJsonValue()},
                                       {u"origin"_qs, u"user"_qs},
                                       {u"path"_qs, broken},
                                       {u"shadowed"_qs, false},
                                       {u"error"_qs, broken + u" 第 4 行：B-1 的 reads 须为正整数"_qs},
                                       {u"cases"_qs, QJsonArray()}}));
    // Two values are filled in where the plan is silent: L-1 does not say whether it is required
    // and is listed as true, and L-2 names no source and is listed with an empty string.
    const QJsonArray goodCases{QJsonObject{{u"id"_qs, u"L-1"_qs},
                                           {u"title"_qs, u"连续读卡"_qs},
                                           {u"kind"_qs, u"continuous"_qs},
                                           {u"source"_qs, u"客户规范 4.2"_qs},
                                           {u"required"_qs, true}},
                               QJsonObject{{u"id"_qs, u"L-2"_qs},
                                           {u"title"_qs, u"拔插"_qs},
                                           {u"kind"_qs, u"replug"_qs},
                                           {u"source"_qs, u""_qs},
                                           {u"required"_qs, false}}};
    EXPECT_EQ(objects[5], (QJsonObject{{u"type"_qs, u"plan"_qs},
                                       {u"name"_qs, u"产线抽检"_qs},
                                       {u"version"_qs, u"2"_qs},
                                       {u"origin"_qs, u"user"_qs},
                                       {u"path"_qs, plans.filePath(u"b-good.json"_qs)},
                                       {u"shadowed"_qs, false},
                                       {u"error"_qs, QJsonValue()},
                                       {u"cases"_qs, goodCases}}));
    EXPECT_EQ(objects[6][u"name"_qs], u"快速检查"_qs);
    // The name is already taken by a built-in plan, which comes earlier in the listing. The later
    // one is still listed, but marked as shadowed.
    EXPECT_TRUE(objects[6][u"shadowed"_qs].toBool());

    const CliRun text = runCli({u"--list-plans"_qs}, environment);
    EXPECT_EQ(text.exitCode, 1);
    const QStringList lines = text.lines();
    ASSERT_EQ(lines.size(), 7);
    // The columns are name, version, path and error. A broken plan has no version to show, so its
    // second column is empty and two tabs follow each other.
    EXPECT_EQ(lines[4], u"(broken)\t\t"_qs + broken + u'\t' + broken + u" 第 4 行：B-1 的 reads 须为正整数"_qs);
    EXPECT_EQ(lines[5], u"产线抽检\t2\t"_qs + plans.filePath(u"b-good.json"_qs) + u"\t2 cases"_qs);
    EXPECT_TRUE(lines[6].endsWith(u"\t1 case\tshadowed: an earlier plan has this name"_qs)) << lines[6].toStdString();

    // Without a broken plan the listing succeeds.
    ASSERT_TRUE(QFile::remove(broken));
    // The shadowed plan is still in the folder, so shadowing alone does not make the listing fail.
    EXPECT_EQ(runCli({u"--list-plans"_qs}, environment).exitCode, 0);
}

} // namespace

// Waits until the process has said text on standard error; all it said.
static QByteArray waitForError(QProcess &process, const QByteArray &text, QByteArray &said)
{
    QElapsedTimer timer;
    timer.start();
    // said keeps what earlier calls collected, so a text that came together with an earlier prompt
    // is found at once. For the same reason, waiting for a text that was said before returns
    // immediately. The loop also ends after 60 seconds or when the process has stopped, and then
    // the text is missing from the result.
    while (!said.contains(text) && timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        // This waits on standard output, the current read channel, and takes in standard error
        // meanwhile. The limit of 200 ms brings the loop back often enough to look at what has
        // come there.
        process.waitForReadyRead(200);
        said += process.readAllStandardError();
    }
    return said;
}

// A plan of three cases on the simulated reader, the operator's steps
// answered as they are asked: the compliance test decides at read 24 (no
// failure, R0 99 %, R1 90 %, α = β = 10 %), the resident card and the
// foreigner's card laid when asked each read as their type, and each case's
// record is judged the same again by --report.
TEST(Cli, APlanRunsItsCasesWithTheOperatorsSteps)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir folder;
    const QString planFile = folder.filePath(u"plan.json"_qs);
    {
        QFile file(planFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"name": "验收", "version": "2", "cases": [
 {"id": "TC-01", "title": "连续读卡", "source": "客户规范 4.2", "kind": "continuous", "reads": 200,
  "decision": {"acceptable": 99.0, "rejectable": 90.0, "alpha": 0.10, "beta": 0.10}},
 {"id": "TC-02", "title": "卡种", "kind": "card-types", "card_types": ["resident", "foreign_permanent_2017"],
  "time": "00:00:20"},
 {"id": "TC-03", "title": "参考", "kind": "continuous", "reads": 3, "required": false}]})");
    }
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI),
                  {u"--plan"_qs, planFile, u"--reread"_qs, u"--out"_qs, folder.path(), u"--operator"_qs, u"王工"_qs});
    QByteArray said;
    // This prompt means that the first case is over. The card must not be changed earlier, since
    // the reads of TC-01 use it, and it has to lie ready before the newline tells the program that
    // the step is done.
    waitForError(process, "请放上居民身份证", said);
    // A new placement: the strict build reads each card once.
    card.write(card.sampleCard() + "\n");
    process.write("\n");
    waitForError(process, "请放上外国人永久居留身份证", said);
    card.write(textBlockCard(foreignPermanentTexts()));
    process.write("\n");
    ASSERT_TRUE(process.waitForFinished(120000)) << said.constData();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << said.constData();
    // 24 of the 200 reads are enough. In a sequential probability ratio test each good read adds
    // ln(0.99 / 0.90) = 0.0953, and the bound is ln(0.90 / 0.10) = 2.197. After 23 reads the sum
    // is 2.192, just short of it, and after 24 it is 2.287.
    EXPECT_TRUE(out.contains(u"TC-01 连续读卡：合格（读卡 24 次，成功 24）"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"TC-02 卡种：合格（读卡 2 次，成功 2）"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"TC-03 参考：仅供参考（合格；读卡 3 次，成功 3）"_qs)) << out.toStdString();
    EXPECT_TRUE(out.endsWith(u"计划 验收：合格\n"_qs)) << out.toStdString();

    // Each case's record, judged again from itself alone.
    const QFileInfoList records =
        QDir(folder.filePath(u"runs"_qs)).entryInfoList({u"*.jsonl"_qs}, QDir::Files, QDir::Name);
    // One record for each case, TC-03 included, although the plan does not require it.
    ASSERT_EQ(records.size(), 3);
    for (const QFileInfo &record : records) {
        QFile file(record.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The first line of a record describes the run, with the plan and the operator. The reads
        // follow on the lines after it.
        const QJsonObject run = QJsonDocument::fromJson(file.readLine()).object();
        EXPECT_EQ(run[u"plan"_qs].toObject()[u"name"_qs].toString(), u"验收"_qs);
        EXPECT_EQ(run[u"operator"_qs].toString(), u"王工"_qs);
        const CliRun again = runCli({u"--report"_qs, record.filePath()});
        EXPECT_EQ(again.exitCode, 0) << record.fileName().toStdString() << again.err.constData();
    }
}

// Without prompts the operator's cases are undecided (exit 3); a case the
// plan does not require never decides the plan; a plan that cannot be read
// runs nothing (exit 2).
TEST(Cli, APlanWithoutPromptsLeavesTheOperatorsCasesUndecided)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir folder;
    const auto writePlan = [&folder](const QByteArray &text) {
        QFile file(folder.filePath(u"plan.json"_qs));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    const QString plan = writePlan(R"({"name": "x", "version": "1", "cases": [
 {"id": "A", "title": "卡种", "kind": "card-types", "card_types": ["resident"]},
 {"id": "B", "title": "拔插", "kind": "replug", "replugs": 1, "within": "00:00:05", "required": false}]})");
    const CliRun run = runCli({u"--plan"_qs, plan, u"--no-prompt"_qs, u"--out"_qs, folder.path()});
    // A is required and undecided, so the plan is undecided and exits with 3. B cannot run without
    // the operator either, but it is listed as for reference and has no part in that.
    EXPECT_EQ(run.exitCode, 3) << run.out.constData() << run.err.constData();
    EXPECT_TRUE(run.out.contains("A 卡种：未决")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("B 拔插：仅供参考")) << run.out.constData();
    EXPECT_TRUE(run.out.endsWith("计划 x：未决\n")) << run.out.constData();

    const QString broken = writePlan("{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n"
                                     " {\"id\": \"A\", \"title\": \"t\", \"kind\": \"continuous\", \"reads\": 0}]}");
    const CliRun refused = runCli({u"--plan"_qs, broken, u"--out"_qs, folder.path()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains("plan.json 第 2 行：A 的 reads 须为正整数")) << refused.err.constData();
    // The first run left a record for each of its two cases, though neither could be decided. The
    // refused plan used the same folder and added none.
    EXPECT_TRUE(QDir(folder.filePath(u"runs"_qs)).entryList({u"*.jsonl"_qs}).size() == 2);
}

// Two readers at once, a process each: one of them frozen (SIGSTOP) for 4 s,
// the other's reads go on meanwhile; each reader gets its records and its
// line, and the run passes once the frozen one goes on.
TEST(Cli, APlanOnTwoReadersGoesOnWhileOneIsFrozen)
{
    TempCardFile card;
    // The card file serves ports 1001 and 1, which --port usb and --port com1 below stand for, so
    // both readers find the same card.
    card.write(card.sampleCard("ports=1001,1\n"));
    QTemporaryDir folder;
    QFile planFile(folder.filePath(u"plan.json"_qs));
    ASSERT_TRUE(planFile.open(QIODevice::WriteOnly));
    planFile.write(R"({"name": "并行", "version": "1", "cases": [
 {"id": "TC-01", "title": "连续读卡", "kind": "continuous", "reads": 60, "interval_ms": 100}]})");
    planFile.close();
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI),
                  {u"--plan"_qs, planFile.fileName(), u"--reread"_qs, u"--port"_qs, u"usb"_qs, u"--port"_qs, u"com1"_qs,
                   u"--out"_qs, folder.path(), u"--reader-serial"_qs, u"A-1"_qs, u"--reader-serial"_qs, u"B-2"_qs});
    ASSERT_TRUE(process.waitForStarted());
    // The first reader's process: the first child.
    QStringList children;
    QElapsedTimer timer;
    timer.start();
    while (children.size() < 2 && timer.elapsed() < 20000) {
        // The kernel lists the process IDs of the children in this file, separated by spaces. It
        // is read again every 50 ms until both reader processes are there.
        QFile list(u"/proc/%1/task/%1/children"_qs.arg(process.processId()));
        if (list.open(QIODevice::ReadOnly))
            children = QString::fromLatin1(list.readAll()).split(u' ', Qt::SkipEmptyParts);
        QThread::msleep(50);
    }
    ASSERT_EQ(children.size(), 2);
    QThread::msleep(500);
    // The two times are taken outside the frozen stretch: this one before the stop, the other
    // after the sleep and before the process goes on. Reads are later placed by comparing their
    // time with these.
    const QDateTime frozen = QDateTime::currentDateTime();
    ::kill(children[0].toInt(), SIGSTOP);
    QThread::msleep(4000);
    const QDateTime thawed = QDateTime::currentDateTime();
    ::kill(children[0].toInt(), SIGCONT);
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(u"读卡器 USB：合格"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"读卡器 1：合格"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"[1] TC-01 连续读卡：合格（读卡 60 次，成功 60）"_qs)) << out.toStdString();

    // The other reader's reads while the first was frozen.
    int readsWhileFrozen = 0;
    QStringList serials;
    for (const QFileInfo &record :
         QDir(folder.filePath(u"runs"_qs)).entryInfoList({u"*.jsonl"_qs}, QDir::Files, QDir::Name)) {
        QFile file(record.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject run = QJsonDocument::fromJson(file.readLine()).object();
        serials << run[u"reader_serial"_qs].toString();
        // Port 1 is the reader that was not frozen. The serials above are still collected from
        // both records.
        if (run[u"port"_qs].toInt() != 1)
            continue;
        // The header line has been read already, so the loop starts at the first line after it.
        while (!file.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
            const QDateTime time = QDateTime::fromString(line[u"time"_qs].toString(), Qt::ISODateWithMs);
            if (line[u"type"_qs] == u"read"_qs && time > frozen.addMSecs(500) && time < thawed)
                ++readsWhileFrozen;
        }
    }
    serials.sort();
    // Sorted, because the order of the record files need not follow the order of the serials on
    // the command line.
    EXPECT_EQ(serials, (QStringList{u"A-1"_qs, u"B-2"_qs}));
    // About 3.5 seconds count, from 500 ms after the stop to the thaw. With a pause of 100 ms up
    // to some 35 reads fit in, so 5 is a low bar for a slow machine, but one that a run held up by
    // the frozen reader would miss.
    EXPECT_GE(readsWhileFrozen, 5);
}

// Each call writes plan.json in the folder anew, so a second plan replaces the first. The file is
// closed, and with that flushed, when the function returns, before a child reads it.
static QString writePlanFile(const QTemporaryDir &folder, const QByteArray &text)
{
    QFile file(folder.filePath(u"plan.json"_qs));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
}

// The verdict of a case as it ends is the one its record gives again: an
// outage still under way at the end counts, a stopped case passes nothing.
TEST(Cli, APlanCaseEndsWithTheVerdictItsRecordGivesAgain)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir folder;
    const QString plan = writePlanFile(folder, R"({"name": "x", "version": "1", "cases": [
 {"id": "A", "title": "连续", "kind": "continuous", "time": "00:00:04", "interval_ms": 50}]})");
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), {u"--plan"_qs, plan, u"--reread"_qs, u"--out"_qs, folder.path()});
    // The case lasts 4 seconds. After one of them the reads are under way and there is time left
    // for the reader to go missing until the end.
    QThread::msleep(1000);
    // The reader goes away and stays away to the case's end.
    card.write(card.sampleCard("ports=2\n"));
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 1) << out.toStdString();
    // The limit is 0 outages, and the one that is still open when the time runs out counts as 1.
    // That makes the case fail, with exit code 1, although its reads before it were good.
    EXPECT_TRUE(out.contains(u"读卡器中断次数：1 次，要求 ≤ 0 次"_qs)) << out.toStdString();
    const QFileInfoList first = QDir(folder.filePath(u"runs"_qs)).entryInfoList({u"*.jsonl"_qs}, QDir::Files);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(runCli({u"--report"_qs, first[0].filePath()}).exitCode, 1);

    // Stopped midway after good reads: undecided, by the record too.
    card.write(card.sampleCard());
    const QString longPlan = writePlanFile(folder, R"({"name": "x", "version": "1", "cases": [
 {"id": "B", "title": "连续", "kind": "continuous", "reads": 1000000, "interval_ms": 20}]})");
    QProcess stopped;
    // The second run has an output folder of its own, so its record is the only one found there
    // below.
    stopped.start(QStringLiteral(TESSVIK_CLI),
                  {u"--plan"_qs, longPlan, u"--reread"_qs, u"--out"_qs, folder.filePath(u"b"_qs)});
    QThread::msleep(1500);
    ::kill(static_cast<pid_t>(stopped.processId()), SIGINT);
    ASSERT_TRUE(stopped.waitForFinished(60000));
    const QString stoppedOut = QString::fromUtf8(stopped.readAllStandardOutput());
    // A plan stopped by Ctrl-C ends with 3 for undecided, not with the 130 of a plain --repeat
    // run. The good reads so far do not make it a pass, and the record gives the same answer.
    EXPECT_EQ(stopped.exitCode(), 3) << stoppedOut.toStdString();
    EXPECT_TRUE(stoppedOut.contains(u"B 连续：未决"_qs)) << stoppedOut.toStdString();
    const QFileInfoList second = QDir(folder.filePath(u"b/runs"_qs)).entryInfoList({u"*.jsonl"_qs}, QDir::Files);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(runCli({u"--report"_qs, second[0].filePath()}).exitCode, 3);
}

// Lift and place needs the operator: without one it is undecided and not
// run; a time that runs out before the placements asked passes nothing.
TEST(Cli, PlacementsShortOfTheirCountPassNothing)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir folder;
    const QString plan = writePlanFile(folder, R"({"name": "x", "version": "1", "cases": [
 {"id": "P", "title": "放卡", "kind": "placements", "placements": 5, "time": "00:00:02"}]})");
    // The time limit does not matter here: without prompts nobody can be asked to lay the card
    // down, so the case is left undecided at once.
    const CliRun unasked = runCli({u"--plan"_qs, plan, u"--no-prompt"_qs, u"--out"_qs, folder.path()});
    EXPECT_EQ(unasked.exitCode, 3) << unasked.out.constData();
    EXPECT_TRUE(unasked.out.contains("P 放卡：未决")) << unasked.out.constData();

    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), {u"--plan"_qs, plan, u"--out"_qs, folder.filePath(u"b"_qs)});
    QByteArray said;
    waitForError(process, "请放上身份证", said);
    // The one request is answered while the card lies there, and nothing lays it down again after
    // that. The count stays at 1 of 5 when the two seconds are over, which is undecided and no
    // failure.
    process.write("\n");
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(u"放卡次数：1 次（时间已到），要求 5 次"_qs)) << out.toStdString();
}

// A replug is one: the reader seen going away and coming back, then a read.
TEST(Cli, AReplugIsSeenBeforeItPasses)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir folder;
    const QString plan = writePlanFile(folder, R"({"name": "x", "version": "1", "cases": [
 {"id": "R", "title": "拔插", "kind": "replug", "replugs": 1, "within": "00:00:20"}]})");
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), {u"--plan"_qs, plan, u"--reread"_qs, u"--out"_qs, folder.path()});
    QByteArray said;
    waitForError(process, "请拔下读卡器，再插上", said);
    process.write("\n");
    QThread::msleep(500);
    card.write(card.sampleCard("ports=2\n"));
    // The reader may come back only after the program has said that it is gone. If the card file
    // were changed back sooner, the absence could fall between two polls and no replug would be
    // seen.
    waitForError(process, "读卡器无应答或不在", said);
    card.write(card.sampleCard());
    ASSERT_TRUE(process.waitForFinished(120000)) << said.constData();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The plan passes within its 20 seconds: the reader was seen to go and to return, and the card
    // on it could then be read.
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << said.constData();
    EXPECT_TRUE(out.contains(u"R 拔插：合格"_qs)) << out.toStdString();
}
