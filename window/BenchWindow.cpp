// SPDX-License-Identifier: MIT
#include "BenchWindow.h"

#include "BenchChart.h"
#include "CardText.h"
#include "ReasonText.h"
#include "RecordReplay.h"
#include "RecordReportFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace tessvik {
namespace {

// Puts a bench for continuous card reads and test plans on screen and keeps it in step with a
// BenchRun. The constructor builds the widgets with their defaults, lays the stored settings over
// them and then connects the run's signals. Those signals mostly say that something changed;
// showStatistics and showState then read the figures back from m_run. Frequent reads are gathered
// into one redraw per RedrawMs, while a second timer moves the clock on. The way back to the run
// goes through runSettings, the plan signal, the stop calls and the operator prompt. Settings and
// what was entered for each reader share one ini file.
constexpr int RedrawMs = 100;
// The criteria a verdict has: success rate, P95, failures in a row, same
// fields, the outages' count and time.
constexpr int CriteriaRows = 6;
// Half of the one-second step the clock texts show, so a tick that comes a little late does not
// make the display skip a second.
constexpr int TickMs = 500;

// Widget needs a constructor that takes a parent. Called without one, the widget has no owner
// until it is added to a layout or a tab widget, so whatever is created here must be placed.
template <typename Widget>
Widget *named(const char *name, QWidget *parent = nullptr)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QPushButton *button(const char *name, const QString &caption)
{
    auto *b = named<QPushButton>(name);
    b->setText(caption);
    return b;
}

QLabel *label(const char *name)
{
    auto *l = named<QLabel>(name);
    // Card texts and library reasons are never markup.
    l->setTextFormat(Qt::PlainText);
    // Lets the operator mark and copy a figure, path or reason straight from the label.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// Gives the tables one behaviour: whole rows selected, no editing, and columns the user may drag.
// Filling them is left to setRowCount and setCell.
QTableWidget *table(const char *name, const QStringList &headers)
{
    auto *t = named<QTableWidget>(name);
    t->setColumnCount(static_cast<int>(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    // Every column can be widened; a long reason scrolls, and shows whole on hover.
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column takes what width is left over, which is why the long texts, such as reasons
    // and notes, sit there in several tables.
    t->horizontalHeader()->setStretchLastSection(true);
    // By item, the view would jump from column to column, and the end of a text wider than the
    // table could not be scrolled into sight.
    t->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows stay one line high. The fixed height given to tableCriteria counts on this, as it
    // multiplies the default row height by CriteriaRows.
    t->setWordWrap(false);
    return t;
}

// Card texts and reasons are never markup: the tooltip shows them as they are.
void setCell(QTableWidget *t, int row, int column, const QString &text, const QString &toolTip = {})
{
    // Each call makes a new item, and setItem deletes the one it replaces together with its data.
    // Anything stored on a cell, such as the report path under Qt::UserRole, must therefore be set
    // after this call.
    auto *item = new QTableWidgetItem(withVisibleControls(text));
    // Without a toolTip the cell's own text is escaped here; a toolTip passed in goes into the
    // markup as it is, so the caller must have escaped any foreign text in it.
    const QString tip = toolTip.isEmpty() ? item->text().toHtmlEscaped() : toolTip;
    // The qt tag makes Qt treat the tip as rich text, so the escaped characters come out as typed
    // and a long reason is wrapped.
    item->setToolTip(QStringLiteral("<qt>%1</qt>").arg(tip));
    t->setItem(row, column, item);
}

// Whether the rows changed: the columns are then sized to their texts once
// filled, and otherwise left as the user drew them.
bool setRowCount(QTableWidget *t, int rows)
{
    // Just the number of rows is compared: new texts in the same number of rows report no change,
    // and the user's column widths stay. When rows are removed, their items go with them.
    if (t->rowCount() == rows)
        return false;
    t->setRowCount(rows);
    return true;
}

QString milliseconds(double ms)
{
    return QString::number(ms, 'f', 1);
}

// Whole seconds, cut off and not rounded: 3725900 ms gives 3725 s and so 01:02:05. Hours are
// padded to two digits but may grow beyond them, so 100 hours reads 100:00:00.
QString clockText(qint64 ms)
{
    // The time left goes below zero when the limit passes while a read is still under way; it then
    // shows as 00:00:00.
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// "读卡器中断 2 次，共 00:00:21.3，最长 00:00:20.0"
QString outagesText(const report::OutageFigures &outages)
{
    // With no outage the text ends after the count, as a total and a longest time would say
    // nothing.
    QString text = QStringLiteral("读卡器中断 %1 次").arg(outages.count);
    if (outages.count > 0)
        text += QStringLiteral("，共 %1，最长 %2")
                    .arg(report::durationText(outages.seconds, 1), report::durationText(outages.longestSeconds, 1));
    return text;
}

QString timesText(const std::optional<report::TimeFigures> &times)
{
    if (!times)
        return QStringLiteral("—");
    return QStringLiteral("最短 %1，中位 %2，P95 %3，最长 %4")
        .arg(milliseconds(times->min), milliseconds(times->median), milliseconds(times->p95), milliseconds(times->max));
}

// The run's time, 不限 at 00:00:00, typed as it reads: over 不限 or over the
// whole text a time starts at the hours, and a ":" typed where the edit has
// already moved on to the next section is that move, not one more.
class TimeLimitEdit final : public QTimeEdit
{
public:
    using QTimeEdit::QTimeEdit;

protected:
    // Typing 1, 2, :, 3, 0 has to give 12:30. The edit moves to the minutes by itself after the 2,
    // so the colon that follows is swallowed once; a second colon goes to QTimeEdit as usual.
    // Before that, a digit typed over the special text or over a full selection is sent to the
    // hours.
    void keyPressEvent(QKeyEvent *event) override
    {
        const QString typed = event->text();
        const bool digit = typed.size() == 1 && typed.front().isDigit();
        // The special text stands in for the whole time while it equals the minimum, so there are
        // no sections to type into until it is cleared.
        if (digit && !specialValueText().isEmpty() && time() == minimumTime()) {
            // Until editing ends: 不限 comes back when the time is still none.
            setSpecialValueText(QString());
            setSelectedSection(HourSection);
        } else if (digit && lineEdit()->hasSelectedText() && lineEdit()->selectedText() == lineEdit()->text()) {
            setSelectedSection(HourSection);
        }
        // The flag is cleared as it is used, so one automatic move swallows one colon at most.
        if (typed == u":" && m_movedOn) {
            m_movedOn = false;
            event->accept();
            return;
        }
        // Taken after the possible jump to the hours above, so that the jump is not mistaken for
        // the edit moving on by itself.
        const Section before = currentSection();
        QTimeEdit::keyPressEvent(event);
        // Set again by each key that reaches the edit: a digit that left its section sets it,
        // while an arrow key or a digit that stays in its section clears it.
        m_movedOn = digit && currentSection() != before;
    }

private:
    bool m_movedOn = false;
};

} // namespace

// The one place that names the file; loadSettings, saveSettings, rememberReader and showIdentity
// all open it through here, so they must keep agreeing on its keys and groups.
QString benchSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/tessvik/bench.ini");
}

// The order matters: widgets with their defaults first, then the stored settings, then the
// signals, and last a first showing of the run as it stands. The run is held by reference and its
// prompt calls back into this window, so the run has to outlive the window, and the window must be
// there while a plan may still ask.
BenchWindow::BenchWindow(BenchRun &run, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_run(run)
{
    setObjectName(QStringLiteral("BenchWindow"));
    setWindowTitle(QStringLiteral("读卡测试"));
    resize(840, 920);

    spinInterval = named<QSpinBox>("spinInterval");
    spinInterval->setRange(0, 3600000);
    spinInterval->setSingleStep(100);
    spinInterval->setSuffix(QStringLiteral(" 毫秒"));
    spinInterval->setValue(500);
    spinCount = named<QSpinBox>("spinCount");
    // Zero is the minimum, where a spin box shows its special text, and it is also what the run's
    // settings take as no count.
    spinCount->setRange(0, 100000000);
    spinCount->setSpecialValueText(QStringLiteral("不限"));
    // Enough for the default compliance test to decide on a reader with a few failures.
    spinCount->setValue(1000);
    timeLimit = new TimeLimitEdit;
    timeLimit->setObjectName(QStringLiteral("timeLimit"));
    timeLimit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    timeLimit->setSpecialValueText(QStringLiteral("不限"));
    // Midnight is the edit's minimum time, so 不限 is shown, and runSettings turns it into 0
    // seconds, meaning no time limit.
    timeLimit->setTime(QTime(0, 0));
    timeLimit->setToolTip(QStringLiteral("测试时长（时:分:秒），不限：只按次数；两者都设时先到者结束"));
    // On the edit itself: it loses the focus as the window closes, when the
    // window is no longer a bench window.
    connect(timeLimit, &QTimeEdit::editingFinished, timeLimit,
            [edit = timeLimit] { edit->setSpecialValueText(QStringLiteral("不限")); });
    buttonStart = button("buttonStart", QStringLiteral("开始"));
    buttonStop = button("buttonStop", QStringLiteral("停止"));
    buttonStop->setEnabled(false);

    auto *controls = new QHBoxLayout;
    auto *intervalCaption = new QLabel(QStringLiteral("间隔"));
    intervalCaption->setBuddy(spinInterval);
    auto *countCaption = new QLabel(QStringLiteral("次数"));
    countCaption->setBuddy(spinCount);
    auto *timeCaption = new QLabel(QStringLiteral("时长"));
    timeCaption->setBuddy(timeLimit);
    controls->addWidget(intervalCaption);
    controls->addWidget(spinInterval);
    controls->addWidget(countCaption);
    controls->addWidget(spinCount);
    controls->addWidget(timeCaption);
    controls->addWidget(timeLimit);
    controls->addStretch();
    controls->addWidget(buttonStart);
    controls->addWidget(buttonStop);

    groupCriteria = named<QGroupBox>("groupCriteria");
    groupCriteria->setTitle(QStringLiteral("合格标准"));
    // Range and decimals are set before the value because the box bounds and rounds a value by the
    // settings it has at that moment.
    const auto percentBox = [](const char *name, double low, double high, int decimals, double value) {
        auto *box = named<QDoubleSpinBox>(name);
        box->setRange(low, high);
        box->setDecimals(decimals);
        box->setSuffix(QStringLiteral(" %"));
        box->setValue(value);
        return box;
    };
    // The defaults come from a default-made DecisionPlan, so they are not repeated here. Its risks
    // are fractions while the boxes show percent: 0.05 is shown as 5.0 and divided by 100 again in
    // runSettings.
    const report::DecisionPlan plan;
    checkDecision = named<QCheckBox>("checkDecision");
    checkDecision->setText(QStringLiteral("成功率判定：可接受 R0"));
    checkDecision->setToolTip(QStringLiteral("序贯概率比检验：每次读卡后判定，合格或不合格即结束"));
    checkDecision->setChecked(true);
    // The limits keep 0 % and 100 % out, so both rates stay strictly between never and always
    // succeeding.
    spinAcceptable = percentBox("spinAcceptable", 0.01, 99.99, 2, plan.acceptablePercent);
    spinAcceptable->setToolTip(QStringLiteral("可接受成功率 R0：成功率至少如此的读卡器应判合格"));
    spinRejectable = percentBox("spinRejectable", 0.01, 99.99, 2, plan.rejectablePercent);
    spinRejectable->setToolTip(QStringLiteral("拒收成功率 R1：成功率至多如此的读卡器应判不合格"));
    spinAlpha = percentBox("spinAlpha", 0.1, 49.9, 1, plan.alpha * 100);
    spinAlpha->setToolTip(QStringLiteral("生产方风险 α：成功率为 R0 的读卡器被判不合格的概率"));
    spinBeta = percentBox("spinBeta", 0.1, 49.9, 1, plan.beta * 100);
    spinBeta->setToolTip(QStringLiteral("使用方风险 β：成功率为 R1 的读卡器被判合格的概率"));
    checkRunToLimit = named<QCheckBox>("checkRunToLimit");
    checkRunToLimit->setText(QStringLiteral("判定后读满次数或时长"));
    checkRunToLimit->setToolTip(QStringLiteral("判定后继续读卡，结论仍按判定"));
    checkMinSuccess = named<QCheckBox>("checkMinSuccess");
    checkMinSuccess->setText(QStringLiteral("成功率至少"));
    spinMinSuccess = named<QDoubleSpinBox>("spinMinSuccess");
    spinMinSuccess->setRange(0, 100);
    spinMinSuccess->setDecimals(1);
    spinMinSuccess->setSuffix(QStringLiteral(" %"));
    spinMinSuccess->setValue(99);
    spinP95Limit = named<QSpinBox>("spinP95Limit");
    spinP95Limit->setRange(1, 600000);
    spinP95Limit->setSingleStep(100);
    spinP95Limit->setSuffix(QStringLiteral(" 毫秒"));
    spinP95Limit->setValue(3000);
    spinMaxConsecutive = named<QSpinBox>("spinMaxConsecutive");
    spinMaxConsecutive->setRange(0, 1000000);
    spinMaxConsecutive->setSuffix(QStringLiteral(" 次"));
    spinMaxConsecutive->setValue(3);
    checkSameFields = named<QCheckBox>("checkSameFields");
    checkSameFields->setText(QStringLiteral("同一证件各次读出相同"));
    checkSameFields->setChecked(true);
    spinMaxOutages = named<QSpinBox>("spinMaxOutages");
    // One below zero, because zero is itself a limit here: no outage allowed. The minimum -1 shows
    // 不限, and runSettings turns it into no criterion.
    spinMaxOutages->setRange(-1, 1000000);
    spinMaxOutages->setSpecialValueText(QStringLiteral("不限"));
    spinMaxOutages->setSuffix(QStringLiteral(" 次"));
    spinMaxOutages->setValue(0);
    spinMaxOutageSeconds = named<QDoubleSpinBox>("spinMaxOutageSeconds");
    // As with the number of outages, 0 means none tolerated and -1 means the time is not judged.
    // The upper end is one day.
    spinMaxOutageSeconds->setRange(-1, 86400);
    spinMaxOutageSeconds->setDecimals(1);
    spinMaxOutageSeconds->setSpecialValueText(QStringLiteral("不限"));
    spinMaxOutageSeconds->setSuffix(QStringLiteral(" 秒"));
    spinMaxOutageSeconds->setValue(0);
    auto *criteria = new QGridLayout(groupCriteria);
    criteria->addWidget(checkMinSuccess, 0, 0);
    criteria->addWidget(spinMinSuccess, 0, 1);
    criteria->addWidget(new QLabel(QStringLiteral("成功读卡耗时 P95 至多")), 0, 2);
    criteria->addWidget(spinP95Limit, 0, 3);
    criteria->addWidget(new QLabel(QStringLiteral("连续失败至多")), 0, 4);
    criteria->addWidget(spinMaxConsecutive, 0, 5);
    criteria->addWidget(new QLabel(QStringLiteral("读卡器中断至多")), 1, 0);
    criteria->addWidget(spinMaxOutages, 1, 1);
    criteria->addWidget(new QLabel(QStringLiteral("中断时长至多")), 1, 2);
    criteria->addWidget(spinMaxOutageSeconds, 1, 3);
    criteria->addWidget(checkSameFields, 1, 4, 1, 2);
    auto *decision = new QHBoxLayout;
    decision->addWidget(checkDecision);
    decision->addWidget(spinAcceptable);
    decision->addWidget(new QLabel(QStringLiteral("拒收 R1")));
    decision->addWidget(spinRejectable);
    decision->addWidget(new QLabel(QStringLiteral("α")));
    decision->addWidget(spinAlpha);
    decision->addWidget(new QLabel(QStringLiteral("β")));
    decision->addWidget(spinBeta);
    decision->addWidget(checkRunToLimit);
    decision->addStretch();
    criteria->addLayout(decision, 2, 0, 1, 6);
    // Boxes whose check box is off are greyed out but keep their values, and saveSettings still
    // stores those, so switching a criterion back on brings its old figure back.
    const auto followChecks = [this] {
        for (QWidget *w :
             std::initializer_list<QWidget *>{spinAcceptable, spinRejectable, spinAlpha, spinBeta, checkRunToLimit})
            w->setEnabled(checkDecision->isChecked());
        spinMinSuccess->setEnabled(checkMinSuccess->isChecked());
    };
    connect(checkDecision, &QCheckBox::toggled, this, followChecks);
    connect(checkMinSuccess, &QCheckBox::toggled, this, followChecks);

    labelTarget = label("labelTarget");
    labelState = label("labelState");
    QFont bold = labelState->font();
    bold.setBold(true);
    labelState->setFont(bold);
    labelProgress = label("labelProgress");
    labelDecision = label("labelDecision");
    labelCounts = label("labelCounts");
    labelTimes = label("labelTimes");
    labelFailedTimes = label("labelFailedTimes");
    labelSteps = label("labelSteps");
    labelSteps->setWordWrap(true);
    labelVerdict = label("labelVerdict");
    // The larger font has to be set before the line heights are measured further down, since the
    // size hint follows the font.
    QFont large = labelVerdict->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.4);
    labelVerdict->setFont(large);
    tableCriteria = table("tableCriteria", {QStringLiteral("标准"), QStringLiteral("要求"), QStringLiteral("结果"),
                                            QStringLiteral("是否满足")});
    // The verdict's room is kept before it comes, so that nothing below
    // shrinks when it does; every criterion in sight, without a scroll bar.
    tableCriteria->setFixedHeight(tableCriteria->horizontalHeader()->sizeHint().height()
                                  + CriteriaRows * tableCriteria->verticalHeader()->defaultSectionSize()
                                  + 2 * tableCriteria->frameWidth());
    // showVerdict hides both while there is no verdict; this policy makes the layout go on
    // reserving their room.
    for (QWidget *w : std::initializer_list<QWidget *>{labelVerdict, tableCriteria}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    chart = new BenchChart(m_run.chart());
    tableFailures = table("tableFailures", {QStringLiteral("步骤"), QStringLiteral("状态"), QStringLiteral("代码"),
                                            QStringLiteral("次数"), QStringLiteral("信息"), QStringLiteral("原因")});
    tableDifferences = table("tableDifferences", {QStringLiteral("证件号码"), QStringLiteral("读出不同的字段")});
    tableOutages = table("tableOutages", {QStringLiteral("开始"), QStringLiteral("结束"), QStringLiteral("时长"),
                                          QStringLiteral("原因")});
    auto *reader = new QWidget;
    labelReaderInfo = label("labelReaderInfo");
    // With a fixed-width font the hex bytes of the management information stay in columns and are
    // easier to compare.
    labelReaderInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    labelReaderStatus = label("labelReaderStatus");
    buttonIdentity = button("buttonIdentity", QStringLiteral("查询"));
    buttonReset = button("buttonReset", QStringLiteral("复位模块"));
    // The 200-character limit bounds what one entry can add to the test information, the ini file
    // and so the record.
    const auto edit = [](const char *name, const QString &hint) {
        auto *line = named<QLineEdit>(name);
        line->setPlaceholderText(hint);
        line->setMaxLength(200);
        return line;
    };
    editReaderModel = edit("editReaderModel", QStringLiteral("铭牌上的型号"));
    editReaderSerial = edit("editReaderSerial", QStringLiteral("铭牌上的序列号"));
    editReaderFirmware = edit("editReaderFirmware", QStringLiteral("固件版本"));
    editOperator = edit("editOperator", QStringLiteral("姓名"));
    editPlace = edit("editPlace", QStringLiteral("实验室、工位"));
    editTemperature = edit("editTemperature", QStringLiteral("如 23 ℃"));
    editHumidity = edit("editHumidity", QStringLiteral("如 45 %RH"));
    editDeviations = edit("editDeviations", QStringLiteral("与方法或计划的偏离，没有则空"));
    auto *readerForm = new QFormLayout;
    readerForm->addRow(QStringLiteral("管理信息 (12 FF)"), labelReaderInfo);
    readerForm->addRow(QStringLiteral("状态 (11 FF)"), labelReaderStatus);
    readerForm->addRow(QStringLiteral("型号"), editReaderModel);
    readerForm->addRow(QStringLiteral("序列号"), editReaderSerial);
    readerForm->addRow(QStringLiteral("固件版本"), editReaderFirmware);
    auto *readerButtons = new QHBoxLayout;
    readerButtons->addStretch();
    readerButtons->addWidget(buttonIdentity);
    readerButtons->addWidget(buttonReset);
    auto *readerLayout = new QVBoxLayout(reader);
    readerLayout->addLayout(readerForm);
    readerLayout->addLayout(readerButtons);
    readerLayout->addStretch();
    // The tabs take ownership of the pages; the tables among them are pages themselves, while the
    // reader, conditions and plan pages are plain widgets with a layout of their own.
    auto *tabs = named<QTabWidget>("tabsDetails");
    tabs->addTab(tableFailures, QStringLiteral("失败"));
    tabs->addTab(tableOutages, QStringLiteral("读卡器中断"));
    tabs->addTab(tableDifferences, QStringLiteral("同一证件读出的不同"));
    tabs->addTab(reader, QStringLiteral("读卡器"));
    auto *conditions = new QWidget;
    auto *conditionsForm = new QFormLayout(conditions);
    conditionsForm->addRow(QStringLiteral("操作人员"), editOperator);
    conditionsForm->addRow(QStringLiteral("地点"), editPlace);
    conditionsForm->addRow(QStringLiteral("温度"), editTemperature);
    conditionsForm->addRow(QStringLiteral("湿度"), editHumidity);
    conditionsForm->addRow(QStringLiteral("偏离说明"), editDeviations);
    tabs->addTab(conditions, QStringLiteral("测试信息"));
    auto *plans = new QWidget;
    comboPlan = named<QComboBox>("comboPlan");
    buttonPlan = button("buttonPlan", QStringLiteral("运行计划"));
    buttonPlanStop = button("buttonPlanStop", QStringLiteral("停止计划"));
    buttonPlanStop->setEnabled(false);
    labelPlan = label("labelPlan");
    labelPlan->setWordWrap(true);
    tablePlanCases = table("tablePlanCases", {QStringLiteral("用例"), QStringLiteral("标题"), QStringLiteral("类型"),
                                              QStringLiteral("依据"), QStringLiteral("状态"), QStringLiteral("结论"),
                                              QStringLiteral("说明")});
    auto *planBar = new QHBoxLayout;
    planBar->addWidget(new QLabel(QStringLiteral("计划")));
    planBar->addWidget(comboPlan, 1);
    planBar->addWidget(buttonPlan);
    planBar->addWidget(buttonPlanStop);
    auto *planLayout = new QVBoxLayout(plans);
    planLayout->addLayout(planBar);
    planLayout->addWidget(labelPlan);
    planLayout->addWidget(tablePlanCases, 1);
    tabs->addTab(plans, QStringLiteral("测试计划"));

    labelRecord = label("labelRecord");
    labelRecord->setWordWrap(true);
    buttonSave = button("buttonSave", QStringLiteral("保存记录…"));
    buttonCopy = button("buttonCopy", QStringLiteral("复制汇总"));
    buttonReport = button("buttonReport", QStringLiteral("打开报告"));
    buttonClose = button("buttonClose", QStringLiteral("关闭"));
    labelUnfinished = label("labelUnfinished");
    labelUnfinished->setWordWrap(true);
    buttonUnfinishedReport = button("buttonUnfinishedReport", QStringLiteral("生成报告"));
    auto *unfinished = new QHBoxLayout;
    unfinished->addWidget(labelUnfinished, 1);
    unfinished->addWidget(buttonUnfinishedReport);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(buttonSave);
    bottom->addWidget(buttonCopy);
    bottom->addWidget(buttonReport);
    bottom->addStretch();
    bottom->addWidget(buttonClose);

    // Lines that fill during a run take their room from the start: the tables keep their size.
    for (QLabel *line : {labelState, labelProgress, labelDecision, labelCounts, labelTimes, labelFailedTimes,
                         labelVerdict, labelSteps, labelRecord}) {
        // A sample text is put in just to measure the height, then the former text comes back.
        // labelSteps and labelRecord wrap or carry a second line, such as the report under the
        // record, so they are measured with two.
        const QString text = line->text();
        line->setText(line == labelSteps || line == labelRecord ? QStringLiteral("结论\n结论")
                                                                : QStringLiteral("结论"));
        line->setMinimumHeight(line->sizeHint().height());
        line->setText(text);
    }

    // Setting the layout on the window, with the inner layouts added to it, is what gives the
    // widgets made so far their parent.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(groupCriteria);
    layout->addWidget(labelTarget);
    layout->addWidget(labelState);
    layout->addWidget(labelProgress);
    layout->addWidget(labelDecision);
    layout->addWidget(labelCounts);
    layout->addWidget(labelTimes);
    layout->addWidget(labelFailedTimes);
    layout->addWidget(labelSteps);
    // The chart beside the verdict: the verdict coming takes no room from the tables.
    auto *verdict = new QVBoxLayout;
    verdict->addWidget(labelVerdict);
    verdict->addWidget(tableCriteria);
    verdict->addStretch();
    auto *middle = new QHBoxLayout;
    middle->addWidget(chart, 1);
    middle->addLayout(verdict, 1);
    layout->addLayout(middle);
    layout->addWidget(tabs, 1);
    layout->addWidget(labelRecord);
    layout->addLayout(unfinished);
    layout->addLayout(bottom);

    // Has to come after every input exists with its default: loadSettings falls back on the value
    // a widget holds when the file lacks the key.
    loadSettings();
    // A check box emits toggled just when its state changes. If the stored state equals the
    // default, as with checkMinSuccess left off, nothing is emitted, and spinMinSuccess would stay
    // enabled without this call.
    followChecks();

    connect(buttonStart, &QPushButton::clicked, this, &BenchWindow::startAsked);
    connect(buttonStop, &QPushButton::clicked, &m_run, &BenchRun::stop);
    connect(buttonIdentity, &QPushButton::clicked, this, &BenchWindow::identityAsked);
    connect(buttonReset, &QPushButton::clicked, this, &BenchWindow::resetAsked);
    connect(buttonSave, &QPushButton::clicked, this, &BenchWindow::save);
    connect(buttonCopy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(summaryText()); });
    connect(buttonReport, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_run.reportPath())); });
    connect(buttonClose, &QPushButton::clicked, this, &QWidget::close);
    // Called before the combo box is connected, which loses nothing: listPlans blocks the box's
    // signals while it fills it and shows the chosen plan itself.
    listPlans();
    connect(comboPlan, &QComboBox::currentIndexChanged, this, &BenchWindow::showPlan);
    // Reads a plan that lies in a file again, marks the first case as running and hands the plan
    // on through planAsked. Starting it is up to whoever receives that signal.
    connect(buttonPlan, &QPushButton::clicked, this, [this] {
        const int index = comboPlan->currentData().toInt();
        // An unreadable plan carries -1. An empty list has no data at all, which converts to 0,
        // and the comparison with the size catches that.
        if (index < 0 || index >= static_cast<int>(m_plans.size()) || !m_plans[index].plan)
            return;
        // A user's plan as its file says now, not as it was listed.
        if (m_plans[index].origin != report::PlanOrigin::BuiltIn) {
            report::PlanEntry now = report::readPlanFile(m_plans[index].path, m_plans[index].origin);
            if (!now.plan) {
                // listPlans ends in showPlan, which writes labelPlan and sets the button, so the
                // error and the disabling must come after it. It also refills m_plans, after which
                // index no longer holds; the return keeps it from being used.
                listPlans();
                labelPlan->setText(withVisibleControls(now.error));
                buttonPlan->setEnabled(false);
                return;
            }
            // Whether a plan is shadowed was found while listing the plans together, so the mark
            // is carried over to the entry just read.
            now.shadowed = m_plans[index].shadowed;
            m_plans[index] = std::move(now);
        }
        // The file may have gained, lost or renamed cases since it was listed; the rows are made
        // anew from the plan that will run, as showCaseDone finds them by case id.
        showPlan();
        // The text 运行中 is more than display: askOperator looks for it to tell which case is
        // asking.
        for (int row = 0; row < tablePlanCases->rowCount(); ++row)
            setCell(tablePlanCases, row, 4, row == 0 ? QStringLiteral("运行中") : QStringLiteral("待运行"));
        emit planAsked(*m_plans[index].plan);
    });
    connect(buttonPlanStop, &QPushButton::clicked, &m_run, &BenchRun::stopPlan);
    connect(tablePlanCases, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        // The note cell carries the path of the case's PDF, put there by showCaseDone. Before the
        // case is done, or when no PDF was made, it is empty and a double click does nothing.
        const QTableWidgetItem *note = tablePlanCases->item(row, 6);
        if (const QString pdf = note ? note->data(Qt::UserRole).toString() : QString(); !pdf.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(pdf));
    });
    connect(&m_run, &BenchRun::planProgress, labelPlan, &QLabel::setText);
    connect(&m_run, &BenchRun::planCaseDone, this, &BenchWindow::showCaseDone);
    connect(&m_run, &BenchRun::planFinished, this, [this](report::CaseOutcome outcome) {
        labelPlan->setText(QStringLiteral("计划结论：%1").arg(report::caseOutcomeText(outcome)));
    });
    // The run calls this on its own object's thread and takes the returned value as the answer:
    // true when the step was done, false when it was skipped.
    m_run.setOperatorPrompt([this](const QString &request) { return askOperator(request); });
    connect(buttonUnfinishedReport, &QPushButton::clicked, this, &BenchWindow::writeUnfinishedReport);
    offerUnfinishedReport();

    // One shot per burst of reads; the next read that comes after it has fired starts it again.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(RedrawMs);
    connect(&m_redraw, &QTimer::timeout, this, &BenchWindow::showStatistics);
    m_tick.setInterval(TickMs);
    connect(&m_tick, &QTimer::timeout, this, &BenchWindow::showState);
    // A timer already waiting is not restarted, otherwise reads coming faster than RedrawMs would
    // put the redraw off for as long as they last. Reads at 0, 40 and 80 ms lead to one redraw at
    // about 100 ms.
    connect(&m_run, &BenchRun::readShown, this, [this] {
        if (!m_redraw.isActive())
            m_redraw.start();
    });
    connect(&m_run, &BenchRun::outageRecorded, this, &BenchWindow::showStatistics);
    connect(&m_run, &BenchRun::phaseChanged, this, &BenchWindow::showState);
    // A redraw still waiting is dropped, because the figures are drawn at once here, now with the
    // verdict and the report's path. The tick starts again in showBusy with the next run.
    connect(&m_run, &BenchRun::runFinished, this, [this] {
        m_redraw.stop();
        m_tick.stop();
        showStatistics();
    });
    connect(&m_run, &BenchRun::busyChanged, this, &BenchWindow::showBusy);
    connect(&m_run, &BenchRun::identityAnswered, this, &BenchWindow::showIdentity);
    connect(&m_run, &BenchRun::resetAnswered, this, &BenchWindow::showReset);
    // The run may already have figures or be under way when the window is made, so both views are
    // filled from it now and do not wait for its next signal.
    showStatistics();
    showBusy(m_run.busy());
}

