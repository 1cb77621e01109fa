// SPDX-License-Identifier: MIT
// The reader libraries' reasons as a person reads them: in Chinese, from a
// table written here by hand; and a guard that every reason the two libraries
// give today is one the translation knows, with its values unchanged.

#include "ReasonText.h"
#include "ExchangeNotes.h"
#include "PortMap.h"
#include "ReaderState.h"
#include "Status.h"
#include "Transport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace tessvik;
using std::chrono::milliseconds;

namespace {

// Checks how reasons in English are turned into Chinese, alone through reasonInChinese and inside
// a longer message through withReasonInChinese. The first tests compare exact pairs, including
// texts that must come back untouched. The later ones gather reasons from where they arise, the
// serial library's note functions, a real transport and the simulated reader, and hand each to
// known() with the values that went into it. That function does not look at the wording, so a
// reason that is reworded or added in a library fails there until the translation learns it.
TEST(ReasonText, TheLibrariesReasonsInChinese)
{
    // Whole sentences are compared, because values change places: the command and the time in the
    // first row stand in another order in Chinese. Several rows have a reason within a reason,
    // such as the broken answer that was sent again or the device list whose items carry their own
    // causes. In the port table row the separator "; " also occurs inside quotes, in 'a; b', so
    // cutting the text at each "; " would give the wrong pieces.
    const struct
    {
        const char *name;
        // Must match the library's text to the letter, with its spaces and its singular or plural:
        // "1 late answer" but "2 frames".
        QString english;
        // Numbers, paths, process names and hex bytes stand here exactly as in the English; the
        // words and the punctuation around them change.
        QString chinese;
    } cases[] = {
        {"no answer in time", u"no answer to find card within 500 ms"_qs, u"找卡 500 ms 内无应答"_qs},
        {"the reader's status", u"the reader answered read text and photo with status 41"_qs,
         u"读卡器对读文字和照片回答状态 41"_qs},
        {"another command's status", u"the reader answered select card with 80, the status of find card"_qs,
         u"读卡器对选卡回答 80，这是找卡的状态"_qs},
        {"the reader's 02",
         u"the reader answered find card with status 02 (returned as 258: 2 means no answer in time)"_qs,
         u"读卡器对找卡回答状态 02（作为 258 返回：2 表示未及时应答）"_qs},
        {"no answer to it",
         u"the reader answered read the appended address with status 90 and 3 data bytes, which is no answer to it"_qs,
         u"读卡器对读追加地址回答状态 90 及 3 字节数据，这不是读追加地址的应答"_qs},
        {"sent again after a broken answer",
         u"an answer to select card came, but broken: 2 frames with a bad checksum or length; sent again, no answer"_qs,
         u"收到选卡的应答，但已损坏：2 帧校验和或长度错误；已重新发送，仍无应答"_qs},
        {"sent again after a late answer",
         u"skipped 1 late answer, then no answer to read text, photo and fingerprint within 1000 ms; sent again, "
         "no answer"_qs,
         u"跳过 1 个迟到的应答，随后读文字、照片和指纹 1000 ms 内无应答；已重新发送，仍无应答"_qs},
        {"cut by the call's limit", u"no answer to status before the call's limit (900 ms after it was sent)"_qs,
         u"查询状态在调用时限前无应答（发出后 900 ms）"_qs},
        {"stopped short", u"the answer to read the security module's ID stopped 12 bytes short: nothing for 50 ms"_qs,
         u"读安全模块号的应答还差 12 字节时中断：50 ms 内没有再收到字节"_qs},
        {"noise", u"7 bytes but no frame: wrong line speed? 00 FF 13 ..."_qs,
         u"收到 7 字节但没有帧：波特率不对？00 FF 13 ..."_qs},
        {"a held answer", u"took an answer that could be late as the answer to reset: nothing followed it"_qs,
         u"把一个可能迟到的应答当作复位的应答：其后再无应答"_qs},
        {"the system's error with its hint",
         u"cannot open /dev/ttyUSB0: Permission denied (is the user in the dialout group?)"_qs,
         u"无法打开 /dev/ttyUSB0：权限不够（当前用户是否在 dialout 组中？）"_qs},
        {"a lock",
         u"cannot open /dev/ttyS0: in use by another program (locked by process 812 (/run/lock/LCK..ttyS0))"_qs,
         u"无法打开 /dev/ttyS0：正被另一个程序使用（进程 812 持有锁 /run/lock/LCK..ttyS0）"_qs},
        {"unplugged", u"/dev/ttyACM0: the device hung up"_qs, u"/dev/ttyACM0：设备已断开"_qs},
        {"a speed the device refuses", u"cannot set up /dev/ttyS0: the device does not take 57600 baud"_qs,
         u"无法设置 /dev/ttyS0：设备不接受 57600 波特"_qs},
        {"held exclusively", u"cannot open /dev/ttyUSB0: held exclusively by another program"_qs,
         u"无法打开 /dev/ttyUSB0：被另一个程序独占"_qs},
        {"no lock", u"cannot lock /dev/ttyUSB0: Resource temporarily unavailable"_qs,
         u"无法锁定 /dev/ttyUSB0：资源暂时不可用"_qs},
        {"no exclusive use", u"cannot open /dev/ttyUSB0 for exclusive use: Device or resource busy"_qs,
         u"无法独占打开 /dev/ttyUSB0：设备或资源忙"_qs},
        {"no modem lines", u"cannot raise DTR and RTS on /dev/ttyUSB0: Input/output error"_qs,
         u"无法在 /dev/ttyUSB0 上置起 DTR 和 RTS：输入/输出错误"_qs},
        {"the search",
         u"no USB serial device answered the status command: /dev/ttyACM0: held open by 4242 (minicom); "
         "/dev/ttyUSB0: no reader answers on /dev/ttyUSB0 at 115200, 9600, 57600, 38400 or 19200 baud (at 115200 "
         "baud: 3 bytes but no frame: wrong line speed? 01 02 03)"_qs,
         u"没有 USB 串口设备应答查询状态命令：/dev/ttyACM0：被 4242 (minicom) 打开占用；/dev/ttyUSB0：/dev/ttyUSB0 "
         "上没有读卡器应答（已试 115200、9600、57600、38400 或 19200 波特；115200 波特时：收到 3 字节但没有帧：波特率不"
         "对？01 02 03）"_qs},
        {"the port table", u"SDTAPI_PORTS: 'x' is not PORT=DEVICE; SDTAPI_PORTS: 'a; b' is not PORT=DEVICE"_qs,
         u"SDTAPI_PORTS 中的“x”不是“端口=设备”的形式；SDTAPI_PORTS 中的“a; b”不是“端口=设备”的形式"_qs},
        {"a port shared",
         u"SDTAPI_PORTS maps /dev/ttyUSB0 to port 1001 and to port 3, 4: a reader serves one port at "
         "a time, and the other port has it open"_qs,
         u"SDTAPI_PORTS 把 /dev/ttyUSB0 同时映射到端口 1001 和端口 3、4：一个读卡器同一时间只服务一个端口，另一个端口已"
         "打开它"_qs},
        {"no card file, a path with spaces and Chinese",
         u"no card on the reader (no card file /home/张三/my cards/card 1.ini)"_qs,
         u"读卡器上没有卡（没有卡文件 /home/张三/my cards/card 1.ini）"_qs},
        {"a card file's status", u"the card file sets find = -2"_qs, u"卡文件设定 find = -2"_qs},
        {"a card file's error",
         u"the card file /tmp/卡 文件/card.ini has an error (line 3: find takes a whole number, not 'x y'): the "
         "reader answers 1"_qs,
         u"卡文件 /tmp/卡 文件/card.ini 有错误（第 3 行：find 应为整数，而不是“x y”）：读卡器回答 1"_qs},
        {"no reader on the port", u"no reader on port 3 (the card file serves 1001, 2)"_qs,
         u"端口 3 上没有读卡器（卡文件只服务端口 1001、2）"_qs},
        {"read twice", u"the card was read before and the reader reads no card twice (reread = no)"_qs,
         u"这张卡已读过，读卡器不重复读同一张卡（reread = no）"_qs},
        {"the photo decoder", u"the photo decoder answered -1 for 300 bytes of photo"_qs,
         u"照片解码器对 300 字节的照片回答 -1"_qs},
    };
    // Compared as UTF-8 strings, so a mismatch is printed as readable text, with the row's name
    // after it.
    for (const auto &c : cases)
        EXPECT_EQ(reasonInChinese(c.english).toStdString(), c.chinese.toStdString()) << c.name;
}

// Another library's words, or a text this table does not know whole, are
// shown as they are: never dropped, never half in Chinese.
TEST(ReasonText, AnythingElseIsShownAsGiven)
{
    // Most of these come close to a known reason: a command that does not exist, a system error
    // without a translation, a known ending after unknown words, a known frame around an unknown
    // complaint, a status that is not hex, extra words at the end. One unknown part keeps the
    // whole text in English. The empty text stays empty, and text already in Chinese passes
    // through.
    const QString texts[] = {
        u""_qs,
        u"Reader not connected"_qs,
        u"no answer to scan card within 500 ms"_qs,
        u"cannot open /dev/ttyUSB0: Unknown error 512"_qs,
        u"a vendor's words; sent again, no answer"_qs,
        u"the card file /tmp/c.ini has an error (line 2: a brand new complaint): the reader answers 1"_qs,
        u"no USB serial device answered the status command: /dev/ttyACM0: something new"_qs,
        u"端口 3 上没有读卡器"_qs,
        u"the reader answered find card with status 4G"_qs,
        u"no answer to find card within 500 ms and then some"_qs,
    };
    for (const QString &text : texts)
        EXPECT_EQ(reasonInChinese(text).toStdString(), text.toStdString());
    // Nested without end: shown as given, not followed down.
    QString deep = u"no answer to find card within 500 ms"_qs;
    // Each round wraps the text once more, as "X; sent again, no answer" is itself a reason with X
    // inside. One such layer is translated; a hundred are not.
    for (int i = 0; i < 100; ++i)
        deep += u"; sent again, no answer"_qs;
    EXPECT_EQ(reasonInChinese(deep).toStdString(), deep.toStdString());
    // Items that may each begin a list within a list, one of them unknown:
    // shown as given, and soon (the tries for one text are counted).
    QStringList items;
    // Each item contains the opening words of a list, so the "; " after it could end the inner
    // list or part two items of the outer one. Thirty such choices make far too many readings to
    // try them all.
    for (int i = 0; i < 30; ++i)
        items << u"/dev/ttyUSB%1: no USB serial device answered the status command: /dev/ttyACM%1: did not answer "
                 "the status command a moment ago"_qs.arg(i);
    // Spoils one item in the middle, so that no reading of the list succeeds and a search without
    // a limit would go through them all.
    items[15] += u" and more"_qs;
    const QString nested = u"no USB serial device answered the status command: "_qs + items.join(u"; "_qs);
    EXPECT_EQ(reasonInChinese(nested).toStdString(), nested.toStdString());
}

// An outage's reason is the message and the library's reason after it, as
// the record keeps it; a replayed record may add a note.
TEST(ReasonText, AnOutagesReasonShowsItsLibraryPartInChinese)
{
    // The reason stands in full-width brackets or after a full-width colon, and a note in brackets
    // may follow it. The first row has plain brackets within the reason, which must not end it
    // early. Words of another library and a message without a reason stay as they are. So does the
    // last row: a bare reason with no message before it is not touched here, although
    // reasonInChinese would translate it.
    const struct
    {
        QString kept;
        QString shown;
    } cases[] = {
        {u"找卡失败！（no card on the reader (no card file /tmp/c.ini)）"_qs,
         u"找卡失败！（读卡器上没有卡（没有卡文件 /tmp/c.ini））"_qs},
        {u"读证失败，请再次放证重试：the card file sets select = 0"_qs,
         u"读证失败，请再次放证重试：卡文件设定 select = 0"_qs},
        {u"通讯超时,请检查设备！（the card file sets find = 2）（记录中未见其结束）"_qs,
         u"通讯超时,请检查设备！（卡文件设定 find = 2）（记录中未见其结束）"_qs},
        {u"读证失败：/dev/ttyACM0: the device hung up（记录中断时仍未结束）"_qs,
         u"读证失败：/dev/ttyACM0：设备已断开（记录中断时仍未结束）"_qs},
        {u"读证失败，请请检查读卡器是否插好！（Reader not connected）"_qs,
         u"读证失败，请请检查读卡器是否插好！（Reader not connected）"_qs},
        {u"读证失败，请请检查读卡器是否插好！"_qs, u"读证失败，请请检查读卡器是否插好！"_qs},
        {u"no answer to find card within 500 ms"_qs, u"no answer to find card within 500 ms"_qs},
    };
    // The message in front and the note behind must come through unchanged, so the whole text is
    // compared and not just the reason in it.
    for (const auto &c : cases)
        EXPECT_EQ(withReasonInChinese(c.kept).toStdString(), c.shown.toStdString());
}

// A reason as a library gave it, and the values the test put into it.
struct Given
{
    std::string english;
    // Each must be found in the Chinese text character for character. Words listed here are also
    // the English that may remain, such as a card file's key; empty if the reason carries no
    // value.
    std::vector<std::string> values;
};

// Names a person types or looks for, left as they are in the Chinese.
const QString KeptNames[] = {u"SDTAPI_PORTS"_qs, u"SDTAPI_BAUD"_qs, u"/dev/ttyACM*"_qs, u"/dev/ttyUSB*"_qs,
                             u"USB"_qs,          u"DTR"_qs,         u"RTS"_qs,          u"dialout"_qs,
                             u"ioctl"_qs,        u"UTF-8"_qs,       u"reread"_qs,       u"yes"_qs};

// Known: shown otherwise than given, every value in it unchanged, and no
// word of English left once the values and the kept names are taken out.
::testing::AssertionResult known(const Given &given)
{
    // The libraries give UTF-8, and paths in it may hold Chinese.
    const QString english = QString::fromStdString(given.english);
    const QString shown = reasonInChinese(english);
    // reasonInChinese gives its input back when it does not know a text, so equality means that
    // there is no translation.
    if (shown == english)
        return ::testing::AssertionFailure() << "not translated: " << given.english;
    // Looks for the value anywhere in the text, so this catches a lost or altered value but not
    // two that changed places.
    for (const std::string &value : given.values) {
        if (!shown.contains(QString::fromStdString(value)))
            return ::testing::AssertionFailure() << "\"" << value << "\" lost from " << shown.toStdString();
    }
    // Works on a copy from which everything allowed is taken out. A short value may cut a piece
    // out of a longer one, as 2 does with 258, but the digits left over do not matter to the
    // search for letters.
    QString rest = shown;
    for (const std::string &value : given.values)
        rest.remove(QString::fromStdString(value));
    for (const QString &name : KeptNames)
        rest.remove(name);
    // Three letters or more count as a word, so the unit ms and hex bytes such as FF pass. Static,
    // so the pattern is built once for the many calls.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    // Names the word that was left, which points to the part of the reason without a translation.
    if (const auto match = word.match(rest); match.hasMatch())
        return ::testing::AssertionFailure()
               << "English \"" << match.captured().toStdString() << "\" left in " << shown.toStdString();
    return ::testing::AssertionSuccess();
}

// The notes below are tried with each of these, since the command's name is translated as part of
// the sentence. A command added to the library needs an entry here too, or its notes are not
// tried.
constexpr serial::Command AllCommands[] = {
    serial::Command::Reset,
    serial::Command::Status,
    serial::Command::SamId,
    serial::Command::FindCard,
    serial::Command::SelectCard,
    serial::Command::ReadBase,
    serial::Command::ReadBaseFingerprint,
    serial::Command::ReadAppendedAddress,
};

TEST(ReasonText, EverySerialLibraryNoteIsKnown)
{
    using namespace serial::notes;
    // The device, speeds and bytes below are made up; what matters is that they come back
    // unchanged out of the Chinese text.
    const std::string device = "/dev/ttyUSB0";
    const std::vector<int> speeds{115200, 9600, 57600, 38400, 19200};
    const std::array<std::uint8_t, 3> noise{0x00, 0xFF, 0x13};
    const std::array<std::uint8_t, 5> late{0xAA, 0xAA, 0xAA, 0x96, 0x69};
    // Gathers all reasons first and checks them in one loop at the end, so each entry is just a
    // note and its values.
    std::vector<Given> given;
    for (const serial::Command c : AllCommands) {
        // The status is written in hex without a prefix, so 0x41 must show as 41.
        given.push_back({readerAnswered(c, 0x41, 0x41), {"41"}});
        // 0x80 is the status of find card, so for another command the note is worded differently
        // and names find card as well.
        given.push_back({readerAnswered(c, 0x80, 0x80), {"80"}});
        given.push_back({readerAnswered(c, 0x91, 0x91), {"91"}});
        // The one status returned as another number: 02 becomes 258, and both must be in the text.
        given.push_back({readerAnswered(c, 0x02, serial::readerStatus(0x02)), {"02", "258"}});
        given.push_back({noAnswer(c, milliseconds(1000)), {"1000 ms"}});
        given.push_back({noAnswerByLimit(c, milliseconds(900)), {"900 ms"}});
        // One and two, because the English differs between "answer" and "answers" and both forms
        // must be known.
        given.push_back({skippedThenNoAnswerByLimit(1, c, milliseconds(900)), {"1", "900 ms"}});
        given.push_back({skippedThenNoAnswerByLimit(2, c, milliseconds(900)), {"2", "900 ms"}});
        given.push_back({heldUndecided(c, milliseconds(700)), {"700 ms"}});
        given.push_back({stoppedShort(c, 12, milliseconds(50)), {"12", "50 ms"}});
        given.push_back({stoppedShortAtLimit(c, 12, milliseconds(1500)), {"12", "1500 ms"}});
        given.push_back({skippedThenNoAnswer(3, c, milliseconds(1000)), {"3", "1000 ms"}});
        given.push_back({skippedThenNoAnswer(1, c, milliseconds(1000)), {"1", "1000 ms"}});
        given.push_back({brokenAnswer(c, 1), {"1"}});
        given.push_back({brokenAnswer(c, 2), {"2"}});
        given.push_back({tooManyLateAnswers(c), {}});
        given.push_back({tooManyOtherAnswers(c), {}});
        // Here the status comes with a count of data bytes, and both values must be kept.
        given.push_back({notAnAnswer(c, 0x90, 4), {"90", "4"}});
        given.push_back({commandNotTaken(c, milliseconds(100)), {"100 ms"}});
        given.push_back({skippedLateAnswer(c), {}});
        given.push_back({heldTaken(c), {}});
        given.push_back({takenCorrupted(c, 0x10), {"10"}});
        given.push_back({sendingAgain(c), {}});
        // A note around another note: the inner reason has to be translated as well, or its
        // English words are found. Three different inner notes are tried.
        given.push_back({sentAgainNoAnswer(noAnswer(c, milliseconds(1000))), {"1000 ms"}});
        given.push_back({sentAgainNoAnswer(brokenAnswer(c, 2)), {"2"}});
        given.push_back({sentAgainNoAnswer(notAnAnswer(c, 0x9F, 0)), {"9F", "0"}});
        given.push_back({wentAway(c), {}});
    }
    // Three bytes came and three are shown. In the next entry 40 came, so the same three are
    // followed by dots, which must be kept too.
    given.push_back({bytesButNoFrame(3, noise), {"3", "00 FF 13"}});
    given.push_back({bytesButNoFrame(40, noise), {"40", "00 FF 13 ..."}});
    given.push_back({resetAnswerBroken(), {}});
    given.push_back({lineNotQuiet(), {}});
    given.push_back({droppedLateBytes(late), {"AA AA AA 96 69"}});
    given.push_back({opened(device, 115200), {device, "115200"}});
    given.push_back({speedSet(device, 9600), {device, "9600"}});
    // Speed 0 and an empty text mean that nothing was heard at any speed. The following entries
    // try a list of a single speed, and a speed at which bytes did come, with the note about them
    // in brackets.
    given.push_back({noReaderAnswers(device, speeds, 0, ""), {device, "115200", "9600", "57600", "38400", "19200"}});
    given.push_back({noReaderAnswers(device, {9600}, 0, ""), {device, "9600"}});
    given.push_back({noReaderAnswers(device, speeds, 57600, bytesButNoFrame(3, noise)), {device, "57600", "00 FF 13"}});
    given.push_back({trying(device), {device}});
    // The cause of passing over a device is itself a note, so this and the next entry are reasons
    // within reasons.
    given.push_back({passedOver(device, silentAMomentAgo()), {device}});
    given.push_back({passedOver(device, heldOpenBy({"4242 (minicom)"})), {device, "4242 (minicom)"}});
    // Two holders, but the values name the first alone. Were the second shown as well, its
    // "screen" would be left over and fail as an English word.
    given.push_back({heldOpenBy({"4242 (minicom)", "77 (screen)"}), {"4242 (minicom)"}});
    given.push_back({noUsbSerialDevice(), {}});
    // Four devices with four kinds of cause, one of them a note within a note and one a list of
    // speeds, so the items must be told apart correctly.
    given.push_back(
        {noUsbDeviceAnswered({{"/dev/ttyACM0", heldOpenBy({"4242 (minicom)"})},
                              {"/dev/ttyUSB0", sentAgainNoAnswer(noAnswer(serial::Command::Status, milliseconds(300)))},
                              {"/dev/ttyUSB1", noReaderAnswers("/dev/ttyUSB1", speeds, 0, "")},
                              {"/dev/ttyUSB2", silentAMomentAgo()}}),
         {"/dev/ttyACM0", "4242 (minicom)", "/dev/ttyUSB0", "300 ms", "/dev/ttyUSB1", "/dev/ttyUSB2"}});
    // A machine with many USB serial devices, none a reader.
    std::vector<std::pair<std::string, std::string>> many;
    std::vector<std::string> manyValues;
    // Twenty items with nested causes. The effort spent on one text is limited, and this shows
    // that the limit leaves room for a long list that is genuine.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "/dev/ttyUSB" + std::to_string(i);
        many.emplace_back(name, sentAgainNoAnswer(brokenAnswer(serial::Command::Status, 1)));
        // The full-width colon is part of the value: it shows that the item itself was translated,
        // and it keeps /dev/ttyUSB1 from being found within /dev/ttyUSB10.
        manyValues.push_back(name + "：");
    }
    given.push_back({noUsbDeviceAnswered(many), manyValues});
    // One other port here and two in the next entry, as the list of ports is joined differently.
    given.push_back({sharedDevice(device, 1001, {3}), {device, "1001", "3"}});
    given.push_back({sharedDevice(device, 1001, {3, 4}), {device, "1001", "3", "4"}});
    given.push_back({unsupportedBaudSetting("fast"), {"fast"}});
    given.push_back({noDeviceForPort(9), {"9"}});
    // The exception's name is a value, so its letters are not taken for untranslated English.
    given.push_back({internalError("std::bad_alloc"), {"std::bad_alloc"}});
    // Uses the real parser, with three bad entries around a good one. The complaints come back
    // joined in one text, and each bad entry must be in it.
    given.push_back({serial::parsePortTable("nonsense, 3=, 1001=/dev/ttyUSB0, x=y").error, {"nonsense", "3=", "x=y"}});
    // Expects and does not assert, so one run lists all the reasons that are not known.
    for (const Given &g : given)
        EXPECT_TRUE(known(g));
}

