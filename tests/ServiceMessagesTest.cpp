// SPDX-License-Identifier: MIT
// The service's messages over a real WebSocket, with the simulated reader.

#include "ServiceOptions.h"
#include "support/ServiceProcess.h"
#include "support/TempCardFile.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessvik::testing;

namespace {

// In allowBoth this origin is allowed without a grant list, and the greeting checked in the first
// test then shows "text" as its whole grant. PhotoApp is the origin that may ask for photos.
const QString App = QStringLiteral("http://app.test:8080");
const QString PhotoApp = QStringLiteral("https://photo.test");

// An origin's value may carry grants after an equals sign, as PhotoApp's does. The result is a
// plain list, so tests add further options with + or <<.
QStringList allowBoth()
{
    return {QStringLiteral("--allow-origin"), App, QStringLiteral("--allow-origin"),
            PhotoApp + QStringLiteral("=text,photo")};
}

// The extra keys go in after the defaults, and insert replaces a key already there, so an extra
// "port" would take the place of 1001.
QJsonObject readMessage(const QJsonObject &extra = {})
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("read")}, {QStringLiteral("port"), 1001}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

// A read object without what changes from read to read: its times.
QJsonObject withoutTimes(QJsonObject read)
{
    // The id goes too: the service echoes the client's, while the command line's read has none.
    for (const char *key : {"time", "wall_ms", "elapsed_ms", "id"})
        read.remove(QLatin1String(key));
    QJsonArray calls;
    for (const QJsonValue call : read.value(QStringLiteral("calls")).toArray()) {
        QJsonObject object = call.toObject();
        object.remove(QStringLiteral("ms"));
        calls.append(object);
    }
    // A read without calls leaves here with an empty array, so absent and empty compare equal in
    // this form. The comparison of key lists in the first test still tells them apart.
    read.insert(QStringLiteral("calls"), calls);
    QJsonArray log;
    for (const QJsonValue line : read.value(QStringLiteral("log")).toArray()) {
        // 耗时 means "time taken". Such a line is dropped whole, since its number differs from run
        // to run.
        if (!line.toString().contains(QStringLiteral("耗时")))
            log.append(line);
    }
    read.insert(QStringLiteral("log"), log);
    return read;
}

// Runs the command line tool as a process of its own and parses its JSON. A tool that fails to
// start, runs past 30 seconds or prints broken JSON yields an empty object, not an error, so a
// caller must compare the result or check that it is not empty. The output folder is deleted on
// return.
QJsonObject cliRead(const QStringList &options)
{
    QProcess cli;
    QTemporaryDir out;
    cli.start(QStringLiteral(TESSVIK_CLI),
              QStringList{QStringLiteral("--json"), QStringLiteral("--out"), out.path()} + options);
    cli.waitForFinished(30000);
    return QJsonDocument::fromJson(cli.readAllStandardOutput().trimmed()).object();
}

// A message without a type, or the empty object that next() gives when nothing came in time,
// yields an empty string, so a comparison fails cleanly.
QString type(const QJsonObject &message)
{
    return message.value(QStringLiteral("type")).toString();
}

