// SPDX-License-Identifier: MIT
// The service's front door over raw requests, and its origins and settings.

#include "Origins.h"
#include "PeerAccount.h"
#include "RefusalLog.h"
#include "support/ServiceProcess.h"
#include "support/TempCardFile.h"

#include <gtest/gtest.h>

#include <functional>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessvik::service;
using namespace tessvik::testing;

namespace {

// Stands for the web application a user has allowed, by the --allow-origin option in some tests
// and by the settings file in another. The shown tests send it as the text of an Origin field and
// do not look the host up. The first request table spells the same origin out in several rows, so
// a change here has to be made there too.
const QString App = QStringLiteral("http://app.test:8080");

// Builds a complete WebSocket upgrade head. The origin argument goes in as it stands and must
// bring its own line ends, which lets a caller send no Origin, two of them, or further fields such
// as Sec-WebSocket-Protocol. The last CRLF added here is the blank line that ends the head.
QByteArray upgrade(quint16 port, const QByteArray &originLine, const QByteArray &host = {})
{
    // Without a host the request names the service's own address and port, so an upgrade is judged
    // by its origin. A row that tests the Host check itself passes another value.
    const QByteArray hostValue = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
    return "GET / HTTP/1.1\r\nHost: " + hostValue
           + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           + originLine + "\r\n";
}

// Masks off the file type and the special bits, leaving the nine permission bits. A path that
// cannot be examined gives 0, which differs from the modes expected in these tests. As stat
// follows links, the mode of a link is that of its target.
unsigned modeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

TEST(ServiceFrontDoor, RequestsAreJudgedBeforeAnythingElse)
{
    // The card is written before the service starts. Locals are destroyed in reverse order, so the
    // service goes before the card file does; keep the two declarations in this order.
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({QStringLiteral("--allow-origin"), App});
    const quint16 port = service.port();
    // Port 0 stands for a service that did not come up. Stopping here prints what it wrote to its
    // error output instead of letting the whole table fail.
    ASSERT_NE(port, 0) << service.standardError().constData();
    const QByteArray n = QByteArray::number(port);
    struct Case
    {
        const char *name;
        QByteArray request;
        int status; // 0: closed without an answer
    };
    // The rows at index 0 and 3 are sent again after the loop, so new rows belong after them. Rows
    // with a foreign host show that Host is judged first: an unknown path gives 403 there and 404
    // under the right host. An allowed origin does not make up for a foreign host either. The
    // other port is the real one with a 1 in front, 124010 for 24010.
    const std::vector<Case> cases{
        {"status", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + n + "\r\n\r\n", 200},
        {"status by name", "GET / HTTP/1.1\r\nHost: localhost:" + n + "\r\n\r\n", 200},
        {"status over IPv6 name", "GET / HTTP/1.1\r\nHost: [::1]:" + n + "\r\n\r\n", 200},
        {"demo page", "GET /demo HTTP/1.1\r\nHost: 127.0.0.1:" + n + "\r\n\r\n", 200},
        {"foreign host", "GET / HTTP/1.1\r\nHost: evil.test:" + n + "\r\n\r\n", 403},
        {"foreign host, unknown path", "GET /x HTTP/1.1\r\nHost: evil.test:" + n + "\r\n\r\n", 403},
        {"host without port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
        {"host with another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1" + n + "\r\n\r\n", 403},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + n + "\r\nHost: evil.test\r\n\r\n", 403},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 403},
        {"rebinding upgrade", upgrade(port, "Origin: " + App.toUtf8() + "\r\n", "evil.test:" + n), 403},
        {"unknown path", "GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1:" + n + "\r\n\r\n", 404},
        {"post", "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + n + "\r\nContent-Length: 0\r\n\r\n", 405},
        {"bare line feeds", "GET / HTTP/1.1\nHost: 127.0.0.1:" + n + "\n\n", 0},
        {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
        {"no origin", upgrade(port, ""), 403},
        {"null origin", upgrade(port, "Origin: null\r\n"), 403},
        {"foreign origin", upgrade(port, "Origin: http://evil.test:8080\r\n"), 403},
        {"upper-case origin", upgrade(port, "Origin: HTTP://APP.TEST:8080\r\n"), 403},
        {"trailing slash", upgrade(port, "Origin: http://app.test:8080/\r\n"), 403},
        {"other scheme", upgrade(port, "Origin: https://app.test:8080\r\n"), 403},
        {"two origins", upgrade(port, "Origin: http://app.test:8080\r\nOrigin: http://app.test:8080\r\n"), 403},
        {"allowed origin", upgrade(port, "Origin: http://app.test:8080\r\n"), 101},
        {"the service's own origin without its secret", upgrade(port, "Origin: http://127.0.0.1:" + n + "\r\n"), 403},
        {"oversized head", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + n + "\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n",
         431},
    };
    for (const Case &c : cases) {
        // A bare line feed never ends a head: the connection is dropped in time.
        const RawAnswer answer = rawRequest(port, c.request, c.status == 101 ? 3000 : 20000);
        // The start of the answer is printed on a mismatch, cut to 200 bytes because the demo page
        // would flood the output.
        EXPECT_EQ(answer.status(), c.status) << c.name << ": " << answer.bytes.left(200).constData();
        // An accepted upgrade stays open for WebSocket frames, which is also why its wait above is
        // the shorter one. The other answers have to end with the connection closed.
        if (c.status != 101) {
            EXPECT_TRUE(answer.closed) << c.name;
        }
        // A refused caller must not learn from the answer which program is listening.
        if (c.status == 403) {
            EXPECT_FALSE(answer.bytes.contains("tessvik")) << c.name;
        }
    }
    const RawAnswer status = rawRequest(port, cases[0].request);
    // The body starts four bytes after the CRLF pair that ends the head. If there were no such
    // pair, indexOf would give -1 and the text from byte 3 on would not parse as JSON, leaving an
    // empty object that fails the checks below.
    const QByteArray body = status.bytes.mid(status.bytes.indexOf("\r\n\r\n") + 4);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(object.value(QStringLiteral("version")).toString(), QStringLiteral(TESSVIK_VERSION));
    // Just the end of the path is compared, since the folder in front of the library depends on
    // where it was built or installed.
    EXPECT_TRUE(object.value(QStringLiteral("reader_library")).toString().endsWith(QStringLiteral("libsdtapi.so")))
        << body.constData();
    const RawAnswer demo = rawRequest(port, cases[3].request);
    EXPECT_TRUE(demo.bytes.contains("Content-Security-Policy: default-src 'none'"));
    EXPECT_TRUE(demo.bytes.contains("new WebSocket"));
}

// The first line of the service's answer to a status request, or with ORIGIN
// to a WebSocket upgrade, sent to ADDRESS by a client run under PREFIX (such
// as setpriv as another account). With CLOSE the client closes once it has
// asked, and says "sent".
QByteArray statusLineFrom(const QStringList &prefix, const QString &address, quint16 port, const QString &origin = {},
                          bool close = false)
{
    const QString client = QStringLiteral(R"(
import socket, sys
address, port, origin, close = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "close"
# An IPv6 socket reaching an IPv4 address (::ffff:127.0.0.1) names that.
host = address[7:] if address.startswith("::ffff:") else ("[%s]" if ":" in address else "%s") % address
head = "GET / HTTP/1.1\r\nHost: %s:%d\r\n" % (host, port)
if origin:
    head += ("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: %s\r\n" % origin)
s = socket.create_connection((address, port), timeout=20)
s.sendall((head + "\r\n").encode())
if close:
    s.close()
    print("sent")
    sys.exit()
answer = b""
while b"\r\n" not in answer:
    chunk = s.recv(4096)
    if not chunk:
        break
    answer += chunk
print(answer.split(b"\r\n")[0].decode() or "closed")
)");
    QStringList command = prefix;
    // Debian's own python3: one in a folder of root's is out of reach of others.
    command << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c") << client << address << QString::number(port)
            << origin << (close ? QStringLiteral("close") : QStringLiteral("wait"));
    QProcess process;
    // With an empty prefix the program is python3 itself. With a prefix it is the prefix's first
    // word, and python3 with its arguments follows as the command for that program to run.
    process.start(command.first(), command.mid(1));
    // Thirty seconds is longer than the script's own socket timeout of twenty, so a connection
    // that hangs is normally reported by Python's own error text and not by this fallback.
    if (!process.waitForFinished(30000))
        return "no answer";
    // Error output is joined to the answer so that a failed connection or a setpriv error shows up
    // in the comparison, where it cannot equal an expected status line.
    return process.readAllStandardOutput().trimmed() + process.readAllStandardError().trimmed();
}

TEST(ServiceFrontDoor, OnlyThisAccountsProgramsAreServed)
{
    // Changing to another user ID takes privileges an ordinary account lacks, so the test is
    // skipped there and not reported as a failure.
    if (::getuid() != 0)
        GTEST_SKIP() << "connecting as another account needs root";
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({QStringLiteral("--allow-origin"), App});
    const quint16 port = service.port();
    ASSERT_NE(port, 0) << service.standardError().constData();
    // A prefix that runs the command after it as nobody, in the group nogroup and without the
    // supplementary groups of root.
    const QStringList nobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                             QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    struct Case
    {
        const char *name;
        QStringList prefix;
        QString address;
        QString origin;
        QByteArray statusLine;
    };
    // Both accounts connect over IPv4, IPv6 and an IPv6 socket to an IPv4 address, because the
    // kernel lists those connections in different forms and the owner has to be found in each. The
    // last row shows that an allowed origin does not outweigh a foreign account.
    const std::vector<Case> cases{
        {"this account, IPv4", {}, QStringLiteral("127.0.0.1"), {}, "HTTP/1.1 200 OK"},
        {"this account, IPv6", {}, QStringLiteral("::1"), {}, "HTTP/1.1 200 OK"},
        {"another account, IPv4", nobody, QStringLiteral("127.0.0.1"), {}, "HTTP/1.1 403 Forbidden"},
        {"another account, IPv6", nobody, QStringLiteral("::1"), {}, "HTTP/1.1 403 Forbidden"},
        {"this account, IPv6 socket to an IPv4 address", {}, QStringLiteral("::ffff:127.0.0.1"), {}, "HTTP/1.1 200 OK"},
        {"another account, IPv6 socket to an IPv4 address",
         nobody,
         QStringLiteral("::ffff:127.0.0.1"),
         {},
         "HTTP/1.1 403 Forbidden"},
        {"another account with an allowed origin", nobody, QStringLiteral("127.0.0.1"), App, "HTTP/1.1 403 Forbidden"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLineFrom(c.prefix, c.address, port, c.origin), c.statusLine);
    }
    // A socket closed by its program is listed as root's (and the service is
    // root's here): held still, the service takes the connection only after
    // another account has asked with an allowed origin and closed.
    const qint64 pid = service.process().processId();
    // The ID must be a real one before it is passed to kill: 0 would stop this test's whole
    // process group, and a negative number would address other groups.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGSTOP);
    // The kernel completes the connection and buffers the request while the service is stopped, so
    // the client can connect, send and exit without being accepted. When the service runs again,
    // the client's end of the socket no longer belongs to a program.
    const QByteArray sent = statusLineFrom(nobody, QStringLiteral("127.0.0.1"), port, App, true);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    // Checked after SIGCONT, so a failure here cannot leave the service stopped.
    EXPECT_EQ(sent, "sent");

    // The log says why; its lines may still be on their way.
    const auto logged = [&service](const QByteArray &line) {
        // Polls for up to ten seconds. No event loop runs in this test, so waitForReadyRead is
        // what brings in new output; its limit of 100 ms keeps the loop checking the deadline when
        // nothing arrives.
        QElapsedTimer waited;
        waited.start();
        while (!service.standardError().contains(line) && waited.elapsed() < 10000)
            service.process().waitForReadyRead(100);
        return service.standardError().contains(line);
    };
    EXPECT_TRUE(logged("refused a connection from another account on this computer (uid "));
    // Four connections of that account above, one line: the rest are counted.
    EXPECT_EQ(service.standardError().count("refused a connection from another account"), 1)
        << service.standardError().constData();
    EXPECT_TRUE(logged("the connecting socket is closed already"));
    // The upgrades from the other account carried an allowed origin, yet neither the refused one
    // nor the one closed early may have got as far as a session.
    EXPECT_FALSE(service.standardError().contains("session ")) << service.standardError().constData();
}

TEST(ServiceFrontDoor, AHeadThatNeverEndsIsDroppedAfterFiveSeconds)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({});
    ASSERT_NE(service.port(), 0);
    QElapsedTimer clock;
    clock.start();
    // Stops in the middle of the Host field, so the head has neither a complete line there nor the
    // blank line that would end it. The service has to give up by time, without sending an answer.
    const RawAnswer answer = rawRequest(service.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:");
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(answer.bytes.isEmpty());
    // The clock starts before the connection is made, so it covers the whole wait of the service.
    // Half a second under the five leaves room for a timer that fires a little early.
    EXPECT_GE(clock.elapsed(), 4500);
}

TEST(ServiceFrontDoor, APortInUseIsAnErrorAndExitOne)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess first({});
    ASSERT_NE(first.port(), 0);
    QProcess second;
    // Started as a plain process, since it is expected to exit and not to serve. The first service
    // stays alive until the end of the test and keeps the port taken.
    second.start(QStringLiteral(TESSVIK_SERVICE), {QStringLiteral("--port"), QString::number(first.port())});
    // The exit code below means something only once the process has ended, so a second service
    // that keeps running stops the test here.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("cannot listen on 127.0.0.1 port"));
}

TEST(ServiceFrontDoor, ADisplayThatDoesNotAnswerLeavesTheServiceRunningWithoutConsent)
{
    TempCardFile card;
    card.write(card.sampleCard());
    // A display named in the environment with no server behind it (the
    // display tests take numbers from 4711 at the same time).
    int display = 5711;
    // A local X server has a socket file of this name for its display, so a number without one has
    // no server listening there. If X5711 exists, display 5712 is tried next.
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    ServiceProcess service({QStringLiteral("--allow-origin"), App}, extra);
    ASSERT_NE(service.port(), 0) << service.standardError().constData();
    EXPECT_TRUE(service.standardError().contains(
        QStringLiteral("the display :%1 is not used (no server listens); origins not on the list are refused")
            .arg(display)
            .toUtf8()))
        << service.standardError().constData();
    // An origin that is not on the list would need the user's consent, and without a display there
    // is nobody to ask. The answer is a refusal, while the listed origin below is accepted as
    // usual.
    const RawAnswer foreign = rawRequest(service.port(), upgrade(service.port(), "Origin: https://other.example\r\n"));
    EXPECT_EQ(foreign.status(), 403);
    const RawAnswer allowed =
        rawRequest(service.port(), upgrade(service.port(), "Origin: " + App.toUtf8() + "\r\n"), 3000);
    EXPECT_EQ(allowed.status(), 101);
}

TEST(ServiceOrigins, OnlyOriginsAsBrowsersWriteThem)
{
    // An accepted origin gives an empty error text. QString compares a null and an empty string as
    // equal, so either form of "no error" passes.
    for (const char *good : {"https://app.example", "https://app.example:8443", "http://127.0.0.1:8080",
                             "http://[::1]:3000", "http://localhost"}) {
        EXPECT_EQ(originError(QString::fromLatin1(good)), QString()) << good;
    }
    // Origins are compared as text, so a spelling that a browser would not send could be listed
    // and still match nothing. Browsers write the host in lower case, leave out the default ports
    // 443 and 80, use no leading zeros in a port, shorten [::0:1] to [::1] and add neither a path
    // nor a user name.
    for (const char *bad :
         {"https://app.example/", "https://App.example", "https://app.example:443", "http://app.example:80",
          "ftp://app.example", "app.example", "null", "https://", "https://app.example:0", "https://app.example:08443",
          "https://a b", "https://app.example/path", "http://[::0:1]:3000", "https://user@app.example"}) {
        EXPECT_NE(originError(QString::fromLatin1(bad)), QString()) << bad;
    }
    QString error;
    const auto grant = parseOriginGrant(QStringLiteral("https://app.example:8443=text,photo"), &error);
    ASSERT_TRUE(grant);
    // The two flags are photo and fingerprint, in that order; text comes with any listing and has
    // no flag. The inner parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(grant->grants, (Grants{true, false}));
    // A grant with an unknown word is rejected as a whole, and does not fall back to text alone.
    EXPECT_FALSE(parseOriginGrant(QStringLiteral("https://app.example=everything"), &error));
}

TEST(ServiceOrigins, TheSettingsFileIsForTheUserAlone)
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("tessvik/service.ini"));
    // Neither the folder nor the file exists yet, so this call makes both. The modes checked
    // below, 0600 and 0700, are therefore the ones saveOrigin gives them.
    ASSERT_EQ(saveOrigin(path, QStringLiteral("https://a.example"), Grants{true, false}), QString());
    // The second save has to keep the first origin; both are looked up after loading.
    ASSERT_EQ(saveOrigin(path, QStringLiteral("https://b.example"), Grants{}), QString());
    EXPECT_EQ(modeOf(path), 0600U);
    EXPECT_EQ(modeOf(home.filePath(QStringLiteral("tessvik"))), 0700U);
    QStringList errors;
    AllowList list = loadSettings(path, &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(list.grantsFor(QStringLiteral("https://a.example")), (Grants{true, false}));
    // A listed origin without extra grants still yields a value, an empty Grants. An origin that
    // is not listed yields no value at all, as the next line checks, so callers must not treat the
    // two alike.
    EXPECT_EQ(list.grantsFor(QStringLiteral("https://b.example")), Grants{});
    EXPECT_FALSE(list.grantsFor(QStringLiteral("https://c.example")));

    // Readable by others: made private. Writable by others: not trusted.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // The mode is now 0604. Others could read the list but not change it, so its two origins still
    // count and loading brings the file back to 0600.
    list = loadSettings(path, &errors);
    EXPECT_EQ(list.origins().size(), 2U);
    EXPECT_EQ(modeOf(path), 0600U);
    ::chmod(QFile::encodeName(path).constData(), 0666);
    // With 0666 another account may have put an origin in. Loading drops the whole list, as it
    // cannot tell which lines are the user's, and reports an error.
    list = loadSettings(path, &errors);
    EXPECT_TRUE(list.origins().empty());
    EXPECT_FALSE(errors.isEmpty());
}

