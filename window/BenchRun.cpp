#include "BenchRun.h"

#include "PortMapping.h"
#include "ReadRecorder.h"
#include "ReaderLibrary.h"

#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessvik {
namespace {

QImage toImage(const RgbImage &rgb)
{
    const QImage view(rgb.pixels.data(), rgb.width, rgb.height, static_cast<qsizetype>(rgb.width) * 3,
                      QImage::Format_RGB888);
    return view.copy();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// What lives on the reading thread: the recorded read, the management calls
// and the file of the run's JSON lines.
class BenchRun::Reader
{
public:
    Reader(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder, const ReaderManagement &management,
           const QString &photoDirectory)
        : m_library(reader)
        , m_management(management)
        , m_recorder(variant, reader, decoder, photoDirectory)
    {}
    ~Reader()
    {
        if (m_lines)
            std::fclose(m_lines);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // A new, empty file for a run: unnamed, so nobody else can open it and it
    // is gone when the program ends, however it ends.
    QString startRun()
    {
        if (m_lines)
            std::fclose(m_lines);
        m_linesError.clear();
        m_lines = std::tmpfile();
        return m_lines ? QString() : systemError(errno);
    }

    BenchRead read(int portIndex, ReadOptions options)
    {
        BenchRead out;
        out.report = m_recorder.read(portIndex, options);
        const report::ConsoleWindow &window = m_recorder.window();
        out.log = window.log();
        out.labels = window.labels();
        out.cardType = window.cardType();
        out.photoChanged = window.photoChanged();
        if (window.photoImage())
            out.photo = toImage(*window.photoImage());
        const QByteArray line = report::toJsonLine(out.report) + '\n';
        if (m_lines && m_linesError.isEmpty()) {
            errno = 0;
            if (std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), m_lines)
                != static_cast<std::size_t>(line.size()))
                m_linesError = systemError(errno != 0 ? errno : EIO);
        }
        return out;
    }

    report::ReaderIdentity identity(std::int32_t port)
    {
        return report::queryReaderIdentity(m_management, m_library, port);
    }

    ResetAnswer reset(std::int32_t port)
    {
        if (!m_management.available())
            return {};
        const int status = m_management.resetReader(port);
        return {true, status, status == 144 ? QString() : m_library.failureReason(port)};
    }

    // Copies the run's lines and then the summary line into path.
    QString save(const QString &path, const QByteArray &summaryLine) const
    {
        if (!m_linesError.isEmpty())
            return QStringLiteral("读卡记录未能全部保存：%1").arg(m_linesError);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        // Identity data: for the user alone.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (m_lines) {
            // A line the system could not take in shows here at the latest.
            if (std::fflush(m_lines) != 0)
                return QStringLiteral("读卡记录未能全部保存：%1").arg(systemError(errno));
            std::rewind(m_lines);
            char buffer[65536];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_lines)) > 0) {
                if (file.write(buffer, static_cast<qint64>(n)) != static_cast<qint64>(n))
                    return file.errorString();
            }
            const bool readError = std::ferror(m_lines) != 0;
            std::fseek(m_lines, 0, SEEK_END);
            if (readError)
                return QStringLiteral("读卡记录无法读取");
        }
        if (file.write(summaryLine) != summaryLine.size() || !file.commit())
            return file.errorString();
        return {};
    }

private:
    ReaderLibrary &m_library;
    const ReaderManagement &m_management;
    report::ReadRecorder m_recorder;
    std::FILE *m_lines = nullptr;
    QString m_linesError;
};

BenchRun::BenchRun(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder,
                   const ReaderManagement &management, const QString &photoDirectory, QObject *parent)
    : QObject(parent)
    , m_reader(std::make_unique<Reader>(variant, reader, decoder, management, photoDirectory))
    , m_readerContext(new QObject)
{
    m_thread.setObjectName(QStringLiteral("bench reads"));
    m_readerContext->moveToThread(&m_thread);
    m_thread.start();
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &BenchRun::readNext);
}