void BenchWindow::setTarget(const QString &text)
{
    labelTarget->setText(text);
}

// The target line is put first because the run's own summary does not say what this window shows
// as its target.
QString BenchWindow::summaryText() const
{
    return labelTarget->text() + u'\n' + m_run.summaryText();
}

// Collects the inputs for a run and, although const, also writes them to the ini file, so what was
// started with is there the next time. portIndex, options and portText are not filled in here; the
// caller has to set them.
BenchRun::Settings BenchWindow::runSettings() const
{
    BenchRun::Settings settings;
    settings.intervalMs = spinInterval->value();
    settings.count = spinCount->value();
    // Seconds since midnight: 01:30:00 gives 5400, and 00:00:00 gives 0, no limit. The longest
    // time that can be entered is 23:59:59, or 86399 seconds.
    settings.seconds = QTime(0, 0).secsTo(timeLimit->time());
    // Cleared first, so that a plan the criteria may hold by default does not apply when the box
    // is unchecked; the lowest success rate below is treated alike.
    settings.criteria.decision.reset();
    if (checkDecision->isChecked())
        settings.criteria.decision = report::DecisionPlan{spinAcceptable->value(), spinRejectable->value(),
                                                          spinAlpha->value() / 100, spinBeta->value() / 100};
    settings.criteria.runToLimit = checkRunToLimit->isChecked();
    settings.criteria.minSuccessPercent.reset();
    if (checkMinSuccess->isChecked())
        settings.criteria.minSuccessPercent = spinMinSuccess->value();
    settings.criteria.p95LimitMs = spinP95Limit->value();
    settings.criteria.maxConsecutiveFailures = spinMaxConsecutive->value();
    settings.criteria.sameFields = checkSameFields->isChecked();
    // Below zero is the 不限 setting and becomes an empty optional, so the criterion is left out; 0
    // stays a limit that the first outage breaks.
    settings.criteria.maxOutages =
        spinMaxOutages->value() < 0 ? std::nullopt : std::optional<int>(spinMaxOutages->value());
    settings.criteria.maxOutageSeconds =
        spinMaxOutageSeconds->value() < 0 ? std::nullopt : std::optional<double>(spinMaxOutageSeconds->value());
    settings.testInfo = testInfo();
    rememberReader();
    saveSettings();
    return settings;
}

