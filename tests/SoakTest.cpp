// SPDX-License-Identifier: MIT
// Thousands of reads in the real window against the simulated reader, all
// options on, cycling through the faults a reader or a card can show.
// TESSVIK_SOAK_READS sets the number of reads (default 1000).

#include "Clock.h"
#include "LogMemo.h"
#include "Unit1.h"
#include "VendorLibraries.h"
#include "support/FakeReader.h"
#include "support/ReportedErrors.h"
#include "support/TempCardFile.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Drives the real form with mouse clicks, read after read, and compares the log lines each click
// adds with what the chosen fault must produce. The fixture owns the form, the card file and a
// temporary program directory; for each read it lays a card and returns the expected outcome. One
// form serves the whole run, so state left by one read meets the next. Afterwards the test checks
// which files were written and how far resident memory grew.
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines the macro tested above, while Clang answers through __has_feature. The test is
// nested because a preprocessor without __has_feature can't parse the call, even behind a
// defined() on the same line.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The second number in statm is the resident size in pages, so with 4096-byte pages 25000 of them
// are 100000 KiB. Returns 0 when the file can't be opened or parsed.
long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

enum class Fault {
    Good,
    Reread,
    NoCard,
    Timeout,
    ReaderFailure,
    SelectFailure,
    ReadFailure,
    ConversionError,
    DecoderFailure,
    OversizedLengths,
    HostileNames,
};

// Reread must come straight after Good, because it reuses the card Good left on the reader. The
// order matches the enum, so the fault number in a failure message is also the read number modulo
// 11.
constexpr Fault Cycle[] = {Fault::Good,           Fault::Reread,           Fault::NoCard,      Fault::Timeout,
                           Fault::ReaderFailure,  Fault::SelectFailure,    Fault::ReadFailure, Fault::ConversionError,
                           Fault::DecoderFailure, Fault::OversizedLengths, Fault::HostileNames};

// Describes one of three outcomes: a failure line, a reported error, or, with both left at their
// defaults, a full read of seven lines.
struct Expected
{
    QString failure;    // the failure line, or empty for a full read
    bool error = false; // ends in the default error report
    QString fingerprintLength = u"指纹数据长度=512"_qs;
};

struct Soak
{
    Soak()
    {
        // Kept apart from the card's directory, so that the final listing holds only what the
        // reads wrote. The trailing slash is part of the path given to the form.
        programDirectory = root.path() + u"/program/"_qs;
        QDir().mkpath(programDirectory);
        const QString source = QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/");
        // Photo names in a card file are looked up beside it, so the pictures have to be copied
        // there.
        QFile::copy(source + u"sample.wlt"_qs, card.dir() + u"/sample.wlt"_qs);
        QFile junk(card.dir() + u"/junk.wlt"_qs);
        if (junk.open(QIODevice::WriteOnly))
            junk.write(QByteArray(700, 'J'));
        QFile sample(source + u"sample-card.ini"_qs);
        if (sample.open(QIODevice::ReadOnly))
            sampleCard = sample.readAll() + "latency_ms = 0\n";
        form = std::make_unique<TForm1>(BuildVariant::Strict, reader, decoder, clock, programDirectory);
        form->show();
        // With an option off, a full read would not log the seven lines the test counts on.
        for (QCheckBox *option : {form->chk_photo, form->chk_finger, form->chk_address})
            option->setChecked(true);
        QCoreApplication::processEvents();
    }

    // Lays the card for this fault on the reader; returns what the log must show.
    Expected place(Fault fault, int read)
    {
        // Each read's card differs from the last, so the reader sees a newly placed card.
        const QByteArray serial = "# read " + QByteArray::number(read) + "\n";
        switch (fault) {
        case Fault::Good: card.write(sampleCard + serial); return {};
        // Leaves the file untouched: the card was already found by the read before, so finding it
        // again fails.
        case Fault::Reread: return {u"找卡失败！"_qs};
        case Fault::NoCard: card.remove(); return {u"找卡失败！"_qs};
        case Fault::Timeout: card.write(sampleCard + serial + "find = 2\n"); return {u"通讯超时,请检查设备！"_qs};
        case Fault::ReaderFailure:
            card.write(sampleCard + serial + "find = 0\n");
            return {u"读证失败，请请检查读卡器是否插好！"_qs};
        case Fault::SelectFailure:
            card.write(sampleCard + serial + "select = 0\n");
            return {u"读证失败，请再次放证重试"_qs};
        case Fault::ReadFailure:
            card.write(sampleCard + serial + "read = 65\n");
            return {u"读证失败，请再次放证重试"_qs};
        // No failure line is expected here; the read ends in one reported error instead.
        case Fault::ConversionError: card.write(sampleCard + serial + "nation = 9\n"); return {{}, true};
        // An undecodable photo must not stop the read, so the full log is still expected.
        case Fault::DecoderFailure: card.write(sampleCard + serial + "photo = junk.wlt\n"); return {};
        case Fault::OversizedLengths:
            card.write(sampleCard + serial
                       + "text_len = 4000000000\nphoto_len = 99999\nfingerprint_len = 70000\n"
                         "appended_len = 4294967295\n");
            // The log must show 1024, not the 70000 the card claims.
            return {{}, false, u"指纹数据长度=1024"_qs};
        // The slashes must not reach the file system as separators: the listing at the end expects
        // these two values as "_.._.._xa_b".
        case Fault::HostileNames: card.write(sampleCard + serial + "id = ../../x\nname = a/b\n"); return {};
        }
        return {};
    }

