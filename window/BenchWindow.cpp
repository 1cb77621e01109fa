#include "BenchWindow.h"

#include "BenchRun.h"
#include "CardText.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tessvik {
namespace {

constexpr int RedrawMs = 100;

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
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QTableWidget *table(const char *name, const QStringList &headers)
{
    auto *t = named<QTableWidget>(name);
    t->setColumnCount(static_cast<int>(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->setWordWrap(false);
    return t;
}

void setCell(QTableWidget *t, int row, int column, const QString &text)
{
    auto *item = new QTableWidgetItem(withVisibleControls(text));
    item->setToolTip(item->text());
    t->setItem(row, column, item);
}

QString milliseconds(double ms)
{
    return QString::number(ms, 'f', 1);
}

} // namespace

BenchWindow::BenchWindow(BenchRun &run, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_run(run)
{
    setObjectName(QStringLiteral("BenchWindow"));
    setWindowTitle(QStringLiteral("读卡测试"));
    resize(720, 600);

    spinInterval = named<QSpinBox>("spinInterval");
    spinInterval->setRange(0, 3600000);
    spinInterval->setSingleStep(100);
    spinInterval->setSuffix(QStringLiteral(" 毫秒"));
    spinInterval->setValue(500);
    spinCount = named<QSpinBox>("spinCount");
    spinCount->setRange(0, 100000000);
    spinCount->setSpecialValueText(QStringLiteral("不限"));
    spinCount->setValue(100);
    buttonStart = button("buttonStart", QStringLiteral("开始"));
    buttonStop = button("buttonStop", QStringLiteral("停止"));
    buttonStop->setEnabled(false);

    auto *controls = new QHBoxLayout;
    auto *intervalCaption = new QLabel(QStringLiteral("间隔"));
    intervalCaption->setBuddy(spinInterval);
    auto *countCaption = new QLabel(QStringLiteral("次数"));
    countCaption->setBuddy(spinCount);
    controls->addWidget(intervalCaption);
    controls->addWidget(spinInterval);
    controls->addWidget(countCaption);
    controls->addWidget(spinCount);
    controls->addStretch();
    controls->addWidget(buttonStart);
    controls->addWidget(buttonStop);

    labelTarget = label("labelTarget");
    labelCounts = label("labelCounts");
    labelTimes = label("labelTimes");
    tableFailures = table("tableFailures", {QStringLiteral("步骤"), QStringLiteral("状态"), QStringLiteral("代码"),
                                            QStringLiteral("次数"), QStringLiteral("信息"), QStringLiteral("原因")});
    tableDifferences = table("tableDifferences", {QStringLiteral("证件号码"), QStringLiteral("读出不同的字段")});

    auto *reader = new QGroupBox(QStringLiteral("读卡器"));
    labelReaderInfo = label("labelReaderInfo");
    labelReaderInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    labelReaderStatus = label("labelReaderStatus");
    buttonIdentity = button("buttonIdentity", QStringLiteral("查询"));
    buttonReset = button("buttonReset", QStringLiteral("复位模块"));
    auto *readerForm = new QFormLayout;
    readerForm->addRow(QStringLiteral("管理信息 (12 FF)"), labelReaderInfo);
    readerForm->addRow(QStringLiteral("状态 (11 FF)"), labelReaderStatus);
    auto *readerButtons = new QHBoxLayout;
    readerButtons->addStretch();
    readerButtons->addWidget(buttonIdentity);
    readerButtons->addWidget(buttonReset);
    auto *readerLayout = new QVBoxLayout(reader);
    readerLayout->addLayout(readerForm);
    readerLayout->addLayout(readerButtons);

    buttonSave = button("buttonSave", QStringLiteral("保存记录…"));
    buttonCopy = button("buttonCopy", QStringLiteral("复制汇总"));
    buttonClose = button("buttonClose", QStringLiteral("关闭"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(buttonSave);
    bottom->addWidget(buttonCopy);
    bottom->addStretch();
    bottom->addWidget(buttonClose);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(labelTarget);
    layout->addWidget(labelCounts);
    layout->addWidget(labelTimes);
    layout->addWidget(new QLabel(QStringLiteral("失败")));
    layout->addWidget(tableFailures, 2);
    layout->addWidget(new QLabel(QStringLiteral("同一证件读出的不同")));
    layout->addWidget(tableDifferences, 1);
    layout->addWidget(reader);
    layout->addLayout(bottom);

    connect(buttonStart, &QPushButton::clicked, this,
            [this] { emit startAsked(spinInterval->value(), spinCount->value()); });
    connect(buttonStop, &QPushButton::clicked, &m_run, &BenchRun::stop);
    connect(buttonIdentity, &QPushButton::clicked, this, &BenchWindow::identityAsked);
    connect(buttonReset, &QPushButton::clicked, this, &BenchWindow::resetAsked);
    connect(buttonSave, &QPushButton::clicked, this, &BenchWindow::save);
    connect(buttonCopy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(summaryText()); });
    connect(buttonClose, &QPushButton::clicked, this, &QWidget::close);

    m_redraw.setSingleShot(true);
    m_redraw.setInterval(RedrawMs);
    connect(&m_redraw, &QTimer::timeout, this, &BenchWindow::showStatistics);
    connect(&m_run, &BenchRun::readShown, this, [this] {
        if (!m_redraw.isActive())
            m_redraw.start();
    });
    connect(&m_run, &BenchRun::runFinished, this, [this] {
        m_redraw.stop();
        showStatistics();
    });
    connect(&m_run, &BenchRun::busyChanged, this, &BenchWindow::showBusy);
    connect(&m_run, &BenchRun::identityAnswered, this, &BenchWindow::showIdentity);
    connect(&m_run, &BenchRun::resetAnswered, this, &BenchWindow::showReset);
    showStatistics();
    showBusy(m_run.busy());
}

void BenchWindow::setTarget(const QString &text)
{
    labelTarget->setText(text);
}

QString BenchWindow::summaryText() const
{
    return labelTarget->text() + u'\n' + m_run.summaryText();
}

void BenchWindow::showStatistics()
{
    const report::StressSummary &summary = m_run.summary();
    QString counts = QStringLiteral("读卡 %1 次，成功 %2，失败 %3")
                         .arg(summary.reads())
                         .arg(summary.successes())
                         .arg(summary.failures());
    if (const auto rate = m_run.readsPerMinute())
        counts += QStringLiteral("，每分钟 %1 次").arg(*rate, 0, 'f', 1);
    if (m_run.interrupted())
        counts += QStringLiteral("（未满次数即停止）");
    labelCounts->setText(counts);
    labelTimes->setText(summary.reads() == 0
                            ? QStringLiteral("耗时（毫秒）：—")
                            : QStringLiteral("耗时（毫秒）：最短 %1，中位 %2，P95 %3，最长 %4")
                                  .arg(milliseconds(summary.percentile(0)), milliseconds(summary.percentile(0.5)),
                                       milliseconds(summary.percentile(0.95)), milliseconds(summary.percentile(1))));

    const auto rows = summary.failureRows();
    tableFailures->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto &row = rows[static_cast<std::size_t>(i)];
        setCell(tableFailures, i, 0, QString::fromLatin1(stepName(row.step)));
        setCell(tableFailures, i, 1, row.status ? QString::number(*row.status) : QString());
        setCell(tableFailures, i, 2, row.code);
        setCell(tableFailures, i, 3, QString::number(row.count));
        setCell(tableFailures, i, 4, row.message);
        setCell(tableFailures, i, 5, row.detail);
    }
    const auto &differences = summary.differences();
    tableDifferences->setRowCount(static_cast<int>(differences.size()));
    int row = 0;
    for (const auto &[card, fields] : differences) {
        setCell(tableDifferences, row, 0, card);
        setCell(tableDifferences, row, 1, QStringList(fields.begin(), fields.end()).join(QStringLiteral(", ")));
        ++row;
    }
}

void BenchWindow::showIdentity(const report::ReaderIdentity &identity)
{
    if (!identity.available) {
        labelReaderInfo->setText(QStringLiteral("不可用：此读卡器库不提供"));
        labelReaderStatus->setText(QStringLiteral("不可用：此读卡器库不提供"));
        return;
    }
    labelReaderInfo->setText(identity.infoStatus == 144 ? QString::fromLatin1(identity.info.toHex(' ').toUpper())
                                                        : QStringLiteral("失败，状态 %1").arg(identity.infoStatus));
    QString status =
        QString::number(identity.status) + (identity.status == 144 ? QStringLiteral("（正常）") : QString());
    if (!identity.detail.isEmpty())
        status += QStringLiteral("：") + withVisibleControls(identity.detail);
    labelReaderStatus->setText(status);
}

void BenchWindow::showReset(const ResetAnswer &answer)
{
    QString text;
    if (!answer.available)
        text = QStringLiteral("复位不可用：此读卡器库不提供");
    else if (answer.status == 144)
        text = QStringLiteral("复位完成（144）");
    else
        text = QStringLiteral("复位失败，状态 %1").arg(answer.status)
               + (answer.detail.isEmpty() ? QString() : QStringLiteral("：") + withVisibleControls(answer.detail));
    labelReaderStatus->setText(text);
}

void BenchWindow::showBusy(bool busy)
{
    const bool running = m_run.running();
    buttonStart->setEnabled(!busy);
    buttonStop->setEnabled(running);
    spinInterval->setEnabled(!running);
    spinCount->setEnabled(!running);
    buttonIdentity->setEnabled(!busy);
    buttonReset->setEnabled(!busy);
    buttonSave->setEnabled(!busy && m_run.summary().reads() > 0);
}

void BenchWindow::save()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存读卡记录"),
                                                      folder + QStringLiteral("/tessvik-bench.jsonl"),
                                                      QStringLiteral("JSON Lines (*.jsonl);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    if (const QString error = m_run.save(path); !error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("保存读卡记录"), QStringLiteral("无法保存“%1”：%2").arg(path, error));
}

void BenchWindow::closeEvent(QCloseEvent *event)
{
    // Closing stops the run after the read under way; the window comes back
    // with its statistics.
    m_run.stop();
    event->accept();
}

} // namespace tessvik