TEST(ServiceOrigins, ASettingsFileThatCannotBeTrustedIsNotUsedAndSaysWhy)
{
    const QByteArray origins = "[origins]\nhttps://a.example = text\n";
    // One way of making a settings file that must be refused. The make function gets the folder
    // and the path of the file to create, and the message is a part of the reason that
    // loadSettings has to give. An ASSERT inside a make function leaves that function alone; the
    // loop that called it goes on.
    struct Case
    {
        const char *name;
        std::function<void(const QString &folder, const QString &path)> make;
        const char *message;
    };
    const std::vector<Case> cases{
        {"a link to another file",
         [&](const QString &folder, const QString &path) {
             // The target lies in the same folder with valid content and an ordinary mode of 0644,
             // so the link itself is what is wrong. The end of the test uses this row again to see
             // that the target's mode is left alone.
             QFile other(folder + QStringLiteral("/other.ini"));
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
             other.write(origins);
             other.close();
             ::chmod(QFile::encodeName(other.fileName()).constData(), 0644);
             ASSERT_TRUE(QFile::link(other.fileName(), path));
         },
         "it is a link"},
        {"a link to nothing",
         [](const QString &folder, const QString &path) {
             // A link without a target counts as absent for a plain existence check, so this row
             // shows that the link is noticed before the file is taken to be not there yet.
             ASSERT_TRUE(QFile::link(folder + QStringLiteral("/missing.ini"), path));
         },
         "it is a link"},
        {"larger than the limit, an origin where it would be cut",
         [&](const QString &, const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Cut at the limit, the last line would read "https://a.example".
             file.write("[origins]\n# " + QByteArray(256 * 1024 - 30, 'x') + "\nhttps://a.example.net = text\n");
         },
         "larger than 256 KiB"},
        {"a file the group may write",
         [&](const QString &, const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // The bytes may still be in QFile's buffer when the mode is changed. They reach the
             // file when the object is destroyed at the end of this function, before the settings
             // are loaded, and the new mode does not affect a file that is already open.
             file.write(origins);
             ::chmod(QFile::encodeName(path).constData(), 0620);
         },
         "others cannot write"},
    };
    // The folder: whoever may write it may take the file away or put another in its place.
    std::vector<Case> all = cases;
    // The file gets no special mode in these rows, so the folder is what is refused. 0777 opens it
    // to the group and others, 0770 to the group alone and 0703 to others alone, so that each of
    // the two permissions is also tested by itself.
    for (const auto &folderCase :
         {std::pair{"in a folder all may write", 0777}, std::pair{"in a folder the group may write", 0770},
          std::pair{"in a folder others may write", 0703}}) {
        const mode_t mode = static_cast<mode_t>(folderCase.second);
        // The mode is captured by value because it ends with this pass of the loop, while the
        // function runs later. The origins text outlives the list of cases and can be captured by
        // reference.
        all.push_back({folderCase.first,
                       [&origins, mode](const QString &folder, const QString &path) {
                           QFile file(path);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           file.write(origins);
                           ::chmod(QFile::encodeName(folder).constData(), mode);
                       },
                       "not writable by the group or others"});
    }
    // Describes what is at the path without following a link: the target's name for a link, the
    // bytes for a file, "none" if it cannot be opened. Comparing two such values shows whether a
    // save replaced a link with a file or changed the content.
    const auto contentOf = [](const QString &path) {
        const QFileInfo info(path);
        if (info.isSymLink())
            return "link to " + QFile::encodeName(info.symLinkTarget());
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("none");
    };
    for (const Case &c : all) {
        // A fresh home for each case, so that no file, link or folder mode carries over from the
        // one before.
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("tessvik"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/service.ini");
        c.make(folder, path);
        QStringList errors;
        const AllowList list = loadSettings(path, &errors);
        EXPECT_TRUE(list.origins().empty()) << c.name;
        EXPECT_TRUE(errors.join(u'\n').contains(QLatin1String(c.message)))
            << c.name << ": " << errors.join(u'\n').toStdString();
        // Nothing is written there either.
        const QByteArray before = contentOf(path);
        // Saving must refuse where loading does. Otherwise it would write through the link, or add
        // the user's answer to a list that others can change.
        EXPECT_NE(saveOrigin(path, QStringLiteral("https://b.example"), Grants{}), QString()) << c.name;
        EXPECT_EQ(contentOf(path), before) << c.name;
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("tessvik"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0770);
        const QString path = folder + QStringLiteral("/service.ini");
        // There is no file to judge here, so the refusal has to come from the folder. The checks
        // below show that no file is made and that the folder keeps its 0770, as its mode is
        // reported and not corrected.
        EXPECT_TRUE(saveOrigin(path, QStringLiteral("https://b.example"), Grants{})
                        .contains(QLatin1String("not writable by the group or others")));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(modeOf(folder), 0770U);
    }
    // The link's target is left as it was.
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("tessvik"))));
    cases[0].make(home.filePath(QStringLiteral("tessvik")), home.filePath(QStringLiteral("tessvik/service.ini")));
    QStringList errors;
    // Loading narrows a readable settings file to 0600, as the test before this one shows. Done
    // through the link, that would change other.ini, so its mode must still be 0644 afterwards.
    loadSettings(home.filePath(QStringLiteral("tessvik/service.ini")), &errors);
    EXPECT_EQ(modeOf(home.filePath(QStringLiteral("tessvik/other.ini"))), 0644U);
}

