// SPDX-License-Identifier: MIT
// The bench, off screen, driven through its widgets over the simulated reader.

#include "Application.h"
#include "BenchRun.h"
#include "BenchWindow.h"
#include "Clock.h"
#include "LogMemo.h"
#include "Unit1.h"
#include "VendorLibraries.h"
#include "support/ReportedErrors.h"
#include "support/TempCardFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

constexpr int RunTimeoutMs = 30000;

// The card window over the simulated reader, with its bench open.
struct Bench
{
    // beforeOpening is given the runs folder before the bench opens.
    explicit Bench(BuildVariant variant = BuildVariant::Reread,
                   const std::function<void(const QString &)> &beforeOpening = {})
        : form(std::make_unique<TForm1>(variant, reader, decoder, clock, directory.path() + u'/'))
    {
        reportedErrors().clear();
        if (beforeOpening)
            beforeOpening(directory.filePath(u"runs"_qs));
        // Each bench starts from the default settings.
        QFile::remove(benchSettingsFile());
        form->setReaderManagement(management);
        form->show();
        QCoreApplication::processEvents();
        QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
        window = form->findChild<BenchWindow *>();
        run = form->findChild<BenchRun *>();
        // The runs read to their count, so that a test sees every read it
        // scripts; the compliance test's own runs end at its decision.
        if (window)
            window->checkRunToLimit->setChecked(true);
        // The identity asked for on opening.
        if (run) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return !run->busy(); }, RunTimeoutMs));
        }
    }

    // Starts a run from the bench's widgets and waits for its end; calls
    // between(n) after the n-th read, before the next one starts.
    void runReads(int count, int intervalMs = 0, const std::function<void(int)> &between = {})
    {
        int n = 0;
        const auto connection = QObject::connect(run, &BenchRun::readShown, [&] {
            ++n;
            if (between)
                between(n);
        });
        QSignalSpy finished(run, &BenchRun::runFinished);
        window->spinInterval->setValue(intervalMs);
        window->spinCount->setValue(count);
        startAnswering(true);
        EXPECT_TRUE(finished.count() > 0 || finished.wait(RunTimeoutMs));
        QObject::disconnect(connection);
    }

    // Clicks 开始, answering the question about an unsaved run, if it comes, with yes or no.
    void startAnswering(bool yes)
    {
        // Only for a question this click asks.
        const auto armed = std::make_shared<bool>(true);
        QTimer::singleShot(0, [yes, armed] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && *armed)
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::mouseClick(window->buttonStart, Qt::LeftButton);
        *armed = false;
    }

    // The record's lines as JSON objects.
    static QList<QJsonObject> records(const QString &path)
    {
        QList<QJsonObject> objects;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return objects;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        }
        return objects;
    }

    QStringList log() const { return form->Memo1->toPlainText().split(u'\n'); }
    QString cell(QTableWidget *table, int row, int column) const
    {
        const QTableWidgetItem *item = table->item(row, column);
        return item ? item->text() : QString();
    }

    QTemporaryDir directory;
    VendorReaderLibrary reader;
    VendorPhotoDecoder decoder;
    VendorReaderManagement management;
    SteadyClock clock;
    std::unique_ptr<TForm1> form;
    BenchWindow *window = nullptr;
    BenchRun *run = nullptr;
};

TEST(Bench, OpensFromTheButtonOrCtrlTAndShowsTheReaderIdentity)
{
    TempCardFile card;
    card.write(card.sampleCard("reader_info = 00112233445566778899AABBCCDDEEFF\n"));
    Bench b;
    ASSERT_NE(b.window, nullptr);
    EXPECT_TRUE(b.window->isVisible());
    EXPECT_EQ(b.window->windowTitle(), u"读卡测试"_qs);
    EXPECT_EQ(b.window->labelReaderInfo->text(), u"00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"_qs);
    EXPECT_TRUE(b.window->labelReaderStatus->text().startsWith(u"144"_qs));
    EXPECT_TRUE(b.form->Button1->isEnabled());
    b.window->close();
    QTest::mouseClick(b.form->ButtonBench, Qt::LeftButton);
    EXPECT_TRUE(b.window->isVisible());
    EXPECT_EQ(b.form->findChildren<BenchWindow *>().size(), 1);

    QTest::mouseClick(b.window->buttonReset, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.run->busy(); }, RunTimeoutMs));
    EXPECT_EQ(b.window->labelReaderStatus->text(), u"复位完成（144）"_qs);

    // No reader on the port: the status and the library's reason.
    b.form->cmb->setCurrentIndex(3);
    // The last port's reader is not shown as this one's.
    EXPECT_EQ(b.window->labelReaderInfo->text(), u"未查询：端口已更改，请点“查询”"_qs);
    EXPECT_EQ(b.window->labelReaderStatus->text(), u"未查询：端口已更改，请点“查询”"_qs);
    EXPECT_TRUE(b.window->labelTarget->text().contains(b.form->cmb->currentText()))
        << b.window->labelTarget->text().toStdString();
    QTest::mouseClick(b.window->buttonIdentity, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.run->busy(); }, RunTimeoutMs));
    EXPECT_TRUE(b.window->labelReaderInfo->text().startsWith(u"失败"_qs))
        << b.window->labelReaderInfo->text().toStdString();
    EXPECT_TRUE(b.window->labelReaderStatus->text().endsWith(u"：端口 3 上没有读卡器（卡文件只服务端口 1001）"_qs))
        << b.window->labelReaderStatus->text().toStdString();
}

TEST(Bench, WithoutTheManagementCallsSaysTheyAreNotAvailable)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir directory;
    VendorReaderLibrary reader;
    VendorPhotoDecoder decoder;
    SteadyClock clock;
    TForm1 form(BuildVariant::Strict, reader, decoder, clock, directory.path() + u'/');
    form.show();
    form.openBench();
    auto *run = form.findChild<BenchRun *>();
    auto *window = form.findChild<BenchWindow *>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->busy(); }, RunTimeoutMs));
    EXPECT_EQ(window->labelReaderInfo->text(), u"不可用：此读卡器库不提供"_qs);
    QTest::mouseClick(window->buttonReset, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->busy(); }, RunTimeoutMs));
    EXPECT_EQ(window->labelReaderStatus->text(), u"复位不可用：此读卡器库不提供"_qs);
}