// Asks the service and the command line tool for the same card and compares the two objects, first
// by content without the times, then by their full key lists.
TEST(ServiceMessages, AReadIsTheCommandLinesReadWithTheClientsId)
{
    // Locals are destroyed in reverse order, so the card file declared first outlives the service
    // and the clients declared after it.
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service(allowBoth());
    Client client(App);
    ASSERT_TRUE(client.open(service.port())) << service.standardError().constData();
    // The greeting is already in messages() once open() succeeds, and next() does not return it.
    // Tests that count messages therefore start from one, not from zero.
    EXPECT_EQ(client.messages().first().value(QStringLiteral("version")).toString(), QStringLiteral(TESSVIK_VERSION));
    EXPECT_EQ(client.messages().first().value(QStringLiteral("grants")).toArray(), QJsonArray{QStringLiteral("text")});

    client.send(readMessage({{QStringLiteral("address"), true}, {QStringLiteral("id"), QStringLiteral("r1")}}));
    const QJsonObject read = client.next();
    ASSERT_EQ(type(read), u"read") << QJsonDocument(read).toJson().constData();
    EXPECT_EQ(read.value(QStringLiteral("id")).toString(), u"r1");
    EXPECT_TRUE(read.value(QStringLiteral("ok")).toBool());
    // The option must match the "address" flag sent above, or the two reads would differ in what
    // they carry.
    const QJsonObject cli = cliRead({QStringLiteral("--address")});
    ASSERT_FALSE(cli.isEmpty());
    EXPECT_EQ(withoutTimes(read), withoutTimes(cli));
    // The id is the one key the service may add. It is appended and the list sorted again because
    // QJsonObject returns its keys in sorted order.
    QStringList keys = cli.keys();
    keys << QStringLiteral("id");
    keys.sort();
    EXPECT_EQ(read.keys(), keys);

    // Nothing of the card reaches the log.
    const QByteArray err = service.standardError();
    // This is the name on the sample card, as the later tests read it back through nameRead.
    EXPECT_FALSE(err.contains(QStringLiteral("张晓明").toUtf8())) << err.constData();
}

// Tries the photo and the fingerprint from a session with the text grant, then the photo from one
// that has the photo grant, and last looks for files left on disk.
TEST(ServiceMessages, APhotoOnlyWithTheGrantAndNeverOnDisk)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service(allowBoth());
    Client textOnly(App);
    ASSERT_TRUE(textOnly.open(service.port()));
    // A numeric id here, where other tests use strings: it must come back as a number, even in a
    // refusal.
    textOnly.send(readMessage({{QStringLiteral("photo"), true}, {QStringLiteral("id"), 7}}));
    const QJsonObject refused = textOnly.next();
    EXPECT_EQ(type(refused), u"error");
    EXPECT_EQ(refused.value(QStringLiteral("code")).toString(), u"not_granted");
    EXPECT_EQ(refused.value(QStringLiteral("id")).toInt(), 7);
    textOnly.send(readMessage({{QStringLiteral("fingerprint"), true}}));
    EXPECT_EQ(textOnly.next().value(QStringLiteral("code")).toString(), u"not_granted");

    Client withPhoto(PhotoApp);
    ASSERT_TRUE(withPhoto.open(service.port()));
    withPhoto.send(readMessage({{QStringLiteral("photo"), true}}));
    const QJsonObject read = withPhoto.next();
    ASSERT_EQ(type(read), u"read") << QJsonDocument(read).toJson().constData();
    EXPECT_TRUE(read.value(QStringLiteral("ok")).toBool());
    // A missing photo_jpeg decodes to no bytes and fails the next check, which looks for the bytes
    // a JPEG starts with.
    const QByteArray jpeg = QByteArray::fromBase64(read.value(QStringLiteral("photo_jpeg")).toString().toLatin1());
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF")) << jpeg.left(8).toHex().constData();
    EXPECT_EQ(read.value(QStringLiteral("photo")).toObject().value(QStringLiteral("files")).toArray(), QJsonArray());
    // The decoder's files are gone from the private runtime folder.
    QDirIterator files(service.runtimeFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The streamed text is evaluated when the check fails, so files.next() is called just when
    // there is a file to name. Hidden files and subfolders count as well.
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

// Starts watching with no card there, then lays one, leaves it, removes it, and lays another after
// the watch has ended.
TEST(ServiceMessages, PlacedAndRemovedEventsFollowTheCardFile)
{
    TempCardFile card;
    ServiceProcess service(allowBoth());
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    // With "read" set, a placed event is followed by a read of that card, so one laying brings two
    // messages, taken in that order below.
    client.send({{QStringLiteral("type"), QStringLiteral("watch")},
                 {QStringLiteral("port"), 1001},
                 {QStringLiteral("interval_ms"), 100},
                 {QStringLiteral("read"), true}});
    // Nothing until a card is laid down.
    EXPECT_TRUE(client.next(500).isEmpty());
    // The file is written after the watch was seen to be quiet, so the event must come from this
    // change.
    card.write(card.sampleCard());
    const QJsonObject placed = client.next();
    EXPECT_EQ(type(placed), u"card");
    EXPECT_EQ(placed.value(QStringLiteral("state")).toString(), u"placed");
    EXPECT_EQ(placed.value(QStringLiteral("port")).toInt(), 1001);
    const QJsonObject read = client.next();
    EXPECT_EQ(type(read), u"read");
    EXPECT_TRUE(read.value(QStringLiteral("ok")).toBool());
    // A card left lying is not placed again.
    EXPECT_TRUE(client.next(600).isEmpty());
    card.remove();
    const QJsonObject removed = client.next();
    EXPECT_EQ(removed.value(QStringLiteral("state")).toString(), u"removed");
    // The pause lets looks already under way finish, and the next() after it takes and drops a
    // message they may still have sent. Without both, a late event could be mistaken for one
    // caused by the new card. The 800 ms that follow cover eight intervals.
    client.send({{QStringLiteral("type"), QStringLiteral("unwatch")}});
    QThread::msleep(300);
    client.next(300);
    card.write(card.sampleCard("# another\n"));
    EXPECT_TRUE(client.next(800).isEmpty());
}

// A step that fails on the reader is reported as type "read" with ok false and an error object.
// The type "error" is for requests the service turns down.
TEST(ServiceMessages, AFailedStepIsAReadThatIsNotOk)
{
    TempCardFile card;
    // The added line makes the simulated reader's read step answer 65, which must come back as the
    // status below.
    card.write(card.sampleCard("read = 65\n"));
    ServiceProcess service(allowBoth());
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    client.send(readMessage({{QStringLiteral("id"), QStringLiteral("x")}}));
    const QJsonObject read = client.next();
    EXPECT_EQ(type(read), u"read");
    EXPECT_FALSE(read.value(QStringLiteral("ok")).toBool());
    const QJsonObject error = read.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("step")).toString(), u"read");
    EXPECT_EQ(error.value(QStringLiteral("status")).toInt(), 65);
    // The tool runs against the same failing card, so the error's wording and the list of calls
    // must agree too.
    EXPECT_EQ(withoutTimes(read), withoutTimes(cliRead({})));
}