TEST(ServiceOrigins, AnAnswerIsSavedWhateverLinesTheFileCannotRead)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("tessvik"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/service.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; the lab's sites\r\n"
               "[origins]\n"
               "https://a.example = text\n"
               "https://App.example = text\n"
               "https://c.example = text\n"
               "https://b.example = text,everything\n"
               "https://c.example = text,photo\n"
               "\n"
               "[other]\n"
               "key = value");
    // Closing writes the buffered text out before saveOrigin reads the file, and lets the same
    // object open it again for reading below.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);

    QStringList unread;
    ASSERT_EQ(saveOrigin(path, QStringLiteral("https://d.example"), Grants{false, true}, &unread), QString());
    ASSERT_EQ(saveOrigin(path, QStringLiteral("https://c.example"), Grants{}), QString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The origin d goes after the last origin line, ahead of the blank line and the next section.
    // Of the two lines for c the earlier is gone and the later, in its old place after b, now says
    // text alone. The unreadable lines, the comment with its CRLF and the other section are kept;
    // the last line gains a line feed.
    EXPECT_EQ(file.readAll().toStdString(), "; the lab's sites\r\n"
                                            "[origins]\n"
                                            "https://a.example = text\n"
                                            "https://App.example = text\n"
                                            "https://b.example = text,everything\n"
                                            "https://c.example = text\n"
                                            "https://d.example = text,fingerprint\n"
                                            "\n"
                                            "[other]\n"
                                            "key = value\n");
    // The list comes from the first save; the second was given none. Each unreadable line is named
    // once by its number, so the user can find and correct it.
    ASSERT_EQ(unread.size(), 2) << unread.join(u'\n').toStdString();
    EXPECT_TRUE(unread[0].contains(QLatin1String("line 4 is kept as it is"))) << unread[0].toStdString();
    EXPECT_TRUE(unread[1].contains(QLatin1String("line 6 is kept as it is"))) << unread[1].toStdString();

    // A file without a list gets one.
    const QString bare = folder + QStringLiteral("/bare.ini");
    QFile other(bare);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // The comment has no line end, so the save must add one before "[origins]". Otherwise the
    // section name would become part of the comment and the new origin would belong to no section.
    other.write("# nothing yet");
    other.close();
    ASSERT_EQ(saveOrigin(bare, QStringLiteral("https://a.example"), Grants{}), QString());
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll().toStdString(), "# nothing yet\n[origins]\nhttps://a.example = text\n");
}