// Faults change between reads; the counts, the groups, the differing fields,
// the card window and the saved lines follow.
TEST(Bench, ARunCountsGroupsAndShowsEveryRead)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b;
    b.form->chk_photo->setChecked(true);
    b.form->chk_finger->setChecked(true);
    QStringList shownNames;
    bool readEnabledDuringRun = false;
    b.runReads(7, 0, [&](int n) {
        shownNames << b.form->Labelxm->text();
        readEnabledDuringRun = readEnabledDuringRun || b.form->Button1->isEnabled();
        switch (n) {
        case 2: card.write(sample + "fingerprint_status = 65\n"); break;
        case 3: card.write(sample + "read = 41\n"); break;
        case 4: card.write(sample + "fingerprint_status = 65\n"); break;
        case 5: card.write(sample + "address = 北京市西城区新址一号\n"); break;
        default: card.write(sample); break;
        }
    });
    EXPECT_FALSE(readEnabledDuringRun);
    EXPECT_TRUE(b.form->Button1->isEnabled());
    EXPECT_FALSE(b.run->running());
    EXPECT_FALSE(b.run->interrupted());

    const auto &summary = b.run->summary();
    EXPECT_EQ(summary.reads(), 7);
    EXPECT_EQ(summary.successes(), 4);
    EXPECT_TRUE(b.window->labelCounts->text().startsWith(u"读卡 7 次，成功 4，失败 3"_qs))
        << b.window->labelCounts->text().toStdString();
    EXPECT_TRUE(b.window->labelCounts->text().contains(u"每分钟"_qs));
    EXPECT_TRUE(b.window->labelTimes->text().contains(u"P95"_qs));
    ASSERT_EQ(b.window->tableFailures->rowCount(), 2);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 0), u"读基本信息"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 1), u"41"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 3), u"1"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 4), u"读证失败，请再次放证重试"_qs);
    EXPECT_FALSE(b.cell(b.window->tableFailures, 0, 5).isEmpty()); // the simulator's reason
    EXPECT_EQ(b.cell(b.window->tableFailures, 1, 0), u"读指纹"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 1, 1), u"65"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 1, 3), u"2"_qs);
    ASSERT_EQ(b.window->tableDifferences->rowCount(), 1);
    EXPECT_EQ(b.cell(b.window->tableDifferences, 0, 0), u"11010519491231002X"_qs);
    EXPECT_EQ(b.cell(b.window->tableDifferences, 0, 1), u"住址、原始文字"_qs);

    // Every read reached the card window as a click would show it.
    EXPECT_EQ(b.log().count(u"port=1001"_qs), 7);
    EXPECT_EQ(b.log().count(u"读证失败，请再次放证重试"_qs), 1);
    EXPECT_EQ(shownNames.size(), 7);
    EXPECT_EQ(b.form->Labeladdress->text(), u"北京市东城区景山前街四号故宫博物院西三所甲十二号"_qs);
    EXPECT_FALSE(b.form->imgPhoto->pixmap().isNull());
    EXPECT_TRUE(reportedErrors().empty());

    // The saved lines: how the run was set up, the command line's read
    // objects, then the summary.
    const QString path = b.directory.filePath(u"run.jsonl"_qs);
    EXPECT_EQ(b.run->save(path), QString());
    const QList<QJsonObject> lines = Bench::records(path);
    ASSERT_EQ(lines.size(), 9);
    const QJsonObject &setup = lines[0];
    EXPECT_EQ(setup[u"type"_qs].toString(), u"run"_qs);
    EXPECT_EQ(setup[u"build"_qs].toString(), u"reread"_qs);
    EXPECT_EQ(setup[u"port"_qs].toInt(), 1001);
    EXPECT_EQ(setup[u"options"_qs].toString(), u"photo,fingerprint"_qs);
    EXPECT_EQ(setup[u"count"_qs].toInt(), 7);
    const QJsonObject decision = setup[u"criteria"_qs][u"decision"_qs].toObject();
    EXPECT_EQ(decision[u"acceptable"_qs].toDouble(), 99.5);
    EXPECT_EQ(decision[u"rejectable"_qs].toDouble(), 98);
    EXPECT_EQ(decision[u"alpha"_qs].toDouble(), 0.1);
    EXPECT_EQ(decision[u"beta"_qs].toDouble(), 0.1);
    EXPECT_TRUE(setup[u"criteria"_qs][u"run_to_limit"_qs].toBool(false));
    EXPECT_TRUE(setup[u"criteria"_qs][u"min_success_percent"_qs].isNull());
    EXPECT_EQ(setup[u"reader"_qs][u"status"_qs].toInt(), 144);
    EXPECT_TRUE(setup[u"library"_qs].toString().contains(u"libsdtapi"_qs))
        << setup[u"library"_qs].toString().toStdString();
    QStringList firstKeys;
    for (int i = 1; i <= 7; ++i) {
        const QJsonObject &read = lines[i];
        EXPECT_EQ(read[u"type"_qs].toString(), u"read"_qs) << i;
        if (i == 1)
            firstKeys = read.keys();
        EXPECT_EQ(read.keys(), firstKeys) << i;
    }
    EXPECT_EQ(lines[4][u"error"_qs][u"status"_qs].toInt(), 41);
    EXPECT_EQ(lines[6][u"fields"_qs][u"address"_qs].toString(), u"北京市西城区新址一号"_qs);
    const QJsonObject &last = lines[8];
    EXPECT_EQ(last[u"type"_qs].toString(), u"summary"_qs);
    EXPECT_EQ(last[u"reads"_qs].toInt(), 7);
    EXPECT_EQ(last[u"failed"_qs].toInt(), 3);
    EXPECT_GT(last[u"reads_per_minute"_qs].toDouble(), 0);
    EXPECT_EQ(last[u"verdict"_qs].toString(), u"fail"_qs);
    EXPECT_EQ(last[u"ended_by"_qs].toString(), u"count"_qs);
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);

    // The copied summary says the same.
    QTest::mouseClick(b.window->buttonCopy, Qt::LeftButton);
    const QString copied = b.window->summaryText();
    EXPECT_TRUE(copied.contains(u"reads: 7"_qs)) << copied.toStdString();
    EXPECT_TRUE(copied.contains(u"reads per minute"_qs));
    EXPECT_TRUE(copied.contains(u"端口 USB"_qs));

    // A new run forgets the last.
    b.runReads(1);
    EXPECT_EQ(b.run->summary().reads(), 1);
    ASSERT_EQ(b.run->save(path), QString());
    EXPECT_EQ(Bench::records(path).size(), 3);
}

// Stop ends the run after the read under way, whose result still counts and
// shows; the window answers its events all the while.
TEST(Bench, StopWaitsForTheReadUnderWayAndTheWindowStaysResponsive)
{
    TempCardFile card;
    card.write(card.sampleCard("latency_ms = 100\n"));
    Bench b;
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    b.window->spinCount->setValue(0);
    QTest::mouseClick(b.window->buttonStart, Qt::LeftButton);
    EXPECT_TRUE(b.run->running());
    EXPECT_FALSE(b.form->Button1->isEnabled());
    EXPECT_FALSE(b.window->buttonStart->isEnabled());
    QTest::mouseClick(b.window->buttonStop, Qt::LeftButton);
    // The read under way goes on.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(b.run->busy());
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    EXPECT_EQ(b.run->summary().reads(), 1);
    EXPECT_EQ(b.log().count(u"port=1001"_qs), 1);
    EXPECT_GT(ticks, 10); // four calls of 100 ms each went by on the other thread
    EXPECT_TRUE(b.form->Button1->isEnabled());
    EXPECT_FALSE(b.run->interrupted()); // a run without a count is meant to be stopped
    // A single click reads as before.
    QTest::mouseClick(b.form->Button1, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(b.log().count(u"port=1001"_qs), 2);
}

TEST(Bench, StoppedBeforeItsCountTheRunIsInterruptedAndNoPortStartsNothing)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    int n = 0;
    QObject::connect(b.run, &BenchRun::readShown, [&] {
        if (++n == 3)
            b.window->buttonStop->click();
    });
    b.runReads(50, 0);
    EXPECT_EQ(b.run->summary().reads(), 3);
    EXPECT_TRUE(b.run->interrupted());
    EXPECT_TRUE(b.window->labelCounts->text().contains(u"未满次数或时长即停止"_qs));

    // A typed port that is no item: the click's information box, no run.
    b.form->cmb->setEditText(u"COM9"_qs);
    QTimer::singleShot(0, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    QTest::mouseClick(b.window->buttonStart, Qt::LeftButton);
    EXPECT_FALSE(b.run->running());
    EXPECT_EQ(b.run->summary().reads(), 3);
}

// A file that cannot be written: the save says so and leaves nothing.
TEST(Bench, ASaveThatCannotBeWrittenSaysWhy)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.runReads(2);
    const QString path = b.directory.filePath(u"no-such-folder/run.jsonl"_qs);
    EXPECT_FALSE(b.run->save(path).isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

// A long run keeps the card window's log to its last lines.
TEST(Bench, ALongRunKeepsTheLogBounded)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.runReads(600);
    EXPECT_EQ(b.run->summary().reads(), 600);
    EXPECT_LE(b.form->Memo1->document()->blockCount(), 2000);
    EXPECT_EQ(b.log().last().left(5), u"执行耗时："_qs);
}

// No card: the bench waits, counting nothing, until one is laid.
TEST(Bench, WaitsForACardInsteadOfCountingFailures)
{
    TempCardFile card;
    Bench b;
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    b.window->spinInterval->setValue(0);
    b.window->spinCount->setValue(2);
    b.startAnswering(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::WaitingForCard; }, RunTimeoutMs));
    EXPECT_EQ(b.window->labelState->text(), u"等待放卡…"_qs);
    QTest::qWait(300); // polls go by
    EXPECT_EQ(b.run->summary().reads(), 0);
    EXPECT_TRUE(b.run->running());
    card.write(card.sampleCard());
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    EXPECT_EQ(b.run->summary().reads(), 2);
    EXPECT_EQ(b.run->summary().failures(), 0);
    EXPECT_TRUE(b.run->outages().empty());
    // The record holds the run and its two reads, no polls.
    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1][u"ok"_qs].toBool(), true);
    EXPECT_EQ(lines[3][u"type"_qs].toString(), u"summary"_qs);
}

// The strict build waits out a card left on the reader: each placement is
// one read, a lift-and-place cycle test.
TEST(Bench, OnTheStrictBuildEachPlacementIsOneRead)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b(BuildVariant::Strict);
    int placements = 1;
    int waits = 0;
    QObject::connect(b.run, &BenchRun::phaseChanged, [&] {
        if (b.run->phase() != BenchRun::Phase::WaitingForCard)
            return;
        ++waits;
        // Lifted and laid again: a changed card file is a new placement.
        QTimer::singleShot(50, [&] { card.write(sample + "# placement " + QByteArray::number(++placements) + '\n'); });
    });
    b.runReads(3, 0);
    EXPECT_EQ(b.run->summary().reads(), 3);
    EXPECT_EQ(b.run->summary().failures(), 0);
    EXPECT_GE(waits, 2);
}

