// SPDX-License-Identifier: MIT
#include "ReasonText.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessvik {
namespace {

using Translated = std::optional<QString>;

// Reasons nest (a reason sent again, a device passed over and why): deeper
// than this, or longer than this, a text is no reason of ours.
constexpr int MaxDepth = 8;
constexpr qsizetype MaxLength = 16384;
// The separators withReasonInChinese() tries, and the items of a list.
constexpr int MaxParts = 64;
// Patterns tried for one text at most: a reason from a record is outside
// input, and lists within lists could ask for a great many.
constexpr int MaxTries = 50000;

// How a pattern's capture is shown: one letter per capture, in order.
//   v  as given (a path, a number, bytes, a card file's key)
//   c  a command's name
//   r  another reason, in Chinese in its turn
//   e  the system's text for an error
//   h  the hint after an error about permissions, if any
//   s  line speeds, "115200, 9600 or 19200"
//   n  numbers, "1001, 3"
//   f  a card file's error, "line 3: ..."
//   k  what was wrong on that line
//   p  the USB devices passed over and why, "DEVICE: why; DEVICE: why"
//   t  the port table's errors, "SDTAPI_PORTS: '...' is not PORT=DEVICE; ..."
struct PatternText
{
    const char *english; // {C} a command, {X} a byte in hex, {N} a number, {H} bytes in hex,
                         // {E} an error with its hint
    const char *chinese; // %1 to %9: the captures, shown as parts says
    const char *parts;
};

// The commands as the serial library names them.
constexpr std::pair<const char *, const char *> CommandNames[] = {
    {"reset", "复位"},
    {"status", "查询状态"},
    {"read the security module's ID", "读安全模块号"},
    {"find card", "找卡"},
    {"select card", "选卡"},
    {"read text and photo", "读文字和照片"},
    {"read text, photo and fingerprint", "读文字、照片和指纹"},
    {"read the appended address", "读追加地址"},
};

// The system's words for the errors a device or a file meets (strerror, and
// Qt's file errors, which take them), in the words of the system's own
// Chinese messages.
constexpr std::pair<const char *, const char *> SystemErrors[] = {
    {"No such file or directory", "没有那个文件或目录"},
    {"Permission denied", "权限不够"},
    {"Operation not permitted", "不允许的操作"},
    {"Device or resource busy", "设备或资源忙"},
    {"Input/output error", "输入/输出错误"},
    {"No such device", "没有那个设备"},
    {"No such device or address", "没有那个设备或地址"},
    {"Inappropriate ioctl for device", "对设备不适当的 ioctl 操作"},
    {"Invalid argument", "无效的参数"},
    {"Resource temporarily unavailable", "资源暂时不可用"},
    {"Too many open files", "打开的文件过多"},
    {"Too many open files in system", "系统中打开的文件过多"},
    {"Read-only file system", "只读文件系统"},
    {"Not a directory", "不是目录"},
    {"Is a directory", "是一个目录"},
    {"Too many levels of symbolic links", "符号链接的层数过多"},
    {"File name too long", "文件名过长"},
    {"Bad file descriptor", "错误的文件描述符"},
    {"Interrupted system call", "被中断的系统调用"},
    {"Cannot allocate memory", "无法分配内存"},
    {"No space left on device", "设备上没有空间"},
    {"Disk quota exceeded", "超出磁盘配额"},
    {"Broken pipe", "断开的管道"},
    {"Connection timed out", "连接超时"},
};

// Every reason our two reader libraries give, and the photo export's.
constexpr PatternText ReasonTexts[] = {
    // The reader's own answer.
    {"the reader answered {C} with {X}, the status of {C}", "读卡器对%1回答 %2，这是%3的状态", "cvc"},
    {"the reader answered {C} with status {X} \\(returned as {N}: 2 means no answer in time\\)",
     "读卡器对%1回答状态 %2（作为 %3 返回：2 表示未及时应答）", "cvv"},
    {"the reader answered {C} with status {X} and {N} data bytes, which is no answer to it",
     "读卡器对%1回答状态 %2 及 %3 字节数据，这不是%1的应答", "cvv"},
    {"the reader answered {C} with status {X}", "读卡器对%1回答状态 %2", "cv"},
    {"the reader took {C} corrupted \\(status {X}\\)", "读卡器收到的%1已损坏（状态 %2）", "cv"},
    // Waits that ended without an answer.
    {"no answer to {C} within {N} ms", "%1 %2 ms 内无应答", "cv"},
    {"no answer to {C} before the call's limit \\({N} ms after it was sent\\)", "%1在调用时限前无应答（发出后 %2 ms）",
     "cv"},
    {"skipped {N} late answers?, then no answer to {C} before the call's limit \\({N} ms after it was sent\\)",
     "跳过 %1 个迟到的应答，随后%2在调用时限前无应答（发出后 %3 ms）", "vcv"},
    {"skipped {N} late answers?, then no answer to {C} within {N} ms", "跳过 %1 个迟到的应答，随后%2 %3 ms 内无应答",
     "vcv"},
    {"an answer came that may be the late answer to an earlier command or the answer to {C}; the call's limit "
     "\\({N} ms after it was sent\\) came before anything could tell",
     "收到一个应答，可能是先前命令的迟到应答，也可能是%1的应答；调用时限（发出后 %2 ms）已到，无从判断", "cv"},
    {"the answer to {C} stopped {N} bytes short: nothing for {N} ms",
     "%1的应答还差 %2 字节时中断：%3 ms 内没有再收到字节", "cvv"},
    {"the answer to {C} stopped {N} bytes short: the call's limit of {N} ms passed",
     "%1的应答还差 %2 字节时中断：已过调用时限 %3 ms", "cvv"},
    {"{N} bytes but no frame: wrong line speed\\? {H}", "收到 %1 字节但没有帧：波特率不对？%2", "vv"},
    {"an answer to {C} came, but broken: {N} frames? with a bad checksum or length",
     "收到%1的应答，但已损坏：%2 帧校验和或长度错误", "cv"},
    {"too many late answers while waiting for {C}", "等待%1的应答时收到的迟到应答过多", "c"},
    {"too many answers to other commands while waiting for {C}", "等待%1的应答时收到的其他命令的应答过多", "c"},
    {"the device took no command \\({C}\\) within {N} ms", "设备 %2 ms 内没有接收命令（%1）", "cv"},
    // What became of late answers, and sending again.
    {"skipped a late answer to {C}", "跳过了%1的一个迟到应答", "c"},
    {"took an answer that could be late as the answer to {C}: nothing followed it",
     "把一个可能迟到的应答当作%1的应答：其后再无应答", "c"},
    {"sending {C} again", "重新发送%1", "c"},
    {"(.+); sent again, no answer", "%1；已重新发送，仍无应答", "r"},
    {"an answer to reset came, but broken: not sent again \\(the reader may be restarting\\)",
     "收到复位的应答，但已损坏：不再重新发送（读卡器可能正在重启）", ""},
    {"the device went away before {C} was sent: opening it again", "发送%1前设备已断开：正在重新打开", "c"},
    {"the line does not fall quiet", "线路上的数据一直不停", ""},
    {"dropped late bytes: {H}", "丢弃了迟到的字节：%1", "v"},
    // Opening the line and looking for the reader.
    {"opened (.+) at {N} baud", "已以 %2 波特打开 %1", "vv"},
    {"set (.+) to {N} baud", "已将 %1 设为 %2 波特", "vv"},
    {"no reader answers on (.+?) at (-?\\d+(?:(?:, | or )-?\\d+)*) baud", "%1 上没有读卡器应答（已试 %2 波特）", "vs"},
    {"no reader answers on (.+?) at (-?\\d+(?:(?:, | or )-?\\d+)*) baud \\(at {N} baud: (.+)\\)",
     "%1 上没有读卡器应答（已试 %2 波特；%3 波特时：%4）", "vsvr"},
    {"trying (.+)", "正在尝试 %1", "v"},
    {"passed over ([^:;]*/tty(?:ACM|USB)[^/:;]*): (.+)", "跳过 %1：%2", "vr"},
    {"did not answer the status command a moment ago", "刚才未应答查询状态命令", ""},
    {"held open by (.+) and others", "被 %1 等程序打开占用", "v"},
    {"held open by (.+)", "被 %1 打开占用", "v"},
    {"no USB serial device \\(/dev/ttyACM\\*, /dev/ttyUSB\\*\\) is attached",
     "未连接 USB 串口设备（/dev/ttyACM*、/dev/ttyUSB*）", ""},
    {"no USB serial device answered the status command: (.+)", "没有 USB 串口设备应答查询状态命令：%1", "p"},
    {"SDTAPI_PORTS maps (.+) to port {N} and to port (-?\\d+(?:, -?\\d+)*): a reader serves one port at a time, "
     "and the other port has it open",
     "SDTAPI_PORTS 把 %1 同时映射到端口 %2 和端口 %3：一个读卡器同一时间只服务一个端口，另一个端口已打开它", "vvn"},
    {"(SDTAPI_PORTS: '.*' is not PORT=DEVICE)", "%1", "t"},
    {"SDTAPI_BAUD=(.*) is not a supported speed", "SDTAPI_BAUD=%1 不是支持的波特率", "v"},
    {"no device for port {N} \\(set SDTAPI_PORTS\\)", "端口 %1 没有对应的设备（请设置 SDTAPI_PORTS）", "v"},
    {"internal error: (.*)", "内部错误：%1", "v"},
    // The device.
    {"cannot open (.+): {N} baud is not a supported speed", "无法打开 %1：不支持 %2 波特", "vv"},
    {"cannot open (.+): not a character device", "无法打开 %1：不是字符设备", "v"},
    {"cannot open (.+): in use by another program \\(locked by process {N} \\((.+)\\)\\)",
     "无法打开 %1：正被另一个程序使用（进程 %2 持有锁 %3）", "vvv"},
    {"cannot open (.+): in use by another program", "无法打开 %1：正被另一个程序使用", "v"},
    {"cannot open (.+): held exclusively by another program", "无法打开 %1：被另一个程序独占", "v"},
    {"cannot set up (.+): the device does not take {N} baud", "无法设置 %1：设备不接受 %2 波特", "vv"},
    {"(.+): {N} baud is not a supported speed", "%1：不支持 %2 波特", "vv"},
    {"(.+): the device hung up", "%1：设备已断开", "v"},
    {"(.+): device error", "%1：设备出错", "v"},
    {"cannot open (.+) for exclusive use: {E}", "无法独占打开 %1：%2%3", "veh"},
    {"cannot open (.+): {E}", "无法打开 %1：%2%3", "veh"},
    {"cannot lock (.+): {E}", "无法锁定 %1：%2%3", "veh"},
    {"cannot set up (.+): {E}", "无法设置 %1：%2%3", "veh"},
    {"cannot raise DTR and RTS on (.+): {E}", "无法在 %1 上置起 DTR 和 RTS：%2%3", "veh"},
    {"(/.*): {E}", "%1：%2%3", "veh"},
    // The simulated reader.
    {"no card on the reader \\(no card file (.*)\\)", "读卡器上没有卡（没有卡文件 %1）", "v"},
    {"the card file sets (\\w+) = {N}", "卡文件设定 %1 = %2", "vv"},
    {"the card was found before and has not been laid down again", "这张卡已找到过，尚未重新放上", ""},
    {"the card was selected before and has not been laid down again", "这张卡已选过，尚未重新放上", ""},
    {"the card was read before and the reader reads no card twice \\(reread = no\\)",
     "这张卡已读过，读卡器不重复读同一张卡（reread = no）", ""},
    {"no reader on port {N} \\(the card file serves (-?\\d+(?:, -?\\d+)*)\\)",
     "端口 %1 上没有读卡器（卡文件只服务端口 %2）", "vn"},
    {"the card file (.+) has an error \\((.+)\\): the reader answers 1", "卡文件 %1 有错误（%2）：读卡器回答 1", "vf"},
    // The photo export.
    {"cannot create the photo folder (.+)", "无法创建照片文件夹 %1", "v"},
    {"cannot write (.+): (.+)", "无法写入 %1：%2", "ve"},
    {"the photo decoder answered {N} for {N} bytes of photo", "照片解码器对 %2 字节的照片回答 %1", "vv"},
};

constexpr PatternText CardFileErrorTexts[] = {
    {"line {N}: (.+)", "第 %1 行：%2", "vk"},
};

// What the simulator's card file may have wrong on a line.
constexpr PatternText CardFileMessageTexts[] = {
    {"expected key = value", "应为“键 = 值”", ""},
    {"(\\w+) takes a whole number, not '(.*)'", "%1 应为整数，而不是“%2”", "vv"},
    {"(\\w+) takes hexadecimal digits", "%1 只能是十六进制数字", "v"},
    {"(\\w+) needs an even number of hexadecimal digits", "%1 需要偶数个十六进制数字", "v"},
    {"(\\w+) is not valid UTF-8", "%1 不是有效的 UTF-8", "v"},
    {"(\\w+) is longer than its {N} characters", "%1 超过了 %2 个字符", "vv"},
    {"cannot open photo file '(.*)'", "无法打开照片文件“%1”", "v"},
    {"photo file is larger than {N} bytes", "照片文件大于 %1 字节", "v"},
    {"(\\w+): unknown command '(.*)'", "%1：未知命令“%2”", "vv"},
    {"(\\w+) takes COMMAND:VALUE", "%1 应为“命令:值”", "v"},
    {"(\\w+) is at most {N}", "%1 最大为 %2", "vv"},
    {"(\\w+) takes one hexadecimal byte per command", "%1 每个命令只能给一个十六进制字节", "v"},
    {"(\\w+) must give exactly {N} bytes", "%1 必须正好是 %2 字节", "vv"},
    {"(\\w+) is longer than {N} bytes", "%1 超过了 %2 字节", "vv"},
    {"(\\w+) takes {N} bytes in hexadecimal", "%1 应为 %2 字节的十六进制数", "vv"},
    {"reread takes yes or no", "reread 只能是 yes 或 no", ""},
    {"unknown key '(.*)'", "未知的键“%1”", "v"},
};

constexpr PatternText PassedOverTexts[] = {
    {"([^:;]*/tty(?:ACM|USB)[^/:;]*): (.+)", "%1：%2", "vr"},
};

constexpr PatternText PortsErrorTexts[] = {
    {"SDTAPI_PORTS: '(.*)' is not PORT=DEVICE", "SDTAPI_PORTS 中的“%1”不是“端口=设备”的形式", "v"},
};

struct Pattern
{
    QRegularExpression regex;
    QString chinese;
    QByteArray parts;
};
using Table = std::vector<Pattern>;

QString commandAlternatives()
{
    QStringList names;
    for (const auto &[english, chinese] : CommandNames)
        names << QRegularExpression::escape(QString::fromUtf8(english));
    return u'(' + names.join(u'|') + u')';
}

Table compile(std::span<const PatternText> texts)
{
    static const QString command = commandAlternatives();
    Table table;
    for (const PatternText &text : texts) {
        QString source = QString::fromUtf8(text.english);
        source.replace(QStringLiteral("{C}"), command);
        source.replace(QStringLiteral("{X}"), QStringLiteral("([0-9A-F]{2})"));
        source.replace(QStringLiteral("{N}"), QStringLiteral("(-?\\d+)"));
        source.replace(QStringLiteral("{H}"), QStringLiteral("((?:[0-9A-F]{2}(?: [0-9A-F]{2})*)?(?: \\.\\.\\.)?)"));
        source.replace(QStringLiteral("{E}"), QStringLiteral("(.+?)( \\(is the user in the dialout group\\?\\))?"));
        Pattern pattern{QRegularExpression(QRegularExpression::anchoredPattern(source),
                                           QRegularExpression::DotMatchesEverythingOption),
                        QString::fromUtf8(text.chinese), QByteArray(text.parts)};
        Q_ASSERT(pattern.regex.isValid() && pattern.regex.captureCount() == pattern.parts.size());
        pattern.regex.optimize();
        table.push_back(std::move(pattern));
    }
    return table;
}

const Table &reasons()
{
    static const Table table = compile(ReasonTexts);
    return table;
}

const Table &cardFileErrors()
{
    static const Table table = compile(CardFileErrorTexts);
    return table;
}

const Table &cardFileMessages()
{
    static const Table table = compile(CardFileMessageTexts);
    return table;
}

const Table &passedOverItems()
{
    static const Table table = compile(PassedOverTexts);
    return table;
}

const Table &portsErrorItems()
{
    static const Table table = compile(PortsErrorTexts);
    return table;
}

bool hasLatinLetter(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); });
}

