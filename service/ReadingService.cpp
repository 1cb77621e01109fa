// SPDX-License-Identifier: MIT
#include "ReadingService.h"

#include "DemoPage.h"
#include "PeerAccount.h"
#include "ReaderWorker.h"
#include "VendorLibraries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <dlfcn.h>
#include <unistd.h>

namespace tessvik::service {
namespace {

// The sweep's period is also its precision: a head past its limit is dropped at the next tick, up
// to about 250 ms late. sessionsInUse() adds the same period as slack to the handshake limit.
constexpr int SweepMs = 250;
constexpr int ListenBacklog = 1024;
// One limit with three uses: QtWebSockets' own handshake timeout, the age after which
// sessionsInUse() stops counting a handshake, and the time a client told "consent_busy" has to
// finish closing before it is aborted.
constexpr int HandshakeMs = 5000;
// When this runs out the waiting socket is aborted, and the abort's disconnected signal closes the
// question: a timeout takes the same path as a client that leaves.
constexpr int ConsentMs = 120000;
// The service's own code (4000 to 4999 are for applications): 4000 + HTTP's
// 503, come back later. Clients take it as it is, where some take the
// registered 1013 for a protocol error.
constexpr auto ConsentBusyCloseCode = static_cast<QWebSocketProtocol::CloseCode>(4503);
constexpr int MinIntervalMs = 100;
constexpr int MaxIntervalMs = 60000;
// A connection is closed when it has not answered for this many pings.
constexpr int MissedPings = 3;

void logLine(const QString &text)
{
    // Connections and refusals only: never a card's data.
    const QByteArray line = "tessvik-service: " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// For example, the string a"b is written as ["a\"b"], and cutting the first and last byte leaves
// "a\"b" with its quotes and escapes. A null value gives null. Callers turn an undefined value
// into null before they come here.
QByteArray jsonText(const QJsonValue &value)
{
    // QJsonDocument writes objects and arrays only: wrap and unwrap.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The reader library that answers the vendor calls, as a file name.
QString readerLibraryPath()
{
    // The symbol is looked up among the libraries already loaded in the process, and dladdr() then
    // maps its address back to the file that holds it. Either step may fail; the path is then
    // empty and the status page still answers.
    void *find = dlsym(RTLD_DEFAULT, "SDT_StartFindIDCard");
    Dl_info info{};
    if (!find || dladdr(find, &info) == 0 || !info.dli_fname)
        return {};
    return QString::fromLocal8Bit(info.dli_fname);
}

// A port as the port list knows it: 1001 is USB, n is COMn.
std::optional<int> portIndexOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Fractions are refused, not rounded: 3.5 becomes 3 and no longer equals itself. 0 is refused
    // too, so a client cannot name USB by its internal index.
    if (number != static_cast<double>(static_cast<int>(number)) || number < 1 || number > 65535)
        return std::nullopt;
    const int port = static_cast<int>(number);
    // USB gets index 0, which no accepted number maps to otherwise: 1001 gives 0 and 3 gives 3.
    // startWatch's caller turns 0 back into 1001 for the events a client sees.
    return port == 1001 ? 0 : port;
}

// A question to the user about an origin, while its connection waits.
struct Question
{
    // Shared by the answer callback, the disconnect handler and m_endQuestion. Whichever comes
    // first clears it, and the others then find the question settled and do nothing more to it.
    bool open = true;
    std::function<void()> withdraw; // closes the window
};

} // namespace

// Sets up two threads' worth of state: sockets, timers and sessions stay on this object's thread,
// the reader worker lives on its own. The WebSocket server does not listen itself; it gets its
// connections from handOn(), after the door has checked them.
ReadingService::ReadingService(ServiceSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_webSockets(
          std::make_unique<QWebSocketServer>(QStringLiteral("tessvik-service"), QWebSocketServer::NonSecureMode))
{
    // 128 bits from the system's generator, as hex: a subprotocol is a token.
    std::array<quint32, 4> secret{};
    QRandomGenerator::system()->fillRange(secret.data(), secret.size());
    // The 16 random bytes become 32 hex digits after the prefix. The demo page gets this value
    // from demoAnswer(), and its WebSocket must offer it back as a subprotocol to count as the
    // service's own page.
    m_demoProtocol = "tessvik-demo-" + QByteArray(reinterpret_cast<const char *>(secret.data()), sizeof secret).toHex();
    m_clock.start();
    m_webSockets->setHandshakeTimeout(HandshakeMs);
    // Answered to a page that asks for it, as browsers require.
    m_webSockets->setSupportedSubprotocols({QString::fromLatin1(m_demoProtocol)});
    m_webSockets->setMaxPendingConnections(MaxSessions);
    // The origin was checked at the door; QtWebSockets parses the head again,
    // and must find the same.
    connect(m_webSockets.get(), &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *authenticator) {
                // This only confirms that some live handshake has this origin. Which grants belong
                // to which connection is settled later, in sessionOpened(), by peer address and
                // port.
                authenticator->setAllowed(
                    std::any_of(m_handshakes.begin(), m_handshakes.end(),
                                [&](const Handshake &h) { return h.socket && h.origin == authenticator->origin(); }));
            });
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this, &ReadingService::sessionOpened);

    m_sweep.setInterval(SweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &ReadingService::sweep);
    m_sweep.start();
    m_ping.setInterval(m_settings.pingIntervalMs);
    connect(&m_ping, &QTimer::timeout, this, &ReadingService::pingAll);
    m_ping.start();