// Every key is present in the object; an entry that is empty or holds just spaces becomes null, so
// a field left blank can be told from a text.
QJsonObject BenchWindow::testInfo() const
{
    const auto text = [](const QLineEdit *line) {
        const QString value = line->text().trimmed();
        return value.isEmpty() ? QJsonValue() : QJsonValue(value);
    };
    return {{QStringLiteral("operator"), text(editOperator)},
            {QStringLiteral("place"), text(editPlace)},
            {QStringLiteral("temperature"), text(editTemperature)},
            {QStringLiteral("humidity"), text(editHumidity)},
            {QStringLiteral("deviations"), text(editDeviations)},
            {QStringLiteral("reader_model"), text(editReaderModel)},
            {QStringLiteral("reader_serial"), text(editReaderSerial)},
            {QStringLiteral("reader_firmware"), text(editReaderFirmware)}};
}

// The reader's model, serial and firmware as entered, under its management
// information, to fill in when that reader is asked again.
void BenchWindow::rememberReader() const
{
    // The key is empty until a reader has given its management information, and again after
    // forgetIdentity. There is then no reader to file the entries under.
    if (m_readerKey.isEmpty())
        return;
    QSettings settings(benchSettingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("reader-") + m_readerKey);
    settings.setValue(QStringLiteral("model"), editReaderModel->text());
    settings.setValue(QStringLiteral("serial"), editReaderSerial->text());
    settings.setValue(QStringLiteral("firmware"), editReaderFirmware->text());
}

