// SPDX-License-Identifier: MIT
// The service under load, on loopback only: many reads from several
// sessions, a flood of connections, and clients that never read.

#include "support/RawFlood.h"
#include "support/ServiceProcess.h"
#include "support/TempCardFile.h"

#include <gtest/gtest.h>

#include <future>

using namespace tessvik::testing;

namespace {

const QString App = QStringLiteral("http://app.test:8080");

TEST(ServiceLoad, TenThousandReadsFromFourSessions)
{
    TempCardFile card;
    card.write(card.sampleCard());
    // Every read of the card left lying is a whole read.
    ServiceProcess service({QStringLiteral("--allow-origin"), App});
    ASSERT_NE(service.port(), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(App));
        ASSERT_TRUE(clients.back()->open(service.port()));
    }
    const int total = qEnvironmentVariableIntValue("TESSVIK_SERVICE_LOAD_READS") > 0
                          ? qEnvironmentVariableIntValue("TESSVIK_SERVICE_LOAD_READS")
                          : 10000;
    long early = 0;
    const int ok = readFromClients(clients, total, [&](int answered) {
        if (answered == std::min(1000, total / 2))
            early = residentKiB(service.process().processId());
    });
    const long late = residentKiB(service.process().processId());
    EXPECT_EQ(ok, total);
    // A leak per read shows as megabytes here; the target is scripts/bench's.
    // AddressSanitizer holds freed memory back, so its builds do not count.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(late - early, 16 * 1024) << early << " KiB -> " << late << " KiB";
#else
    static_cast<void>(late);
#endif
}

TEST(ServiceLoad, AFloodOfConnectionsLeavesTheServiceServingTheNextClient)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({QStringLiteral("--allow-origin"), App});
    ASSERT_NE(service.port(), 0);
    // 200 at once: idle ones, foreign hosts, refused origins and upgrades.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    const QByteArray n = QByteArray::number(service.port());
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, service.port());
        if (i % 4 == 1)
            socket->write("GET / HTTP/1.1\r\nHost: evil.test:" + n + "\r\n\r\n");
        if (i % 4 == 2)
            socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + n
                          + "\r\nUpgrade: websocket\r\nOrigin: http://evil.test\r\n\r\n");
        flood.push_back(std::move(socket));
    }
    waitUntil([&] { return false; }, 200);
    // The next allowed client is served within the heads' time limit.
    QElapsedTimer clock;
    clock.start();
    bool served = false;
    while (!served && clock.elapsed() < 15000) {
        Client client(App);
        served = client.open(service.port());
        if (served) {
            client.sendText(QStringLiteral(R"({"type":"read","port":1001})"));
            served = client.next().value(QStringLiteral("ok")).toBool();
        }
    }
    EXPECT_TRUE(served) << service.standardError().constData();
    // Every connection of the flood was answered or dropped.
    const auto open = [&] {
        return std::count_if(flood.begin(), flood.end(),
                             [](const auto &socket) { return socket->state() != QAbstractSocket::UnconnectedState; });
    };
    EXPECT_TRUE(waitUntil([&] { return open() == 0; }, 30000)) << open() << " still open";
}

TEST(ServiceLoad, IdleConnectionsHeldOpenDoNotKeepOutAClientThatSendsItsHead)
{
    TempCardFile card;
    card.write(card.sampleCard());
    ServiceProcess service({});
    ASSERT_NE(service.port(), 0);
    const QByteArray status = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port()) + "\r\n\r\n";
    // More idle connections than the door keeps heads for, held open and
    // renewed before each try: the client's head is answered, not cut off.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int round = 0; round < 3; ++round) {
        std::erase_if(idle, [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
        while (idle.size() < 100) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, service.port());
            idle.push_back(std::move(socket));
        }
        waitUntil([&] {
            return std::all_of(idle.begin(), idle.end(), [](const auto &socket) {
                return socket->state() != QAbstractSocket::ConnectingState
                       && socket->state() != QAbstractSocket::HostLookupState;
            });
        });
        // The idle ones reach the service before the client does.
        waitUntil([] { return false; }, 300);
        const RawAnswer answer = rawRequest(service.port(), status);
        EXPECT_EQ(answer.status(), 200) << "round " << round << ": " << answer.bytes.left(100).constData();
    }
}

TEST(ServiceLoad, AClientThatNeverReadsIsClosedAndTheServiceStaysWithinItsMemory)
{
    TempCardFile card;
    card.write(card.sampleCard());
    struct Case
    {
        const char *name;
        QByteArray frame;
    };
    const std::vector<Case> cases{
        {"pings", clientFrame(0x9, QByteArray(125, 'p'))},
        {"reads", clientFrame(0x1, R"({"type":"read","port":1001,"id":"flood"})")},
        {"invalid messages", clientFrame(0x1, "not json")},
    };
    for (const Case &c : cases) {
        ServiceProcess service({QStringLiteral("--allow-origin"), App});
        ASSERT_NE(service.port(), 0);
        Client page(App);
        ASSERT_TRUE(page.open(service.port()));
        const qint64 pid = service.process().processId();
        const long before = residentKiB(pid);
        // Far more than the session may keep waiting: unless it is closed,
        // the service holds hundreds of MiB of answers.
        auto flood = std::async(std::launch::async, [&] {
            return floodWithoutReading(service.port(), App.toUtf8(), c.frame, qint64{512} * 1024 * 1024);
        });
        // The page is served meanwhile: its reads are answered in turn.
        int served = 0;
        waitUntil(
            [&] {
                if (page.messages().size() == served + 1) {
                    page.sendText(QStringLiteral(R"({"type":"read","port":1001})"));
                    ++served;
                }
                return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            600000);
        const FloodResult result = flood.get();
        const long peak = peakResidentKiB(pid);
        EXPECT_TRUE(result.upgraded) << c.name;
        EXPECT_TRUE(result.closed) << c.name << ": " << result.sent / 1024 / 1024 << " MiB sent";
        EXPECT_TRUE(waitUntil([&] { return service.standardError().contains("does not take its answers; closed"); }))
            << c.name << ": " << service.standardError().constData();
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(peak - before, 64 * 1024) << c.name << ": " << before << " KiB -> at most " << peak << " KiB";
#else
        static_cast<void>(peak);
        static_cast<void>(before);
#endif
        // And after it.
        const qsizetype seen = page.messages().size();
        page.sendText(QStringLiteral(R"({"type":"read","port":1001,"id":"after"})"));
        const auto after = [&] {
            return std::find_if(page.messages().begin() + seen, page.messages().end(), [](const QJsonObject &m) {
                return m.value(QStringLiteral("id")).toString() == u"after";
            });
        };
        ASSERT_TRUE(waitUntil([&] { return after() != page.messages().end(); })) << c.name;
        // A read's answer (one read per card placed: not necessarily ok).
        EXPECT_EQ(after()->value(QStringLiteral("type")).toString(), u"read") << c.name;
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
