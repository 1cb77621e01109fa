// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <QCoreApplication>

#include <functional>

namespace tessvik::testing {

// Runs the event loop until done() or the time is up; whether done().
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop to look at the time when nothing else comes.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// tessvik-service on a free port, with its own settings and runtime folders
// and the card file of SDTAPI_CARD as it is when started.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        QDir(m_home.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(TESSVIK_SERVICE),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        waitUntil([&] {
            m_process.waitForReadyRead(50);
            m_err += m_process.readAllStandardError();
            const auto match = listening.match(QString::fromUtf8(m_err));
            if (match.hasMatch())
                m_port = static_cast<quint16>(match.captured(1).toUInt());
            return m_port != 0 || m_process.state() == QProcess::NotRunning;
        });
    }
    ~ServiceProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

    quint16 port() const { return m_port; }
    QString configFolder() const { return m_home.filePath(QStringLiteral("config")); }
    QString runtimeFolder() const { return m_home.filePath(QStringLiteral("run")); }
    QByteArray standardError()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    QProcess &process() { return m_process; }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_err;
    quint16 m_port = 0;
};

// Sends bytes and collects what comes back until the service closes the
// connection (or the time is up: closed stays false).
struct RawAnswer
{
    QByteArray bytes;
    bool closed = false;
    int status() const
    {
        if (!bytes.startsWith("HTTP/1.1 "))
            return 0;
        return bytes.mid(9, 3).toInt();
    }
};

inline RawAnswer rawRequest(quint16 port, const QByteArray &request, int timeoutMs = 20000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawAnswer answer;
    if (!socket.waitForConnected(10000))
        return answer;
    socket.write(request);
    answer.closed = waitUntil(
        [&] {
            answer.bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    answer.bytes += socket.readAll();
    return answer;
}

// A WebSocket client that keeps every message it receives.
class Client
{
public:
    explicit Client(const QString &origin)
        : m_socket(origin)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_messages << QJsonDocument::fromJson(text.toUtf8()).object();
        });
    }

    // Whether the service took the connection and said hello; asking for
    // the subprotocols PROTOCOLS.
    bool open(quint16 port, const QString &host = QStringLiteral("127.0.0.1"), const QStringList &protocols = {})
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols(protocols);
        m_socket.open(QUrl(QStringLiteral("ws://%1:%2/").arg(host).arg(port)), options);
        waitUntil([&] { return !m_messages.isEmpty() || m_socket.state() == QAbstractSocket::UnconnectedState; });
        const bool hello =
            !m_messages.isEmpty() && m_messages.first().value(QStringLiteral("type")).toString() == u"hello";
        m_taken = hello ? 1 : 0;
        return hello;
    }
    void send(const QJsonObject &message)
    {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    void sendText(const QString &text) { m_socket.sendTextMessage(text); }
    // The next message not yet taken, or an empty object when none came in time.
    QJsonObject next(int timeoutMs = 20000)
    {
        waitUntil([&] { return m_taken < m_messages.size(); }, timeoutMs);
        return m_taken < m_messages.size() ? m_messages[m_taken++] : QJsonObject();
    }
    const QList<QJsonObject> &messages() const { return m_messages; }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
    qsizetype m_taken = 0;
};

} // namespace tessvik::testing

namespace tessvik::testing {

// The resident memory of a process, in KiB (0 when it cannot be read).
inline long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Reads from several sessions at once, each with one read in flight, until
// total reads are answered; calls progress(answered) after each answer.
// The number of answers that were read objects with ok true.
inline int readFromClients(std::vector<std::unique_ptr<Client>> &clients, int total,
                           const std::function<void(int)> &progress = {})
{
    int sent = 0;
    int answered = 0;
    int ok = 0;
    std::vector<qsizetype> seen;
    seen.reserve(clients.size());
    for (const auto &client : clients)
        seen.push_back(client->messages().size());
    const QString read = QStringLiteral(R"({"type":"read","port":1001})");
    for (auto &client : clients) {
        if (sent < total) {
            client->sendText(read);
            ++sent;
        }
    }
    waitUntil(
        [&] {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                while (seen[i] < clients[i]->messages().size()) {
                    const QJsonObject &answer = clients[i]->messages()[seen[i]++];
                    ok += answer.value(QStringLiteral("type")).toString() == u"read"
                          && answer.value(QStringLiteral("ok")).toBool();
                    ++answered;
                    if (progress)
                        progress(answered);
                    if (sent < total) {
                        clients[i]->sendText(read);
                        ++sent;
                    }
                }
            }
            return answered >= total;
        },
        600000);
    return ok;
}

} // namespace tessvik::testing