// Asks when the last run ended with a verdict and has not been copied with save. With nothing to
// lose, or while a run is still going, the answer is true without a question.
bool BenchWindow::confirmNewRun()
{
    const bool unsaved = !m_run.running() && m_run.verdict() && !m_run.saved();
    if (!unsaved)
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("读卡测试"),
                    QStringLiteral("上一次测试的结果尚未另存，开始新的测试将清空窗口中的结果。\n"
                                   "它的记录仍保存在：%1")
                        .arg(m_run.recordPath()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("confirmNewRun"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("开始新的测试"));
    box.button(QMessageBox::No)->setText(QStringLiteral("取消"));
    // Pressing Enter by habit keeps the results; closing the box also counts as no, since the
    // answer must be Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// The built-in plans and the user's; one that cannot be read is listed,
// not chosen, with its error.
void BenchWindow::listPlans()
{
    // Remembered before the list is emptied, so the same plan can be chosen again. The text holds
    // name and version, so a plan whose version changed is not found, and the first entry is
    // chosen.
    const QString chosen = comboPlan->currentText();
    m_plans = report::listPlans(report::userPlanFolder());
    // Clearing and filling would move the current index and call showPlan on a list that is half
    // built; it is called once at the end.
    const QSignalBlocker quiet(comboPlan);
    comboPlan->clear();
    for (std::size_t i = 0; i < m_plans.size(); ++i) {
        const report::PlanEntry &entry = m_plans[i];
        if (!entry.plan) {
            // The -1 marks an entry that cannot run. Its error sits under the tool tip role, where
            // hovering shows it and showPlan reads it for labelPlan.
            comboPlan->addItem(QStringLiteral("（无法读取）%1").arg(withVisibleControls(entry.path)), -1);
            comboPlan->setItemData(comboPlan->count() - 1, withVisibleControls(entry.error), Qt::ToolTipRole);
            continue;
        }
        // Left out of the box but still in m_plans, which is why each item stores its index there:
        // with entry 1 shadowed, the second item in the box stands for entry 2.
        if (entry.shadowed)
            continue;
        comboPlan->addItem(QStringLiteral("%1（版本 %2）")
                               .arg(withVisibleControls(entry.plan->name), withVisibleControls(entry.plan->version)),
                           static_cast<int>(i));
    }
    // findText gives -1 when the former plan is gone, and max turns that into the first entry.
    comboPlan->setCurrentIndex(std::max(0, comboPlan->findText(chosen)));
    showPlan();
}

// The chosen plan's cases, each waiting to run; a plan that cannot be read
// says why and runs nothing.
void BenchWindow::showPlan()
{
    tablePlanCases->setRowCount(0);
    // The item's stored index, not its row. A value of 0 or more was stored just for entries that
    // have a plan, so the plan can be dereferenced below.
    const int index = comboPlan->currentData().toInt();
    if (index < 0 || index >= static_cast<int>(m_plans.size())) {
        labelPlan->setText(comboPlan->currentData(Qt::ToolTipRole).toString());
        buttonPlan->setEnabled(false);
        return;
    }
    const report::TestPlan &plan = *m_plans[index].plan;
    tablePlanCases->setRowCount(static_cast<int>(plan.cases.size()));
    for (int row = 0; row < tablePlanCases->rowCount(); ++row) {
        const report::PlanCase &c = plan.cases[row];
        setCell(tablePlanCases, row, 0, c.id);
        setCell(tablePlanCases, row, 1, c.title);
        setCell(tablePlanCases, row, 2, report::caseKindCaption(c.kind), QLatin1String(report::caseKindName(c.kind)));
        setCell(tablePlanCases, row, 3, c.source);
        setCell(tablePlanCases, row, 4, QStringLiteral("待运行"));
        // A case that is not required is marked in the verdict column from the start; showCaseDone
        // replaces the mark with the outcome.
        setCell(tablePlanCases, row, 5, c.required ? QString() : QStringLiteral("（仅供参考）"));
        setCell(tablePlanCases, row, 6, QString());
    }
    labelPlan->setText(QStringLiteral("%1 个用例").arg(plan.cases.size()));
    // Browsing the plans is harmless while the reader is busy, but none may be started then;
    // showBusy enables the button when the reader is free.
    buttonPlan->setEnabled(!m_run.busy());
}

// Fills in the row of a finished case, writes its report and marks the following row as running.
// The parts of the note are joined with ；, each one put in just when there is text before it.
void BenchWindow::showCaseDone(const report::CaseResult &result)
{
    for (int row = 0; row < tablePlanCases->rowCount(); ++row) {
        // The cell text went through withVisibleControls in setCell, so the id is passed through
        // it too; a raw id holding a control character would not match.
        const QTableWidgetItem *id = tablePlanCases->item(row, 0);
        if (!id || id->text() != withVisibleControls(result.id))
            continue;
        setCell(tablePlanCases, row, 4,
                result.recordPath.isEmpty() ? QStringLiteral("未运行") : QStringLiteral("完成"));
        setCell(tablePlanCases, row, 5, report::caseOutcomeText(result.outcome));
        // As the command line says it: a case for reference still says how
        // it came out, and each criterion it missed is named.
        QString note = result.figures;
        if (result.outcome == report::CaseOutcome::ForReference && !result.verdict.criteria.empty())
            note = report::verdictText(result.verdict) + (note.isEmpty() ? QString() : QStringLiteral("；") + note);
        if (!result.note.isEmpty())
            note += (note.isEmpty() ? QString() : QStringLiteral("；")) + result.note;
        // Criteria that held are left out, so the note names what kept the case from passing: the
        // criterion, the figure reached and the limit asked for.
        for (const report::CriterionResult &criterion : result.verdict.criteria) {
            if (!criterion.held)
                note += (note.isEmpty() ? QString() : QStringLiteral("；"))
                        + QStringLiteral("%1：%2，要求 %3").arg(criterion.name, criterion.figure, criterion.limit);
        }
        // Each case's report beside its record, as the command line writes it.
        QString pdf;
        // A case without a record did not run and has nothing to report on. Otherwise the report
        // is written right here, in the window's thread, so the window does not respond until it
        // is done.
        if (!result.recordPath.isEmpty()) {
            const RecordReport written = writeRecordReport(result.recordPath);
            pdf = written.pdfPath;
            note += (note.isEmpty() ? QString() : QStringLiteral("；"))
                    + (!written.error.isEmpty() ? QStringLiteral("无法生成报告：%1").arg(written.error)
                       : pdf.isEmpty() ? QStringLiteral("无法生成 PDF 报告，HTML 报告：%1").arg(written.htmlPath)
                                       : QStringLiteral("报告：%1（双击打开）").arg(QFileInfo(pdf).fileName()));
        }
        setCell(tablePlanCases, row, 6, note);
        // After setCell, because that call replaced the item. An empty path when there is no PDF
        // makes the double click do nothing.
        tablePlanCases->item(row, 6)->setData(Qt::UserRole, pdf);
        // Keeps the running mark one row ahead, so a prompt for the next case finds its row; when
        // the plan is no longer running, the rows left stay at 待运行.
        if (row + 1 < tablePlanCases->rowCount() && m_run.planRunning()) {
            setCell(tablePlanCases, row + 1, 4, QStringLiteral("运行中"));
            tablePlanCases->scrollToItem(tablePlanCases->item(row + 1, 0));
        }
        break;
    }
}

// The operator's step: 确定 once done, 跳过 leaves the case undecided,
// 停止计划 stops the plan there.
bool BenchWindow::askOperator(const QString &request)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("测试计划"), request,
                    QMessageBox::Ok | QMessageBox::Ignore | QMessageBox::Abort, this);
    box.setObjectName(QStringLiteral("askOperator"));
    // The request does not name its case, so the row marked as running supplies the id and title;
    // without such a row the box just shows the request.
    for (int row = 0; row < tablePlanCases->rowCount(); ++row) {
        const QTableWidgetItem *state = tablePlanCases->item(row, 4);
        if (state && state->text() == u"运行中") {
            box.setInformativeText(
                QStringLiteral("用例 %1 %2")
                    .arg(tablePlanCases->item(row, 0)->text(), tablePlanCases->item(row, 1)->text()));
        }
    }
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Ignore)->setText(QStringLiteral("跳过"));
    box.button(QMessageBox::Abort)->setText(QStringLiteral("停止计划"));
    box.setDefaultButton(QMessageBox::Ok);
    const int answer = box.exec();
    if (answer == QMessageBox::Abort)
        m_run.stopPlan();
    return answer == QMessageBox::Ok;
}

