// tessvik-cli as a script runs it, over the simulated reader.

#include "support/TempCardFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessvik::testing;

namespace {

struct CliRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> json() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n')) {
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        }
        return objects;
    }
    QStringList lines() const { return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts); }
};

CliRun runCli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// A text block of spaces with these texts at these byte offsets, as a card
// file's text_hex line.
QByteArray textHex(const std::vector<std::pair<int, QString>> &texts)
{
    QByteArray block(256, '\0');
    for (int i = 0; i < 256; i += 2)
        block[i] = ' ';
    for (const auto &[offset, text] : texts) {
        for (int i = 0; i < text.size(); ++i) {
            block[offset + 2 * i] = static_cast<char>(text[i].unicode() & 0xFF);
            block[offset + 2 * i + 1] = static_cast<char>(text[i].unicode() >> 8);
        }
    }
    return "text_hex = " + block.toHex() + "\nlatency_ms = 0\n";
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
    ASSERT_EQ(lines.size(), 7 + 10) << run.out.constData();
    EXPECT_EQ(lines[0], u"port=1001"_qs);
    EXPECT_EQ(lines[1], QString(29, u'='));
    EXPECT_TRUE(lines[2].startsWith(u"张晓明"_qs));
    EXPECT_EQ(lines[3], u"指纹数据长度=512"_qs);
    EXPECT_EQ(lines[5], u"读取追加地址信息=北京市朝阳区建国路八十八号院三号楼"_qs);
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
    EXPECT_EQ(read[u"fingerprint"_qs][u"hex"_qs].toString().size(), 1024);
    EXPECT_EQ(read[u"appended_address"_qs].toString(), u"北京市朝阳区建国路八十八号院三号楼"_qs);
    EXPECT_EQ(read[u"photo_files"_qs].toArray().size(), 3);
    EXPECT_GE(read[u"elapsed_ms"_qs].toInt(-1), 0);
    const QJsonArray calls = read[u"calls"_qs].toArray();
    const QStringList names{u"SDT_StartFindIDCard"_qs, u"SDT_SelectIDCard"_qs, u"SDT_ReadBaseMsg"_qs,
                            u"SDT_ReadBaseFPMsg"_qs, u"SDT_ReadNewAppMsg"_qs};
    const int statuses[] = {159, 144, 144, 144, 159};
    ASSERT_EQ(calls.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i][u"call"_qs].toString(), names[i]);
        EXPECT_EQ(calls[i][u"status"_qs].toInt(), statuses[i]);
        EXPECT_GE(calls[i][u"ms"_qs].toDouble(-1), 0);
    }
}

TEST(Cli, EveryFailurePathItsMessageAndExitStatus)
{
    struct Case
    {
        const char *extra;
        bool withCard;
        QString message;
    };
    const Case cases[] = {
        {"", false, u"找卡失败！"_qs},
        {"find = 2\n", true, u"通讯超时,请检查设备！"_qs},
        {"find = 0\n", true, u"读证失败，请请检查读卡器是否插好！"_qs},
        {"select = 0\n", true, u"读证失败，请再次放证重试"_qs},
        {"read = 0\n", true, u"读证失败，请再次放证重试"_qs},
    };
    for (const Case &c : cases) {
        TempCardFile card;
        if (c.withCard)
            card.write(card.sampleCard(c.extra));
        const CliRun json = runCli({u"--json"_qs});
        EXPECT_EQ(json.exitCode, 1) << c.extra;
        ASSERT_EQ(json.json().size(), 1) << c.extra;
        EXPECT_EQ(json.json()[0][u"outcome"_qs].toString(), c.message) << c.extra;
        EXPECT_FALSE(json.json()[0][u"ok"_qs].toBool());

        if (c.withCard)
            card.write(card.sampleCard(c.extra + QByteArray("# placed again\n")));
        const CliRun text = runCli({});
        EXPECT_EQ(text.exitCode, 1) << c.extra;
        EXPECT_EQ(text.lines().value(2), c.message) << c.extra;
    }
}

TEST(Cli, AConversionErrorEndsTheReadNotTheRun)
{
    TempCardFile card;
    card.write(textHex({{0, u"李四"_qs}, {30, u"1"_qs}, {32, u"A1"_qs}}));
    const CliRun run = runCli({u"--json"_qs, u"--repeat"_qs, u"3"_qs, u"--reread"_qs});
    EXPECT_EQ(run.exitCode, 1);
    const auto objects = run.json();
    ASSERT_EQ(objects.size(), 4) << run.out.constData();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(objects[i][u"outcome"_qs].toString(), u"“A1”不是有效的整数值"_qs);
        EXPECT_EQ(objects[i][u"fields"_qs].toObject().size(), 2) << "name and sex set before the error";
    }
    const QJsonObject summary = objects[3][u"summary"_qs].toObject();
    EXPECT_EQ(summary[u"reads"_qs].toInt(), 3);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 3);
    EXPECT_EQ(summary[u"failures"_qs][u"“A1”不是有效的整数值"_qs].toInt(), 3);
}