TEST(ServiceOrigins, TheSettingsFileAllowsItsOriginsToTheService)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir config;
    ASSERT_EQ(saveOrigin(config.filePath(QStringLiteral("tessvik/service.ini")), App, Grants{true, false}), QString());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // No --allow-origin is given, so the grant can come only from the file, which the service
    // finds at tessvik/service.ini under XDG_CONFIG_HOME.
    ServiceProcess service({}, extra);
    ASSERT_NE(service.port(), 0);
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    // The first message of a session names what the origin may have. Text is in it although the
    // saved flags speak of photo and fingerprint alone.
    EXPECT_EQ(client.messages().first().value(QStringLiteral("grants")).toArray(),
              (QJsonArray{QStringLiteral("text"), QStringLiteral("photo")}));
    Client other(QStringLiteral("http://other.test:8080"));
    EXPECT_FALSE(other.open(service.port()));
}

// The demo page's subprotocol: the secret the service at port made at start.
QByteArray demoProtocol(quint16 port)
{
    // Asks for the page as a browser does when it opens it in a window. The secret is taken from
    // the page's own text, as a page's script would have it.
    const RawAnswer page = rawRequest(port, "GET /demo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                                + "\r\nSec-Fetch-Dest: document\r\n\r\n");
    // The quotes are matched but not captured, so the result can be sent as a subprotocol as it
    // is. If the page holds no such text the result is empty, which callers check before going on.
    static const QRegularExpression secret(QStringLiteral("\"(tessvik-demo-[0-9a-f]{32})\""));
    return secret.match(QString::fromUtf8(page.bytes)).captured(1).toUtf8();
}

TEST(ServiceFrontDoor, TheOwnOriginIsGrantedOnlyToAPageWithThisInstancesSecret)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({});
    const quint16 port = service.port();
    ASSERT_NE(port, 0) << service.standardError().constData();
    const QByteArray n = QByteArray::number(port);
    const QByteArray secret = demoProtocol(port);
    ASSERT_FALSE(secret.isEmpty());
    {
        // Made at start: another instance has another.
        ServiceProcess other({});
        ASSERT_NE(other.port(), 0);
        const QByteArray otherSecret = demoProtocol(other.port());
        EXPECT_FALSE(otherSecret.isEmpty());
        EXPECT_NE(otherSecret, secret);
    }
    // Changes the last digit alone, so the wrong secret keeps the length and the alphabet of the
    // right one: a final 0 becomes 1 and another digit becomes 0. The copy separates from the
    // original when it is written to.
    QByteArray wrong = secret;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // A port that differs from the service's own even if that happens to be 8080.
    const QByteArray otherPort = port == 8080 ? "8081" : "8080";
    struct Case
    {
        const char *name;
        QByteArray origin;
        QByteArray protocols; // none: no Sec-WebSocket-Protocol
        int status;
    };
    // The own origin is accepted under its three loopback names, each with the service's port and
    // with http. The secret must match in full and in case, but it may stand after other
    // subprotocols. From another port or over https it does not help, since that is another
    // origin.
    const std::vector<Case> cases{
        {"no subprotocol", "http://127.0.0.1:" + n, {}, 403},
        {"another subprotocol", "http://127.0.0.1:" + n, "chat", 403},
        {"a wrong secret", "http://127.0.0.1:" + n, wrong, 403},
        {"the secret in upper case", "http://127.0.0.1:" + n, secret.toUpper(), 403},
        {"the secret cut short", "http://127.0.0.1:" + n, secret.chopped(1), 403},
        {"the secret", "http://127.0.0.1:" + n, secret, 101},
        {"the secret, by name", "http://localhost:" + n, secret, 101},
        {"the secret, over IPv6", "http://[::1]:" + n, secret, 101},
        {"the secret after another subprotocol", "http://127.0.0.1:" + n, "chat, " + secret, 101},
        {"the secret from a loopback page on another port", "http://127.0.0.1:" + otherPort, secret, 403},
        {"the secret from [::1] on another port", "http://[::1]:" + otherPort, secret, 403},
        {"the secret from https", "https://127.0.0.1:" + n, secret, 403},
    };
    for (const Case &c : cases) {
        // A null value leaves the field out. When there is one, its line follows the Origin line
        // inside the same argument, so upgrade needs no parameter of its own for it.
        const QByteArray protocols =
            c.protocols.isNull() ? QByteArray() : "Sec-WebSocket-Protocol: " + c.protocols + "\r\n";
        const RawAnswer answer =
            rawRequest(port, upgrade(port, "Origin: " + c.origin + "\r\n" + protocols), c.status == 101 ? 3000 : 20000);
        EXPECT_EQ(answer.status(), c.status) << c.name << ": " << answer.bytes.left(300).constData();
        // Browsers take the upgrade only when the subprotocol they asked for is named.
        if (c.status == 101) {
            // Field names may come in any case, so the answer is lowered before the search; the
            // secret consists of lower-case characters and is unchanged by that. The line ends on
            // both sides make sure the secret stands alone, even where "chat" was asked for as
            // well.
            EXPECT_TRUE(answer.bytes.toLower().contains("\r\nsec-websocket-protocol: " + secret + "\r\n"))
                << c.name << ": " << answer.bytes.constData();
        }
    }

    // The demo page's session reads the card's text; a page of the same
    // origin without the secret gets nothing.
    const QString own = QStringLiteral("http://127.0.0.1:%1").arg(port);
    Client demo(own);
    ASSERT_TRUE(demo.open(port, QStringLiteral("127.0.0.1"), {QString::fromLatin1(secret)}));
    // The demo page gets text and neither photo nor fingerprint, so the secret opens less than an
    // entry in the settings can.
    EXPECT_EQ(demo.messages().first().value(QStringLiteral("grants")).toArray(), QJsonArray{QStringLiteral("text")});
    demo.sendText(QStringLiteral(R"({"type":"read","port":1001})"));
    const QJsonObject read = demo.next();
    EXPECT_TRUE(read.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(read.value(QStringLiteral("fields")).toObject().value(QStringLiteral("name")).toString(), u"张晓明");
    // The same origin as the demo page but no subprotocol. Besides failing to open, it must not
    // receive a message such as the list of grants.
    Client stranger(own);
    EXPECT_FALSE(stranger.open(port));
    EXPECT_TRUE(stranger.messages().isEmpty());
    Client guessing(own);
    EXPECT_FALSE(guessing.open(port, QStringLiteral("127.0.0.1"), {QString::fromLatin1(wrong)}));
    EXPECT_TRUE(guessing.messages().isEmpty());
    // Checked last, after the secret has been served, accepted and offered in an altered form, so
    // that log lines from those steps are covered.
    EXPECT_FALSE(service.standardError().contains(secret)) << "the secret is not logged";
}

TEST(ServiceFrontDoor, TheDemoPageAndItsSecretGoToABrowsersWindowAlone)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({});
    const quint16 port = service.port();
    ASSERT_NE(port, 0) << service.standardError().constData();
    const QByteArray secret = demoProtocol(port);
    ASSERT_FALSE(secret.isEmpty());
    struct Case
    {
        const char *name;
        QByteArray fields;
        int status;
    };
    // Browsers set the Sec-Fetch fields themselves and do not let a page's script write them, so a
    // script cannot pass its fetch off as a window. A request without the field is served, as
    // programs other than browsers do not send it. Two values are refused even though the first is
    // the right one.
    const std::vector<Case> cases{
        {"a browser's window", "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\n", 200},
        {"a program that is no browser", "", 200},
        {"a script's fetch from the same origin", "Sec-Fetch-Dest: empty\r\nSec-Fetch-Mode: same-origin\r\n", 403},
        {"a frame", "Sec-Fetch-Dest: iframe\r\nSec-Fetch-Mode: navigate\r\n", 403},
        {"an object", "Sec-Fetch-Dest: object\r\n", 403},
        {"a service worker's script", "Sec-Fetch-Dest: serviceworker\r\nService-Worker: script\r\n", 403},
        {"two destinations", "Sec-Fetch-Dest: document\r\nSec-Fetch-Dest: empty\r\n", 403},
    };
    for (const Case &c : cases) {
        const RawAnswer answer = rawRequest(port, "GET /demo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                                      + "\r\n" + c.fields + "\r\n");
        EXPECT_EQ(answer.status(), c.status) << c.name;
        // Works in both directions: the served page must hold the secret, and a refusal must not.
        EXPECT_EQ(answer.bytes.contains(secret), c.status == 200) << c.name;
        // Never kept by a cache for a page of the origin to find, nor held
        // by the window that opened it.
        EXPECT_TRUE(answer.bytes.contains("\r\nCache-Control: no-store\r\n")) << c.name;
        if (c.status == 200) {
            EXPECT_TRUE(answer.bytes.contains("\r\nCross-Origin-Opener-Policy: same-origin\r\n")) << c.name;
        }
    }
}

TEST(ServiceFrontDoor, AHeadOfEightKiBWithItsBlankLineIsTheLargestTaken)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({});
    const quint16 port = service.port();
    ASSERT_NE(port, 0) << service.standardError().constData();
    const QByteArray start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-Padding: ";
    // The four closing bytes count towards the limit. A head of 8196 bytes has exactly 8192 before
    // them, so a limit that left them out would take it; 8192 and 8193 in the list mark the real
    // edge.
    const QByteArray end = "\r\n\r\n";
    // Lengths of the whole head, its closing blank line included.
    const std::vector<std::pair<qsizetype, int>> cases{{8000, 200}, {8191, 200}, {8192, 200}, {8193, 431},
                                                       {8195, 431}, {8196, 431}, {8300, 431}};
    for (const auto &[length, status] : cases) {
        // The padding fills whatever the fixed parts leave. With port 24010 the start is 50 bytes
        // and the end 4, so a head of 8192 bytes gets 8138 letters. A port with fewer digits gets
        // more padding and the total stays the same.
        const QByteArray head = start + QByteArray(length - start.size() - end.size(), 'a') + end;
        ASSERT_EQ(head.size(), length);
        EXPECT_EQ(rawRequest(port, head).status(), status) << length << " bytes";
    }
}