// The device's own failures, met on files and pseudo-terminals of the test's
// own; and every error the system may give about a device.
TEST(ReasonText, EveryDeviceFailureIsKnown)
{
    // Removed with its contents when the test ends, so the paths below belong to this run alone.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    // Not created, so opening it fails because there is no such file.
    const std::string missing = folder + "/nothing";
    // Exists but is no terminal, so the open fails at a later point than for the missing path.
    const std::string regular = folder + "/file";
    QFile file(QString::fromStdString(regular));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    std::vector<Given> given;
    const auto transport = serial::makeSystemTransport();
    // Opens a path that must fail and returns the transport's words for it. The error is copied
    // out at once, since the one transport is used again for the next failure.
    auto failure = [&](const std::string &path, int baud, bool onlyIfFree) {
        EXPECT_EQ(transport->open(path, baud, onlyIfFree), serial::Transport::Outcome::Failed) << path;
        return transport->error();
    };
    given.push_back({failure(missing, 9600, false), {missing}});
    given.push_back({failure(regular, 9600, false), {regular}});
    // The same file with a speed that is not a standard one; this reason must carry the speed as
    // well as the path.
    given.push_back({failure(regular, 12345, false), {regular, "12345"}});

    // A pseudo-terminal stands in for a serial device. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can be opened only after grantpt and unlockpt, in this order.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied into a string, because ptsname returns a buffer that a later call may overwrite.
    const std::string terminal = ::ptsname(master);
    // Locked by another program.
    const int other = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file, not to the process, so a second open of the same
    // terminal within this test meets it as it would another program's. Closing that descriptor
    // below releases the lock; without that the next open would fail.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    given.push_back({failure(terminal, 9600, false), {terminal}});
    ::close(other);
    // A speed the line does not know.
    ASSERT_EQ(transport->open(terminal, 9600, false), serial::Transport::Outcome::Done) << transport->error();
    // The port is open and working here, so this is the failure of a change of speed and not of an
    // open.
    EXPECT_EQ(transport->setSpeed(12345), serial::Transport::Outcome::Failed);
    given.push_back({transport->error(), {terminal, "12345"}});
    // The other end gone.
    ASSERT_EQ(transport->open(terminal, 9600, false), serial::Transport::Outcome::Done) << transport->error();
    ::close(master);
    std::vector<std::uint8_t> bytes;
    // Closing the master end hangs up the line, and the read must report that as a failure. The
    // ten seconds are just an upper limit, in case the hang-up is not noticed.
    EXPECT_EQ(transport->read(bytes, std::chrono::steady_clock::now() + std::chrono::seconds(10)),
              serial::Transport::Outcome::Failed);
    given.push_back({transport->error(), {terminal}});
    transport->close();

    // Errors that opening or using a device may give, most of them hard to bring about in a test,
    // so their texts are put together by hand.
    for (const int code :
         {ENOENT, EACCES,  EPERM,  EBUSY, EIO,          ENXIO, ENODEV, ENOTTY, EINVAL, EAGAIN, EMFILE, ENFILE,
          EROFS,  ENOTDIR, EISDIR, ELOOP, ENAMETOOLONG, EBADF, EINTR,  ENOMEM, ENOSPC, EDQUOT, EPIPE,  ETIMEDOUT}) {
        // Takes the wording from the C library the test runs with, which is where a device's error
        // text comes from too.
        const std::string error = std::strerror(code);
        // Two forms for each error: one from a failed open, and one from a device already in use.
        // The device is the sole value, so the system's words must be translated completely.
        given.push_back({"cannot open /dev/ttyUSB0: " + error, {"/dev/ttyUSB0"}});
        given.push_back({"/dev/ttyUSB0: " + error, {"/dev/ttyUSB0"}});
    }
    for (const Given &g : given)
        EXPECT_TRUE(known(g));
}

