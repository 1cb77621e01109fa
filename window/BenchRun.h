#pragma once

#include "BuildVariant.h"
#include "CardType.h"
#include "ReadOptions.h"
#include "ReadReport.h"
#include "ReaderIdentity.h"
#include "StressSummary.h"
#include "WindowOperations.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

namespace tessvik {

class PhotoDecoder;
class ReaderLibrary;
class ReaderManagement;

// One bench read as it reaches the window: its report, and what it did to
// the window, to be shown as a click on the read button would show it.
struct BenchRead
{
    report::ReadReport report;
    QStringList log;
    std::map<FieldLabel, QString> labels; // the labels the read set
    std::optional<CardType> cardType;
    bool photoChanged = false; // the read showed a photo, or cleared it when photo is null
    QImage photo;
};

// What a reset of the reader's module answered.
struct ResetAnswer
{
    bool available = false; // the reader library has the call
    int status = 0;
    QString detail; // the library's reason when it failed
};

// Continuous reads for the bench: one at a time on a thread of their own, the
// next one after an interval, until a count is reached or Stop. Every read is
// kept as a JSON line in a private unnamed file, so memory stays flat over a
// run of any length; the statistics are the command line's. The reader
// library is only called from that thread while the bench lives.
class BenchRun : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int portIndex = 0;
        ReadOptions options;
        int intervalMs = 0;
        int count = 0; // 0: until stopped
    };

    BenchRun(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder, const ReaderManagement &management,
             const QString &photoDirectory, QObject *parent = nullptr);
    ~BenchRun() override;

    // Starts a run, forgetting the last one's reads and statistics; the
    // reason when it cannot.
    QString start(const Settings &settings);
    // Ends the run once the read under way is done; at once between reads.
    void stop();

    bool running() const { return m_running; }
    // Running, or a call to the reader under way.
    bool busy() const { return m_running || m_jobUnderWay; }
    const Settings &settings() const { return m_settings; }

    const report::StressSummary &summary() const { return m_summary; }
    // Whether the last run was stopped before its count.
    bool interrupted() const { return m_interrupted; }
    // Over the time from the start to the end of the last read; nothing before one.
    std::optional<double> readsPerMinute() const;
    // The summary as text: counts, failures, read times, reads per minute,
    // differing fields.
    QString summaryText() const;
    // Writes every read of the last run as a JSON line, then its summary,
    // readable by the user alone; the error's text, or empty. Not while busy.
    QString save(const QString &path) const;

    // Asks the reader for its identity and status, or resets its module;
    // answered by the signals below. Not while busy.
    void queryIdentity(int portIndex);
    void resetReader(int portIndex);

signals:
    void readShown(const tessvik::BenchRead &read);
    void runFinished();
    void busyChanged(bool busy);
    void identityAnswered(const tessvik::report::ReaderIdentity &identity);
    void resetAnswered(const tessvik::ResetAnswer &answer);

private:
    class Reader;

    void readNext();
    void readDone(const BenchRead &read);
    void finishRun();
    void setJobUnderWay(bool underWay);
    // Runs ask on the reading thread, then answer with its result here; the
    // job is under way until then.
    template <typename Ask, typename Answer>
    void askReader(Ask ask, Answer answer);

    std::unique_ptr<Reader> m_reader;
    QThread m_thread;
    QObject *m_readerContext = nullptr; // lives on m_thread
    QTimer m_next;
    QElapsedTimer m_clock;
    qint64 m_lastReadEndMs = 0;
    Settings m_settings;
    report::StressSummary m_summary;
    int m_reads = 0;
    bool m_running = false;
    bool m_stopAsked = false;
    bool m_interrupted = false;
    bool m_jobUnderWay = false;
};

} // namespace tessvik