TEST(ServicePeerAccount, TheTcpListingNamesTheConnectingSocketsOwner)
{
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        GTEST_SKIP() << "the listings below are a little-endian machine's";
    // Lines as Linux writes them: the client 127.0.0.1:41394 (A1B2)
    // connected to the service on 127.0.0.1:24010 (5DCA), and over IPv6.
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                              "timeout inode\n"
                              "   0: 0100007F:5DCA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0"
                              "        0 4711 1 0000000000000000 100 0 0 10 0\n";
    // Makes an entry in state 01, an established connection, where the header's own entry is a
    // listening socket in state 0A. The local address is that of the socket's owner, so the order
    // of the first two arguments decides whose end the line describes.
    const auto line = [](const QByteArray &local, const QByteArray &remote, const QByteArray &uid,
                         const QByteArray &inode) {
        return "   1: " + local + ' ' + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid + "        0 "
               + inode + " 1 0000000000000000 20 4 30 10 -1\n";
    };
    const QByteArray client = "0100007F:A1B2";
    const QByteArray service = "0100007F:5DCA";
    // An IPv6 address is printed as four 32-bit words, each in the machine's byte order. The last
    // word of ::1 is 00000001 and appears as 01000000; in the mapped form below, the third word
    // 0000FFFF appears as FFFF0000.
    const QByteArray client6 = "00000000000000000000000001000000:A1B2";
    const QByteArray service6 = "00000000000000000000000001000000:5DCA";
    const QByteArray mappedClient = "0000000000000000FFFF00000100007F:A1B2";
    const QByteArray mappedService = "0000000000000000FFFF00000100007F:5DCA";
    const QHostAddress v4(QStringLiteral("127.0.0.1"));
    const QHostAddress v6(QStringLiteral("::1"));
    const QHostAddress mapped(QStringLiteral("::ffff:127.0.0.1"));
    // Separates two outcomes. Listed is false when no line matches the connection. When a line
    // matches but its owner cannot be relied on, listed is true, uid stays without a value and why
    // holds the reason.
    struct Case
    {
        const char *name;
        QByteArray listing;
        QHostAddress address;
        bool listed;
        std::optional<uid_t> uid;
        const char *why;
    };
    // Both ends of a loopback connection are in the same listing with their addresses swapped. In
    // the row with both ends, the service's line says 0 and the client's 1001; taking the first
    // line that mentions the two ports would name the wrong account.
    const std::vector<Case> cases{
        {"a client of uid 1000", header + line(client, service, "1000", "52341"), v4, true, 1000, ""},
        {"the service's own end alone", header + line(service, client, "1000", "52342"), v4, false, {}, ""},
        {"both ends", header + line(service, client, "0", "52342") + line(client, service, "1001", "52341"), v4, true,
         1001, ""},
        {"another client port", header + line("0100007F:A1B3", service, "1000", "52341"), v4, false, {}, ""},
        // Closed by its program: no inode, and listed as root's.
        {"a closed socket", header + line(client, service, "0", "0"), v4, true, {}, "closed already"},
        {"a closed socket of another account",
         header + line(client, service, "1000", "0"),
         v4,
         true,
         {},
         "closed already"},
        {"an unreadable owner", header + line(client, service, "x", "52341"), v4, true, {}, "cannot be read"},
        {"over IPv6", header + line(client6, service6, "1002", "52343"), v6, true, 1002, ""},
        {"IPv4 mapped into IPv6", header + line(mappedClient, mappedService, "1003", "52344"), mapped, true, 1003, ""},
        {"a line cut short",
         "   1: " + client + ' ' + service + " 01 00000000:00000000 00:00000000 00000000  1000\n",
         v4,
         false,
         {},
         ""},
    };
    for (const Case &c : cases) {
        // The client's address and port come first, then the service's. One address serves for
        // both, since the two ends of these connections are on the same loopback address.
        const auto account = ownerInTcpListing(c.listing, c.address, 0xA1B2, c.address, 0x5DCA);
        EXPECT_EQ(account.has_value(), c.listed) << c.name;
        // Goes on only when an entry was both found and expected; a mismatch has been reported
        // above, and reading an absent entry would be undefined.
        if (!account || !c.listed)
            continue;
        EXPECT_EQ(account->uid, c.uid) << c.name;
        EXPECT_TRUE(account->why.contains(QLatin1String(c.why))) << c.name << ": " << account->why.toStdString();
    }
}