// How deep the text lies in the reason, and the tries left for the reason.
struct Walk
{
    int depth = 0;
    int *triesLeft = nullptr;
    Walk deeper() const { return {depth + 1, triesLeft}; }
};

Translated translate(const Table &table, const QString &text, Walk walk);

// "A; B; C", each item one the table knows (an item may hold "; " itself).
Translated translateList(const Table &items, const QString &text, Walk walk)
{
    static const QString separator = QStringLiteral("; ");
    std::vector<qsizetype> cuts;
    for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator, at + separator.size())) {
        cuts.push_back(at);
        if (cuts.size() > MaxParts)
            return std::nullopt;
    }
    // rest[k]: the items from the k-th start (0, then after each cut) to the end.
    const std::size_t n = cuts.size();
    std::vector<Translated> rest(n + 1);
    for (std::size_t k = n + 1; k-- > 0;) {
        const qsizetype start = k == 0 ? 0 : cuts[k - 1] + separator.size();
        for (std::size_t j = k; j <= n && !rest[k]; ++j) {
            if (j < n && !rest[j + 1])
                continue;
            const qsizetype end = j < n ? cuts[j] : text.size();
            const Translated item = translate(items, text.mid(start, end - start), walk.deeper());
            if (item)
                rest[k] = j < n ? *item + u'；' + *rest[j + 1] : *item;
        }
    }
    return rest[0];
}