// A port with no reader, then with one: one outage, no failed reads.
TEST(Bench, AMissingReaderIsOneOutageNotFailures)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample + "ports = 1001\n");
    Bench b;
    b.form->cmb->setCurrentIndex(3);
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    b.window->spinInterval->setValue(0);
    b.window->spinCount->setValue(2);
    // The record names the device mapped to the run's port, not the whole table.
    qputenv("SDTAPI_PORTS", "1001=/dev/ttyACM9, 3=/dev/ttyUSB7");
    b.startAnswering(true);
    qunsetenv("SDTAPI_PORTS");
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::Outage; }, RunTimeoutMs));
    EXPECT_TRUE(b.window->labelState->text().startsWith(u"读卡器中断："_qs))
        << b.window->labelState->text().toStdString();
    EXPECT_TRUE(b.window->labelState->text().contains(u"端口 3 上没有读卡器（卡文件只服务端口 1001）"_qs))
        << b.window->labelState->text().toStdString();
    // The port and the options stay as the run started.
    EXPECT_FALSE(b.form->cmb->isEnabled());
    EXPECT_FALSE(b.form->chk_photo->isEnabled());
    EXPECT_FALSE(b.window->groupCriteria->isEnabled());
    QTest::qWait(500); // tries with back-off
    EXPECT_EQ(b.run->summary().reads(), 0);
    card.write(sample + "ports = 1001, 3\n");
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    EXPECT_TRUE(b.form->cmb->isEnabled());
    EXPECT_EQ(b.run->summary().reads(), 2);
    EXPECT_EQ(b.run->summary().failures(), 0);
    ASSERT_EQ(b.run->outages().size(), 1U);
    EXPECT_GT(b.run->outages()[0].seconds(), 0.3);
    EXPECT_TRUE(b.run->outages()[0].reason.contains(u"no reader on port 3"_qs));
    EXPECT_EQ(b.window->tableOutages->rowCount(), 1);
    // The default criterion of no outage did not hold.
    ASSERT_TRUE(b.run->verdict());
    EXPECT_FALSE(b.run->verdict()->pass);
    EXPECT_TRUE(b.window->labelCounts->text().contains(u"读卡器中断 1 次，共 00:00:0"_qs))
        << b.window->labelCounts->text().toStdString();
    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0][u"device"_qs].toString(), u"/dev/ttyUSB7"_qs);
    EXPECT_FALSE(b.run->outages()[0].reason.contains(u"！："_qs)) << b.run->outages()[0].reason.toStdString();
    // The record holds the outage from its start, then whole as it ended.
    EXPECT_EQ(lines[1][u"type"_qs].toString(), u"outage_start"_qs);
    EXPECT_EQ(lines[1][u"reason"_qs].toString(), b.run->outages()[0].reason);
    EXPECT_EQ(lines[1][u"start"_qs].toString(), lines[2][u"start"_qs].toString());
    EXPECT_EQ(lines[2][u"type"_qs].toString(), u"outage"_qs);
    EXPECT_EQ(lines[2][u"reason"_qs].toString(), b.run->outages()[0].reason);
    EXPECT_GT(lines[2][u"seconds"_qs].toDouble(), 0.3);
    // It ended at the find's answer, and the read that answer started is timed from there.
    EXPECT_EQ(lines[3][u"type"_qs].toString(), u"read"_qs);
    EXPECT_EQ(lines[2][u"end"_qs].toString(), lines[3][u"time"_qs].toString());

    EXPECT_EQ(lines[5][u"outages"_qs].toArray().size(), 1);
}

// A find that gets no answer, or a device error, is the reader missing: one
// outage until the find answers again, never a read; with the default
// criteria the run does not pass.
TEST(Bench, AFindThatIsNeitherACardNorNoCardIsAnOutage)
{
    const struct
    {
        const char *name;
        BuildVariant variant;
        const char *fault;
    } cases[] = {
        {"no answer, strict", BuildVariant::Strict, "find = 2\n"},
        {"device error, re-read", BuildVariant::Reread, "find = -2\n"},
        {"a reader status, strict", BuildVariant::Strict, "find = 65\n"},
    };
    for (const auto &c : cases) {
        TempCardFile card;
        const QByteArray sample = card.sampleCard();
        card.write(sample + c.fault);
        Bench b(c.variant);
        QSignalSpy finished(b.run, &BenchRun::runFinished);
        b.window->spinInterval->setValue(0);
        b.window->spinCount->setValue(1);
        b.startAnswering(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::Outage; }, RunTimeoutMs)) << c.name;
        QTest::qWait(300); // a try or two with back-off
        EXPECT_EQ(b.run->summary().reads(), 0) << c.name;
        card.write(sample);
        ASSERT_TRUE(finished.wait(RunTimeoutMs)) << c.name;
        EXPECT_EQ(b.run->summary().reads(), 1) << c.name;
        EXPECT_EQ(b.run->summary().failures(), 0) << c.name;
        EXPECT_EQ(b.run->outages().size(), 1U) << c.name;
        ASSERT_TRUE(b.run->verdict());
        EXPECT_FALSE(b.run->verdict()->pass) << c.name;
        EXPECT_EQ(b.window->labelVerdict->text(), u"结论：不合格"_qs) << c.name;
    }
}

// The strict build waiting for a card, the reader unplugged (a device error,
// then no device) and plugged in again: one outage, no read; the card laid
// afterwards is the run's one read.
TEST(Bench, AReplugWhileWaitingIsOneOutageAndNoRead)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    Bench b(BuildVariant::Strict);
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    b.window->spinInterval->setValue(0);
    b.window->spinCount->setValue(1);
    b.startAnswering(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::WaitingForCard; }, RunTimeoutMs));
    card.write(sample + "find = -2\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::Outage; }, RunTimeoutMs));
    card.write(sample + "find = -1\n");
    QTest::qWait(300);
    card.remove(); // back, with no card on it
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::WaitingForCard; }, RunTimeoutMs));
    EXPECT_EQ(b.run->summary().reads(), 0);
    ASSERT_EQ(b.run->outages().size(), 1U);
    EXPECT_TRUE(b.run->outages()[0].reason.contains(u"find = -2"_qs)) << b.run->outages()[0].reason.toStdString();
    card.write(sample);
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    EXPECT_EQ(b.run->summary().reads(), 1);
    EXPECT_EQ(b.run->summary().failures(), 0);
    EXPECT_EQ(b.run->outages().size(), 1U);
    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    QStringList types;
    for (const QJsonObject &line : lines)
        types << line[u"type"_qs].toString();
    EXPECT_EQ(types, (QStringList{u"run"_qs, u"outage_start"_qs, u"outage"_qs, u"read"_qs, u"summary"_qs}));
}

// Seven outages in a run of seven good reads: 不合格 by the default criteria,
// and the outages stand beside the reads.
// The run's record reported again from the record alone: the figures and the
// verdict are those of the run's own summary line. Cut short as a kill leaves
// it, the record is reported up to its last whole line and marked.
TEST(Bench, ItsRecordReportedAgainGivesTheRunsOwnFigures)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample + "ports = 1001\n");
    Bench b;
    b.form->cmb->setCurrentIndex(3);
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    const auto connection = QObject::connect(b.run, &BenchRun::readShown, [&] {
        if (b.run->summary().reads() == 2)
            card.write(sample + "ports = 1001, 3\nread = 41\n");
    });
    b.window->spinInterval->setValue(0);
    b.window->spinCount->setValue(5);
    b.startAnswering(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::Outage; }, RunTimeoutMs));
    card.write(sample + "ports = 1001, 3\n");
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    QObject::disconnect(connection);

    const QString record = b.run->recordPath();
    const QList<QJsonObject> lines = Bench::records(record);
    ASSERT_GE(lines.size(), 4);
    const QJsonObject &summary = lines.last();
    ASSERT_EQ(summary[u"type"_qs].toString(), u"summary"_qs);
    const int outages = static_cast<int>(summary[u"outages"_qs].toArray().size());
    EXPECT_EQ(outages, 1);
    EXPECT_EQ(summary[u"failed"_qs].toInt(), 3);
    const QString counts = u"读卡 %1 次，成功 %2，失败 %3；读卡器中断 %4 次"_qs.arg(summary[u"reads"_qs].toInt())
                               .arg(summary[u"ok"_qs].toInt())
                               .arg(summary[u"failed"_qs].toInt())
                               .arg(outages);
    const std::map<QString, std::pair<int, QString>> verdicts = {
        {u"pass"_qs, {0, u"合格"_qs}}, {u"fail"_qs, {1, u"不合格"_qs}}, {u"undecided"_qs, {3, u"未决"_qs}}};
    const auto expected = verdicts.at(summary[u"verdict"_qs].toString());

    const auto report = [](const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral(TESSVIK_CLI), QStringList{u"--report"_qs} + arguments);
        process.waitForFinished(60000);
        return std::tuple{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(process.readAllStandardError())};
    };
    const QString out = b.directory.filePath(u"again"_qs);
    const QString stem = out + u'/' + QFileInfo(record).completeBaseName();
    const auto [exitCode, printed, errors] = report({record, u"--out"_qs, out});
    EXPECT_EQ(exitCode, expected.first) << errors.toStdString();
    EXPECT_EQ(printed, stem + u".html\n"_qs + stem + u".pdf\n"_qs + expected.second + u'\n');
    QFile html(stem + u".html"_qs);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(page.contains(counts)) << counts.toStdString();
    EXPECT_FALSE(page.contains(u"未正常结束"_qs));

    // Killed while writing its fourth line.
    QFile whole(record);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QList<QByteArray> raw = whole.readAll().split('\n');
    const QString cut = b.directory.filePath(u"cut.jsonl"_qs);
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    cutFile.write(raw[0] + '\n' + raw[1] + '\n' + raw[2] + '\n' + raw[3].left(raw[3].size() / 2));
    cutFile.close();
    const auto [cutExit, cutPrinted, cutErrors] = report({cut});
    EXPECT_EQ(cutExit, 3) << cutErrors.toStdString();
    EXPECT_TRUE(cutPrinted.endsWith(u"（未正常结束）\n"_qs)) << cutPrinted.toStdString();
    QFile cutHtml(b.directory.filePath(u"cut.html"_qs));
    ASSERT_TRUE(cutHtml.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(cutHtml.readAll()).contains(u"未正常结束：最后一行（第 4 行）不完整"_qs));
    QProcess text;
    text.start(u"pdftotext"_qs, {b.directory.filePath(u"cut.pdf"_qs), u"-"_qs});
    ASSERT_TRUE(text.waitForFinished(60000));
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(u"未正常结束"_qs));
}

