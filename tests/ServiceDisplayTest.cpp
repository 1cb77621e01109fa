// SPDX-License-Identifier: MIT
// Which display the consent window may use: one whose server runs as this
// account and answers in time. The choice on its own, against servers of
// this test's making, and the service started on such displays.

#include "DisplayCheck.h"
#include "support/ServiceProcess.h"
#include "support/TempCardFile.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessvik::service;
using namespace tessvik::testing;

namespace {

// Stands for "no account", both when nobody is not found and when a fake server should run as the
// test's own user.
constexpr uid_t NoUid = static_cast<uid_t>(-1);

// getpwnam_r returns 0 for a missing entry too and then leaves the result pointer null, so both
// are checked. The uid is copied out before the buffer ends.
uid_t nobody()
{
    passwd entry{};
    passwd *found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return NoUid;
    return found->pw_uid;
}

// A display server of the test's making, on a Unix socket: NAME is a file,
// or an abstract name written with a leading @; with {} in it, the first
// number from 4711 that is free both as an abstract name and as a file. It
// answers each connection's first bytes ("answer"), accepts and never
// answers ("silent"), or never accepts ("listen"). With ACCOUNT it runs as
// that account (needs root).
class FakeDisplay
{
public:
    // Starts the server and returns once it has printed its line or has exited. Callers check
    // ready() before they use it.
    FakeDisplay(const QByteArray &name, const char *mode, uid_t account = NoUid)
    {
        // With a fixed name the loop stops at its first round and reports 4711; if the bind fails
        // there, the script ends with an error and no ready line. With {} it goes on to the next
        // number, up to 4810. Accepted connections are kept in a list, as Python would otherwise
        // close them, and the script exits when its standard input closes.
        static const QString server = QStringLiteral(R"(
import os, socket, sys, threading
name, mode = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
for number in range(4711, 4811):
    path = name.replace("{}", str(number))
    if "{}" in name and os.path.exists(path.lstrip("@")):
        continue
    try:
        s.bind("\0" + path[1:] if path.startswith("@") else path)
        break
    except OSError:
        if "{}" not in name:
            raise
s.listen(4)
print("ready", number, flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
held = []
while mode != "listen":
    c, _ = s.accept()
    held.append(c)
    if mode == "answer":
        c.recv(64)
        c.sendall(b"\0" * 8)
threading.Event().wait()
)");
        QStringList command;
        // setpriv changes the account and then runs Python in its place, so the process that owns
        // the socket has the wanted uid.
        if (account != NoUid)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(account)
                    << QStringLiteral("--regid=%1").arg(account) << QStringLiteral("--clear-groups");
        // Debian's own python3: one in a folder of root's is out of reach of others.
        command << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c") << server << QString::fromUtf8(name)
                << QString::fromLatin1(mode);
        m_process.start(command.first(), command.mid(1));
        // The end of the process also ends the wait, so a server that failed to start does not use
        // up the whole time limit.
        waitUntil([&] {
            m_process.waitForReadyRead(50);
            m_out += m_process.readAllStandardOutput();
            return m_out.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        // "ready 4711" and a newline give 4711: six characters are cut off and the newline is
        // trimmed.
        if (m_out.startsWith("ready "))
            m_number = m_out.mid(6).trimmed().toInt();
    }
    ~FakeDisplay()
    {
        // Kills and then waits, so the abstract name, which lives as long as its socket, is free
        // when the next case binds the same one.
        m_process.kill();
        m_process.waitForFinished();
    }
    FakeDisplay(const FakeDisplay &) = delete;
    FakeDisplay &operator=(const FakeDisplay &) = delete;

    // Numbers start at 4711, so 0 can mean that no ready line came.
    bool ready() const { return m_number != 0; }
    int number() const { return m_number; }
    // Takes the text out of the process, so a second call returns only what came since.
    QByteArray error() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_out;
    int m_number = 0;
};

// Each case starts its servers in a folder of its own, names displays as the environment would,
// and compares the platforms chosen and the reasons given. Platforms and a refusal can occur
// together, as when Wayland is refused and X taken.
TEST(ServiceDisplay, OnlyThisAccountsDisplaysThatAnswerAreChosen)
{
    const uid_t other = nobody();
    struct Server
    {
        QByteArray name; // in the case's folder: X7 is the file, @X7 the abstract name, run/ the runtime folder
        const char *mode;
        bool otherAccount = false;
    };
    struct Case
    {
        const char *name;
        std::vector<Server> servers;
        // In order: the X display, the Wayland display, the runtime folder and the value of
        // QT_QPA_PLATFORM.
        DisplayNames names;
        // The expected list for Qt. It ends in offscreen when a display was accepted and is empty
        // when none was.
        QByteArray platforms;
        // A part of the message is enough, which lets a case leave out the folder names that
        // change with each run.
        const char *refusal; // nullptr: none
        int runtimeMode = 0700;
        bool runtimeOfOtherAccount = false;
    };
    // A server that never answers is waited for this long.
    const auto quiet = std::chrono::milliseconds(300);
    const std::vector<Case> cases{
        {"nothing named", {}, {}, "", nullptr},
        {"X: nothing listens", {}, {":7", {}, {}, {}}, "", "the display :7 is not used (no server listens)"},
        {"X: this account's server, on the file", {{"X7", "answer"}}, {":7", {}, {}, {}}, "xcb;offscreen", nullptr},
        {"X: this account's server, on the abstract socket",
         {{"@X7", "answer"}},
         {"unix:7.0", {}, {}, {}},
         "xcb;offscreen",
         nullptr},
        {"X: accepts and never answers",
         {{"@X7", "silent"}},
         {":7", {}, {}, {}},
         "",
         "the display :7 is not used (its server does not answer in time)"},
        {"X: listens and never accepts",
         {{"X7", "listen"}},
         {":7", {}, {}, {}},
         "",
         "the display :7 is not used (its server does not answer in time)"},
        {"X: another account's server",
         {{"@X7", "answer", true}},
         {":7", {}, {}, {}},
         "",
         "its server runs as uid 65534, not as this account"},
        // libxcb takes the abstract socket first: that one is checked.
        {"X: another account's abstract socket before this account's file",
         {{"X7", "answer"}, {"@X7", "answer", true}},
         {":7", {}, {}, {}},
         "",
         "its server runs as uid 65534, not as this account"},
        {"X: over the network",
         {{"@X7", "answer"}},
         {"localhost:7", {}, {}, {}},
         "",
         "the display localhost:7 is not used (it is reached over the network, where its server's account cannot be "
         "learnt)"},
        {"X: over the network, by protocol", {}, {"tcp/localhost:7", {}, {}, {}}, "", "reached over the network"},
        {"Wayland: this account's compositor in its runtime folder",
         {{"run/wayland-7", "answer"}},
         {{}, "wayland-7", "run", {}},
         "wayland;offscreen",
         nullptr},
        {"Wayland: by its path in the runtime folder",
         {{"run/wayland-7", "answer"}},
         {{}, "/run/wayland-7", "run", {}},
         "wayland;offscreen",
         nullptr},
        {"Wayland: a path elsewhere",
         {{"wayland-7", "answer"}},
         {{}, "/wayland-7", "run", {}},
         "",
         "is not in this account's runtime folder"},
        {"Wayland: a name with a folder in it",
         {{"run/sub/wayland-7", "answer"}},
         {{}, "sub/wayland-7", "run", {}},
         "",
         "is not in this account's runtime folder"},
        {"Wayland: a runtime folder others may read",
         {{"run/wayland-7", "answer"}},
         {{}, "wayland-7", "run", {}},
         "",
         "is not this account's alone",
         0755},
        {"Wayland: another account's runtime folder",
         {{"run/wayland-7", "answer"}},
         {{}, "wayland-7", "run", {}},
         "",
         "is not this account's alone",
         0700,
         true},
        {"Wayland: no runtime folder", {}, {{}, "wayland-7", {}, {}}, "", "XDG_RUNTIME_DIR does not name a folder"},
        {"Wayland: accepts and never answers",
         {{"run/wayland-7", "silent"}},
         {{}, "wayland-7", "run", {}},
         "",
         "the Wayland display wayland-7 is not used (its server does not answer in time)"},
        {"Wayland refused, X taken",
         {{"run/wayland-7", "silent"}, {"@X7", "answer"}},
         {":7", "wayland-7", "run", {}},
         "xcb;offscreen",
         "the Wayland display wayland-7 is not used"},
        {"both, in QT_QPA_PLATFORM's order",
         {{"run/wayland-7", "answer"}, {"@X7", "answer"}},
         {":7", "wayland-7", "run", "xcb;wayland"},
         "xcb;wayland;offscreen",
         nullptr},
        {"QT_QPA_PLATFORM without a display that can be checked",
         {{"@X7", "answer"}},
         {":7", {}, {}, "vnc"},
         "",
         "QT_QPA_PLATFORM=vnc names no display whose server can be checked"},
    };
    QStringList notRun;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting a server as another account, or giving it the runtime folder, takes root. The
        // uid must be 65534 because the expected messages spell it out.
        const bool needsRoot =
            c.runtimeOfOtherAccount
            || std::any_of(c.servers.begin(), c.servers.end(), [](const Server &s) { return s.otherAccount; });
        if (needsRoot && (::getuid() != 0 || other != 65534)) {
            notRun << QString::fromUtf8(c.name);
            continue;
        }
        QTemporaryDir dir;
        // Reached by the other account, for its abstract names alone.
        const QByteArray folder = QFile::encodeName(dir.path());
        // Made for every case, used or not, since a socket file cannot be bound in a folder that
        // does not exist.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("run/sub")));
        ::chmod((folder + "/run").constData(), static_cast<mode_t>(c.runtimeMode));
        std::vector<std::unique_ptr<FakeDisplay>> servers;
        for (const Server &s : c.servers) {
            // "X7" becomes a file in the case's folder. "@X7" becomes the abstract name "@"
            // followed by that same path, so the two stand for the same display.
            const QByteArray name = s.name.startsWith('@') ? '@' + folder + '/' + s.name.mid(1) : folder + '/' + s.name;
            // The list is declared after the folder, so the servers are ended before the folder is
            // removed.
            servers.push_back(std::make_unique<FakeDisplay>(name, s.mode, s.otherAccount ? other : NoUid));
            ASSERT_TRUE(servers.back()->ready()) << servers.back()->error().constData();
        }
        if (c.runtimeOfOtherAccount) {
            // A group of -1 leaves the group as it is; the owner alone changes.
            ASSERT_EQ(::chown((folder + "/run").constData(), other, static_cast<gid_t>(-1)), 0);
        }
        DisplayNames names = c.names;
        // "run" becomes the full path of the case's folder. An empty name stays empty, as that is
        // the case of a runtime folder that is not set.
        if (!names.runtimeDir.isEmpty())
            names.runtimeDir = folder + '/' + names.runtimeDir;
        // An absolute path is moved into the case's folder, "/run/wayland-7" for example. A bare
        // name such as "wayland-7" is left for chooseDisplays to look up.
        if (names.wayland.startsWith('/'))
            names.wayland = folder + names.wayland;
        // The last argument replaces the usual place of X sockets, so display :7 is looked for at
        // X7 in the case's folder and a real display :7 does not matter.
        const DisplayChoice choice = chooseDisplays(names, ::getuid(), quiet, folder + "/X");
        EXPECT_EQ(choice.platforms, c.platforms);
        const QString refusals = choice.refusals.join(QStringLiteral("; "));
        if (c.refusal) {
            EXPECT_TRUE(refusals.contains(QString::fromUtf8(c.refusal))) << refusals.toStdString();
        } else {
            // An accepted display gives no message, and neither does an environment that names
            // none.
            EXPECT_TRUE(refusals.isEmpty()) << refusals.toStdString();
        }
    }
    // Comes after the loop, so the cases that need no root have been checked by then, and the
    // message lists those left out.
    if (!notRun.isEmpty())
        GTEST_SKIP() << "not run without root and the account nobody (65534): " << notRun.join(u", ").toStdString();
}

// The service on a display it must not use: it listens all the same, says
// why in one line, and refuses origins not on the list without asking.
TEST(ServiceDisplay, TheServiceListensWhateverTheDisplayDoes)
{
    // These cases run the real service in a process of its own and read its standard error, where
    // the choice of display is reported.
    TempCardFile card;
    card.write(card.sampleCard());
    struct Case
    {
        const char *name;
        const char *mode;
        bool otherAccount;
        QByteArray host;  // before the fake server's :N
        // The beginning of the reason is enough; the rest of the line is checked by the calls that
        // follow it.
        const char *line; // %1: the display
    };
    const std::vector<Case> cases{
        {"accepts and never answers",
         "silent",
         false,
         {},
         "the display %1 is not used (its server does not answer in time)"},
        {"listens and never accepts",
         "listen",
         false,
         {},
         "the display %1 is not used (its server does not answer in time)"},
        {"another account's server", "answer", true, {}, "the display %1 is not used (its server runs as uid 65534"},
        {"over the network", "answer", false,
         "localhost:", "the display %1 is not used (it is reached over the network"},
        // Qt, given the display, finds no X server there and falls back: the
        // service goes on without a window.
        {"this account's, answering, but no X server", "answer", false, {}, "no display answers"},
    };
    QStringList notRun;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Left out for the same reason as in the test above: the line names uid 65534.
        if (c.otherAccount && (::getuid() != 0 || nobody() != 65534)) {
            notRun << QString::fromUtf8(c.name);
            continue;
        }
        // Where libxcb looks first.
        FakeDisplay server("@/tmp/.X11-unix/X{}", c.mode, c.otherAccount ? nobody() : NoUid);
        ASSERT_TRUE(server.ready()) << server.error().constData();
        // The server chose its number itself, so a display already running on this machine is not
        // disturbed.
        const QByteArray display = c.host + ':' + QByteArray::number(server.number());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        ServiceProcess service({}, extra);
        // A port other than 0 shows that the service came up in spite of its display.
        ASSERT_NE(service.port(), 0) << service.standardError().constData();
        const QByteArray log = service.standardError();
        EXPECT_TRUE(log.contains("tessvik-service: " + QByteArray(c.line).replace("%1", display))) << log.constData();
        EXPECT_TRUE(log.contains("; origins not on the list are refused\n")) << log.constData();
        EXPECT_TRUE(log.contains("origin(s) allowed, others refused")) << log.constData();
        // An upgrade from an origin that is not on the list. With a window the service would hold
        // it open while it asks; here it must answer at once.
        const RawAnswer foreign =
            rawRequest(service.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port())
                                           + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                                             "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://other.example\r\n\r\n");
        EXPECT_EQ(foreign.status(), 403);
    }
    if (!notRun.isEmpty())
        GTEST_SKIP() << "not run without root and the account nobody (65534): " << notRun.join(u", ").toStdString();
}

// An X server of this account's: the service asks in a window there, and
// the window goes when the page that asked does.
TEST(ServiceDisplay, OnThisAccountsDisplayTheWindowComesAndGoesWithItsPage)
{
    // Uses a real X server without a screen. The test sees the window from outside, through the
    // server's list of windows, because the service runs in another process.
    TempCardFile card;
    card.write(card.sampleCard());
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display number and writes it to its standard
    // output, so no number has to be agreed beforehand.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
    ASSERT_TRUE(xvfb.waitForStarted()) << "Xvfb is needed (scripts/setup installs it)";
    QByteArray number;
    // The newline shows that the number is complete; a part of it could name another display.
    waitUntil([&] {
        xvfb.waitForReadyRead(50);
        number += xvfb.readAllStandardOutput();
        return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(number.contains('\n')) << xvfb.readAllStandardError().constData();
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    // Asks the server anew on each call, and returns the whole window tree as text, in which the
    // title is searched.
    const auto windows = [&display] {
        QProcess list;
        list.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree")});
        list.waitForFinished(20000);
        return QString::fromUtf8(list.readAllStandardOutput());
    };
    const QString title = QStringLiteral("tessvik-service：网站请求读卡");

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("DISPLAY"), display);
    ServiceProcess service({}, extra);
    ASSERT_NE(service.port(), 0) << service.standardError().constData();
    EXPECT_TRUE(service.standardError().contains("others asked in a window")) << service.standardError().constData();
    // No window before a page asks, so the one found later belongs to the request below.
    EXPECT_FALSE(windows().contains(title));

    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(page.waitForConnected(10000));
    page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port())
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://other.example\r\n\r\n");
    // Each poll starts xwininfo, so the limit is generous.
    EXPECT_TRUE(waitUntil([&] { return windows().contains(title); }, 30000)) << windows().toStdString();
    // The page leaves without an answer, and the window has to follow.
    page.abort();
    EXPECT_TRUE(waitUntil([&] { return !windows().contains(title); }, 30000)) << windows().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        // Lets the output of the service come in while waiting, since the line may be written
        // after the window has gone.
        service.process().waitForReadyRead(50);
        return service.standardError().contains(
            "https://other.example closed its connection before the user answered; nothing granted");
    })) << service.standardError().constData();
    // A question without an answer leaves nothing on disk.
    EXPECT_FALSE(QFile::exists(service.configFolder() + QStringLiteral("/tessvik/service.ini")));
    xvfb.terminate();
    xvfb.waitForFinished();
}

} // namespace

// A QCoreApplication is enough, as the windows belong to the service's process. This one needs no
// display of its own.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