TEST(ServiceMessages, BadMessagesAreAnsweredWithErrorsAndTheServiceGoesOn)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service(allowBoth());
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    // Each row is a message and the code it must bring. The ports cover zero, a negative, one
    // above 65535, a fraction and a string; the last row's id has 257 characters, one more than
    // may be echoed.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("not json"), QStringLiteral("bad_json")},
        {QStringLiteral("[1,2]"), QStringLiteral("bad_json")},
        {QStringLiteral(R"({"type":"format"})"), QStringLiteral("unknown_type")},
        {QStringLiteral(R"({"port":1001})"), QStringLiteral("unknown_type")},
        {QStringLiteral(R"({"type":"read","port":0})"), QStringLiteral("bad_port")},
        {QStringLiteral(R"({"type":"read","port":70000})"), QStringLiteral("bad_port")},
        {QStringLiteral(R"({"type":"read","port":"usb"})"), QStringLiteral("bad_port")},
        {QStringLiteral(R"({"type":"read","port":1.5})"), QStringLiteral("bad_port")},
        {QStringLiteral(R"({"type":"read","photo":"yes"})"), QStringLiteral("bad_message")},
        {QStringLiteral(R"({"type":"read","id":{"a":1}})"), QStringLiteral("bad_message")},
        {QStringLiteral(R"({"type":"watch","interval_ms":5})"), QStringLiteral("bad_message")},
        {QStringLiteral(R"({"type":"reader-info","port":-3})"), QStringLiteral("bad_port")},
        {QStringLiteral(R"({"type":"read","id":")") + QString(257, u'i') + QStringLiteral(R"("})"),
         QStringLiteral("bad_message")},
    };
    // All rows go over one connection, so a row that made the service close it would fail the rows
    // after it as well.
    for (const auto &[text, code] : cases) {
        client.sendText(text);
        const QJsonObject answer = client.next();
        EXPECT_EQ(type(answer), u"error") << text.toStdString();
        EXPECT_EQ(answer.value(QStringLiteral("code")).toString(), code) << text.toStdString();
        EXPECT_FALSE(answer.value(QStringLiteral("message")).toString().isEmpty());
        EXPECT_LE(answer.value(QStringLiteral("id")).toString().size(), 256) << "a long id is not echoed";
    }
    // Valid requests on the same session show that the errors above left it usable.
    client.send({{QStringLiteral("type"), QStringLiteral("reader-info")}, {QStringLiteral("port"), 1001}});
    const QJsonObject info = client.next();
    EXPECT_EQ(type(info), u"reader_info");
    EXPECT_TRUE(info.value(QStringLiteral("ok")).toBool());
    client.send(readMessage());
    EXPECT_TRUE(client.next().value(QStringLiteral("ok")).toBool());

    // More than 64 KiB closes the connection as too large.
    client.sendText(QString(qsizetype{70} * 1024, u'x'));
    // The result of the wait is not checked here; if the connection stays open, the close code
    // below does not match and the test fails there.
    waitUntil([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    Client again(App);
    EXPECT_TRUE(again.open(service.port()));
}

// Two reads are sent and the client goes away 100 ms later, while a call on the reader takes 300
// ms, so there is still work under way for a session that no longer exists.
TEST(ServiceMessages, AClientThatLeavesMidReadLeavesTheServiceServing)
{
    TempCardFile card;
    card.write(card.sampleCard());
    card.write(card.sampleCard().replace("latency_ms = 0", "latency_ms = 300"));
    ServiceProcess service(allowBoth());
    {
        Client leaving(App);
        ASSERT_TRUE(leaving.open(service.port()));
        leaving.send(readMessage());
        leaving.send(readMessage());
        QThread::msleep(100);
        // abort() drops the connection without a closing handshake, so the service gets no polite
        // notice.
        leaving.socket().abort();
    }
    card.write(card.sampleCard());
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    client.send(readMessage());
    // The type alone is checked: what counts is that a new client gets its answer. The long wait
    // leaves time for work begun for the client that left.
    const QJsonObject read = client.next(30000);
    EXPECT_EQ(type(read), u"read");
}

// Sends 20 watches about 20 ms apart to a reader that needs 100 ms a call. If the looks of
// replaced watches stayed queued, they would use up the session's waiting places and the
// reader-info request could be refused as busy.
TEST(ServiceMessages, AWatchReplacedAgainAndAgainKeepsOneLookWaiting)
{
    TempCardFile card;
    card.write(card.sampleCard().replace("latency_ms = 0", "latency_ms = 100"));
    ServiceProcess service(allowBoth());
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    // Each new watch replaces the last: its looks do not fill the queue.
    const QJsonObject watch{{QStringLiteral("type"), QStringLiteral("watch")},
                            {QStringLiteral("port"), 1001},
                            {QStringLiteral("interval_ms"), 100}};
    for (int i = 0; i < 20; ++i) {
        client.send(watch);
        // The condition is never true, so this is a plain pause of 20 ms, during which the sockets
        // keep working.
        waitUntil([] { return false; }, 20);
    }
    client.send({{QStringLiteral("type"), QStringLiteral("reader-info")},
                 {QStringLiteral("port"), 1001},
                 {QStringLiteral("id"), QStringLiteral("after")}});
    // Events of the watch come before it.
    QJsonObject answer = client.next(30000);
    // Skips the watch's events until the answer with the id "after" arrives. It stops early on an
    // empty object, meaning nothing came in 30 seconds, and after 200 messages at the latest.
    for (int i = 0; i < 200 && !answer.isEmpty() && answer.value(QStringLiteral("id")).toString() != u"after"; ++i)
        answer = client.next(30000);
    EXPECT_EQ(type(answer), u"reader_info") << QJsonDocument(answer).toJson().constData();
}

// A WebSocket text frame as a client sends it (masked, with a zero mask).
QByteArray clientFrame(const QByteArray &payload)
{
    // The length is given because the byte is meant as data: a final frame that holds text.
    QByteArray frame("\x81", 1);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        // Longer payloads put 126 in the length field and the true length in two bytes, high byte
        // first. The 273-byte request of the next test gives 0x01 0x11. Two bytes hold at most
        // 65535, so a longer payload would get a wrong length.
        frame += '\xfe';
        frame += static_cast<char>((payload.size() >> 8) & 0xff);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    // A zero mask leaves the payload's bytes as they are, so they can be appended without a
    // masking step.
    return frame + QByteArray(4, '\0') + payload;
}

// Uses a bare socket instead of Client, because the test needs a peer that completes the upgrade
// and then takes nothing.
TEST(ServiceMessages, AClientThatNeverTakesItsAnswersIsCutOff)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service(allowBoth());
    ASSERT_NE(service.port(), 0);
    QTcpSocket socket;
    // Qt stops reading from the system once it holds 1024 bytes, so the unread answers pile up in
    // the loopback's buffers and then in the service.
    socket.setReadBufferSize(1024);
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port())
                 + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
                 + App.toUtf8() + "\r\n\r\n");
    // Far more answers than the loopback's buffers hold, never read.
    const QByteArray request = clientFrame(R"({"type":"nope","id":")" + QByteArray(250, 'i') + R"("})");
    const QRegularExpression cutOff(QStringLiteral("session \\d+ from .* does not take its answers; closed"));
    // One request is 281 bytes, so a batch is about 281 kB and 100 batches about 28 MB. The loop
    // ends as soon as the service logs the cut or the socket is no longer connected.
    for (int batch = 0; batch < 100 && !cutOff.match(QString::fromUtf8(service.standardError())).hasMatch(); ++batch) {
        socket.write(request.repeated(1000));
        // write() only queues the data, so each batch is sent out before the next is added, or
        // this process would hold the whole flood itself.
        waitUntil([&] { return socket.bytesToWrite() == 0 || socket.state() != QAbstractSocket::ConnectedState; });
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    // The socket may be seen closed before the log line has been read from the service, so the
    // line is waited for once more.
    EXPECT_TRUE(waitUntil([&] { return cutOff.match(QString::fromUtf8(service.standardError())).hasMatch(); }))
        << service.standardError().right(500).constData();
    Client next(App);
    EXPECT_TRUE(next.open(service.port()));
}