// Missing keys leave a widget at its default. Numbers outside a box's range are bounded by the box
// when set, so an edited file cannot bring in a setting the window would not offer.
void BenchWindow::loadSettings()
{
    const QSettings settings(benchSettingsFile(), QSettings::IniFormat);
    spinInterval->setValue(settings.value(QStringLiteral("interval_ms"), spinInterval->value()).toInt());
    spinCount->setValue(settings.value(QStringLiteral("count"), spinCount->value()).toInt());
    // Stored as seconds and added to midnight: 5400 gives 01:30:00. QTime wraps round after a day,
    // so 86400 would come back as 00:00:00, no limit.
    timeLimit->setTime(QTime(0, 0).addSecs(settings.value(QStringLiteral("seconds"), 0).toInt()));
    checkDecision->setChecked(settings.value(QStringLiteral("decision"), checkDecision->isChecked()).toBool());
    spinAcceptable->setValue(settings.value(QStringLiteral("acceptable_percent"), spinAcceptable->value()).toDouble());
    spinRejectable->setValue(settings.value(QStringLiteral("rejectable_percent"), spinRejectable->value()).toDouble());
    spinAlpha->setValue(settings.value(QStringLiteral("alpha_percent"), spinAlpha->value()).toDouble());
    spinBeta->setValue(settings.value(QStringLiteral("beta_percent"), spinBeta->value()).toDouble());
    checkRunToLimit->setChecked(settings.value(QStringLiteral("run_to_limit"), checkRunToLimit->isChecked()).toBool());
    checkMinSuccess->setChecked(settings.value(QStringLiteral("min_success"), checkMinSuccess->isChecked()).toBool());
    spinMinSuccess->setValue(settings.value(QStringLiteral("min_success_percent"), spinMinSuccess->value()).toDouble());
    spinP95Limit->setValue(settings.value(QStringLiteral("p95_limit_ms"), spinP95Limit->value()).toInt());
    spinMaxConsecutive->setValue(
        settings.value(QStringLiteral("max_consecutive_failures"), spinMaxConsecutive->value()).toInt());
    checkSameFields->setChecked(settings.value(QStringLiteral("same_fields"), checkSameFields->isChecked()).toBool());
    spinMaxOutages->setValue(settings.value(QStringLiteral("max_outages"), spinMaxOutages->value()).toInt());
    spinMaxOutageSeconds->setValue(
        settings.value(QStringLiteral("max_outage_seconds"), spinMaxOutageSeconds->value()).toDouble());
    // Operator and place come back with the next window; temperature, humidity and deviations are
    // not stored and start empty. The reader's own entries are kept per reader and come back
    // through showIdentity.
    editOperator->setText(settings.value(QStringLiteral("operator")).toString());
    editPlace->setText(settings.value(QStringLiteral("place")).toString());
}

