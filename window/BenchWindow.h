// SPDX-License-Identifier: MIT
#pragma once

#include "BenchRun.h"
#include "PlanLibrary.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;

namespace tessvik {

class BenchChart;
struct ResetAnswer;
namespace report {
struct ReaderIdentity;
}

// The file the bench keeps its settings in, under the user's configuration folder.
QString benchSettingsFile();

// The bench ("读卡测试"): continuous reads with the card window's port and
// options, their statistics as they come, criteria and a verdict at the end,
// the reader's identity and health. Starting, the identity query and the
// reset go through the card window, which knows the port.
class BenchWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BenchWindow(BenchRun &run, QWidget *parent = nullptr);

    // "端口 USB；照片、指纹": what the reads run with.
    void setTarget(const QString &text);
    // The port changed: the reader shown was another's until asked again.
    void forgetIdentity();
    // The text of the statistics, as copied.
    QString summaryText() const;
    // The run's interval, limits and criteria as set; the port and options are
    // the card window's. Remembered for the next time.
    BenchRun::Settings runSettings() const;
    // Whether a new run may start: asks first when the last run was not saved.
    bool confirmNewRun();
    // Whether the window may close: during a run, once asked, the run stops
    // after the read under way; untilEnded waits for it, so that the record
    // has its summary and the report is written.
    bool confirmStop(bool untilEnded);

    QSpinBox *spinInterval;
    QSpinBox *spinCount;
    QTimeEdit *timeLimit;
    QGroupBox *groupCriteria;
    QCheckBox *checkDecision;
    QDoubleSpinBox *spinAcceptable;
    QDoubleSpinBox *spinRejectable;
    QDoubleSpinBox *spinAlpha;
    QDoubleSpinBox *spinBeta;
    QCheckBox *checkRunToLimit;
    QCheckBox *checkMinSuccess;
    QDoubleSpinBox *spinMinSuccess;
    QSpinBox *spinP95Limit;
    QSpinBox *spinMaxConsecutive;
    QCheckBox *checkSameFields;
    QSpinBox *spinMaxOutages;             // -1: 不限
    QDoubleSpinBox *spinMaxOutageSeconds; // -1: 不限
    QPushButton *buttonStart;
    QPushButton *buttonStop;
    QLabel *labelTarget;
    QLabel *labelState;
    QLabel *labelProgress;
    QLabel *labelDecision;
    QLabel *labelCounts;
    QLabel *labelTimes;
    QLabel *labelFailedTimes;
    QLabel *labelSteps;
    QLabel *labelVerdict;
    QTableWidget *tableCriteria;
    BenchChart *chart;
    QTableWidget *tableFailures;
    QTableWidget *tableDifferences;
    QTableWidget *tableOutages;
    QLabel *labelReaderInfo;
    QLabel *labelReaderStatus;
    // Entered once per reader (known by its management information) and remembered.
    QLineEdit *editReaderModel;
    QLineEdit *editReaderSerial;
    QLineEdit *editReaderFirmware;
    QLineEdit *editOperator;
    QLineEdit *editPlace;
    QLineEdit *editTemperature;
    QLineEdit *editHumidity;
    QLineEdit *editDeviations;
    QLabel *labelRecord;
    QLabel *labelUnfinished; // a record of a run that did not end, offered a report
    QPushButton *buttonUnfinishedReport;
    QPushButton *buttonIdentity;
    QPushButton *buttonReset;
    QPushButton *buttonSave;
    QPushButton *buttonCopy;
    QPushButton *buttonReport;
    QPushButton *buttonClose;
    // Test plans: the plan to run, its cases with their state and verdict.
    QComboBox *comboPlan;
    QPushButton *buttonPlan;
    QPushButton *buttonPlanStop;
    QTableWidget *tablePlanCases;
    QLabel *labelPlan;

signals:
    void startAsked();
    void planAsked(const tessvik::report::TestPlan &plan);
    void identityAsked();
    void resetAsked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void listPlans();
    void showPlan();
    void showCaseDone(const report::CaseResult &result);
    bool askOperator(const QString &request);
    void offerUnfinishedReport();
    void writeUnfinishedReport();
    void showStatistics();
    void showState();
    void showVerdict();
    void showDecision();
    void showIdentity(const report::ReaderIdentity &identity);
    void showReset(const ResetAnswer &answer);
    void showBusy(bool busy);
    void save();
    void loadSettings();
    void saveSettings() const;

    // What the test info fields hold, for the record.
    QJsonObject testInfo() const;
    void rememberReader() const;

    std::vector<report::PlanEntry> m_plans;
    QString m_unfinishedRecord;
    QString m_readerKey; // the management information of the reader last asked, in hex

    BenchRun &m_run;
    // The statistics are redrawn at most this often during a run, however
    // fast the reads come.
    QTimer m_redraw;
    // The state line's clock ticks while a run goes.
    QTimer m_tick;
};

} // namespace tessvik