// Fills the limit of one origin, then the limit over all origins, and checks that closing one
// session makes room again.
TEST(ServiceMessages, EightSessionsAnOriginSixteenInAllAndTheNextRefused)
{
    TempCardFile card;
    card.write(card.sampleCard());
    const QString third = QStringLiteral("http://third.test:8080");
    ServiceProcess service(allowBoth() << QStringLiteral("--allow-origin") << third);
    // Client::open tells only whether the session came about. This sends the same kind of upgrade
    // by hand to see the HTTP status of the refusal.
    const auto refusedUpgrade = [&](const QString &origin) {
        return rawRequest(service.port(),
                          "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port())
                              + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
                              + origin.toUtf8() + "\r\n\r\n");
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(App));
        ASSERT_TRUE(clients.back()->open(service.port())) << i;
    }
    // One page cannot take them all: its ninth is refused, others have room.
    Client ninth(App);
    EXPECT_FALSE(ninth.open(service.port()));
    EXPECT_EQ(refusedUpgrade(App).status(), 503);
    // Eight more from the second origin bring the total to sixteen, with both origins at their own
    // limit.
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(PhotoApp));
        ASSERT_TRUE(clients.back()->open(service.port())) << i;
    }
    // This origin has no session yet, so its refusal can come only from the limit over all.
    Client seventeenth(third);
    EXPECT_FALSE(seventeenth.open(service.port()));
    EXPECT_EQ(refusedUpgrade(third).status(), 503);
    EXPECT_TRUE(service.standardError().contains(
        QStringLiteral("refused a WebSocket from %1: 8 sessions from it are open (503)").arg(App).toUtf8()));
    clients.front()->socket().close();
    clients.erase(clients.begin());
    Client next(App);
    // The service may notice the closed session a little later, so opening is tried again until it
    // succeeds.
    EXPECT_TRUE(waitUntil([&] { return next.open(service.port()); }));
}