BenchRun::~BenchRun()
{
    // Waits for the read under way; what it would report back is dropped.
    m_thread.quit();
    m_thread.wait();
    delete m_readerContext;
}

void BenchRun::setJobUnderWay(bool underWay)
{
    const bool wasBusy = busy();
    m_jobUnderWay = underWay;
    if (busy() != wasBusy)
        emit busyChanged(busy());
}

QString BenchRun::start(const Settings &settings)
{
    if (busy())
        return QStringLiteral("读卡器正忙");
    if (const QString error = m_reader->startRun(); !error.isEmpty())
        return QStringLiteral("无法建立读卡记录：%1").arg(error);
    m_settings = settings;
    m_summary = {};
    m_reads = 0;
    m_stopAsked = false;
    m_interrupted = false;
    m_lastReadEndMs = 0;
    m_running = true;
    emit busyChanged(true);
    m_clock.start();
    readNext();
    return {};
}

void BenchRun::stop()
{
    if (!m_running)
        return;
    m_stopAsked = true;
    if (!m_jobUnderWay) {
        m_next.stop();
        finishRun();
    }
}

void BenchRun::readNext()
{
    if (!m_running)
        return;
    const int portIndex = m_settings.portIndex;
    const ReadOptions options = m_settings.options;
    askReader([portIndex, options](Reader &reader) { return reader.read(portIndex, options); },
              [this](const BenchRead &read) { readDone(read); });
}

void BenchRun::readDone(const BenchRead &read)
{
    m_lastReadEndMs = m_clock.elapsed();
    ++m_reads;
    m_summary.add(read.report);
    emit readShown(read);
    if (m_stopAsked || (m_settings.count > 0 && m_reads >= m_settings.count)) {
        finishRun();
        return;
    }
    m_next.start(m_settings.intervalMs);
}

void BenchRun::finishRun()
{
    m_running = false;
    m_interrupted = m_settings.count > 0 && m_reads < m_settings.count;
    emit busyChanged(busy());
    emit runFinished();
}

std::optional<double> BenchRun::readsPerMinute() const
{
    if (m_reads == 0 || m_lastReadEndMs <= 0)
        return std::nullopt;
    return m_reads * 60000.0 / static_cast<double>(m_lastReadEndMs);
}

QString BenchRun::summaryText() const
{
    QString text = m_summary.toText(m_interrupted);
    if (const auto rate = readsPerMinute())
        text += QStringLiteral("reads per minute: %1\n").arg(*rate, 0, 'f', 1);
    return text;
}

QString BenchRun::save(const QString &path) const
{
    if (busy())
        return QStringLiteral("读卡器正忙");
    const QByteArray summary = QJsonDocument(m_summary.toJson(m_interrupted)).toJson(QJsonDocument::Compact) + '\n';
    return m_reader->save(path, summary);
}

template <typename Ask, typename Answer>
void BenchRun::askReader(Ask ask, Answer answer)
{
    setJobUnderWay(true);
    Reader *reader = m_reader.get();
    const auto job = [this, reader, ask = std::move(ask), answer = std::move(answer)] {
        auto result = std::make_shared<decltype(ask(*reader))>(ask(*reader));
        QMetaObject::invokeMethod(
            this,
            [this, result, answer] {
                setJobUnderWay(false);
                answer(*result);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(m_readerContext, job, Qt::QueuedConnection);
}

void BenchRun::queryIdentity(int portIndex)
{
    if (busy())
        return;
    const std::int32_t port = portNumber(portIndex);
    askReader([port](Reader &reader) { return reader.identity(port); },
              [this](const report::ReaderIdentity &identity) { emit identityAnswered(identity); });
}

void BenchRun::resetReader(int portIndex)
{
    if (busy())
        return;
    const std::int32_t port = portNumber(portIndex);
    askReader([port](Reader &reader) { return reader.reset(port); },
              [this](const ResetAnswer &answer) { emit resetAnswered(answer); });
}

} // namespace tessvik
