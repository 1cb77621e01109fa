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
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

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
    explicit Bench(BuildVariant variant = BuildVariant::Reread)
        : form(std::make_unique<TForm1>(variant, reader, decoder, clock, directory.path() + u'/'))
    {
        reportedErrors().clear();
        form->setReaderManagement(management);
        form->show();
        QCoreApplication::processEvents();
        QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
        window = form->findChild<BenchWindow *>();
        run = form->findChild<BenchRun *>();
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
        QTest::mouseClick(window->buttonStart, Qt::LeftButton);
        EXPECT_TRUE(finished.count() > 0 || finished.wait(RunTimeoutMs));
        QObject::disconnect(connection);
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
    QTest::mouseClick(b.window->buttonIdentity, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.run->busy(); }, RunTimeoutMs));
    EXPECT_TRUE(b.window->labelReaderInfo->text().startsWith(u"失败"_qs))
        << b.window->labelReaderInfo->text().toStdString();
    EXPECT_TRUE(b.window->labelReaderStatus->text().contains(u"no reader on port 3"_qs))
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
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 0), u"read"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 1), u"41"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 3), u"1"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 4), u"读证失败，请再次放证重试"_qs);
    EXPECT_FALSE(b.cell(b.window->tableFailures, 0, 5).isEmpty()); // the simulator's reason
    EXPECT_EQ(b.cell(b.window->tableFailures, 1, 0), u"fingerprint"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 1, 1), u"65"_qs);
    EXPECT_EQ(b.cell(b.window->tableFailures, 1, 3), u"2"_qs);
    ASSERT_EQ(b.window->tableDifferences->rowCount(), 1);
    EXPECT_EQ(b.cell(b.window->tableDifferences, 0, 0), u"11010519491231002X"_qs);
    EXPECT_EQ(b.cell(b.window->tableDifferences, 0, 1), u"address, raw_text"_qs);

    // Every read reached the card window as a click would show it.
    EXPECT_EQ(b.log().count(u"port=1001"_qs), 7);
    EXPECT_EQ(b.log().count(u"读证失败，请再次放证重试"_qs), 1);
    EXPECT_EQ(shownNames.size(), 7);
    EXPECT_EQ(b.form->Labeladdress->text(), u"北京市东城区景山前街四号故宫博物院西三所甲十二号"_qs);
    EXPECT_FALSE(b.form->imgPhoto->pixmap().isNull());
    EXPECT_TRUE(reportedErrors().empty());

    // The saved lines: the command line's read objects, then the summary.
    const QString path = b.directory.filePath(u"run.jsonl"_qs);
    EXPECT_EQ(b.run->save(path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 8);
    QStringList firstKeys;
    for (int i = 0; i < 7; ++i) {
        const QJsonObject read = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(read[u"type"_qs].toString(), u"read"_qs) << i;
        if (i == 0)
            firstKeys = read.keys();
        EXPECT_EQ(read.keys(), firstKeys) << i;
    }
    EXPECT_EQ(QJsonDocument::fromJson(lines[3]).object()[u"error"_qs][u"status"_qs].toInt(), 41);
    EXPECT_EQ(QJsonDocument::fromJson(lines[5]).object()[u"fields"_qs][u"address"_qs].toString(),
              u"北京市西城区新址一号"_qs);
    const QJsonObject last = QJsonDocument::fromJson(lines[7]).object();
    EXPECT_EQ(last[u"type"_qs].toString(), u"summary"_qs);
    EXPECT_EQ(last[u"reads"_qs].toInt(), 7);
    EXPECT_EQ(last[u"failed"_qs].toInt(), 3);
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
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed().split('\n').size(), 2);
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
    EXPECT_TRUE(b.window->labelCounts->text().contains(u"未满次数即停止"_qs));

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

// The card taken off during a run, and a file that cannot be written: each
// says so, with the reason.
TEST(Bench, FaultsAreFailuresWithTheirReasons)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Bench b;
    b.runReads(3, 0, [&](int n) {
        if (n == 1)
            card.remove();
    });
    EXPECT_EQ(b.run->summary().successes(), 1);
    ASSERT_EQ(b.window->tableFailures->rowCount(), 1);
    EXPECT_EQ(b.cell(b.window->tableFailures, 0, 3), u"2"_qs);
    EXPECT_TRUE(b.cell(b.window->tableFailures, 0, 5).contains(u"no card"_qs))
        << b.cell(b.window->tableFailures, 0, 5).toStdString();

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

} // namespace