// One session queues ten reads and a second session then asks for one. With turns taken between
// sessions, the second is answered long before the first one's queue is empty.
TEST(ServiceMessages, RequestsTakeTurnsAcrossSessions)
{
    TempCardFile card;
    card.write(card.sampleCard());
    card.write(card.sampleCard().replace("latency_ms = 0", "latency_ms = 20"));
    ServiceProcess service(allowBoth());
    Client busy(App);
    Client late(App);
    ASSERT_TRUE(busy.open(service.port()));
    ASSERT_TRUE(late.open(service.port()));
    // One goes to the reader, eight wait, the tenth is refused.
    for (int i = 0; i < 10; ++i)
        busy.send(readMessage({{QStringLiteral("id"), i}}));
    // More than one message means that something besides the greeting has come, so the service has
    // begun on the busy session's requests before the late one asks.
    waitUntil([&] { return busy.messages().size() > 1; });
    late.send(readMessage({{QStringLiteral("id"), QStringLiteral("late")}}));
    ASSERT_EQ(type(late.next(30000)), u"read");
    // The late session's read came before most of the busy one's.
    EXPECT_LE(busy.messages().size(), 6) << "messages to the busy session before the late one's read";
    EXPECT_TRUE(waitUntil([&] { return busy.messages().size() == 11; }, 30000));
    int busyErrors = 0;
    // Each comparison adds 0 or 1, so the sum counts the refusals.
    for (const QJsonObject &message : busy.messages())
        busyErrors += message.value(QStringLiteral("code")).toString() == u"busy";
    EXPECT_EQ(busyErrors, 1);
}