// The library's reasons in Chinese wherever the bench shows them (its state,
// its tables, the copied summary, its report and the report made again from
// the record), while the record keeps the library's own words.
TEST(Bench, ShowsTheLibrarysReasonsInChineseAndRecordsItsOwnWords)
{
    const QString outageKept = u"no reader on port 3 (the card file serves 1001)"_qs;
    const QString outageShown = u"端口 3 上没有读卡器（卡文件只服务端口 1001）"_qs;
    const QString failureKept = u"the card file sets read = 41"_qs;
    const QString failureShown = u"卡文件设定 read = 41"_qs;
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample + "ports = 1001\n");
    Bench b;
    b.form->cmb->setCurrentIndex(3);
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    b.window->spinInterval->setValue(0);
    b.window->spinCount->setValue(2);
    b.startAnswering(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->phase() == BenchRun::Phase::Outage; }, RunTimeoutMs));
    EXPECT_EQ(b.window->labelState->text().section(u"（已"_qs, 0, 0).toStdString(),
              (u"读卡器中断：读证失败，请请检查读卡器是否插好！（"_qs + outageShown + u"）"_qs).toStdString());
    card.write(sample + "ports = 1001, 3\nread = 41\n");
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    ASSERT_EQ(b.run->summary().failures(), 2);

    ASSERT_EQ(b.window->tableFailures->rowCount(), 1);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 5).toStdString(), failureShown.toStdString());
    ASSERT_EQ(b.window->tableOutages->rowCount(), 1);
    EXPECT_EQ(b.cell(b.window->tableOutages, 0, 3).toStdString(),
              (u"读证失败，请请检查读卡器是否插好！（"_qs + outageShown + u"）"_qs).toStdString());
    const QString copied = b.window->summaryText();
    EXPECT_TRUE(copied.contains(u"读证失败，请再次放证重试: "_qs + failureShown + u'\n')) << copied.toStdString();
    EXPECT_TRUE(copied.contains(outageShown)) << copied.toStdString();

    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    ASSERT_EQ(lines.size(), 6);
    const QString reasonKept = u"读证失败，请请检查读卡器是否插好！（"_qs + outageKept + u"）"_qs;
    EXPECT_EQ(lines[1][u"reason"_qs].toString().toStdString(), reasonKept.toStdString());
    EXPECT_EQ(lines[2][u"reason"_qs].toString().toStdString(), reasonKept.toStdString());
    EXPECT_EQ(lines[3][u"error"_qs][u"detail"_qs].toString().toStdString(), failureKept.toStdString());
    EXPECT_EQ(lines[4][u"error"_qs][u"detail"_qs].toString().toStdString(), failureKept.toStdString());
    EXPECT_EQ(lines[5][u"failures"_qs][0][u"detail"_qs].toString().toStdString(), failureKept.toStdString());
    EXPECT_EQ(lines[5][u"outages"_qs][0][u"reason"_qs].toString().toStdString(), reasonKept.toStdString());

    // The report written at the end, and the one the command line makes from the record.
    QProcess again;
    const QString out = b.directory.filePath(u"again"_qs);
    again.start(QStringLiteral(TESSVIK_CLI), {u"--report"_qs, b.run->recordPath(), u"--out"_qs, out});
    ASSERT_TRUE(again.waitForFinished(60000));
    const QString againHtml = out + u'/' + QFileInfo(b.run->recordPath()).completeBaseName() + u".html"_qs;
    for (const QString &path : {b.run->reportPath(), againHtml}) {
        QFile page(path);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString html = QString::fromUtf8(page.readAll());
        EXPECT_TRUE(html.contains(u"<td>"_qs + failureShown + u"</td>"_qs)) << path.toStdString();
        EXPECT_TRUE(html.contains(u"读证失败，请请检查读卡器是否插好！（"_qs + outageShown + u"）"_qs))
            << path.toStdString();
        EXPECT_FALSE(html.contains(failureKept)) << path.toStdString();
        EXPECT_FALSE(html.contains(outageKept)) << path.toStdString();
    }
}

// Opening, the bench offers the report of a record of a run that did not end
// and is newer than the last report; the report is the command line's.
TEST(Bench, OffersTheReportOfARunThatDidNotEnd)
{
    TempCardFile card;
    card.write(card.sampleCard());
    const QByteArray run = R"({"type":"run","format":1,"start":"2026-12-16T10:04:05.000+08:00","criteria":{}})"
                           "\n";
    const QByteArray read = R"({"type":"read","ok":true,"wall_ms":100})"
                            "\n";
    const QByteArray summary = R"({"type":"summary"})"
                               "\n";
    const QDateTime now = QDateTime::currentDateTime();
    const struct
    {
        const char *name;
        QByteArray record;
        int reportAgeSeconds; // the last report's age beside the record's; none when 0
        bool offered;
    } cases[] = {
        {"cut", run + read + read.left(10), 0, true},
        {"without its summary", run + read, 0, true},
        {"ended", run + read + summary, 0, false},
        {"older than the last report", run + read, -60, false},
        {"newer than the last report", run + read, 60, true},
    };
    for (const auto &c : cases) {
        Bench b(BuildVariant::Reread, [&](const QString &runs) {
            ASSERT_TRUE(QDir().mkpath(runs));
            QFile record(runs + u"/2026-12-16T10-04-05.jsonl"_qs);
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(c.record);
            record.setFileTime(now, QFileDevice::FileModificationTime);
            if (c.reportAgeSeconds != 0) {
                QFile report(runs + u"/2026-12-15T09-00-00.html"_qs);
                ASSERT_TRUE(report.open(QIODevice::WriteOnly));
                report.setFileTime(now.addSecs(-c.reportAgeSeconds), QFileDevice::FileModificationTime);
            }
        });
        EXPECT_EQ(!b.window->buttonUnfinishedReport->isHidden(), c.offered) << c.name;
        if (!c.offered)
            continue;
        EXPECT_EQ(b.window->labelUnfinished->text(), u"发现未正常结束的记录 2026-12-16T10-04-05.jsonl"_qs) << c.name;
        QTest::mouseClick(b.window->buttonUnfinishedReport, Qt::LeftButton);
        const QString html = b.directory.filePath(u"runs/2026-12-16T10-04-05.html"_qs);
        EXPECT_EQ(b.window->labelUnfinished->text(), u"已生成报告 %1（结论：未决，未正常结束）"_qs.arg(html)) << c.name;
        EXPECT_TRUE(b.window->buttonUnfinishedReport->isHidden()) << c.name;
        QFile page(html);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_TRUE(QString::fromUtf8(page.readAll()).contains(u"<h1>读卡测试报告（未正常结束）</h1>"_qs)) << c.name;
    }
}

TEST(Bench, SevenOutagesFailWithTheDefaultCriteria)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample + "find = -2\n");
    Bench b(BuildVariant::Strict);
    int placements = 0;
    const auto connection = QObject::connect(b.run, &BenchRun::phaseChanged, [&] {
        if (b.run->phase() == BenchRun::Phase::Outage)
            card.write(sample + "# placement " + QByteArray::number(++placements) + '\n');
    });
    b.runReads(7, 0, [&](int n) {
        if (n < 7)
            card.write(sample + "find = -2\n# after " + QByteArray::number(n) + '\n');
    });
    QObject::disconnect(connection);
    EXPECT_EQ(b.run->summary().reads(), 7);
    EXPECT_EQ(b.run->summary().failures(), 0);
    EXPECT_EQ(b.run->outages().size(), 7U);
    ASSERT_TRUE(b.run->verdict());
    EXPECT_FALSE(b.run->verdict()->pass);
    // The decision first, undecided after 7 good reads; the outages last.
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 0), u"成功率判定（序贯）"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 3), u"未决"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 4, 0), u"读卡器中断次数"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 4, 2), u"7 次"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 4, 3), u"不满足"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 5, 0), u"读卡器中断时长"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 5, 3), u"不满足"_qs);
    // Failed, not undecided: a criterion failed however far the decision got.
    EXPECT_EQ(b.window->labelVerdict->text(), u"结论：不合格"_qs);
    QFile page(b.run->reportPath());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // Before the first table: on the first page.
    const qsizetype outages = html.indexOf(u"读卡 7 次，成功 7，失败 0；读卡器中断 7 次，共 00:00:"_qs);
    EXPECT_GT(outages, 0);
    EXPECT_LT(outages, html.indexOf(u"<table>"_qs));
}

