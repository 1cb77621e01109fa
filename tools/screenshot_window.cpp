// SPDX-License-Identifier: MIT
// Renders the main window after a read of the sample card with all options
// on, off screen, to a PNG:
//
//   QT_QPA_PLATFORM=offscreen screenshot_window CARD.ini OUTPUT.png [reread] [--bench BENCH.png]
//
// With --bench, it then runs the bench for a number of reads and renders the
// card window again to OUTPUT.png and the bench to BENCH.png; beside
// BENCH.png, the bench waiting for a card (-wait), during an outage
// (-outage), at the end of the run (-end), the run's report (-report), and a
// plan's run: an operator's step (-plan-ask) and the cases at its end (-plan).
// The photo files and the run's record go to a temporary folder.

#include "Application.h"
#include "BenchReport.h"
#include "BenchRun.h"
#include "BenchWindow.h"
#include "Clock.h"
#include "Unit1.h"
#include "VendorLibraries.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: screenshot_window CARD.ini OUTPUT.png [reread] [--bench BENCH.png]\n");
        return 2;
    }
    ::setenv("SDTAPI_CARD", argv[1], 1);
    // The bench's remembered settings stay in a folder of this run's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // A lab's plan, for the bench's plan tab.
    QDir(config.path()).mkpath(QStringLiteral("tessvik/plans"));
    QFile planFile(config.filePath(QStringLiteral("tessvik/plans/lab.json")));
    if (planFile.open(QIODevice::WriteOnly)) {
        planFile.write(R"({"name": "实验室验收", "version": "3", "cases": [
 {"id": "TC-01", "title": "连续读卡", "source": "客户规范 4.2", "kind": "continuous", "reads": 200,
  "options": ["photo", "fingerprint", "address"],
  "decision": {"acceptable": 99.0, "rejectable": 90.0, "alpha": 0.10, "beta": 0.10}},
 {"id": "TC-02", "title": "居民身份证", "source": "客户规范 4.5", "kind": "card-types", "card_types": ["resident"],
  "time": "00:00:20"},
 {"id": "TC-03", "title": "成功率（参考）", "source": "内部要求", "kind": "continuous", "reads": 50,
  "min_success": 100, "required": false}]})");
        planFile.close();
    }
    tessvik::TApplication application(argc, argv);
    tessvik::TApplication::setErrorReport(
        [](const QString &, const QString &text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });
    bool reread = false;
    QString benchPicture;
    for (int i = 3; i < argc; ++i) {
        if (qstrcmp(argv[i], "reread") == 0)
            reread = true;
        else if (qstrcmp(argv[i], "--bench") == 0 && i + 1 < argc)
            benchPicture = QString::fromLocal8Bit(argv[++i]);
    }
    QTemporaryDir programDirectory;
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::SteadyClock clock;
    const tessvik::VendorReaderManagement management;
    TForm1 form(reread ? tessvik::BuildVariant::Reread : tessvik::BuildVariant::Strict, reader, decoder, clock,
                programDirectory.path() + u'/');
    form.setReaderManagement(management);
    form.show();
    QCoreApplication::processEvents();
    for (QCheckBox *option : {form.chk_photo, form.chk_finger, form.chk_address})
        option->setChecked(true);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCoreApplication::processEvents();
    if (!benchPicture.isEmpty()) {
        form.openBench();
        auto *bench = form.findChild<tessvik::BenchWindow *>();
        auto *run = form.findChild<tessvik::BenchRun *>();
        QSignalSpy finished(run, &tessvik::BenchRun::runFinished);
        QTest::qWait(200);
        // Faults come and go between reads, as on a worn reader: a base read
        // fails now and then, the fingerprint read once in a while, and once
        // a field comes out different.
        QFile cardFile(QString::fromLocal8Bit(argv[1]));
        const QByteArray card = cardFile.open(QIODevice::ReadOnly) ? cardFile.readAll() : QByteArray();
        cardFile.close();
        const auto writeCard = [&](const QByteArray &extra) {
            QFile file(QString::fromLocal8Bit(argv[1]));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(card + extra);
        };
        QString stem = benchPicture;
        stem.chop(4); // ".png"
        int reads = 0;
        bool written = true;
        const auto grab = [&](const QString &path) {
            QCoreApplication::processEvents();
            written = bench->grab().save(path) && written;
        };
        bool outageShown = false;
        bool waitShown = false;
        QObject::connect(run, &tessvik::BenchRun::readShown, [&] {
            ++reads;
            if (reads == 50) {
                // The reader stops answering.
                writeCard("find = 2\n");
                return;
            }
            if (reads == 65) {
                // The card is taken off.
                QFile::remove(QString::fromLocal8Bit(argv[1]));
                return;
            }
            if (reads % 11 == 4)
                writeCard("fingerprint_status = 65\n");
            else if (reads % 17 == 8)
                writeCard("read = 41\n");
            else if (reads == 30)
                writeCard("address = 北京市东城区景山前街四号故宫博物院西三所甲十三号\n");
            else
                writeCard({});
            // Both windows while the run is under way.
            if (reads == 45) {
                QCoreApplication::processEvents();
                written = bench->grab().save(benchPicture) && form.grab().save(QString::fromLocal8Bit(argv[2]));
            }
        });
        QObject::connect(run, &tessvik::BenchRun::phaseChanged, [&] {
            if (run->phase() == tessvik::BenchRun::Phase::Outage && !outageShown) {
                outageShown = true;
                QTimer::singleShot(2300, [&] {
                    grab(stem + QStringLiteral("-outage.png"));
                    writeCard({});
                });
            } else if (run->phase() == tessvik::BenchRun::Phase::WaitingForCard && !waitShown) {
                waitShown = true;
                QTimer::singleShot(600, [&] {
                    grab(stem + QStringLiteral("-wait.png"));
                    writeCard({});
                });
            }
        });
        bench->spinInterval->setValue(10);
        bench->spinCount->setValue(80);
        // The whole scripted run, past the compliance test's decision.
        bench->checkRunToLimit->setChecked(true);
        bench->timeLimit->setTime(QTime(1, 0));
        bench->buttonStart->click();
        finished.wait(120000);
        grab(stem + QStringLiteral("-end.png"));
        written = tessvik::benchReportPicture(*run, 820).save(stem + QStringLiteral("-report.png")) && written;
        writeCard({});

        // The lab's plan: its operator's step answered, its cases at the end.
        QObject::disconnect(run, &tessvik::BenchRun::readShown, nullptr, nullptr);
        QObject::disconnect(run, &tessvik::BenchRun::phaseChanged, nullptr, nullptr);
        bench->comboPlan->setCurrentIndex(bench->comboPlan->findText(QStringLiteral("实验室验收（版本 3）")));
        if (auto *tabs = bench->findChild<QTabWidget *>())
            tabs->setCurrentIndex(tabs->indexOf(bench->tablePlanCases->parentWidget()));
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != u"askOperator")
                return;
            written = box->grab().save(stem + QStringLiteral("-plan-ask.png")) && written;
            // The card laid again, as asked.
            writeCard({});
            box->button(QMessageBox::Ok)->click();
        });
        answer.start(300);
        QSignalSpy planned(run, &tessvik::BenchRun::planFinished);
        bench->buttonPlan->click();
        planned.wait(120000);
        answer.stop();
        grab(stem + QStringLiteral("-plan.png"));
        if (!written) {
            std::fprintf(stderr, "cannot write %s or %s\n", qPrintable(benchPicture), argv[2]);
            return 1;
        }
        return 0;
    }
    if (!form.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