TEST(ServiceMessages, TheLargestMessageIsAnswered)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service(allowBoth());
    Client client(App);
    ASSERT_TRUE(client.open(service.port()));
    // 64 KiB exactly: what the service takes of a client at a time holds it.
    const QString head = QStringLiteral(R"({"type":"reader-info","port":1001,"id":"large","pad":")");
    // The 2 stands for the closing quote and brace, which makes the sum 65536 characters. All are
    // ASCII, so the UTF-8 size is the same, as the next line checks.
    const QString largest = head + QString(qsizetype{64} * 1024 - head.size() - 2, u'x') + QStringLiteral(R"("})");
    ASSERT_EQ(largest.toUtf8().size(), qsizetype{64} * 1024);
    // Three in a row show that the size of one message does not count against the next.
    for (int i = 0; i < 3; ++i) {
        client.sendText(largest);
        const QJsonObject answer = client.next();
        EXPECT_EQ(type(answer), u"reader_info") << i;
        EXPECT_EQ(answer.value(QStringLiteral("id")).toString(), u"large") << i;
    }
}

// What the strict build answers for a card found before and not laid down
// again (the simulated reader's find: 128).
void expectStrictRefusal(const QJsonObject &read, const char *name)
{
    // A strict refusal is still a read with a failed step, not a message of type "error".
    EXPECT_EQ(type(read), u"read") << name;
    EXPECT_FALSE(read.value(QStringLiteral("ok")).toBool()) << name;
    EXPECT_EQ(read.value(QStringLiteral("outcome")).toString(), u"找卡失败！") << name;
    const QJsonObject error = read.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("step")).toString(), u"find") << name;
    EXPECT_EQ(error.value(QStringLiteral("status")).toInt(), 128) << name;
}