    // A number past the last block gives an invalid block and so an empty list.
    QStringList linesFrom(int first) const
    {
        QStringList lines;
        const QTextDocument *document = form->Memo1->document();
        for (QTextBlock block = document->findBlockByNumber(first); block.isValid(); block = block.next())
            lines << block.text();
        return lines;
    }

    TempCardFile card;
    QTemporaryDir root;
    QString programDirectory;
    QByteArray sampleCard;
    VendorReaderLibrary reader;
    VendorPhotoDecoder decoder;
    ManualClock clock;
    // Declared last so that it is destroyed first, while the reader, decoder and clock passed to
    // it still exist.
    std::unique_ptr<TForm1> form;
};

TEST(Soak, ThousandsOfReadsThroughEveryFault)
{
    // A value that isn't a number counts as 0. At least 11 reads are needed for the file list at
    // the end, since HostileNames first comes up at read 10.
    const int reads =
        qEnvironmentVariableIsSet("TESSVIK_SOAK_READS") ? qEnvironmentVariableIntValue("TESSVIK_SOAK_READS") : 1000;
    constexpr int ClearEvery = 500;
    Soak soak;
    // The list is shared by the process, so errors from earlier tests would upset the count.
    reportedErrors().clear();
    std::size_t errors = 0;
    long warmKiB = 0;
    qsizetype largestLogChars = 0;

    for (int read = 0; read < reads; ++read) {
        if (read % ClearEvery == 0) {
            // Measured before the click empties the log. Read 0 clears too, so the run starts with
            // an empty log.
            largestLogChars = std::max<qsizetype>(largestLogChars, soak.form->Memo1->document()->characterCount());
            QTest::mouseClick(soak.form->Button3, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        // Taking the baseline after a fifth of the reads, at read 200 of 1000, keeps start-up
        // allocations out of the growth.
        if (read == reads / 5)
            warmKiB = residentKiB();
        const Fault fault = Cycle[read % std::size(Cycle)];
        const Expected expected = soak.place(fault, read);
        // An empty document still has one block, so blockCount() would skip the first new line.
        // Otherwise the count is the index of the next line: after seven lines, new ones start at
        // 7.
        const int first = soak.form->Memo1->toPlainText().isEmpty() ? 0 : soak.form->Memo1->document()->blockCount();
        QTest::mouseClick(soak.form->Button1, Qt::LeftButton);
        QCoreApplication::processEvents();

        const QStringList lines = soak.linesFrom(first);
        const std::string where = "read " + std::to_string(read) + ", fault " + std::to_string(int(fault));
        // Guards the indexing below; being fatal, it stops the test before a missing line is read.
        ASSERT_GE(lines.size(), 3) << where;
        ASSERT_EQ(lines[0], u"port=1001"_qs) << where;
        ASSERT_EQ(lines[1], QString(29, u'=')) << where;
        if (expected.error) {
            ASSERT_EQ(lines.size(), 3) << where;
            // Raises the expected count by one, and the check at the end of the loop holds every
            // other outcome to no new error.
            ASSERT_EQ(reportedErrors().size(), ++errors) << where;
        } else if (!expected.failure.isEmpty()) {
            // Comparing the whole list also rules out extra lines after the failure.
            ASSERT_EQ(lines, (QStringList{lines[0], lines[1], expected.failure})) << where;
        } else {
            ASSERT_EQ(lines.size(), 7) << where << ": " << lines.join(u'\n').toStdString();
            ASSERT_EQ(lines[3], expected.fingerprintLength) << where;
            ASSERT_TRUE(lines[4].startsWith(u"指纹数据HEX=43011F06"_qs)) << where;
            ASSERT_TRUE(lines[5].startsWith(u"读取追加地址信息="_qs)) << where;
            ASSERT_TRUE(lines[6].startsWith(u"执行耗时："_qs)) << where;
        }
        ASSERT_EQ(reportedErrors().size(), errors) << where;
    }
    // Taken before the directory walk, so that its allocations don't count as growth.
    const long endKiB = residentKiB();

    // Every file the reads wrote lies in the program directory.
    QDirIterator it(soak.root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << QDir(soak.root.path()).relativeFilePath(it.next());
    // QDirIterator promises no order.
    files.sort();
    // Names are built from the card's id and name, so repeated reads overwrite the same files and
    // the list stays at five however long the run.
    EXPECT_EQ(files,
              (QStringList{u"program/11010519491231002X张晓明.bmp"_qs, u"program/11010519491231002X张晓明.jpg"_qs,
                           u"program/_.._.._xa_b.bmp"_qs, u"program/_.._.._xa_b.jpg"_qs, u"program/picture.wlt"_qs}));

    const long growthKiB = endKiB - warmKiB;
    std::printf("soak: %d reads, resident %ld KiB after %d reads, %ld KiB at the end (%+ld KiB), "
                "largest log %lld characters before a clear\n",
                reads, warmKiB, reads / 5, endKiB, growthKiB, static_cast<long long>(largestLogChars));
    ::testing::Test::RecordProperty("resident_growth_kib", static_cast<int>(growthKiB));
    // AddressSanitizer holds back freed memory and adds its own, so resident size says little
    // there.
    if (!Sanitized) {
        // The log is cleared every 500 reads, so what stays is the program's own;
        // leaks themselves are LeakSanitizer's to find in the sanitizer build.
        EXPECT_LT(growthKiB, 8192) << "resident memory grew by " << growthKiB << " KiB";
    }
}

} // namespace