    m_thread.setObjectName(QStringLiteral("reader"));
    m_thread.start();
    // Created without a parent, since Qt does not move an object that has one to another thread.
    // It serves as the address for work: a function invoked on it runs in the reader thread's
    // event loop.
    m_readerContext = new QObject;
    m_readerContext->moveToThread(&m_thread);
    const BuildVariant variant = m_settings.variant;
    // The worker is built on the thread that will use it, and the call blocks until it exists.
    // m_worker is therefore set before the first job can be posted.
    QMetaObject::invokeMethod(
        m_readerContext, [this, variant] { m_worker = new ReaderWorker(variant); }, Qt::BlockingQueuedConnection);
}

// The order matters: first the open question, then the sessions, then the worker on its own
// thread, then the thread, and last the connections still at the door. Signal handlers are cut
// before sockets are aborted or deleted, so that none of them runs on a half-destroyed service.
ReadingService::~ReadingService()
{
    if (m_consentOpen)
        std::exchange(m_endQuestion, {})();
    std::vector<QWebSocket *> sockets;
    for (auto &[id, session] : m_sessions)
        sockets.push_back(session->socket);
    for (QWebSocket *socket : sockets) {
        // Without this, abort() would emit disconnected, and the session's handler would log,
        // erase the session and schedule a second deletion while the service is being torn down.
        socket->disconnect(this);
        socket->abort();
    }
    m_sessions.clear();
    // The read under way ends first; the reader is left as the last call left it.
    QMetaObject::invokeMethod(
        m_readerContext,
        [this] {
            // Both are deleted on the reader thread, where they live. The call queues behind the
            // one job that may be under way, and as this thread is blocked meanwhile, no jobDone()
            // can post another.
            delete m_worker;
            delete m_readerContext;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The map is emptied before the sockets go, so nothing can look one up during its deletion.
    // These sockets were given no parent in accept(), so they must be deleted here by hand.
    const auto pending = std::exchange(m_pending, {});
    for (const auto &[socket, head] : pending) {
        socket->disconnect(this);
        delete socket;
    }
}

// Returns an empty string on success, otherwise the reason for the user. IPv4 is required; IPv6
// may be absent, but its port must not be taken by someone else.
QString ReadingService::listen()
{
    m_v4 = std::make_unique<QTcpServer>();
    m_v6 = std::make_unique<QTcpServer>();
    // Connections beyond the backlog wait for the client's SYN retries, far
    // beyond the heads' time limit: the kernel keeps a flood's in its queue,
    // and the door drops them in time.
    for (QTcpServer *server : {m_v4.get(), m_v6.get()})
        server->setListenBacklogSize(ListenBacklog);
    if (!m_v4->listen(QHostAddress::LocalHost, m_settings.port))
        return QStringLiteral("cannot listen on 127.0.0.1 port %1: %2").arg(m_settings.port).arg(m_v4->errorString());
    // With port 0 in the settings the system picks a free one. The real number is stored back
    // because the IPv6 listener must use the same, and because judgeHead() and isOwnOrigin()
    // compare against it.
    m_settings.port = m_v4->serverPort();
    if (!m_v6->listen(QHostAddress::LocalHostIPv6, m_settings.port)) {
        // A taken port is fatal where other IPv6 failures are not: localhost may resolve to either
        // address, so some clients would reach the other program instead of this service.
        if (m_v6->serverError() == QAbstractSocket::AddressInUseError)
            return QStringLiteral("cannot listen on [::1] port %1: %2").arg(m_settings.port).arg(m_v6->errorString());
        // A machine without IPv6 is served on 127.0.0.1 alone.
        logLine(QStringLiteral("not listening on [::1]: %1").arg(m_v6->errorString()));
        m_v6.reset();
    }
    for (QTcpServer *server : {m_v4.get(), m_v6.get()}) {
        // Connecting only now loses nothing: the servers announce connections from the event loop,
        // which has not run since they began to listen. A server reset above is null and skipped.
        if (server)
            connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
    }
    return {};
}

// Takes over every connection that is ready, checks its owner, and parks it in m_pending until its
// head is complete. A socket starts as the server's child; it is released from it so that
// m_pending's handling alone decides when it is deleted.
void ReadingService::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(nullptr);
        // An empty uid compares unequal to every uid, so a known system that could not name the
        // owner is refused just like a foreign account. Only where known is false is the check
        // skipped. With getuid() 1000, a peer of uid 1000 passes, and uid 1001 or none gets 403.
        if (const PeerAccount account =
                peerAccount(socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
            account.known && account.uid != ::getuid()) {
            // Once a minute per account: another account's flood does not
            // fill this user's log.
            const QString who = account.uid
                                    ? QStringLiteral("another account on this computer (uid %1)").arg(*account.uid)
                                    : QStringLiteral("an account that could not be learnt");
            const QString first =
                account.uid ? QStringLiteral("refused a connection from %1 (403)").arg(who)
                            : QStringLiteral("refused a connection whose account could not be learnt: %1 (403)")
                                  .arg(account.why);
            // An empty line means that this refusal is only counted for now; sweep() later logs
            // what m_refusals says is due.
            if (const QString line = m_refusals.refused(who, first, m_clock.elapsed()); !line.isEmpty())
                logLine(line);
            answerAndClose(socket, httpAnswer(403));
            continue;
        }
        // When the heads are all taken, the oldest unfinished one makes room:
        // idle connections cannot keep out a client that sends its head at once.
        if (static_cast<int>(m_pending.size()) >= MaxPendingHeads) {
            // The largest elapsed age is the oldest: of heads waiting 40, 900 and 300 ms, the one
            // at 900 is dropped.
            const auto oldest = std::max_element(m_pending.begin(), m_pending.end(), [](const auto &a, const auto &b) {
                return a.second.age.elapsed() < b.second.age.elapsed();
            });
            dropPending(oldest->first);
        }
        // The extra byte lets headArrived() tell a head of exactly the limit from a longer one.
        // Beyond it Qt stops reading from the connection, so an unfinished head costs a bounded
        // amount of memory.
        socket->setReadBufferSize(MaxHeadBytes + 1);
        m_pending[socket].age.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { headArrived(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropPending(socket); });
        // Bytes may have come before readyRead was connected, and no signal would follow for them.
        // If the head is still incomplete the call simply returns.
        headArrived(socket);
    }
}

// Reached from the disconnected signal, the sweep and accept(). The erase doubles as the test of
// ownership: a socket already answered, handed on or dropped is no longer in the map and is left
// alone.
void ReadingService::dropPending(QTcpSocket *socket)
{
    if (m_pending.erase(socket) == 0)
        return;
    // Cut first, because abort() emits disconnected and would otherwise call back into this
    // method.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// Ends a connection with an HTTP answer. It also serves a socket that waited for the user's
// consent and is off the map already; the erase then does nothing. After this call the caller must
// not use the socket again.
void ReadingService::answerAndClose(QTcpSocket *socket, const QByteArray &answer)
{
    m_pending.erase(socket);
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    socket->write(answer);
    // Qt closes only after the bytes written above have gone out, so the answer is not lost. That
    // can take as long as the peer likes, hence the timer below.
    socket->disconnectFromHost();
    socket->setParent(this); // gone with the service at the latest
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never reads its answer is cut off.
    QTimer::singleShot(HeadTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// Runs again for each arrival and judges the whole head from its start, as nothing is consumed.
// Every outcome but an incomplete head takes the socket out of m_pending, either with an answer or
// by way of checkOrigin().
void ReadingService::headArrived(QTcpSocket *socket)
{
    if (!m_pending.contains(socket))
        return;
    // The head is only looked at: a checked upgrade is handed on whole.
    const QByteArray bytes = socket->peek(MaxHeadBytes + 1);
    qsizetype length = 0;
    switch (headState(bytes, &length)) {
    case HeadState::Incomplete: return;
    case HeadState::TooLarge: answerAndClose(socket, httpAnswer(431)); return;
    case HeadState::Malformed: answerAndClose(socket, httpAnswer(400)); return;
    case HeadState::Complete: break;
    }
    // headState() has set the length of the head, so whatever the client sent behind it does not
    // reach the parser.
    const auto head = parseHead(bytes.left(length));
    if (!head) {
        answerAndClose(socket, httpAnswer(400));
        return;
    }
    const DoorVerdict verdict = judgeHead(*head, m_settings.port);
    switch (verdict.door) {
    case Door::Forbidden:
        logLine(QStringLiteral("refused a request for another host (403)"));
        answerAndClose(socket, httpAnswer(403));
        return;
    case Door::BadRequest: answerAndClose(socket, httpAnswer(400)); return;
    case Door::NotFound: answerAndClose(socket, httpAnswer(404)); return;
    case Door::NotAllowed: answerAndClose(socket, httpAnswer(405)); return;
    case Door::Status: answerAndClose(socket, httpAnswer(200, "application/json", statusJson())); return;
    case Door::Demo: answerAndClose(socket, demoAnswer(m_demoProtocol)); return;
    case Door::NotAWindow:
        logLine(QStringLiteral("refused the demo page to a request not for a browser's window (403)"));
        answerAndClose(socket, httpAnswer(403));
        return;
    case Door::Upgrade: checkOrigin(socket, verdict); return;
    }
}

// Ends in one of three ways: an HTTP refusal, a hand-over to QtWebSockets, or a wait for the user.
// The cheap, certain refusals come first, so the user is asked only about a usable origin that has
// room and is neither listed nor refused before.
void ReadingService::checkOrigin(QTcpSocket *socket, const DoorVerdict &verdict)
{
    const std::optional<QByteArray> &origin = verdict.origin;
    // Browsers send the word null for pages without an origin of their own, such as sandboxed
    // frames. All of them share it, so a grant to it could not be tied to one site.
    if (!origin || *origin == "null" || !originError(QString::fromUtf8(*origin)).isEmpty()) {
        logLine(QStringLiteral("refused a WebSocket without a usable Origin (403)"));
        answerAndClose(socket, httpAnswer(403));
        return;
    }
    const QString name = QString::fromUtf8(*origin);
    // roomFor() has already answered the socket when it says no. Asking it before the consent
    // question spares the user a question about a connection that could not be served.
    if (!roomFor(socket, name))
        return;
    // A page at the service's own origin is the demo page only when it
    // knows this instance's secret; else it is any page of an origin.
    const bool ownPage = isOwnOrigin(name) && offersSecret(verdict.protocols, m_demoProtocol);
    // Any other page there may be one whoever held the port before left in
    // a tab: it is neither asked about nor found on the list.
    if (isOwnOrigin(name) && !ownPage) {
        logLine(QStringLiteral("refused a WebSocket from %1 without the demo page's secret (403)").arg(name));
        answerAndClose(socket, httpAnswer(403));
        return;
    }
    // A present but default Grants still lets the page in; only an absent value means that the
    // origin is unknown.
    if (const auto grants = grantsFor(name, ownPage)) {
        handOn(socket, name, *grants, ownPage);
        return;
    }
    // Without a consent function there is nobody to ask, so an unlisted origin is refused at once.
    // A refusal given earlier is remembered here, so a page that reconnects does not bring the
    // question back.
    if (!m_settings.consent || m_refused.contains(name)) {
        logLine(QStringLiteral("refused a WebSocket from %1: not on the list (403)").arg(name));
        answerAndClose(socket, httpAnswer(403));
        return;
    }
    if (m_consentOpen) {
        logLine(QStringLiteral("told %1 to ask again later: the user is answering another site").arg(name));
        // The handshake is completed with no grants because a browser does not show a page the
        // HTTP status of a failed WebSocket. sessionOpened() then sends the reason and closes.
        handOn(socket, name, Grants{}, false, true);
        return;
    }
    // The user is asked; the connection waits, out of the heads' count. The
    // question lasts as long as the connection: when that ends, the window
    // goes, and an answer that comes after grants nothing.
    m_pending.erase(socket);
    m_consentOpen = true;
    logLine(QStringLiteral("asking the user about %1").arg(name));
    // Becomes null when the socket is deleted, which can happen long before the user answers.
    QPointer<QTcpSocket> waiting(socket);
    // Drops the head's handlers, so more bytes do not start a second check of the same connection.
    // The upgrade request itself stays unread in the socket for the later hand-over.
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto timeout = std::make_shared<QTimer>();
    timeout->setSingleShot(true);
    connect(timeout.get(), &QTimer::timeout, socket, [socket] { socket->abort(); });
    timeout->start(ConsentMs);
    auto question = std::make_shared<Question>();
    // Covers a client that leaves and the timeout's abort. After an answer the question is no
    // longer open, and a later disconnect passes through without effect.
    connect(socket, &QTcpSocket::disconnected, this, [this, question, name, timeout] {
        if (!question->open)
            return;
        question->open = false;
        m_consentOpen = false;
        timeout->stop();
        logLine(QStringLiteral("%1 closed its connection before the user answered; nothing granted").arg(name));
        // The function is taken out before it is called, so it cannot run twice, even if closing
        // the window leads back here.
        if (const auto withdraw = std::exchange(question->withdraw, {}))
            withdraw();
    });
    QPointer<ReadingService> self(this);
    // The callback may be kept longer than the service lives, so it tests self before it touches
    // any member. It returns the reason why an answer could not be saved, or an empty string when
    // there is nothing to report.
    auto withdraw = m_settings.consent(name, [this, self, question, waiting, name, timeout](ConsentAnswer answer) {
        if (!self)
            return QString();
        if (!question->open || !waiting || waiting->state() != QAbstractSocket::ConnectedState) {
            logLine(QStringLiteral("the answer about %1 came after its connection ended; nothing granted").arg(name));
            return QString();
        }
        question->open = false;
        m_consentOpen = false;
        timeout->stop();
        if (answer.kind == ConsentAnswer::Kind::Refuse) {
            m_refused.insert(name);
            logLine(QStringLiteral("the user refused %1 (403)").arg(name));
            answerAndClose(waiting, httpAnswer(403));
            return QString();
        }
        QString notKept;
        if (answer.kind == ConsentAnswer::Kind::Always) {
            // The list in memory is changed first, so the grant holds for this run even when
            // saving fails; the failure is reported back. An answer for one time changes neither
            // list nor file, and the site's next connection asks again.
            m_settings.allowList.allow(name, answer.grants);
            notKept = keepAnswer(name, answer.grants);
        }
        // Checked a second time, since other connections may have taken the places while the user
        // was deciding. When there is no room, the client gets its 503 from roomFor().
        if (roomFor(waiting, name))
            handOn(waiting, name, answer.grants);
        return notKept;
    });
    // The consent function may have called back with an answer before it returned. The question is
    // then over, and there is no window left to withdraw.
    if (question->open)
        question->withdraw = std::move(withdraw);
    // For the destructor, which must end a question without an answer. All of the socket's
    // connections are cut before it is deleted, so the disconnect handler does not run, and a late
    // answer finds the question closed.
    m_endQuestion = [question, waiting] {
        question->open = false;
        if (const auto withdraw = std::exchange(question->withdraw, {}))
            withdraw();
        if (waiting) {
            waiting->disconnect();
            delete waiting.data();
        }
    };
}

// Lines of the settings file that could not be read are logged even when saving succeeds. The
// returned error is empty when the answer was kept.
QString ReadingService::keepAnswer(const QString &origin, Grants grants)
{
    QStringList unread;
    QString error = saveOrigin(m_settings.settingsFile, origin, grants, &unread);
    for (const QString &line : unread)
        logLine(line);
    if (!error.isEmpty())
        logLine(QStringLiteral("the answer for %1 is not kept: %2").arg(origin, error));
    return error;
}

// The list goes first: if the service's own origin is on it, the demo page gets the listed grants
// and not the bare default.
std::optional<Grants> ReadingService::grantsFor(const QString &origin, bool ownPage) const
{
    if (auto grants = m_settings.allowList.grantsFor(origin))
        return grants;
    // The demo page, served here, reads the text alone.
    if (ownPage)
        return Grants{};
    return std::nullopt;
}

bool ReadingService::isOwnOrigin(const QString &origin) const
{
    const QString port = QString::number(m_settings.port);
    for (const QString &own :
         {QStringLiteral("http://127.0.0.1:"), QStringLiteral("http://localhost:"), QStringLiteral("http://[::1]:")}) {
        if (origin == own + port)
            return true;
    }
    return false;
}

// Not a plain test: when it returns false it has already answered 503 and let go of the socket, so
// the caller may only return.
bool ReadingService::roomFor(QTcpSocket *socket, const QString &origin)
{
    if (sessionsInUse() >= MaxSessions) {
        logLine(QStringLiteral("refused a WebSocket from %1: %2 sessions are open (503)").arg(origin).arg(MaxSessions));
        answerAndClose(socket, httpAnswer(503));
        return false;
    }
    // Handshakes count along with open sessions, or a page could open many connections at once and
    // pass the limit before the first became a session. sessionsInUse() above has just removed the
    // stale ones.
    const auto fromOrigin =
        std::count_if(m_sessions.begin(), m_sessions.end(), [&](const auto &s) { return s.second->origin == origin; })
        + std::count_if(m_handshakes.begin(), m_handshakes.end(),
                        [&](const Handshake &h) { return h.origin == origin; });
    if (fromOrigin >= MaxSessionsPerOrigin) {
        logLine(QStringLiteral("refused a WebSocket from %1: %2 sessions from it are open (503)")
                    .arg(origin)
                    .arg(MaxSessionsPerOrigin));
        answerAndClose(socket, httpAnswer(503));
        return false;
    }
    return true;
}

int ReadingService::sessionsInUse()
{
    // A handshake that fails does not reach sessionOpened(), so its entry is cleared here, once
    // its socket is gone or after 5000 + 250 = 5250 ms. Otherwise it would hold a place for good.
    std::erase_if(m_handshakes,
                  [](const Handshake &h) { return !h.socket || h.age.elapsed() > HandshakeMs + SweepMs; });
    return static_cast<int>(m_sessions.size() + m_handshakes.size());
}

// The socket leaves the heads' handling before QtWebSockets gets it, so the two do not both act on
// its bytes. The request was only peeked at, and QtWebSockets reads it from the start.
void ReadingService::handOn(QTcpSocket *socket, const QString &origin, Grants grants, bool ownPage, bool consentBusy)
{
    m_pending.erase(socket);
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    // Small answers go out at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Handshake handshake{socket, socket->peerPort(), {}, origin, grants, ownPage, consentBusy};
    handshake.age.start();
    // Recorded before handleConnection(), because the origin check and sessionOpened() both look
    // the connection up in this list.
    m_handshakes.push_back(handshake);
    m_webSockets->handleConnection(socket);
}

// Joins what QtWebSockets accepted with what the door decided. Each connection is matched to its
// handshake, which is used up by that, and becomes a session, is told to come back later, or is
// closed.
void ReadingService::sessionOpened()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        // The grants the door gave this connection (an answer "once" is
        // for it alone); QtWebSockets must have read the same origin.
        std::optional<Grants> grants;
        QPointer<QTcpSocket> transport;
        bool consentBusy = false;
        const QString origin = socket->origin();
        const auto handshake = std::find_if(m_handshakes.begin(), m_handshakes.end(), [socket](const Handshake &h) {
            return h.socket && h.peerPort == socket->peerPort() && h.socket->peerAddress() == socket->peerAddress();
        });
        if (handshake != m_handshakes.end()) {
            // The demo page's session took the secret as its subprotocol.
            if (handshake->origin == origin
                && (!handshake->ownPage || socket->subprotocol() == QLatin1String(m_demoProtocol))) {
                grants = handshake->grants;
                transport = handshake->socket;
                consentBusy = handshake->consentBusy;
            }
            m_handshakes.erase(handshake);
        }
        if (grants && consentBusy) {
            // Said in a message and in the close frame, which is all a page
            // sees of a WebSocket that closes.
            socket->sendTextMessage(QStringLiteral(
                R"({"type":"error","code":"consent_busy","message":"the user is answering another site; ask again later","id":null})"));
            socket->close(ConsentBusyCloseCode, QStringLiteral("consent_busy"));
            socket->setParent(this); // gone with the service at the latest
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(HandshakeMs, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            continue;
        }
        // The limits are checked again on the open sessions alone; this connection's own handshake
        // entry has just been erased and is not counted.
        const auto fromOrigin = std::count_if(m_sessions.begin(), m_sessions.end(),
                                              [&](const auto &s) { return s.second->origin == origin; });
        if (!grants || !transport || static_cast<int>(m_sessions.size()) >= MaxSessions
            || fromOrigin >= MaxSessionsPerOrigin) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        auto session = std::make_unique<Session>();
        // The handlers below keep this number and not a pointer. Numbers only go up, so a signal
        // or a reader's answer that comes after the end finds no session instead of a deleted or
        // different one.
        session->id = m_nextSession++;
        session->socket = socket;
        session->origin = origin;
        session->grants = *grants;
        // Started at opening, so a new session is not taken for a silent one before its first
        // pong.
        session->lastHeard.start();
        socket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
        // What a client sends is taken a frame's most at a time: the rest
        // waits in the kernel, and the answers to each part (pongs too) are
        // counted before the next is read.
        socket->setReadBufferSize(MaxFrameBytes);
        socket->setParent(this);
        const quint64 id = session->id;
        // After QtWebSockets has handled what came, pongs included.
        connect(transport, &QTcpSocket::readyRead, this, [this, id] {
            if (const auto found = m_sessions.find(id); found != m_sessions.end())
                checkUnsent(*found->second);
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString &text) {
            if (const auto found = m_sessions.find(id); found != m_sessions.end()) {
                found->second->lastHeard.start();
                message(*found->second, text);
            }
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray &) {
            if (const auto found = m_sessions.find(id); found != m_sessions.end())
                sendError(*found->second, QStringLiteral("bad_message"),
                          QStringLiteral("messages are JSON text, not binary"), QJsonValue());
        });
        connect(socket, &QWebSocket::pong, this, [this, id] {
            if (const auto found = m_sessions.find(id); found != m_sessions.end())
                found->second->lastHeard.start();
        });
        // The one place where a running service removes a session. Its queue and its watch with
        // the timer go with it; a job already at the reader runs to its end, and jobDone() then
        // finds nobody to tell.
        connect(socket, &QWebSocket::disconnected, this, [this, id] {
            const auto found = m_sessions.find(id);
            if (found == m_sessions.end())
                return;
            logLine(QStringLiteral("session %1 from %2 closed").arg(id).arg(found->second->origin));
            found->second->socket->deleteLater();
            m_sessions.erase(found);
            std::erase(m_turns, id);
        });
        // The reference stays valid after the move: only the pointer goes into the map, the
        // session itself stays where it is.
        Session &opened = *session;
        m_sessions[id] = std::move(session);
        logLine(QStringLiteral("session %1 opened from %2 (%3)").arg(id).arg(origin, grants->names().join(u',')));
        QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")},
                          {QStringLiteral("version"), QStringLiteral(TESSVIK_VERSION)},
                          {QStringLiteral("grants"), QJsonArray::fromStringList(grants->names())}};
        send(opened, QJsonDocument(hello).toJson(QJsonDocument::Compact));
    }
}

void ReadingService::send(Session &session, const QByteArray &json)
{
    if (session.cutOff)
        return;
    session.socket->sendTextMessage(QString::fromUtf8(json));
    checkUnsent(session);
}

// Exactly the limit is still accepted. cutOff makes send() drop everything that follows, so one
// slow client is logged and aborted once, not for each message.
void ReadingService::checkUnsent(Session &session)
{
    // Everything written to the connection counts: answers, errors, pings,
    // the pongs QtWebSockets writes by itself, close frames.
    if (session.cutOff || session.socket->bytesToWrite() <= MaxUnsentBytes)
        return;
    // A client that does not take its answers is cut off, not buffered for.
    // Later: the caller may still hold the session.
    session.cutOff = true;
    logLine(QStringLiteral("session %1 from %2 does not take its answers; closed").arg(session.id).arg(session.origin));
    QWebSocket *socket = session.socket;
    QMetaObject::invokeMethod(
        socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
}

void ReadingService::sendError(Session &session, const QString &code, const QString &text, const QJsonValue &id)
{
    // jsonText() quotes and escapes the variable parts. An undefined id is written as null, so the
    // field is present in each error.
    QByteArray json = R"({"type":"error","code":)" + jsonText(code) + R"(,"message":)" + jsonText(text) + R"(,"id":)"
                      + jsonText(id.isUndefined() ? QJsonValue() : id) + '}';
    send(session, json);
}

// Checks a request from the outside in: JSON, id, type, port, options, grants. The id comes early
// so that the later errors can carry it back; nothing is queued until the checks have passed.
void ReadingService::message(Session &session, const QString &text)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        sendError(session, QStringLiteral("bad_json"), QStringLiteral("a message is one JSON object"), QJsonValue());
        return;
    }
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isUndefined() && !id.isString() && !id.isDouble() && !id.isNull()) {
        sendError(session, QStringLiteral("bad_message"), QStringLiteral("id is a string or a number"), QJsonValue());
        return;
    }
    // toString() gives an empty string for a number or null, so this limits text ids only.
    if (id.toString().size() > MaxIdLength) {
        sendError(session, QStringLiteral("bad_message"),
                  QStringLiteral("id is at most %1 characters").arg(MaxIdLength), QJsonValue());
        return;
    }
    const QString type = object.value(QStringLiteral("type")).toString();
    if (type == u"unwatch") {
        // A look already at the reader is not stopped. With the watch gone, jobDone() ignores its
        // result. No answer is sent to an unwatch.
        dropLooks(session);
        session.watch.reset();
        return;
    }
    if (type != u"read" && type != u"reader-info" && type != u"watch") {
        sendError(session, QStringLiteral("unknown_type"),
                  QStringLiteral("type is read, watch, unwatch or reader-info"), id);
        return;
    }
    const QJsonValue portValue = object.value(QStringLiteral("port"));
    // A request without a port means USB, index 0.
    const std::optional<int> portIndex = portValue.isUndefined() ? std::optional(0) : portIndexOf(portValue);
    if (!portIndex) {
        sendError(session, QStringLiteral("bad_port"),
                  QStringLiteral("port is 1001 (USB) or a serial port number from 1 to 65535"), id);
        return;
    }
    Job job;
    job.portIndex = *portIndex;
    job.id = id;
    if (type == u"reader-info") {
        job.kind = Job::Kind::ReaderInfo;
        enqueue(session, job);
        return;
    }
    bool optionsOk = true;
    const auto option = [&](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        // A missing option counts as false. One value of a wrong type clears the flag for good, so
        // a single test after the last option covers all four.
        optionsOk = optionsOk && (value.isUndefined() || value.isBool());
        return value.toBool();
    };
    job.options = {option("photo"), option("fingerprint"), option("address")};
    const bool readOnWatch = option("read");
    if (!optionsOk) {
        sendError(session, QStringLiteral("bad_message"),
                  QStringLiteral("photo, fingerprint, address and read are true or false"), id);
        return;
    }
    // Checked before the request is queued, for reads and watches alike, so the reader is not used
    // for data the site may not have. The address option needs no grant. If both photo and
    // fingerprint are missing, the message names the photo.
    if ((job.options.photo && !session.grants.photo) || (job.options.fingerprint && !session.grants.fingerprint)) {
        sendError(session, QStringLiteral("not_granted"),
                  QStringLiteral("this site may not receive the %1")
                      .arg(job.options.photo && !session.grants.photo ? QStringLiteral("photo")
                                                                      : QStringLiteral("fingerprint data")),
                  id);
        return;
    }
    if (type == u"read") {
        enqueue(session, job);
        return;
    }
    Watch watch;
    watch.portIndex = job.portIndex;
    watch.port = job.portIndex == 0 ? 1001 : job.portIndex;
    watch.options = job.options;
    watch.read = readOnWatch;
    const QJsonValue interval = object.value(QStringLiteral("interval_ms"));
    if (!interval.isUndefined()) {
        // Anything but a number becomes -1 and falls below the minimum. Both bounds are allowed,
        // and fractions are cut: 250.7 gives 250.
        const double ms = interval.toDouble(-1);
        if (!interval.isDouble() || ms < MinIntervalMs || ms > MaxIntervalMs) {
            sendError(session, QStringLiteral("bad_message"),
                      QStringLiteral("interval_ms is from %1 to %2").arg(MinIntervalMs).arg(MaxIntervalMs), id);
            return;
        }
        watch.intervalMs = static_cast<int>(ms);
    }
    startWatch(session, std::move(watch));
}

// Replaces the watch the session had. The timer fires once per start, and jobDone() starts it
// again after each look, so a slow reader does not pile up looks.
void ReadingService::startWatch(Session &session, Watch watch)
{
    watch.timer = std::make_unique<QTimer>();
    watch.timer->setSingleShot(true);
    watch.timer->setTimerType(Qt::PreciseTimer);
    const quint64 id = session.id;
    connect(watch.timer.get(), &QTimer::timeout, this, [this, id] {
        const auto found = m_sessions.find(id);
        if (found == m_sessions.end() || !found->second->watch)
            return;
        Session &s = *found->second;
        // One look at a time for a watch.
        if (s.watch->lookWaiting)
            return;
        Job look;
        look.kind = Job::Kind::Look;
        look.portIndex = s.watch->portIndex;
        look.options = s.watch->options;
        look.seenPlacement = s.watch->seenPlacement;
        look.readOnLook = s.watch->read;
        s.watch->lookWaiting = true;
        // The time runs from the queueing, so waiting for the reader counts toward the interval.
        // With 1000 ms, a look that is back after 300 is followed in 700, and one back after 1500
        // is followed at once.
        s.watch->sinceLook.start();
        // Goes past enqueue(), so a full queue does not answer a look with "busy". While it waits
        // it does count toward the limit for the client's own requests.
        s.queue.push_back(look);
        if (std::find(m_turns.begin(), m_turns.end(), id) == m_turns.end())
            m_turns.push_back(id);
        nextJob();
    });
    // Looks queued for the old watch carry its port and options and would otherwise be reported as
    // the new one's.
    dropLooks(session);
    session.watch = std::move(watch);
    // The first look is due as soon as the event loop runs again, when the new watch is already in
    // place.
    session.watch->timer->start(0);
}

void ReadingService::dropLooks(Session &session)
{
    // The client's reads stay queued. The session may keep its place in m_turns with nothing left
    // to do; nextJob() passes over it.
    std::erase_if(session.queue, [](const Job &job) { return job.kind == Job::Kind::Look; });
}

void ReadingService::enqueue(Session &session, Job job)
{
    if (session.queue.size() >= MaxQueuedRequests) {
        sendError(session, QStringLiteral("busy"),
                  QStringLiteral("%1 requests are waiting for the reader already").arg(MaxQueuedRequests), job.id);
        return;
    }
    session.queue.push_back(std::move(job));
    // A session stands in m_turns at most once, however many requests it has. A second entry would
    // give it two turns in a round.
    if (std::find(m_turns.begin(), m_turns.end(), session.id) == m_turns.end())
        m_turns.push_back(session.id);
    nextJob();
}

// Hands the reader one job at a time, taking the sessions in turn. Say A asks three times and then
// B once: A's first runs at once, then A's second, B's, and A's third. Called after each enqueue
// and each finished job.
void ReadingService::nextJob()
{
    if (m_readerBusy)
        return;
    while (!m_turns.empty()) {
        const quint64 id = m_turns.front();
        m_turns.pop_front();
        const auto found = m_sessions.find(id);
        // A turn can outlive its reason, when looks were dropped from the queue; such an entry is
        // passed over.
        if (found == m_sessions.end() || found->second->queue.empty())
            continue;
        Session &session = *found->second;
        Job job = std::move(session.queue.front());
        session.queue.pop_front();
        // One request a turn: a session with more waits behind the others.
        if (!session.queue.empty())
            m_turns.push_back(id);
        m_readerBusy = true;
        // Runs on the reader thread. It works on copies of the id and the job, since the session
        // may close meanwhile, and leaves the sessions alone; the result goes back to the
        // service's thread through jobDone().
        QMetaObject::invokeMethod(m_readerContext, [this, id, job] {
            QByteArray answer;
            std::shared_ptr<WatchLook> look;
            switch (job.kind) {
            case Job::Kind::Read: {
                const ServiceRead read = m_worker->read(job.portIndex, job.options);
                answer = read.json;
                if (!read.error.isEmpty()) {
                    answer = R"({"type":"error","code":"photo_unavailable","message":)" + jsonText(read.error) + '}';
                } else if (job.options.photo) {
                    // The photo is added by reopening the object: {"a":1} loses its brace and
                    // becomes {"a":1,"photo_jpeg":null}, or has the JPEG as base64 in place of
                    // null.
                    answer.chop(1);
                    answer += R"(,"photo_jpeg":)"
                              + (read.jpeg.isEmpty() ? QByteArray("null") : '"' + read.jpeg.toBase64() + '"') + '}';
                }
                break;
            }
            case Job::Kind::ReaderInfo: answer = m_worker->readerInfo(job.portIndex); break;
            case Job::Kind::Look:
                look = std::make_shared<WatchLook>(
                    m_worker->look(job.portIndex, job.options, job.seenPlacement, job.readOnLook));
                break;
            }
            QMetaObject::invokeMethod(this, [this, id, job, answer, look] { jobDone(id, job, answer, look); });
        });
        return;
    }
}

void ReadingService::jobDone(quint64 sessionId, const Job &job, const QByteArray &answer,
                             const std::shared_ptr<WatchLook> &look)
{
    m_readerBusy = false;
    const auto found = m_sessions.find(sessionId);
    // A session that closed mid-read gets nothing; the reader goes on with the next.
    if (found != m_sessions.end()) {
        Session &session = *found->second;
        if (job.kind != Job::Kind::Look) {
            QByteArray json = answer;
            // The request's id is spliced in here for reads, reader info and their errors alike:
            // {"a":1} with id 7 becomes {"a":1,"id":7}. This is why the error built on the reader
            // thread has no id yet.
            if (json.endsWith('}')) {
                json.chop(1);
                json += R"(,"id":)" + jsonText(job.id.isUndefined() ? QJsonValue() : job.id) + '}';
            }
            send(session, json);
        } else if (session.watch) {
            Watch &watch = *session.watch;
            watch.lookWaiting = false;
            const QByteArray event = R"({"type":"card","port":)" + QByteArray::number(watch.port) + R"(,"state":")";
            if (look->placed) {
                send(session, event + "placed\"}");
                // The event goes out before the data, so a client hears of the card first. The
                // data is sent only if the watch asked for it and the look brought a read.
                if (watch.read && look->read) {
                    QByteArray json = look->read->json;
                    // When the worker had no private folder it read without the photo, but the
                    // watch still asks for it: the field is then there with null.
                    if (watch.options.photo) {
                        json.chop(1);
                        json += R"(,"photo_jpeg":)"
                                + (look->read->jpeg.isEmpty() ? QByteArray("null")
                                                              : '"' + look->read->jpeg.toBase64() + '"')
                                + '}';
                    }
                    json.chop(1);
                    send(session, json + R"(,"id":null})");
                }
            } else if (watch.present && !look->present) {
                send(session, event + "removed\"}");
            }
            // Kept for the next look: "removed" is sent only when the card was there at the
            // previous look and is not now.
            watch.present = look->present;
            // Goes back to the worker with the next look, which compares it with the count for the
            // port. Taking the larger value keeps it from falling, so a placement already reported
            // is not reported again.
            watch.seenPlacement = std::max(watch.seenPlacement, look->placement);
            // A look that took long (a reader's find without a card may)
            // does not push the next one back.
            watch.timer->start(static_cast<int>(std::max<qint64>(0, watch.intervalMs - watch.sinceLook.elapsed())));
        }
    }
    // Also needed when the session has gone: the other sessions' requests wait for this call.
    nextJob();
}