// Each missing level gives an empty value, so a failed read yields an empty name rather than a
// crash.
QString nameRead(const QJsonObject &read)
{
    return read.value(QStringLiteral("fields")).toObject().value(QStringLiteral("name")).toString();
}

// One way of starting the service: a label for failure messages, the options added to allowBoth(),
// and whether the strict behaviour is to be expected.
struct ReadMode
{
    const char *name;
    QStringList arguments;
    bool strict;
};

const std::vector<ReadMode> ReadModes{
    {"by default", {}, false},
    {"with --reread, as command lines written before ask", {QStringLiteral("--reread")}, false},
    {"with --strict", {QStringLiteral("--strict")}, true},
};

// For each mode the first page reads the card, then the second page, then the first again, with
// the card never lifted. Strict refuses both later reads, whichever page asks.
TEST(ServiceMessages, EveryPagesReadReadsTheCardOnTheReaderUnlessStrict)
{
    for (const ReadMode &mode : ReadModes) {
        TempCardFile card;
        card.write(card.sampleCard());
        // A new service for each mode, so that no card found under one mode is remembered in the
        // next.
        ServiceProcess service(allowBoth() + mode.arguments);
        Client first(App);
        Client second(PhotoApp);
        ASSERT_TRUE(first.open(service.port())) << mode.name << service.standardError().constData();
        ASSERT_TRUE(second.open(service.port())) << mode.name;
        first.send(readMessage());
        const QJsonObject firstRead = first.next();
        EXPECT_TRUE(firstRead.value(QStringLiteral("ok")).toBool()) << mode.name;
        EXPECT_EQ(nameRead(firstRead), u"张晓明") << mode.name;
        for (Client *client : {&second, &first}) {
            client->send(readMessage());
            const QJsonObject again = client->next();
            if (mode.strict) {
                expectStrictRefusal(again, mode.name);
            } else {
                EXPECT_TRUE(again.value(QStringLiteral("ok")).toBool()) << mode.name;
                EXPECT_EQ(nameRead(again), u"张晓明") << mode.name;
            }
        }
    }
}

