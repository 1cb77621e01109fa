#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace tessvik {

class BenchRun;
struct BenchRead;
struct ResetAnswer;
namespace report {
struct ReaderIdentity;
}

// The bench ("读卡测试"): continuous reads with the card window's port and
// options, their statistics as they come, the reader's identity and health.
// Starting, the identity query and the reset go through the card window,
// which knows the port.
class BenchWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BenchWindow(BenchRun &run, QWidget *parent = nullptr);

    // "端口 USB；照片、指纹": what the reads run with.
    void setTarget(const QString &text);
    // The text of the statistics, as copied.
    QString summaryText() const;

    QSpinBox *spinInterval;
    QSpinBox *spinCount;
    QPushButton *buttonStart;
    QPushButton *buttonStop;
    QLabel *labelTarget;
    QLabel *labelCounts;
    QLabel *labelTimes;
    QTableWidget *tableFailures;
    QTableWidget *tableDifferences;
    QLabel *labelReaderInfo;
    QLabel *labelReaderStatus;
    QPushButton *buttonIdentity;
    QPushButton *buttonReset;
    QPushButton *buttonSave;
    QPushButton *buttonCopy;
    QPushButton *buttonClose;

signals:
    void startAsked(int intervalMs, int count);
    void identityAsked();
    void resetAsked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStatistics();
    void showIdentity(const report::ReaderIdentity &identity);
    void showReset(const ResetAnswer &answer);
    void showBusy(bool busy);
    void save();

    BenchRun &m_run;
    // The statistics are redrawn at most this often during a run, however
    // fast the reads come.
    QTimer m_redraw;
};

} // namespace tessvik