// Writes the keys loadSettings reads, so the two must be changed together. Percentages are stored
// as the boxes show them: a risk of 5 % is stored as 5, not 0.05.
void BenchWindow::saveSettings() const
{
    QSettings settings(benchSettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("interval_ms"), spinInterval->value());
    settings.setValue(QStringLiteral("count"), spinCount->value());
    settings.setValue(QStringLiteral("seconds"), QTime(0, 0).secsTo(timeLimit->time()));
    settings.setValue(QStringLiteral("decision"), checkDecision->isChecked());
    settings.setValue(QStringLiteral("acceptable_percent"), spinAcceptable->value());
    settings.setValue(QStringLiteral("rejectable_percent"), spinRejectable->value());
    settings.setValue(QStringLiteral("alpha_percent"), spinAlpha->value());
    settings.setValue(QStringLiteral("beta_percent"), spinBeta->value());
    settings.setValue(QStringLiteral("run_to_limit"), checkRunToLimit->isChecked());
    settings.setValue(QStringLiteral("min_success"), checkMinSuccess->isChecked());
    settings.setValue(QStringLiteral("min_success_percent"), spinMinSuccess->value());
    settings.setValue(QStringLiteral("p95_limit_ms"), spinP95Limit->value());
    settings.setValue(QStringLiteral("max_consecutive_failures"), spinMaxConsecutive->value());
    settings.setValue(QStringLiteral("same_fields"), checkSameFields->isChecked());
    settings.setValue(QStringLiteral("max_outages"), spinMaxOutages->value());
    settings.setValue(QStringLiteral("max_outage_seconds"), spinMaxOutageSeconds->value());
    settings.setValue(QStringLiteral("operator"), editOperator->text());
    settings.setValue(QStringLiteral("place"), editPlace->text());
}

// Writes the state line and the progress line. It runs on each tick as well as on phase changes,
// because the length of an outage, the elapsed time and the time left grow or shrink without a
// signal.
void BenchWindow::showState()
{
    switch (m_run.phase()) {
    case BenchRun::Phase::Reading: labelState->setText(QStringLiteral("读卡中")); break;
    case BenchRun::Phase::WaitingForCard: labelState->setText(QStringLiteral("等待放卡…")); break;
    case BenchRun::Phase::Outage: {
        // May be empty when no outage is open any more; the line then shows no reason and 0
        // seconds.
        const auto &outage = m_run.currentOutage();
        const qint64 seconds =
            outage ? std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - outage->start)
                         .count()
                   : 0;
        labelState->setText(QStringLiteral("读卡器中断：%1（已 %2 秒）")
                                .arg(outage ? withVisibleControls(withReasonInChinese(outage->reason)) : QString())
                                .arg(seconds));
        break;
    }
    case BenchRun::Phase::Idle:
        switch (m_run.end()) {
        case BenchRun::End::None: labelState->clear(); break;
        case BenchRun::End::Count: labelState->setText(QStringLiteral("测试结束：次数已满")); break;
        case BenchRun::End::Time: labelState->setText(QStringLiteral("测试结束：时间已到")); break;
        case BenchRun::End::Stopped: labelState->setText(QStringLiteral("测试结束：已停止")); break;
        case BenchRun::End::Decided: labelState->setText(QStringLiteral("测试结束：已判定")); break;
        }
        break;
    }
    // No run has started yet, so there are no counts or settings worth showing.
    if (m_run.end() == BenchRun::End::None && !m_run.running()) {
        labelProgress->clear();
        return;
    }
    const auto &settings = m_run.settings();
    const int reads = m_run.summary().reads();
    const qint64 elapsed = m_run.elapsedMs();
    QString progress = QStringLiteral("已读 %1 次").arg(reads);
    if (settings.count > 0)
        progress += QStringLiteral("（共 %1 次）").arg(settings.count);
    progress += QStringLiteral("，已用 %1").arg(clockText(elapsed));
    if (m_run.running()) {
        // Stays empty without a count or a time limit, and also under a count alone until the
        // first read is in; no remaining time is then shown.
        std::optional<qint64> left;
        if (settings.seconds > 0)
            left = settings.seconds * 1000LL - elapsed;
        if (settings.count > 0 && reads > 0) {
            // Assumes the reads left take as long on average as those made, waits included. With
            // 120 of 1000 reads after 60000 ms it gives 60000 * 880 / 120 = 440000 ms, shown as
            // 00:07:20. Multiplying before dividing keeps the precision.
            const qint64 byCount = elapsed * (settings.count - reads) / reads;
            // Whichever limit is reached first ends the run, so the shorter time counts: a time
            // limit with 240000 ms left beats the 440000 ms by count.
            left = left ? std::min(*left, byCount) : byCount;
        }
        if (left)
            progress += QStringLiteral("，剩余约 %1").arg(clockText(*left));
    }
    labelProgress->setText(progress);
}

