// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "FrontDoor.h"
#include "Origins.h"
#include "ReadOptions.h"
#include "RefusalLog.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tessvik::service {

class ReaderWorker;
struct ServiceRead;
struct WatchLook;

inline constexpr int MaxSessions = 16;
// Sessions one origin may have: one page cannot take them all.
inline constexpr int MaxSessionsPerOrigin = 8;
inline constexpr int MaxPendingHeads = 64;
inline constexpr qint64 MaxMessageBytes = 64 * 1024;
// A frame of the largest message, with the longest frame head.
inline constexpr qint64 MaxFrameBytes = MaxMessageBytes + 14;
// Requests one session may have waiting for the reader.
inline constexpr std::size_t MaxQueuedRequests = 8;
// Bytes waiting for a client that does not read them (answers, errors,
// pings, pongs, close frames); beyond, it is cut off.
inline constexpr qint64 MaxUnsentBytes = qint64{4} * 1024 * 1024;
inline constexpr qsizetype MaxIdLength = 256;

// What the user decided for an origin that is not on the list.
struct ConsentAnswer
{
    enum class Kind { Refuse, Once, Always } kind = Kind::Refuse;
    Grants grants;
};
// Asks the user about an origin; calls back once with the answer, unless the
// question is withdrawn first (its connection ended) through the function it
// returns (which may be empty). The callback returns why an answer "always"
// could not be kept (empty when it was), for the asker to tell the user.
using ConsentAsker =
    std::function<std::function<void()>(const QString &origin, std::function<QString(ConsentAnswer)> answer)>;

struct ServiceSettings
{
    quint16 port = 0;
    BuildVariant variant = BuildVariant::Reread;
    AllowList allowList;
    QString settingsFile; // where "always" answers are kept
    ConsentAsker consent; // none: an origin not on the list is refused
    int pingIntervalMs = 30000;
};

// The reading service: HTTP and WebSocket on loopback. A connection's request
// head is checked (size, time, Host, then Origin) before anything else is
// done with it; checked upgrades are handed on to QtWebSockets. Requests
// from the sessions reach the reader one at a time, taking turns.
class ReadingService : public QObject
{
    Q_OBJECT

public:
    explicit ReadingService(ServiceSettings settings, QObject *parent = nullptr);
    ~ReadingService() override;

    // Listens on 127.0.0.1 and ::1; the reason when it cannot.
    QString listen();
    quint16 port() const { return m_settings.port; }

private:
    struct Job
    {
        enum class Kind { Read, ReaderInfo, Look } kind = Kind::Read;
        int portIndex = 0;
        ReadOptions options;
        QJsonValue id;
        // A look: the placement its watch reported last, and whether it reads.
        quint64 seenPlacement = 0;
        bool readOnLook = false;
    };
    struct Watch
    {
        int portIndex = 0;
        int port = 0;
        ReadOptions options;
        bool read = false;
        int intervalMs = 500;
        bool present = false;
        bool lookWaiting = false;
        quint64 seenPlacement = 0; // the reader's placement reported last
        QElapsedTimer sinceLook;   // from the last look's start: looks start an interval apart
        std::unique_ptr<QTimer> timer;
    };
    struct Session
    {
        quint64 id = 0;
        QWebSocket *socket = nullptr;
        QString origin;
        Grants grants;
        std::deque<Job> queue;
        std::optional<Watch> watch;
        QElapsedTimer lastHeard;
        bool cutOff = false; // closing: sends nothing more
    };
    struct PendingHead
    {
        QElapsedTimer age;
    };
    // A connection handed on to QtWebSockets, with what the door decided.
    struct Handshake
    {
        QPointer<QTcpSocket> socket;
        quint16 peerPort = 0;
        QElapsedTimer age;
        QString origin;
        Grants grants;
        bool ownPage = false;     // the demo page: its subprotocol is the secret
        bool consentBusy = false; // told to ask again later, then closed
    };

    void accept(QTcpServer *server);
    void headArrived(QTcpSocket *socket);
    void answerAndClose(QTcpSocket *socket, const QByteArray &answer);
    void dropPending(QTcpSocket *socket);
    void sweep();
    void checkOrigin(QTcpSocket *socket, const DoorVerdict &verdict);
    void handOn(QTcpSocket *socket, const QString &origin, Grants grants, bool ownPage = false,
                bool consentBusy = false);
    int sessionsInUse();
    // Whether a session from origin has room; when not, the connection is
    // answered 503.
    bool roomFor(QTcpSocket *socket, const QString &origin);
    bool isOwnOrigin(const QString &origin) const;
    void sessionOpened();
    void message(Session &session, const QString &text);
    void sendError(Session &session, const QString &code, const QString &text, const QJsonValue &id);
    void send(Session &session, const QByteArray &json);
    // Cuts off a session whose client leaves too much unread.
    void checkUnsent(Session &session);
    void enqueue(Session &session, Job job);
    void startWatch(Session &session, Watch watch);
    // Takes the watch's looks that wait for the reader off the queue.
    static void dropLooks(Session &session);
    void nextJob();
    void jobDone(quint64 sessionId, const Job &job, const QByteArray &answer, const std::shared_ptr<WatchLook> &look);
    void pingAll();
    QByteArray statusJson() const;
    std::optional<Grants> grantsFor(const QString &origin, bool ownPage) const;
    // Writes an answer "always" to the settings file; why it could not.
    QString keepAnswer(const QString &origin, Grants grants);

    ServiceSettings m_settings;
    // The demo page's subprotocol: a secret made at start, which only a page
    // served by this instance knows.
    QByteArray m_demoProtocol;
    QElapsedTimer m_clock;
    RefusalLog m_refusals;
    std::unique_ptr<QTcpServer> m_v4;
    std::unique_ptr<QTcpServer> m_v6;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    std::map<QTcpSocket *, PendingHead> m_pending;
    std::vector<Handshake> m_handshakes;
    std::map<quint64, std::unique_ptr<Session>> m_sessions;
    std::deque<quint64> m_turns; // sessions with requests, in turn order
    quint64 m_nextSession = 1;
    bool m_consentOpen = false;
    std::function<void()> m_endQuestion; // while a question is open: withdraws it, drops its connection
    std::set<QString> m_refused;         // origins the user refused, until the service ends
    bool m_readerBusy = false;
    QTimer m_sweep;
    QTimer m_ping;
    QThread m_thread;
    QObject *m_readerContext = nullptr; // lives on m_thread
    ReaderWorker *m_worker = nullptr;   // used on m_thread alone
};

} // namespace tessvik::service
