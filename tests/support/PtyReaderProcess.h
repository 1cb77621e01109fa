// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <string>

namespace tessvik::testing {

// Our reader on a pseudo-terminal (tessvik-pty-reader) for one test, reached
// through a link that SDTAPI_PORTS maps to port 1001. The link's path is the
// same for every reader of a process: the serial library reads SDTAPI_PORTS
// once, at its first call.
// speed: the reader's own line speed (0: whatever the host sets); extra:
// more options (--echo, --drip MS).
class PtyReaderProcess
{
public:
    explicit PtyReaderProcess(const QString &cardPath, int baud = 0, int speed = 0, const QStringList &extra = {})
    {
        m_process.setProgram(QStringLiteral(TESSVIK_PTY_READER));
        m_process.setArguments(QStringList{QStringLiteral("--card"), cardPath, QStringLiteral("--baud"),
                                           QString::number(baud), QStringLiteral("--speed"), QString::number(speed),
                                           QStringLiteral("--link"), link()}
                               + extra);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForReadyRead(10000))
            m_ready = m_process.readLine().trimmed() == QFile::encodeName(link());
        ::setenv("SDTAPI_PORTS", ("1001=" + QFile::encodeName(link())).constData(), 1);
    }
    ~PtyReaderProcess()
    {
        ::unsetenv("SDTAPI_PORTS");
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    bool ready() const { return m_ready; }
    // The reader unplugged and plugged in again: a new device behind the link.
    void replug() { ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR1); }
    // The reader freezes, and resumes with the commands it queued.
    void freeze() { ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT); }
    static QString link()
    {
        static const QTemporaryDir dir;
        return dir.filePath(QStringLiteral("reader"));
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

} // namespace tessvik::testing