// Time up during the read that makes the count: the time came first.
TEST(Bench, CountAndTimeReachedTogetherEndByTime)
{
    TempCardFile card;
    // Each call takes 1.5 s: the read ends well after the one second.
    card.write(card.sampleCard("latency_ms = 1500\n"));
    Bench b;
    b.window->timeLimit->setTime(QTime(0, 0, 1));
    b.runReads(1);
    EXPECT_EQ(b.run->summary().reads(), 1);
    EXPECT_EQ(b.run->end(), BenchRun::End::Time);
    EXPECT_FALSE(b.run->interrupted());
    EXPECT_EQ(b.window->labelState->text(), u"测试结束：时间已到"_qs);
    EXPECT_EQ(Bench::records(b.run->recordPath()).last()[u"ended_by"_qs].toString(), u"time"_qs);
}

// A run with a time and no count, stopped before its time: not finished.
TEST(Bench, ATimedRunStoppedEarlyIsUnfinished)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.window->timeLimit->setTime(QTime(1, 0, 0));
    b.runReads(0, 0, [&](int n) {
        if (n == 2)
            b.window->buttonStop->click();
    });
    EXPECT_EQ(b.run->end(), BenchRun::End::Stopped);
    EXPECT_TRUE(b.run->interrupted());
    EXPECT_TRUE(b.window->labelCounts->text().contains(u"未满次数或时长即停止"_qs));
    EXPECT_TRUE(Bench::records(b.run->recordPath()).last()[u"interrupted"_qs].toBool(false));
}

// Reading time ends with the last read, not with the run: the strict build
// reads the card once, then waits out the time. The speed is over the run's
// time to its last read, waits for a card included: lift-and-place runs give
// their placements per minute.
TEST(Bench, ReadingTimeAndSpeedEndWithTheLastRead)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b(BuildVariant::Strict);
    b.window->timeLimit->setTime(QTime(0, 0, 2));
    b.runReads(0, 0);
    EXPECT_EQ(b.run->end(), BenchRun::End::Time);
    EXPECT_EQ(b.run->summary().reads(), 1);
    const QJsonObject summary = Bench::records(b.run->recordPath()).last();
    EXPECT_LT(summary[u"reading_seconds"_qs].toDouble(), 1.0);
    EXPECT_LT(summary[u"wall_seconds"_qs].toDouble(), 1.0);
    EXPECT_GE(summary[u"elapsed_seconds"_qs].toDouble(), 2.0);

    // Three placements 0.4 s apart: the waits count in the speed.
    int placements = 1;
    const auto connection = QObject::connect(b.run, &BenchRun::phaseChanged, [&] {
        if (b.run->phase() == BenchRun::Phase::WaitingForCard)
            QTimer::singleShot(400, [&] { card.write(sample + "# " + QByteArray::number(++placements) + '\n'); });
    });
    b.window->timeLimit->setTime(QTime(0, 0));
    b.runReads(3, 0);
    QObject::disconnect(connection);
    const QJsonObject lift = Bench::records(b.run->recordPath()).last();
    const double wall = lift[u"wall_seconds"_qs].toDouble();
    EXPECT_GT(wall, 0.8);
    EXPECT_LT(lift[u"reading_seconds"_qs].toDouble(), wall - 0.7);
    EXPECT_NEAR(lift[u"reads_per_minute"_qs].toDouble(), 3 * 60 / wall, 0.5);
    EXPECT_TRUE(b.window->labelCounts->text().contains(
        u"每分钟 %1 次"_qs.arg(lift[u"reads_per_minute"_qs].toDouble(), 0, 'f', 1)))
        << b.window->labelCounts->text().toStdString();
}

// The target line follows the card window's options as they change.
TEST(Bench, TheTargetFollowsTheCardWindowsOptions)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.form->chk_photo->setChecked(false);
    b.form->chk_finger->setChecked(false);
    b.form->chk_address->setChecked(false);
    EXPECT_EQ(b.window->labelTarget->text(), u"端口 USB；不读照片、指纹、追加地址"_qs);
    QTest::mouseClick(b.form->chk_finger, Qt::LeftButton);
    EXPECT_EQ(b.window->labelTarget->text(), u"端口 USB；指纹"_qs);
    QTest::mouseClick(b.form->chk_address, Qt::LeftButton);
    EXPECT_EQ(b.window->labelTarget->text(), u"端口 USB；指纹、追加地址"_qs);
}

// A time typed over 不限 is the time typed.
TEST(Bench, ATimeTypedOverNoLimitIsTheTimeTyped)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.window->timeLimit->setTime(QTime(0, 0));
    ASSERT_EQ(b.window->timeLimit->text(), u"不限"_qs);
    const struct
    {
        QTime shown;
        const char *typed;
    } cases[] = {
        {QTime(0, 0), "00:03:00"}, {QTime(0, 0), "000300"},    {QTime(0, 0), "08:00:00"},
        {QTime(0, 0), "1:30:00"},  {QTime(0, 10), "00:03:00"},
    };
    for (const auto &[shown, typed] : cases) {
        b.window->timeLimit->setTime(shown);
        b.window->timeLimit->setFocus();
        QTest::keyClick(b.window->timeLimit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(b.window->timeLimit, QString::fromLatin1(typed));
        const QTime expected = QTime::fromString(QString::fromLatin1(typed), u"H:mm:ss"_qs).isValid()
                                   ? QTime::fromString(QString::fromLatin1(typed), u"H:mm:ss"_qs)
                                   : QTime::fromString(QString::fromLatin1(typed), u"HHmmss"_qs);
        ASSERT_TRUE(expected.isValid()) << typed;
        EXPECT_EQ(b.window->timeLimit->time(), expected) << typed;
        EXPECT_EQ(b.window->runSettings().seconds, QTime(0, 0).secsTo(expected)) << typed;
    }
}

// The tables of failures, outages and differing fields keep their height
// when the verdict comes.
TEST(Bench, TheTablesKeepTheirSizeAfterARun)
{
    TempCardFile card;
    card.write(card.sampleCard("read = 41\n"));
    Bench b;
    QCoreApplication::processEvents();
    const int before = b.window->tableFailures->height();
    b.runReads(2);
    ASSERT_TRUE(b.window->labelVerdict->isVisible());
    ASSERT_EQ(b.window->tableFailures->rowCount(), 1);
    QCoreApplication::processEvents();
    EXPECT_GE(b.window->tableFailures->height(), before);
    // Room for several rows, not two.
    EXPECT_GE(b.window->tableFailures->viewport()->height(),
              5 * b.window->tableFailures->verticalHeader()->defaultSectionSize());
}

// 保存记录… proposes the record's own name in the runs folder; saving it
// there keeps the record as it is.
TEST(Bench, SaveProposesTheRecordsOwnName)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.runReads(2);
    QString proposed;
    QTimer::singleShot(0, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            proposed = dialog->selectedFiles().value(0);
            dialog->reject();
        }
    });
    const QByteArray before = [&] {
        QFile record(b.run->recordPath());
        return record.open(QIODevice::ReadOnly) ? record.readAll() : QByteArray();
    }();
    QTest::mouseClick(b.window->buttonSave, Qt::LeftButton);
    EXPECT_EQ(proposed, b.run->recordPath());
    EXPECT_TRUE(proposed.startsWith(b.directory.path() + u"/runs/"_qs)) << proposed.toStdString();
    EXPECT_FALSE(b.run->saved());
    // Taken as it is (the dialog has asked whether to replace it).
    EXPECT_EQ(b.run->save(proposed), QString());
    EXPECT_TRUE(b.run->saved());
    QFile record(b.run->recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll(), before);
}

// The verdict and each criterion with its figure.
TEST(Bench, CriteriaMetAndNotMet)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b;
    // The plain minimum instead of the compliance test.
    b.window->checkDecision->setChecked(false);
    b.window->checkMinSuccess->setChecked(true);
    b.window->spinMinSuccess->setValue(99);
    b.runReads(3);
    ASSERT_TRUE(b.run->verdict());
    EXPECT_TRUE(b.run->verdict()->pass);
    EXPECT_EQ(b.window->labelVerdict->text(), u"结论：合格"_qs);
    ASSERT_EQ(b.window->tableCriteria->rowCount(), 6); // the outages' count and time too
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(b.cell(b.window->tableCriteria, row, 3), u"满足"_qs) << row;
    // The bound: 0.05^(1/3) = 0.3684.
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 2), u"100.00 %（3/3，95 % 置信下限 ≥ 36.84 %）"_qs);

    // Two good reads, then four failures in a row: the rate and the run fail,
    // the time limit still holds.
    b.window->spinMaxConsecutive->setValue(3);
    b.runReads(6, 0, [&](int n) {
        if (n == 2)
            card.write(sample + "read = 41\n");
    });
    ASSERT_TRUE(b.run->verdict());
    EXPECT_FALSE(b.run->verdict()->pass);
    EXPECT_EQ(b.window->labelVerdict->text(), u"结论：不合格"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 0), u"成功率"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 3), u"不满足"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 1, 3), u"满足"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 2, 2), u"最多 4 次"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 2, 3), u"不满足"_qs);
    const QJsonObject summary = Bench::records(b.run->recordPath()).last();
    EXPECT_EQ(summary[u"verdict"_qs].toString(), u"fail"_qs);
    EXPECT_EQ(summary[u"longest_failure_run"_qs].toInt(), 4);
    EXPECT_FALSE(summary[u"criteria"_qs].toArray()[0][u"held"_qs].toBool(true));
    EXPECT_TRUE(summary[u"criteria"_qs].toArray()[1][u"held"_qs].toBool(false));
}