// Called with every refresh, so it must also undo an earlier verdict: when a new run has none yet,
// text and rows are cleared and both widgets hidden, while their room stays.
void BenchWindow::showVerdict()
{
    const auto &verdict = m_run.verdict();
    labelVerdict->setVisible(verdict.has_value());
    tableCriteria->setVisible(verdict.has_value());
    if (!verdict) {
        labelVerdict->clear();
        tableCriteria->setRowCount(0);
        return;
    }
    labelVerdict->setText(QStringLiteral("结论：") + report::verdictText(*verdict));
    QPalette palette = labelVerdict->palette();
    // Green for pass, amber for undecided and red for the rest. Pass is asked first, so undecided
    // matters just for a verdict that did not pass; the criteria rows below follow the same order
    // with held.
    palette.setColor(QPalette::WindowText, verdict->pass        ? QColor(0x1b, 0x5e, 0x20)
                                           : verdict->undecided ? QColor(0x8a, 0x5a, 0x00)
                                                                : QColor(0xb7, 0x1c, 0x1c));
    labelVerdict->setPalette(palette);
    setRowCount(tableCriteria, static_cast<int>(verdict->criteria.size()));
    for (int i = 0; i < static_cast<int>(verdict->criteria.size()); ++i) {
        const auto &c = verdict->criteria[static_cast<std::size_t>(i)];
        setCell(tableCriteria, i, 0, c.name);
        setCell(tableCriteria, i, 1, c.limit);
        setCell(tableCriteria, i, 2, c.figure);
        setCell(tableCriteria, i, 3,
                c.held        ? QStringLiteral("满足")
                : c.undecided ? QStringLiteral("未决")
                              : QStringLiteral("不满足"));
    }
    tableCriteria->resizeColumnsToContents();
}

// Looks in the runs folder for a record that did not end normally and keeps its path for the
// button. It is called once, as the window is made, so a record left later is offered by the next
// window.
void BenchWindow::offerUnfinishedReport()
{
    m_unfinishedRecord = report::unfinishedRecord(m_run.runsFolder());
    labelUnfinished->setText(
        m_unfinishedRecord.isEmpty()
            ? QString()
            : QStringLiteral("发现未正常结束的记录 %1").arg(QFileInfo(m_unfinishedRecord).fileName()));
    labelUnfinished->setVisible(!m_unfinishedRecord.isEmpty());
    buttonUnfinishedReport->setVisible(!m_unfinishedRecord.isEmpty());
}

void BenchWindow::writeUnfinishedReport()
{
    const RecordReport written = writeRecordReport(m_unfinishedRecord);
    // Hidden before the result is looked at: the offer is made once, and the label then tells the
    // path or the error.
    buttonUnfinishedReport->setVisible(false);
    if (!written.error.isEmpty()) {
        labelUnfinished->setText(QStringLiteral("无法生成报告：%1").arg(written.error));
        return;
    }
    labelUnfinished->setText(QStringLiteral("已生成报告 %1（结论：%2，未正常结束）")
                                 .arg(written.htmlPath, report::verdictText(written.verdict)));
}

// Redraws everything from the run's current figures, keeping none of its own, so it can be called
// at any moment and in any order with the other signals. It ends with verdict, decision and state,
// so one call brings the whole window up to date.
void BenchWindow::showStatistics()
{
    const report::StressSummary &summary = m_run.summary();
    QString counts = QStringLiteral("读卡 %1 次，成功 %2，失败 %3")
                         .arg(summary.reads())
                         .arg(summary.successes())
                         .arg(summary.failures());
    // A rate needs at least one read; before that the counts stand alone.
    if (summary.reads() > 0)
        counts += QStringLiteral("，成功率 ") + report::successRateText(summary.successes(), summary.reads());
    // Empty before the first read. The hourly figure is the same rate times 60: 12.5 a minute
    // gives 750 an hour.
    if (const auto rate = m_run.readsPerMinute())
        counts += QStringLiteral("，每分钟 %1 次，每小时 %2 次").arg(*rate, 0, 'f', 1).arg(*rate * 60, 0, 'f', 0);
    if (summary.longestFailureRun() > 0)
        counts += QStringLiteral("，最长连续失败 %1 次").arg(summary.longestFailureRun());
    // Counts the outages recorded as ended; one still going on is told by showState.
    counts += u'；' + outagesText(report::outageFigures(m_run.outages()));
    if (m_run.interrupted())
        counts += QStringLiteral("（未满次数或时长即停止）");
    labelCounts->setText(counts);
    labelTimes->setText(QStringLiteral("成功读卡耗时（毫秒）：") + timesText(summary.readTimes()));
    labelFailedTimes->setText(QStringLiteral("失败读卡耗时（毫秒）：") + timesText(summary.failedReadTimes()));
    QStringList steps;
    // A step without times is left out; when none has any, a dash stands for the whole list.
    for (const ReadStep step : report::TimedSteps) {
        if (const auto times = summary.stepTimes(step))
            steps << QStringLiteral("%1 %2/%3")
                         .arg(report::stepCaption(step), milliseconds(times->median), milliseconds(times->p95));
    }
    labelSteps->setText(QStringLiteral("各步骤（成功读卡，毫秒，中位/P95）：")
                        + (steps.isEmpty() ? QStringLiteral("—") : steps.join(QStringLiteral("；"))));
    // The chart was given m_run.chart() when it was built; here it is just asked to paint again.
    chart->update();

    // Failures alike are grouped, and just the largest groups are listed, so the table stays short
    // however long the run is.
    const auto rows = summary.largestFailureRows(report::StressSummary::ShownFailureRows);
    int shownFailures = 0;
    for (const auto &row : rows)
        shownFailures += row.count;
    // Found by counting: with 30 failures of which the listed groups hold 27, one more row is
    // added for the other 3.
    const bool moreGroups = shownFailures < summary.failures();
    const bool newFailureRows = setRowCount(tableFailures, static_cast<int>(rows.size()) + (moreGroups ? 1 : 0));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto &row = rows[static_cast<std::size_t>(i)];
        setCell(tableFailures, i, 0, report::stepCaption(row.step));
        setCell(tableFailures, i, 1, row.status ? QString::number(*row.status) : QString());
        setCell(tableFailures, i, 2, row.code);
        setCell(tableFailures, i, 3, QString::number(row.count));
        QString messages;
        // The cell has room for one message. If a group had several, the tip lists them; each is
        // escaped on its own because the line breaks between them are markup.
        if (row.messages.size() > 1) {
            QStringList lines;
            for (const QString &message : row.messages)
                lines << withVisibleControls(message).toHtmlEscaped();
            if (row.moreMessages)
                lines << QStringLiteral("……");
            messages = QStringLiteral("不同的信息：<br>") + lines.join(QStringLiteral("<br>"));
        }
        setCell(tableFailures, i, 4, row.message, messages);
        setCell(tableFailures, i, 5, reasonInChinese(row.detail));
    }
    if (moreGroups) {
        const int last = static_cast<int>(rows.size());
        // The row may have held a group at the last refresh, so every column is emptied before the
        // two that are used here are filled.
        for (int column = 0; column < 6; ++column)
            setCell(tableFailures, last, column, QString());
        setCell(tableFailures, last, 3, QString::number(summary.failures() - shownFailures));
        setCell(tableFailures, last, 4, QStringLiteral("其余失败（见记录）"));
    }
    // Sized after filling, as the widths come from the texts, and just when the number of rows
    // changed, so widths the user has drawn are not reset with each read.
    if (newFailureRows)
        tableFailures->resizeColumnsToContents();
    const auto &differences = summary.differences();
    const bool newDifferenceRows = setRowCount(tableDifferences, static_cast<int>(differences.size()));
    // The map has no index to count with, so the row is counted beside it.
    int row = 0;
    for (const auto &[card, fields] : differences) {
        QStringList names;
        for (const QString &key : fields)
            names << report::fieldKeyCaption(key);
        setCell(tableDifferences, row, 0, card);
        setCell(tableDifferences, row, 1, names.join(QStringLiteral("、")));
        ++row;
    }
    if (newDifferenceRows)
        tableDifferences->resizeColumnsToContents();
    const auto &outages = m_run.outages();
    const bool newOutageRows = setRowCount(tableOutages, static_cast<int>(outages.size()));
    for (int i = 0; i < static_cast<int>(outages.size()); ++i) {
        const auto &outage = outages[static_cast<std::size_t>(i)];
        setCell(tableOutages, i, 0, report::isoTime(outage.start));
        setCell(tableOutages, i, 1, report::isoTime(outage.end));
        setCell(tableOutages, i, 2, report::durationText(outage.seconds(), 1));
        setCell(tableOutages, i, 3, withReasonInChinese(outage.reason));
    }
    if (newOutageRows)
        tableOutages->resizeColumnsToContents();
    QString record;
    if (!m_run.recordPath().isEmpty())
        record = QStringLiteral("记录：") + m_run.recordPath();
    if (!m_run.recordError().isEmpty())
        record += QStringLiteral("（写入失败，此后的读卡未记下：%1）").arg(m_run.recordError());
    // A verdict and a record without a report path mean that the run ended but its report was not
    // written; before the verdict, a missing path is normal and nothing is said.
    if (!m_run.reportPath().isEmpty())
        record += QStringLiteral("\n报告：") + m_run.reportPath();
    else if (m_run.verdict() && !m_run.recordPath().isEmpty())
        record += QStringLiteral("\n报告未能写出：记录所在的文件夹不能写入");
    labelRecord->setText(record);
    showVerdict();
    showDecision();
    showState();
}

