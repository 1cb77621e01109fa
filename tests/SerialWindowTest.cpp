// SPDX-License-Identifier: MIT
// The window over our serial reader library and our reader on a
// pseudo-terminal shows what it shows over the simulated reader.

#include "Application.h"
#include "Clock.h"
#include "LogMemo.h"
#include "Unit1.h"
#include "VendorLibraries.h"
#include "support/LoadedReaderLibrary.h"
#include "support/PtyReaderProcess.h"
#include "support/ReportedErrors.h"
#include "support/TempCardFile.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

// What one read leaves on screen and on disk, copied into plain values so that it outlives the
// form and its folder and two runs can be compared field by field.
struct Shown
{
    QStringList log;
    QStringList labels;
    QStringList photoFiles;
    bool photoShown = false;
};

// A full read with all options in a window over reader.
Shown readInWindow(ReaderLibrary &reader)
{
    // A fresh folder for each call, so the photo files listed below come from this read alone. It
    // is declared before the form and so removed after it.
    QTemporaryDir directory;
    VendorPhotoDecoder decoder;
    SteadyClock clock;
    TForm1 form(BuildVariant::Strict, reader, decoder, clock, directory.path() + u'/');
    form.show();
    for (QCheckBox *box : {form.chk_photo, form.chk_finger, form.chk_address})
        box->setChecked(true);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCoreApplication::processEvents();

    Shown shown;
    shown.log = form.Memo1->toPlainText().split(u'\n');
    // The order here fixes the index in a failed comparison: 0 is Labelxm, 9 is Labelyxqx.
    for (const QLabel *label : {form.Labelxm, form.Labelsex, form.Labelmz, form.Labelyyyy, form.Labelmm, form.Labeldd,
                                form.Labeladdress, form.Labelgmsfhm, form.Labelqfjg, form.Labelyxqx})
        shown.labels << label->text();
    // Sorted by name, so the order in the folder cannot make two equal runs differ. Names are
    // compared, not contents.
    shown.photoFiles = QDir(directory.path()).entryList(QDir::Files, QDir::Name);
    shown.photoShown = !form.imgPhoto->pixmap().isNull();
    return shown;
}

TEST(SerialWindow, SameLogAndLabelsAsTheSimulatedReader)
{
    // One card file serves both readers, so a difference in the results comes from the path to the
    // card.
    TempCardFile card;
    card.write(card.sampleCard());

    LoadedReaderLibrary simulator(TESSVIK_SIMULATOR_LIBRARY);
    ASSERT_TRUE(simulator.loaded());
    const Shown simulated = readInWindow(simulator);

    PtyReaderProcess line(card.path(), 115200);
    ASSERT_TRUE(line.ready());
    VendorReaderLibrary serial;
    const Shown overSerial = readInWindow(serial);

    // Reported errors become failures before the fatal size checks, which would otherwise end the
    // test without showing them.
    for (const auto &[title, text] : reportedErrors())
        ADD_FAILURE() << text.toStdString();
    // Fatal, because log[6] is read below.
    ASSERT_EQ(simulated.log.size(), 7) << simulated.log.join(u'\n').toStdString();
    ASSERT_EQ(overSerial.log.size(), 7) << overSerial.log.join(u'\n').toStdString();
    // Everything but the elapsed time.
    EXPECT_EQ(overSerial.log.mid(0, 6), simulated.log.mid(0, 6));
    EXPECT_TRUE(overSerial.log[6].startsWith(u"执行耗时："_qs));
    EXPECT_EQ(overSerial.labels, simulated.labels);
    EXPECT_EQ(overSerial.photoFiles, simulated.photoFiles);
    EXPECT_TRUE(overSerial.photoShown);
}

} // namespace