TEST(Cli, CardTypesAndTheCheckCharacter)
{
    struct Case
    {
        const char *name;
        QByteArray card;
        QString type;
        QJsonValue checkOk;
    };
    const Case cases[] = {
        {"2017 foreigner's card",
         textHex({{0, u"ZHANG, SAN"_qs},
                  {120, u"1"_qs},
                  {122, u"USA110079102011"_qs},
                  {152, u"USA"_qs},
                  {158, u"张三"_qs},
                  {188, u"20170101"_qs},
                  {204, u"20270101"_qs},
                  {220, u"19800101"_qs},
                  {236, u"01"_qs},
                  {240, u"1100"_qs},
                  {248, u"I"_qs}}),
         u"foreign_permanent_2017"_qs, QJsonValue()},
        {"residence permit",
         textHex(
             {{0, u"陈大文"_qs}, {30, u"1"_qs}, {32, u"01"_qs}, {36, u"19800101"_qs}, {122, u"810000198001010014"_qs}}),
         u"hk_macau_taiwan_permit"_qs, true},
        {"2023 foreigner's card",
         textHex(
             {{0, u"安娜"_qs}, {30, u"2"_qs}, {32, u"01"_qs}, {36, u"19900101"_qs}, {122, u"931156199001010022"_qs}}),
         u"foreign_permanent_2023"_qs, QJsonValue()},
        {"wrong check character",
         textHex(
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
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    return QJsonDocument::fromJson(process.readLine()).object();
}

TEST(Cli, StressRunOverACardWhoseFaultsChange)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI),
                  {u"--json"_qs, u"--reread"_qs, u"--repeat"_qs, u"4"_qs, u"--interval"_qs, u"400"_qs});
    // Each change lands in the pause after a read.
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"ok"_qs);
    card.write(card.sampleCard("select = 0\n"));
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"读证失败，请再次放证重试"_qs);
    card.write(card.sampleCard().replace("故宫博物院", "故宫博物馆"));
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"ok"_qs);
    card.write(card.sampleCard("find = 2\n"));
    EXPECT_EQ(nextObject(process)[u"outcome"_qs].toString(), u"通讯超时,请检查设备！"_qs);
    const QJsonObject summary = nextObject(process)[u"summary"_qs].toObject();
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(summary[u"reads"_qs].toInt(), 4);
    EXPECT_EQ(summary[u"ok"_qs].toInt(), 2);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 2);
    EXPECT_EQ(summary[u"failures"_qs][u"读证失败，请再次放证重试"_qs].toInt(), 1);
    EXPECT_EQ(summary[u"failures"_qs][u"通讯超时,请检查设备！"_qs].toInt(), 1);
    const QJsonArray differing = summary[u"differences"_qs][u"11010519491231002X"_qs].toArray();
    EXPECT_EQ(differing, QJsonArray({u"address"_qs, u"raw_text"_qs}));
    const QJsonObject times = summary[u"read_ms"_qs].toObject();
    EXPECT_LE(times[u"min"_qs].toDouble(), times[u"median"_qs].toDouble());
    EXPECT_LE(times[u"p95"_qs].toDouble(), times[u"max"_qs].toDouble());
}

TEST(Cli, CtrlCEndsWithTheSummary)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI),
                  {u"--json"_qs, u"--reread"_qs, u"--repeat"_qs, u"0"_qs, u"--interval"_qs, u"50"_qs});
    nextObject(process);
    nextObject(process);
    // No GUI library is loaded.
    QFile maps(u"/proc/%1/maps"_qs.arg(process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Core"));
    EXPECT_FALSE(mapped.contains("libQt6Gui"));
    EXPECT_FALSE(mapped.contains("libQt6Widgets"));

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    const CliRun rest{process.exitCode(), process.readAllStandardOutput(), {}};
    ASSERT_FALSE(rest.json().isEmpty());
    const QJsonObject summary = rest.json().last()[u"summary"_qs].toObject();
    EXPECT_GE(summary[u"reads"_qs].toInt(), 2);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 0);
}

TEST(Cli, WaitsForACard)
{
    TempCardFile card;
    QProcess process;
    process.start(QStringLiteral(TESSVIK_CLI), {u"--json"_qs, u"--wait"_qs, u"20"_qs});
    QThread::msleep(700);
    card.write(card.sampleCard());
    const QJsonObject read = nextObject(process);
    process.waitForFinished(10000);
    EXPECT_EQ(read[u"outcome"_qs].toString(), u"ok"_qs);
    EXPECT_EQ(process.exitCode(), 0);

    card.remove();
    const CliRun none = runCli({u"--wait"_qs, u"1"_qs, u"--json"_qs});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.json().value(0)[u"outcome"_qs].toString(), u"找卡失败！"_qs);
}

TEST(Cli, UsageErrors)
{
    const QStringList cases[] = {
        {u"--bogus"_qs},
        {u"--port"_qs, u"com9"_qs},
        {u"--port"_qs, u"0"_qs},
        {u"--repeat"_qs, u"-1"_qs},
        {u"--interval"_qs, u"soon"_qs},
        {u"--wait"_qs, u"x"_qs},
        {u"extra"_qs},
        {u"--out"_qs, u"/nonexistent/folder"_qs},
    };
    for (const QStringList &arguments : cases) {
        const CliRun run = runCli(arguments);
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
    EXPECT_EQ(version.out, "tessvik-cli " TESSVIK_VERSION "\n");
}

} // namespace