void ReadingService::sweep()
{
    for (const QString &line : m_refusals.due(m_clock.elapsed()))
        logLine(line);
    // Collected first and dropped afterwards, because dropPending() erases from the map this loop
    // walks through.
    std::vector<QTcpSocket *> late;
    for (const auto &[socket, pending] : m_pending) {
        if (pending.age.elapsed() >= HeadTimeoutMs)
            late.push_back(socket);
    }
    for (QTcpSocket *socket : late) {
        logLine(
            QStringLiteral("dropped a connection whose request did not come within %1 s").arg(HeadTimeoutMs / 1000));
        dropPending(socket);
    }
}

void ReadingService::pingAll()
{
    std::vector<QWebSocket *> silent;
    for (auto &[id, session] : m_sessions) {
        // With a ping every 20 s, a session is closed once nothing has been heard for more than 60
        // s. Pongs and text messages both restart the clock. The product is taken in 64 bits, so a
        // long interval does not overflow.
        if (session->lastHeard.elapsed() > qint64(MissedPings) * m_settings.pingIntervalMs) {
            logLine(QStringLiteral("session %1 from %2 does not answer; closed").arg(id).arg(session->origin));
            silent.push_back(session->socket);
            continue;
        }
        session->socket->ping();
        checkUnsent(*session);
    }
    // Closing a session takes it off the map.
    for (QWebSocket *socket : silent)
        socket->abort();
}

QByteArray ReadingService::statusJson() const
{
    // The count covers open sessions, without handshakes or a connection that waits for consent.
    // The library's path is an empty string when no loaded library has the reader call.
    const QJsonObject status{{QStringLiteral("service"), QStringLiteral("tessvik-service")},
                             {QStringLiteral("version"), QStringLiteral(TESSVIK_VERSION)},
                             {QStringLiteral("reader_library"), readerLibraryPath()},
                             {QStringLiteral("sessions"), static_cast<int>(m_sessions.size())}};
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

} // namespace tessvik::service