// The simulated reader's reasons, over card files in a folder whose name has
// a space and Chinese in it.
TEST(ReasonText, EverySimulatedReaderReasonIsKnown)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.filePath(u"卡 文件"_qs);
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string dir = QFile::encodeName(folder).toStdString();
    // One path for all rows; each row replaces the file there.
    const std::string path = dir + "/card.ini";
    QFile big(folder + u"/big.wlt"_qs);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte more than the 1024 the complaint names as the limit.
    big.write(QByteArray(1025, 'x'));
    big.close();

    // How far a row goes before the reason is taken. The names with Twice repeat their last call,
    // since it is the repetition that is refused. Fingerprint and Appended go straight from find
    // to their own call, without a select.
    enum class Calls { Find, FindTwice, Select, SelectTwice, Read, ReadTwice, Fingerprint, Appended, FindOnPort3 };
    // The first rows make a step answer with a set status or refuse a repetition. The later ones
    // have an error in the card file itself, which already shows at find. Limits are passed by a
    // little where that is possible: 16 characters of name for 15, and 2050 hex digits, which are
    // 1025 bytes, for 1024. A file of one blank line sets nothing and leaves the defaults.
    const struct
    {
        std::string card; // nothing: no card file
        Calls calls;
        // Includes the key's name where the reason quotes it, as known() would otherwise take it
        // for English left over. In the last row the 2 is the number of the line, as a blank line
        // comes first.
        std::vector<std::string> values;
    } cases[] = {
        {{}, Calls::Find, {path}},
        {"find = 2\n", Calls::Find, {"find", "2"}},
        {"find = -2\n", Calls::Find, {"find", "-2"}},
        {"\n", Calls::FindTwice, {}},
        {"select = 0\n", Calls::Select, {"select", "0"}},
        {"\n", Calls::SelectTwice, {}},
        {"read = 65\n", Calls::Read, {"read", "65"}},
        {"reread = no\n", Calls::ReadTwice, {}},
        {"fingerprint_status = 65\n", Calls::Fingerprint, {"fingerprint_status", "65"}},
        {"appended_status = 65\n", Calls::Appended, {"appended_status", "65"}},
        {"ports = 1001, 2\n", Calls::FindOnPort3, {"3", "1001", "2"}},
        // The card file's own errors: the reader answers 1 with them.
        {"junk\n", Calls::Find, {path, "1"}},
        {"find = x\n", Calls::Find, {path, "find", "x"}},
        {"fingerprint = zz\n", Calls::Find, {path, "fingerprint"}},
        {"fingerprint = 123\n", Calls::Find, {path, "fingerprint"}},
        {"name = \xff\n", Calls::Find, {path, "name"}},
        {"name = 一二三四五六七八九十一二三四五六\n", Calls::Find, {path, "name", "15"}},
        {"photo = missing.wlt\n", Calls::Find, {path, dir + "/missing.wlt"}},
        {"photo = big.wlt\n", Calls::Find, {path, "1024"}},
        {"serial_silent = nope\n", Calls::Find, {path, "serial_silent", "nope"}},
        {"serial_raw = find\n", Calls::Find, {path, "serial_raw"}},
        {"serial_split_ms = 70000\n", Calls::Find, {path, "serial_split_ms", "60000"}},
        {"serial_sw3 = find:0102\n", Calls::Find, {path, "serial_sw3"}},
        {"serial_delay_ms = find:70000\n", Calls::Find, {path, "serial_delay_ms", "60000"}},
        {"text_hex = 00\n", Calls::Find, {path, "text_hex", "256"}},
        {"fingerprint = " + std::string(2050, '0') + "\n", Calls::Find, {path, "fingerprint", "1024"}},
        {"reader_info = 01\n", Calls::Find, {path, "reader_info", "16"}},
        {"latency_ms = 70000\n", Calls::Find, {path, "latency_ms", "60000"}},
        {"reread = maybe\n", Calls::Find, {path}},
        {"\nbogus = 1\n", Calls::Find, {path, "2", "bogus"}},
    };
    for (const auto &c : cases) {
        // Needed for the row without a card, which would otherwise find the file of an earlier
        // row.
        QFile::remove(QString::fromStdString(path));
        if (!c.card.empty()) {
            // Lives in this block alone, so the file is closed and its bytes are written before
            // the reader opens it.
            QFile card(QString::fromStdString(path));
            ASSERT_TRUE(card.open(QIODevice::WriteOnly));
            // Written as raw bytes with their count, so the invalid UTF-8 of one row reaches the
            // file unchanged.
            card.write(c.card.data(), static_cast<qint64>(c.card.size()));
        }
        // A new reader for each row, because it remembers which cards were found, selected and
        // read, and that would refuse calls in later rows.
        simulator::ReaderState reader(false);
        // Output buffers for text or address, photo and fingerprint, far larger than the card's
        // data. Their contents are not examined, just the reason afterwards.
        std::array<unsigned char, 4096> a{};
        std::array<unsigned char, 4096> b{};
        std::array<unsigned char, 4096> f{};
        unsigned int la = 0;
        unsigned int lb = 0;
        unsigned int lf = 0;
        // Port 3 is left out of the row's "ports = 1001, 2", so find is refused there; all other
        // rows use 1001.
        const std::int32_t port = c.calls == Calls::FindOnPort3 ? 3 : 1001;
        // Comes first in all rows, as the later calls depend on a card having been found.
        reader.find(path, port, a.data());
        if (c.calls == Calls::FindTwice)
            reader.find(path, port, a.data());
        // The basic read needs a selected card, so the rows that read select first.
        if (c.calls == Calls::Select || c.calls == Calls::SelectTwice || c.calls == Calls::Read
            || c.calls == Calls::ReadTwice)
            reader.select(port, a.data());
        if (c.calls == Calls::SelectTwice)
            reader.select(port, a.data());
        if (c.calls == Calls::Read || c.calls == Calls::ReadTwice)
            reader.readBase(port, a.data(), &la, b.data(), &lb);
        // With "reread = no" the first read succeeds, and this second one gives the reason.
        if (c.calls == Calls::ReadTwice)
            reader.readBase(port, a.data(), &la, b.data(), &lb);
        if (c.calls == Calls::Fingerprint)
            reader.readFingerprint(port, a.data(), &la, b.data(), &lb, f.data(), &lf);
        if (c.calls == Calls::Appended)
            reader.readAppended(port, a.data(), &la);
        // Taken after the last call, with the same port, because the reason belongs to the latest
        // failure there.
        const std::string reason = reader.failureReason(port);
        // An empty reason would mean that the row's last call did not fail as intended. The card's
        // text is printed to tell which row it was.
        EXPECT_FALSE(reason.empty()) << c.card;
        EXPECT_TRUE(known({reason, c.values})) << c.card;
    }
}

} // namespace