TEST(ServiceMessages, ACardLaidIsPlacedForEveryWatchingPageUnlessStrict)
{
    const QJsonObject watch{{QStringLiteral("type"), QStringLiteral("watch")},
                            {QStringLiteral("port"), 1001},
                            {QStringLiteral("interval_ms"), 100},
                            {QStringLiteral("read"), true}};
    // The placed event and its read, or an empty object when none came.
    const auto placed = [](Client &client, int timeoutMs) {
        const QJsonObject event = client.next(timeoutMs);
        // No message, or an event other than "placed", gives the empty object, which callers count
        // as no read.
        if (event.value(QStringLiteral("state")).toString() != u"placed")
            return QJsonObject();
        return client.next();
    };
    for (const ReadMode &mode : ReadModes) {
        // Two pages watch; the card is laid.
        {
            TempCardFile card;
            ServiceProcess service(allowBoth() + mode.arguments);
            Client a(App);
            Client b(PhotoApp);
            ASSERT_TRUE(a.open(service.port())) << mode.name;
            ASSERT_TRUE(b.open(service.port())) << mode.name;
            a.send(watch);
            b.send(watch);
            // Three intervals without an event show that the quiet comes from the missing card,
            // before it is laid.
            EXPECT_TRUE(a.next(300).isEmpty()) << mode.name;
            card.write(card.sampleCard());
            waitUntil([&] { return a.messages().size() > 1 || b.messages().size() > 1; });
            int reads = 0;
            for (Client *client : {&a, &b}) {
                // Strict, one of them gets nothing: a short wait shows that.
                const QJsonObject read = placed(*client, mode.strict ? 1500 : 20000);
                if (read.isEmpty())
                    continue;
                ++reads;
                EXPECT_TRUE(read.value(QStringLiteral("ok")).toBool()) << mode.name;
                EXPECT_EQ(nameRead(read), u"张晓明") << mode.name;
            }
            // In strict mode the look that finds the card uses it up for the other page, and which
            // page that is does not matter, so the reads are counted rather than tied to one
            // client.
            EXPECT_EQ(reads, mode.strict ? 1 : 2) << mode.name;
        }
        // One page reads the card; then another starts watching.
        {
            TempCardFile card;
            card.write(card.sampleCard());
            ServiceProcess service(allowBoth() + mode.arguments);
            Client reader(App);
            Client watcher(PhotoApp);
            ASSERT_TRUE(reader.open(service.port())) << mode.name;
            ASSERT_TRUE(watcher.open(service.port())) << mode.name;
            // This read finds the card before the watch begins. In strict mode the watcher's looks
            // then find nothing, while otherwise the card is still news to the watcher.
            reader.send(readMessage());
            EXPECT_TRUE(reader.next().value(QStringLiteral("ok")).toBool()) << mode.name;
            watcher.send(watch);
            const QJsonObject read = placed(watcher, mode.strict ? 1500 : 20000);
            if (mode.strict) {
                EXPECT_TRUE(read.isEmpty()) << mode.name << ": " << QJsonDocument(read).toJson().constData();
            } else {
                EXPECT_TRUE(read.value(QStringLiteral("ok")).toBool()) << mode.name;
                EXPECT_EQ(nameRead(read), u"张晓明") << mode.name;
                // Placed once: the card left lying is not news again.
                EXPECT_TRUE(watcher.next(600).isEmpty()) << mode.name;
            }
        }
    }
}

TEST(ServiceMessages, TheCommandLineSaysHowCardsAreRead)
{
    struct Case
    {
        QStringList arguments;
        std::optional<bool> strict; // none: a usage error
        const char *error;
    };
    const std::vector<Case> cases{
        {{}, false, ""},
        {{QStringLiteral("--strict")}, true, ""},
        {{QStringLiteral("--reread")}, false, ""},
        {{QStringLiteral("--strict"), QStringLiteral("--reread")}, std::nullopt, "--strict and --reread"},
        {{QStringLiteral("--re-read")}, std::nullopt, "Unknown option 're-read'"},
    };
    for (const Case &c : cases) {
        const auto parsed =
            tessvik::service::parseServiceCommandLine(QStringList{QStringLiteral("tessvik-service")} + c.arguments);
        const std::string name = c.arguments.join(u' ').toStdString();
        // ASSERT ends the test on a mismatch, so below this line both optionals are set or both
        // are empty, and *c.strict can be read whenever the options exist.
        ASSERT_EQ(parsed.options.has_value(), c.strict.has_value()) << name << ": " << parsed.error.toStdString();
        if (parsed.options) {
            EXPECT_EQ(parsed.options->strict, *c.strict) << name;
        } else {
            EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error))) << name << ": " << parsed.error.toStdString();
        }
    }
    const auto help =
        tessvik::service::parseServiceCommandLine({QStringLiteral("tessvik-service"), QStringLiteral("--help")});
    EXPECT_TRUE(help.output.contains(QStringLiteral("--strict")));
    // --reread is accepted, as the table above shows, but the help does not list it.
    EXPECT_FALSE(help.output.contains(QStringLiteral("--reread")));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's sockets, processes and timers need the application object, so it exists before the
    // tests run. GoogleTest has taken its own flags out of argv by then.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