Translated translatePart(char part, const QString &captured, Walk walk)
{
    switch (part) {
    case 'v': return captured;
    case 'c':
        for (const auto &[english, chinese] : CommandNames) {
            if (captured == QLatin1String(english))
                return QString::fromUtf8(chinese);
        }
        return std::nullopt;
    case 'r': return translate(reasons(), captured, walk.deeper());
    case 'e':
        for (const auto &[english, chinese] : SystemErrors) {
            if (captured == QLatin1String(english))
                return QString::fromUtf8(chinese);
        }
        // The system's text in the user's language already.
        if (!captured.isEmpty() && !hasLatinLetter(captured))
            return captured;
        return std::nullopt;
    case 'h': return captured.isEmpty() ? QString() : QStringLiteral("（当前用户是否在 dialout 组中？）");
    case 's':
    case 'n': {
        QString list = captured;
        list.replace(QStringLiteral(", "), QStringLiteral("、"));
        list.replace(QStringLiteral(" or "), QStringLiteral(" 或 "));
        return list;
    }
    case 'f': return translate(cardFileErrors(), captured, walk.deeper());
    case 'k': return translate(cardFileMessages(), captured, walk.deeper());
    case 'p': return translateList(passedOverItems(), captured, walk.deeper());
    case 't': return translateList(portsErrorItems(), captured, walk.deeper());
    default: return std::nullopt;
    }
}