// The compliance test over the bench: the decision's lines live, the run
// ended at the decision, the verdict and the lower bound in the window, the
// record and the report. Reads to each decision counted apart (Python,
// decimal module) for R0 99 %, R1 90 %, α = β = 10 %: 24 good reads accept;
// after 5 good reads, 19 more accept and 2 failures reject. The bound of 24
// of 24 is 0.05^(1/24) = 0.882654.
TEST(Bench, TheRunEndsAtTheDecisionAndShowsItsRisk)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b;
    b.window->checkRunToLimit->setChecked(false);
    b.window->spinAcceptable->setValue(99);
    b.window->spinRejectable->setValue(90);
    b.window->spinAlpha->setValue(10);
    b.window->spinBeta->setValue(10);
    QString live;
    b.runReads(100, 0, [&](int n) {
        if (n != 5)
            return;
        // No card: the run waits after its fifth read, the line stays.
        card.remove();
        const QString expected = u"成功率判定：再读 19 次无失败即合格，再连续失败 2 次即不合格"_qs;
        EXPECT_TRUE(QTest::qWaitFor([&] { return b.window->labelDecision->text() == expected; }, RunTimeoutMs));
        live = b.window->labelDecision->text();
        card.write(sample);
    });
    EXPECT_EQ(live, u"成功率判定：再读 19 次无失败即合格，再连续失败 2 次即不合格"_qs);
    EXPECT_EQ(b.run->summary().reads(), 24);
    EXPECT_EQ(b.run->end(), BenchRun::End::Decided);
    EXPECT_FALSE(b.run->interrupted());
    EXPECT_EQ(b.window->labelState->text(), u"测试结束：已判定"_qs);
    EXPECT_EQ(b.window->labelDecision->text(), u"成功率判定：合格（第 24 次读卡判定，其时失败 0 次）"_qs);
    EXPECT_EQ(b.window->labelVerdict->text(), u"结论：合格"_qs);
    EXPECT_TRUE(b.window->labelCounts->text().contains(u"成功率 100.00 %（24/24，95 % 置信下限 ≥ 88.27 %）"_qs))
        << b.window->labelCounts->text().toStdString();
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 0), u"成功率判定（序贯）"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 1), u"R0 99 %，R1 90 %，α 10 %，β 10 %"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 3), u"满足"_qs);

    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    const QJsonObject decision = lines.first()[u"criteria"_qs][u"decision"_qs].toObject();
    EXPECT_EQ(decision[u"acceptable"_qs].toDouble(), 99);
    EXPECT_EQ(decision[u"rejectable"_qs].toDouble(), 90);
    EXPECT_FALSE(lines.first()[u"criteria"_qs][u"run_to_limit"_qs].toBool(true));
    const QJsonObject &summary = lines.last();
    EXPECT_EQ(summary[u"ended_by"_qs].toString(), u"decision"_qs);
    EXPECT_EQ(summary[u"verdict"_qs].toString(), u"pass"_qs);
    EXPECT_EQ(summary[u"decision"_qs][u"state"_qs].toString(), u"accept"_qs);
    EXPECT_EQ(summary[u"decision"_qs][u"decided_at"_qs].toInt(), 24);
    EXPECT_NEAR(summary[u"success_lower_bound_percent"_qs].toDouble(), 88.2654, 1e-4);

    QFile page(b.run->reportPath());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains(u"判定规则：序贯概率比检验（Wald）"_qs)) << html.toStdString();
    EXPECT_TRUE(html.contains(u"LLR ≤ ln(β/(1 − α)) = −2.197 即合格，LLR ≥ ln((1 − β)/α) = 2.197 即不合格"_qs));
    EXPECT_TRUE(html.contains(u"R0 99 %，R1 90 %，α 10 %，β 10 %"_qs));
    EXPECT_TRUE(html.contains(u"100.00 %（24/24，95 % 置信下限 ≥ 88.27 %）"_qs));
    EXPECT_TRUE(html.contains(u"已判定"_qs));
}

// Read on to the count, the verdict is still the decision's; without a
// decision at the count the run is undecided, not passed, and says how far
// it got (default plan: after 10 good reads, 135 more accept, 2 failures reject).
TEST(Bench, ReadOnToTheLimitOrUndecidedAtIt)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b;
    b.window->spinAcceptable->setValue(99);
    b.window->spinRejectable->setValue(90);
    b.runReads(28, 0, [&](int n) {
        if (n == 25)
            card.write(sample + "read = 41\n");
        if (n == 26)
            card.write(sample);
    });
    EXPECT_EQ(b.run->summary().reads(), 28);
    EXPECT_EQ(b.run->summary().failures(), 1);
    EXPECT_EQ(b.run->end(), BenchRun::End::Count);
    EXPECT_EQ(b.window->labelVerdict->text(), u"结论：合格"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 2), u"合格（第 24 次读卡判定，其时失败 0 次）"_qs);

    b.window->spinAcceptable->setValue(99.5);
    b.window->spinRejectable->setValue(98);
    b.runReads(10);
    EXPECT_EQ(b.run->end(), BenchRun::End::Count);
    ASSERT_TRUE(b.run->verdict());
    EXPECT_FALSE(b.run->verdict()->pass);
    EXPECT_EQ(b.window->labelVerdict->text(), u"结论：未决"_qs);
    EXPECT_EQ(b.window->labelDecision->text(),
              u"成功率判定：未决（已读 10 次，失败 0 次；再读 135 次无失败即合格，再连续失败 2 次即不合格）"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 0, 3), u"未决"_qs);
    EXPECT_EQ(Bench::records(b.run->recordPath()).last()[u"verdict"_qs].toString(), u"undecided"_qs);
}

// A plan that cannot be tested starts nothing and says why.
TEST(Bench, ADecisionThatCannotBeTestedStartsNothing)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.window->spinAcceptable->setValue(95);
    b.window->spinRejectable->setValue(98);
    QString shown;
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    QTest::mouseClick(b.window->buttonStart, Qt::LeftButton);
    EXPECT_EQ(shown, u"成功率判定的参数有误：拒收成功率 R1 须小于可接受成功率 R0"_qs);
    EXPECT_FALSE(b.run->running());
    EXPECT_TRUE(b.run->recordPath().isEmpty());
}

// A run by time ends when its time is up, not interrupted; the settings are
// remembered for the next bench.
TEST(Bench, ARunByTimeEndsWhenTheTimeIsUp)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.window->timeLimit->setTime(QTime(0, 0, 1));
    b.window->spinP95Limit->setValue(2500);
    b.runReads(0, 50);
    EXPECT_EQ(b.run->end(), BenchRun::End::Time);
    EXPECT_FALSE(b.run->interrupted());
    EXPECT_GT(b.run->summary().reads(), 1);
    EXPECT_GE(b.run->elapsedMs(), 1000);
    EXPECT_EQ(b.window->labelState->text(), u"测试结束：时间已到"_qs);
    EXPECT_TRUE(b.window->labelProgress->text().startsWith(u"已读 %1 次"_qs.arg(b.run->summary().reads())));
    EXPECT_EQ(Bench::records(b.run->recordPath()).first()[u"seconds"_qs].toInt(), 1);

    BenchWindow again(*b.run);
    EXPECT_EQ(again.timeLimit->time(), QTime(0, 0, 1));
    EXPECT_EQ(again.spinP95Limit->value(), 2500);
    EXPECT_EQ(again.spinInterval->value(), 50);
}

// The record is on disk as the run goes, a line per finished read: a crash
// loses at most the read under way. The folder and the file are the user's alone.
TEST(Bench, TheRecordIsWrittenAsTheRunGoes)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    // A folder made before with looser permissions is made the user's alone.
    const QByteArray runs = QFile::encodeName(b.directory.path() + u"/runs"_qs);
    ASSERT_EQ(::mkdir(runs.constData(), 0755), 0);
    ASSERT_EQ(::chmod(runs.constData(), 0755), 0);
    std::vector<int> linesOnDisk;
    b.runReads(4, 0, [&](int) { linesOnDisk.push_back(static_cast<int>(Bench::records(b.run->recordPath()).size())); });
    EXPECT_EQ(linesOnDisk, (std::vector<int>{2, 3, 4, 5}));
    const QString record = b.run->recordPath();
    EXPECT_TRUE(record.startsWith(b.directory.path() + u"/runs/"_qs)) << record.toStdString();
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(runs.constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    EXPECT_TRUE(b.window->labelRecord->text().contains(record));
}