// While the test is undecided in a running run, shows how far it is from either end: that many
// good reads without a failure, or that many failures in a row. Once decided, or when the run
// ended without a decision, the test's own text is shown.
void BenchWindow::showDecision()
{
    const auto &test = m_run.summary().decision();
    // Empty, not hidden: the tables below keep their size.
    if (!test) {
        labelDecision->clear();
        return;
    }
    if (m_run.running() && test->decision() == report::Decision::Continue)
        labelDecision->setText(QStringLiteral("成功率判定：再读 %1 次无失败即合格，再连续失败 %2 次即不合格")
                                   .arg(test->goodReadsToAccept())
                                   .arg(test->failuresToReject()));
    else
        labelDecision->setText(QStringLiteral("成功率判定：") + report::decisionText(*test));
}

// For a change of port: what is shown may belong to another reader, so it is cleared until the
// reader is asked again.
void BenchWindow::forgetIdentity()
{
    const QString text = QStringLiteral("未查询：端口已更改，请点“查询”");
    labelReaderInfo->setText(text);
    labelReaderStatus->setText(text);
    // Must come before the key and the fields are cleared: without the key nothing would be
    // stored, and with emptied fields the reader's entries would be overwritten by blanks.
    rememberReader();
    m_readerKey.clear();
    for (QLineEdit *line : {editReaderModel, editReaderSerial, editReaderFirmware})
        line->clear();
}

// Shows the reader's answer and swaps the entered model, serial and firmware when it is a
// different reader. If the library does not offer the call, the fields and the key stay as they
// are.
void BenchWindow::showIdentity(const report::ReaderIdentity &identity)
{
    if (!identity.available) {
        labelReaderInfo->setText(QStringLiteral("不可用：此读卡器库不提供"));
        labelReaderStatus->setText(QStringLiteral("不可用：此读卡器库不提供"));
        return;
    }
    // The status 144 is taken as success here and below. Bytes 0A 1F are shown as "0A 1F", while
    // the key made from them is "0a1f", without spaces.
    labelReaderInfo->setText(identity.infoStatus == 144 ? QString::fromLatin1(identity.info.toHex(' ').toUpper())
                                                        : QStringLiteral("失败，状态 %1").arg(identity.infoStatus));
    // Another reader: what was entered for it before, or nothing.
    const QString key = identity.infoStatus == 144 ? QString::fromLatin1(identity.info.toHex()) : QString();
    // Asking the same reader again leaves the fields alone, so entries typed since then are not
    // replaced by the stored ones.
    if (key != m_readerKey) {
        // Stores the fields under the former reader's key, so it has to run before m_readerKey
        // changes; afterwards the old reader's entries would be filed under the new one.
        rememberReader();
        m_readerKey = key;
        QSettings settings(benchSettingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("reader-") + key);
        // A failed query gives an empty key, and then the fields are emptied and not read from a
        // group without a name.
        const bool known = !key.isEmpty();
        editReaderModel->setText(known ? settings.value(QStringLiteral("model")).toString() : QString());
        editReaderSerial->setText(known ? settings.value(QStringLiteral("serial")).toString() : QString());
        editReaderFirmware->setText(known ? settings.value(QStringLiteral("firmware")).toString() : QString());
    }
    QString status =
        QString::number(identity.status) + (identity.status == 144 ? QStringLiteral("（正常）") : QString());
    if (!identity.detail.isEmpty())
        status += QStringLiteral("：") + withVisibleControls(reasonInChinese(identity.detail));
    labelReaderStatus->setText(status);
}

// The result goes into the status line and replaces the last status shown there; asking for the
// identity again brings that back.
void BenchWindow::showReset(const ResetAnswer &answer)
{
    QString text;
    if (!answer.available)
        text = QStringLiteral("复位不可用：此读卡器库不提供");
    else if (answer.status == 144)
        text = QStringLiteral("复位完成（144）");
    else
        text = QStringLiteral("复位失败，状态 %1").arg(answer.status)
               + (answer.detail.isEmpty() ? QString()
                                          : QStringLiteral("：") + withVisibleControls(reasonInChinese(answer.detail)));
    labelReaderStatus->setText(text);
}

// Busy covers a run as well as a single call to the reader, and running just the run. So an
// identity query blocks the start buttons but leaves the criteria open for editing, while a run
// locks both.
void BenchWindow::showBusy(bool busy)
{
    const bool running = m_run.running();
    buttonStart->setEnabled(!busy);
    buttonStop->setEnabled(running);
    for (QWidget *w : std::initializer_list<QWidget *>{spinInterval, spinCount, timeLimit, groupCriteria})
        w->setEnabled(!running);
    buttonIdentity->setEnabled(!busy);
    buttonReset->setEnabled(!busy);
    buttonSave->setEnabled(!busy && !m_run.recordPath().isEmpty());
    buttonReport->setEnabled(!busy && !m_run.reportPath().isEmpty());
    const bool plan = m_run.planRunning();
    buttonPlan->setEnabled(!busy && comboPlan->currentData().toInt() >= 0);
    buttonPlanStop->setEnabled(plan);
    comboPlan->setEnabled(!busy);
    if (running) {
        // A new run starts from empty figures.
        showStatistics();
        // busyChanged can come again during a run; starting an active timer anew would put off its
        // next tick.
        if (!m_tick.isActive())
            m_tick.start();
    }
}

void BenchWindow::save()
{
    // The record's own name in its own folder: another folder keeps the name.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存读卡记录"), m_run.recordPath(),
                                                      QStringLiteral("JSON Lines (*.jsonl);;所有文件 (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    if (const QString error = m_run.save(path); !error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("保存读卡记录"), QStringLiteral("无法保存“%1”：%2").arg(path, error));
}

// Returns whether closing may go on: true if nothing runs or the user agreed to stop, false if the
// test is to continue. With untilEnded it also waits until the run or plan has ended; without it,
// the stop is asked for and the end comes later.
bool BenchWindow::confirmStop(bool untilEnded)
{
    // A plan's cases or a run: either stops after the read under way, once asked.
    const bool plan = m_run.planRunning();
    // Asks the run anew at each call, since it can end while the box is open, but keeps to the
    // kind, plan or single run, found at the start.
    const auto underWay = [this, plan] { return plan ? m_run.planRunning() : m_run.running(); };
    if (!underWay())
        return true;
    QMessageBox box(
        QMessageBox::Question, plan ? QStringLiteral("测试计划") : QStringLiteral("读卡测试"),
        plan ? QStringLiteral("测试计划正在进行。停止计划并关闭？\n已完成的用例及其记录、报告保留在：%1")
                   .arg(m_run.runsFolder())
             : QStringLiteral("测试正在进行。停止测试并关闭？\n已读的结果保存在：%1").arg(m_run.recordPath()),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("confirmClose"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("停止并关闭"));
    box.button(QMessageBox::No)->setText(QStringLiteral("继续测试"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return false;
    if (!underWay()) // it ended while the question was open
        return true;
    // A plan's case under way ends undecided; its report is written as it ends.
    QEventLoop ended;
    // Connected before the stop is asked for, as a run between its reads ends at once and its
    // signal would otherwise be missed.
    if (plan) {
        connect(&m_run, &BenchRun::planFinished, &ended, &QEventLoop::quit);
        m_run.stopPlan();
    } else {
        connect(&m_run, &BenchRun::runFinished, &ended, &QEventLoop::quit);
        m_run.stop();
    }
    // If the stop took effect at once, the signal has already gone and quitting a loop that has
    // not started does nothing; waiting then would last forever, hence the second check.
    if (untilEnded && underWay())
        ended.exec();
    return true;
}

// The plans as their files are now, each time the bench comes up.
void BenchWindow::showEvent(QShowEvent *event)
{
    // Listing the plans rebuilds the case table, which would wipe the states and notes of a plan
    // under way.
    if (!m_run.busy())
        listPlans();
    QWidget::showEvent(event);
}

void BenchWindow::closeEvent(QCloseEvent *event)
{
    // Closing during a run stops it after the read under way, once asked;
    // the window comes back with its statistics.
    if (confirmStop(false))
        event->accept();
    else
        event->ignore();
}

} // namespace tessvik