TEST(ServiceRefusalLog, AnAccountsRefusalsAreLoggedOnceAMinuteWithACount)
{
    const QString a = QStringLiteral("another account on this computer (uid 1001)");
    const QString b = QStringLiteral("another account on this computer (uid 1002)");
    // One call to the log at a given time. With an account it is a refusal, without one it is a
    // request for the counts that have come due; the lines are what that call must return.
    struct Step
    {
        qint64 atMs;
        const QString *account; // none: the minutes ended by then
        QStringList lines;
    };
    const QString aCounted = QStringLiteral("refused 2 more connections from %1 within a minute (403)").arg(a);
    const QString aOnce = QStringLiteral("refused 1 more connection from %1 within a minute (403)").arg(a);
    // For a, the refusal at 0 is logged and those at 10 and 30000 are counted. The minute ends at
    // 60000, not at 59999, and reports 2 more. That report starts a new minute, so the refusal at
    // 61000 is counted without a line. At 125000 the minute of b has run out, but no request for
    // due lines has come since, so the refusal joins the open count that 180000 reports.
    const std::vector<Step> steps{
        {0, &a, {QStringLiteral("first of ") + a}},
        {10, &a, {}},
        {20, &b, {QStringLiteral("first of ") + b}},
        {30000, &a, {}},
        {59999, nullptr, {}},
        {60000, nullptr, {aCounted}},
        // b's minute held no other refusal: nothing to count, and b's next is logged at once.
        {60020, nullptr, {}},
        {60030, &b, {QStringLiteral("first of ") + b}},
        {61000, &a, {}},
        {119999, nullptr, {}},
        {120000, nullptr, {aOnce}},
        {125000, &b, {}},
        // b's count, from its minute begun at 60030; a's quiet minute ends a's tally.
        {180000, nullptr, {QStringLiteral("refused 1 more connection from %1 within a minute (403)").arg(b)}},
        {180001, &a, {QStringLiteral("first of ") + a}},
        {180002, nullptr, {}},
    };
    RefusalLog log;
    for (const Step &step : steps) {
        QStringList lines;
        if (step.account) {
            // Gives the text back when it should be logged now, and an empty string when the
            // refusal was just counted.
            const QString line = log.refused(*step.account, QStringLiteral("first of ") + *step.account, step.atMs);
            if (!line.isEmpty())
                lines << line;
        } else {
            lines = log.due(step.atMs);
        }
        EXPECT_EQ(lines, step.lines) << "at " << step.atMs << " ms";
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's processes and sockets rely on an application object, so it is made before the tests run
    // and lives until they end. Its event loop is not started here; the tests wait with blocking
    // calls. GoogleTest has already taken its own options out of the arguments.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