// At the end of a run the report is written beside the record, HTML and PDF,
// with the verdict; 打开报告 is there for it.
TEST(Bench, TheReportIsWrittenWithTheVerdict)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b;
    // Three reads are too few for the compliance test to decide.
    b.window->checkDecision->setChecked(false);
    b.runReads(3, 0, [&](int n) {
        if (n == 1)
            card.write(sample + "fingerprint_status = 65\n");
    });
    const QString html = b.run->reportPath();
    ASSERT_FALSE(html.isEmpty());
    EXPECT_TRUE(b.window->buttonReport->isEnabled());
    QFile page(html);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(text.contains(u"结论：<span style=\"font-size:16pt;color:#1b5e20\">合格</span>"_qs))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"<svg"_qs));
    EXPECT_TRUE(text.contains(u"05 00 01 00 20 26 12 16"_qs));
    QString pdfPath = html;
    pdfPath.replace(u".html"_qs, u".pdf"_qs);
    QFile pdf(pdfPath);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    struct stat status = {};
    for (const QString &path : {html, pdfPath}) {
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600U) << path.toStdString();
    }
}

// A new run starts from empty figures, and only once asked when the last
// run was not saved; the answer no keeps the last run on show. Neither the
// count nor the stop of the last run carries over.
TEST(Bench, ANewRunAsksBeforeItForgetsAnUnsavedRun)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.runReads(0, 0, [&](int n) {
        if (n == 3)
            b.window->buttonStop->click();
    });
    const QString first = b.run->recordPath();
    b.startAnswering(false);
    EXPECT_FALSE(b.run->running());
    EXPECT_EQ(b.run->summary().reads(), 3);
    EXPECT_EQ(b.run->recordPath(), first);

    card.write(card.sampleCard("latency_ms = 50\n"));
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    b.window->spinCount->setValue(2);
    b.startAnswering(true);
    ASSERT_TRUE(b.run->running());
    EXPECT_TRUE(b.window->labelCounts->text().startsWith(u"读卡 0 次"_qs))
        << b.window->labelCounts->text().toStdString();
    EXPECT_FALSE(b.window->labelVerdict->isVisible());
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    EXPECT_EQ(b.run->summary().reads(), 2);
    EXPECT_EQ(b.run->end(), BenchRun::End::Count);
    EXPECT_NE(b.run->recordPath(), first);
    EXPECT_TRUE(QFile::exists(first)); // the record is kept anyway
}

// 读证 waits while the identity query or the reset is under way.
TEST(Bench, TheReadButtonWaitsForTheIdentityQueryAndTheReset)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    ASSERT_TRUE(b.form->Button1->isEnabled());
    for (QPushButton *button : {b.window->buttonIdentity, b.window->buttonReset}) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(b.form->Button1->isEnabled()) << button->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !b.run->busy(); }, RunTimeoutMs));
        EXPECT_TRUE(b.form->Button1->isEnabled());
    }
}

// The interval goes by between reads.
TEST(Bench, TheIntervalSeparatesTheReads)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    QElapsedTimer clock;
    clock.start();
    b.runReads(3, 200);
    EXPECT_EQ(b.run->summary().reads(), 3);
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(Bench::records(b.run->recordPath()).first()[u"interval_ms"_qs].toInt(), 200);
}

// The times shown are the summary's: P95 is the 95th percentile by nearest
// rank, of the successful reads.
TEST(Bench, TheTimesShownAreTheSuccessfulReadsPercentiles)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(sample);
    Bench b;
    // Of 20 reads, the 19th is slow and the 20th slower: the 19th is the P95.
    b.runReads(20, 0, [&](int n) {
        if (n == 18)
            card.write(sample + "latency_ms = 100\n");
        else if (n == 19)
            card.write(sample + "latency_ms = 300\n");
    });
    const auto times = b.run->summary().readTimes();
    ASSERT_TRUE(times);
    EXPECT_LT(times->median, times->p95);
    EXPECT_LT(times->p95, times->max);
    const QString shown = b.window->labelTimes->text();
    EXPECT_TRUE(shown.contains(u"中位 %1，"_qs.arg(times->median, 0, 'f', 1))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"P95 %1，"_qs.arg(times->p95, 0, 'f', 1))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"最长 %1"_qs.arg(times->max, 0, 'f', 1))) << shown.toStdString();
}

// No read succeeded: no successful read time, but the failed reads' own.
TEST(Bench, WithNoSuccessfulReadTheFailedReadTimesStillShow)
{
    TempCardFile card;
    card.write(card.sampleCard("read = 41\n"));
    Bench b;
    b.runReads(3);
    EXPECT_EQ(b.run->summary().failures(), 3);
    EXPECT_EQ(b.window->labelTimes->text(), u"成功读卡耗时（毫秒）：—"_qs);
    EXPECT_TRUE(b.window->labelFailedTimes->text().startsWith(u"失败读卡耗时（毫秒）：最短 "_qs))
        << b.window->labelFailedTimes->text().toStdString();
    EXPECT_EQ(b.cell(b.window->tableCriteria, 1, 2), u"无成功读卡"_qs);
    EXPECT_EQ(b.cell(b.window->tableCriteria, 1, 3), u"不满足"_qs);
}

// An error that ended one read is not the next read's.
TEST(Bench, AnErrorEndsItsReadOnly)
{
    TempCardFile card;
    const QByteArray sample = card.sampleCard();
    card.write(textBlockCard({{0, u"李四"_qs}, {30, u"1"_qs}, {32, u"A1"_qs}}));
    Bench b;
    b.runReads(2, 0, [&](int n) {
        if (n == 1)
            card.write(sample);
    });
    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1][u"outcome"_qs].toString(), u"“A1”不是有效的整数值"_qs);
    EXPECT_TRUE(lines[2][u"ok"_qs].toBool(false));
    EXPECT_TRUE(lines[2][u"error"_qs].isNull());
    EXPECT_EQ(lines[2][u"outcome"_qs].toString(), u"ok"_qs);
}

// Closing the bench during a run asks first: no keeps it going, yes stops it.
TEST(Bench, ClosingDuringARunAsksFirst)
{
    TempCardFile card;
    card.write(card.sampleCard("latency_ms = 20\n"));
    Bench b;
    QSignalSpy finished(b.run, &BenchRun::runFinished);
    b.window->spinCount->setValue(0);
    b.startAnswering(true);
    ASSERT_TRUE(b.run->running());
    const auto closeAnswering = [&](QMessageBox::StandardButton answer) {
        QString asked;
        QTimer::singleShot(0, [&asked, answer] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = box->text();
                box->button(answer)->click();
            }
        });
        b.window->close();
        return asked;
    };
    const QString asked = closeAnswering(QMessageBox::No);
    EXPECT_TRUE(asked.contains(b.run->recordPath())) << asked.toStdString();
    EXPECT_TRUE(b.window->isVisible());
    EXPECT_TRUE(b.run->running());
    closeAnswering(QMessageBox::Yes);
    EXPECT_FALSE(b.window->isVisible());
    ASSERT_TRUE(finished.count() > 0 || finished.wait(RunTimeoutMs));
    EXPECT_EQ(b.run->end(), BenchRun::End::Stopped);
}

// Closing the card window during a run asks too; once confirmed, the run
// ends with its summary, verdict and report before the window goes.
TEST(Bench, ClosingTheCardWindowDuringARunAsksAndEndsTheRecord)
{
    TempCardFile card;
    card.write(card.sampleCard("latency_ms = 20\n"));
    Bench b;
    b.window->spinCount->setValue(0);
    b.startAnswering(true);
    ASSERT_TRUE(b.run->running());
    const auto closeAnswering = [&](QMessageBox::StandardButton answer) {
        // The button's click is queued: answer the question once it is open.
        bool asked = false;
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&asked, &answering, answer] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = true;
                answering.stop();
                box->button(answer)->click();
            }
        });
        answering.start(10);
        QTest::mouseClick(b.form->Button2, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return asked; }, RunTimeoutMs));
        QCoreApplication::processEvents();
        return asked;
    };
    EXPECT_TRUE(closeAnswering(QMessageBox::No));
    EXPECT_TRUE(b.form->isVisible());
    EXPECT_TRUE(b.run->running());
    EXPECT_TRUE(closeAnswering(QMessageBox::Yes));
    EXPECT_FALSE(b.form->isVisible());
    EXPECT_FALSE(b.run->running());
    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last()[u"type"_qs].toString(), u"summary"_qs);
    EXPECT_TRUE(lines.last().contains(u"verdict"_qs));
    EXPECT_FALSE(b.run->reportPath().isEmpty());
}

} // namespace