// The pattern's Chinese with each %n replaced by its capture as its part shows it.
Translated fill(const Pattern &pattern, const QRegularExpressionMatch &match, Walk walk)
{
    std::vector<QString> shown;
    for (qsizetype i = 0; i < pattern.parts.size(); ++i) {
        const Translated part = translatePart(pattern.parts[i], match.captured(static_cast<int>(i + 1)), walk);
        if (!part)
            return std::nullopt;
        shown.push_back(*part);
    }
    QString text;
    const QString &chinese = pattern.chinese;
    for (qsizetype i = 0; i < chinese.size(); ++i) {
        const qsizetype n = i + 1 < chinese.size() && chinese[i] == u'%' ? chinese[i + 1].digitValue() : -1;
        if (n >= 1 && n <= static_cast<qsizetype>(shown.size())) {
            text += shown[static_cast<std::size_t>(n - 1)];
            ++i;
        } else {
            text += chinese[i];
        }
    }
    return text;
}

Translated translate(const Table &table, const QString &text, Walk walk)
{
    if (walk.depth > MaxDepth || text.isEmpty() || text.size() > MaxLength)
        return std::nullopt;
    for (const Pattern &pattern : table) {
        if (--*walk.triesLeft < 0)
            return std::nullopt;
        const QRegularExpressionMatch match = pattern.regex.match(text);
        if (!match.hasMatch())
            continue;
        // Another pattern may read the text another way (a path that holds
        // what a reason says).
        if (Translated translated = fill(pattern, match, walk))
            return translated;
    }
    return std::nullopt;
}

} // namespace