// The reader's model, serial and firmware as entered go into the record and
// the report with the test's conditions, and come back when that reader is
// asked again after another port's.
TEST(Bench, WhatTheOperatorEntersIsRecordedAndTheReaderIsRemembered)
{
    TempCardFile card;
    card.write(card.sampleCard("reader_info = 00112233445566778899AABBCCDDEEFF\n"));
    Bench b;
    ASSERT_NE(b.window, nullptr);
    b.window->editReaderModel->setText(u"M-100"_qs);
    b.window->editReaderSerial->setText(u"SN 0042"_qs);
    b.window->editReaderFirmware->setText(u"2.1"_qs);
    b.window->editOperator->setText(u"王工"_qs);
    b.window->editTemperature->setText(u"23 ℃"_qs);
    b.window->editDeviations->setText(u"<b>卡面有划痕</b>"_qs);
    b.runReads(2);
    const QList<QJsonObject> lines = Bench::records(b.run->recordPath());
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject &run = lines.first();
    EXPECT_EQ(run[u"reader_model"_qs].toString(), u"M-100"_qs);
    EXPECT_EQ(run[u"reader_serial"_qs].toString(), u"SN 0042"_qs);
    EXPECT_EQ(run[u"reader_firmware"_qs].toString(), u"2.1"_qs);
    EXPECT_EQ(run[u"operator"_qs].toString(), u"王工"_qs);
    EXPECT_EQ(run[u"temperature"_qs].toString(), u"23 ℃"_qs);
    EXPECT_TRUE(run[u"place"_qs].isNull());
    QFile html(b.run->reportPath());
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(report.contains(u"<td>型号（操作人员填写）</td><td>M-100</td>"_qs));
    EXPECT_TRUE(report.contains(u"<td>操作人员</td><td>王工</td>"_qs));
    EXPECT_TRUE(report.contains(u"&lt;b&gt;卡面有划痕&lt;/b&gt;"_qs));

    // Another port: its reader is not this one.
    b.form->cmb->setCurrentIndex(3);
    EXPECT_TRUE(b.window->editReaderModel->text().isEmpty());
    EXPECT_TRUE(b.window->editReaderSerial->text().isEmpty());
    // Back, and asked again: the same reader, as entered.
    b.form->cmb->setCurrentIndex(0);
    QTest::mouseClick(b.window->buttonIdentity, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.run->busy(); }, RunTimeoutMs));
    EXPECT_EQ(b.window->editReaderModel->text(), u"M-100"_qs);
    EXPECT_EQ(b.window->editReaderSerial->text(), u"SN 0042"_qs);
    EXPECT_EQ(b.window->editReaderFirmware->text(), u"2.1"_qs);
    // The operator is the test's, not the reader's.
    EXPECT_EQ(b.window->editOperator->text(), u"王工"_qs);
}

// A plan run from the bench: its cases in the table with their verdicts as
// they end, the operator's step answered in its dialog, each case's record.
TEST(Bench, RunsAPlanWithItsCasesAndTheOperatorsSteps)
{
    TempCardFile card;
    card.write(card.sampleCard());
    const QTemporaryDir config;
    QDir(config.path()).mkpath(u"tessvik/plans"_qs);
    {
        QFile file(config.filePath(u"tessvik/plans/lab.json"_qs));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"name": "实验室验收", "version": "3", "cases": [
 {"id": "TC-01", "title": "连续读卡", "source": "客户规范 4.2", "kind": "continuous", "reads": 200,
  "decision": {"acceptable": 99.0, "rejectable": 90.0, "alpha": 0.10, "beta": 0.10}},
 {"id": "TC-02", "title": "外国人卡", "kind": "card-types", "card_types": ["foreign_permanent_2017"],
  "time": "00:00:20"}]})");
    }
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    Bench b(BuildVariant::Reread);
    ASSERT_NE(b.window, nullptr);
    const int lab = b.window->comboPlan->findText(u"实验室验收（版本 3）"_qs);
    ASSERT_GE(lab, 0);
    b.window->comboPlan->setCurrentIndex(lab);
    ASSERT_EQ(b.window->tablePlanCases->rowCount(), 2);
    EXPECT_EQ(b.cell(b.window->tablePlanCases, 0, 3), u"客户规范 4.2"_qs);

    // The operator lays the card asked for, then says so.
    QString asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() != u"askOperator"_qs)
            return;
        asked = box->text();
        card.write(textBlockCard(foreignPermanentTexts()));
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(50);
    QSignalSpy finished(b.run, &BenchRun::planFinished);
    QTest::mouseClick(b.window->buttonPlan, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(RunTimeoutMs * 2));
    answer.stop();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(asked, u"请放上外国人永久居留身份证"_qs);
    EXPECT_EQ(finished.first().first().value<report::CaseOutcome>(), report::CaseOutcome::Pass);
    EXPECT_EQ(b.cell(b.window->tablePlanCases, 0, 5), u"合格"_qs);
    EXPECT_TRUE(b.cell(b.window->tablePlanCases, 0, 6).startsWith(u"读卡 24 次，成功 24"_qs))
        << b.cell(b.window->tablePlanCases, 0, 6).toStdString();
    EXPECT_EQ(b.cell(b.window->tablePlanCases, 1, 5), u"合格"_qs);
    EXPECT_EQ(b.window->labelPlan->text(), u"计划结论：合格"_qs);
    EXPECT_EQ(QDir(b.run->runsFolder()).entryList({u"*.jsonl"_qs}).size(), 2);
    // Each case's report beside its record, and the plan's buttons free again.
    EXPECT_EQ(QDir(b.run->runsFolder()).entryList({u"*.pdf"_qs}).size(), 2);
    EXPECT_TRUE(b.cell(b.window->tablePlanCases, 1, 6).contains(u"报告："_qs))
        << b.cell(b.window->tablePlanCases, 1, 6).toStdString();
    EXPECT_TRUE(b.window->buttonPlan->isEnabled());
    EXPECT_FALSE(b.window->buttonPlanStop->isEnabled());
}

// A plan is stopped from the operator's dialog, and closing the bench while
// one runs asks first, then stops it: the case under way is undecided, the
// rest not run, and the card window's port is held while it runs.
TEST(Bench, APlanStopsFromItsDialogAndClosingTheBenchAsksFirst)
{
    TempCardFile card;
    card.write(card.sampleCard());
    const QTemporaryDir config;
    QDir(config.path()).mkpath(u"tessvik/plans"_qs);
    {
        QFile file(config.filePath(u"tessvik/plans/lab.json"_qs));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"name": "停止", "version": "1", "cases": [
 {"id": "TC-01", "title": "卡种", "kind": "card-types", "card_types": ["resident"], "time": "00:00:20"},
 {"id": "TC-02", "title": "连续读卡", "kind": "continuous", "reads": 1000000, "interval_ms": 20}]})");
    }
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    Bench b(BuildVariant::Reread);
    ASSERT_NE(b.window, nullptr);
    b.window->comboPlan->setCurrentIndex(b.window->comboPlan->findText(u"停止（版本 1）"_qs));
    ASSERT_EQ(b.window->tablePlanCases->rowCount(), 2);

    // 停止计划 in the dialog: the plan ends there.
    QString caseNamed;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() != u"askOperator"_qs)
            return;
        caseNamed = box->informativeText();
        box->button(QMessageBox::Abort)->click();
    });
    answer.start(50);
    QSignalSpy finished(b.run, &BenchRun::planFinished);
    QTest::mouseClick(b.window->buttonPlan, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(RunTimeoutMs));
    answer.stop();
    EXPECT_EQ(caseNamed, u"用例 TC-01 卡种"_qs);
    EXPECT_EQ(b.cell(b.window->tablePlanCases, 0, 5), u"未决"_qs);
    EXPECT_EQ(b.cell(b.window->tablePlanCases, 1, 4), u"未运行"_qs);
    EXPECT_EQ(b.window->labelPlan->text(), u"计划结论：未决"_qs);

    // Closing the bench mid-case asks; 继续测试 keeps it running, then
    // 停止并关闭 stops it.
    {
        QFile file(config.filePath(u"tessvik/plans/lab.json"_qs));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"name": "停止", "version": "2", "cases": [
 {"id": "TC-02", "title": "连续读卡", "kind": "continuous", "reads": 1000000, "interval_ms": 20}]})");
    }
    QTest::mouseClick(b.window->buttonPlan, Qt::LeftButton);
    // The plan as its file is now.
    EXPECT_EQ(b.window->tablePlanCases->rowCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.run->planRunning(); }, RunTimeoutMs));
    EXPECT_FALSE(b.form->cmb->isEnabled());
    int asked = 0;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() != u"confirmClose"_qs)
            return;
        ++asked;
        box->button(asked == 1 ? QMessageBox::No : QMessageBox::Yes)->click();
    });
    answer.start(50);
    b.window->close();
    EXPECT_TRUE(b.run->planRunning());
    EXPECT_TRUE(b.window->isVisible());
    b.window->close();
    ASSERT_TRUE(finished.size() == 2 || finished.wait(RunTimeoutMs));
    answer.stop();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(b.cell(b.window->tablePlanCases, 0, 5), u"未决"_qs);
    EXPECT_TRUE(b.form->cmb->isEnabled());
}