QString reasonInChinese(const QString &english)
{
    int triesLeft = MaxTries;
    return translate(reasons(), english, {0, &triesLeft}).value_or(english);
}

QString withReasonInChinese(const QString &text)
{
    if (text.size() > MaxLength)
        return text;
    // The notes a replayed record adds after the reason: brackets with no
    // Latin letter in them.
    qsizetype reasonEnd = text.size();
    while (reasonEnd > 0 && text[reasonEnd - 1] == u'）') {
        const qsizetype open = text.lastIndexOf(u'（', reasonEnd - 1);
        if (open < 0 || hasLatinLetter(text.mid(open, reasonEnd - open)))
            break;
        reasonEnd = open;
    }
    // The reason starts after a "：" and runs to the end, or stands in the
    // last brackets; the first separator that starts a reason of ours.
    int triesLeft = MaxTries;
    int starts = 0;
    for (qsizetype at = 0; at < reasonEnd && starts < MaxParts; ++at) {
        if (text[at] != u'：' && text[at] != u'（')
            continue;
        ++starts;
        const bool bracketed = text[at] == u'（';
        if (bracketed && text[reasonEnd - 1] != u'）')
            continue;
        const qsizetype end = bracketed ? reasonEnd - 1 : reasonEnd;
        if (const Translated reason = translate(reasons(), text.mid(at + 1, end - at - 1), {0, &triesLeft}))
            return text.left(at + 1) + *reason + text.mid(end);
    }
    return text;
}

} // namespace tessvik
