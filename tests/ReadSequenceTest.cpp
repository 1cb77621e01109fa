// SPDX-License-Identifier: MIT
#include "ReadSequence.h"
#include "CommandError.h"
#include "support/FakeReader.h"
#include "support/RecordingPhotoExporter.h"
#include "support/RecordingWindow.h"

#include <gtest/gtest.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

// Drives a ReadSequence with a fake reader, a recording window, a clock set by hand and a photo
// exporter that notes its calls. A test sets what the reader will answer, calls read(index,
// options), then compares the traces left behind: reader.calls and reader.ports for what was asked
// of the device, window.log for the text lines, window.calls for everything shown, in order. A
// full read logs the port line, this separator, the raw card text, the lines of the optional
// steps, then the elapsed time. Assertions address log lines by position, so a new or moved line
// shifts the indexes in many tests.
const QString Separator = u"============================="_qs;
// The failure lines are spelled out here, not taken from the program, so a changed wording there
// fails the tests that compare them character by character.
const QString NoCard = u"找卡失败！"_qs;
const QString Timeout = u"通讯超时,请检查设备！"_qs;
const QString ReaderFailure = u"读证失败，请请检查读卡器是否插好！"_qs;
const QString ReadFailure = u"读证失败，请再次放证重试"_qs;

// Wires one sequence to its fakes. Tests change the fakes after construction and the sequence sees
// it, because it works on these same objects and not on copies.
struct Fixture
{
    explicit Fixture(BuildVariant variant = BuildVariant::Strict)
        : sequence(variant, reader, window, clock, photos)
    {
        // A complete sample card, so a test that sets nothing else gets a successful read.
        reader.text = TextBlockBuilder::sample().bytes;
    }

    FakeReader reader;
    RecordingWindow window;
    ManualClock clock;
    RecordingPhotoExporter photos;
    // Declared last: members are built in order of declaration, and this one is given the four
    // above it.
    ReadSequence sequence;
};

// One row of the status table: what the reader answers at each of the three steps, and how far the
// read may get with it.
struct StatusCase
{
    // Also becomes the test's name through the lambda at the end of the table, so it must be
    // unique and hold just letters, digits and underscores.
    const char *title;
    BuildVariant variant;
    // A row gives all three statuses even if the read stops early; a status after the failing step
    // has no effect.
    std::int32_t find;
    std::int32_t select;
    std::int32_t read;
    QString failure; // empty: the card is read
    // The reader calls expected. Their number also tells the test which step failed.
    std::vector<std::string> calls;
};

class StatusTable : public ::testing::TestWithParam<StatusCase>
{};

// Runs one read with the row's three statuses and checks both outcomes from the same body: a
// failure record with an untouched window, or a complete read.
TEST_P(StatusTable, FailureLineOrFullRead)
{
    const StatusCase &c = GetParam();
    Fixture f(c.variant);
    f.reader.findStatus = c.find;
    f.reader.selectStatus = c.select;
    f.reader.readStatus = c.read;
    // A name left from an earlier card. A failed read must leave it, a successful one must replace
    // it.
    f.window.setFieldLabel(FieldLabel::Labelxm, u"旧"_qs);
    // Setting the label above was itself recorded; without clearing, the count of three calls
    // expected after a failure would be off by one.
    f.window.calls.clear();
    f.window.log.clear();

    // Set for successful rows too; it has to turn up as the detail of a failure, next to the
    // message.
    f.reader.reason = u"why"_qs;
    const ReadResult result = f.sequence.read(0, {});

    EXPECT_EQ(f.reader.calls, c.calls);
    EXPECT_EQ(result.ok(), c.failure.isEmpty());
    if (!c.failure.isEmpty()) {
        ASSERT_TRUE(result.failure);
        // The last call made is the one that failed, so calls.size() - 1 picks step and status.
        // For strict_select_129 the calls are find and select, the index is 1, and the failure
        // must be Select with 129.
        const ReadStep steps[] = {ReadStep::Find, ReadStep::Select, ReadStep::Read};
        const std::int32_t statuses[] = {c.find, c.select, c.read};
        EXPECT_EQ(result.failure->step, steps[c.calls.size() - 1]);
        EXPECT_EQ(result.failure->status, statuses[c.calls.size() - 1]);
        EXPECT_EQ(result.failure->message, c.failure);
        EXPECT_EQ(result.failure->detail, u"why"_qs);
    }
    // Stops here if lines are lacking, since the checks below index into the log.
    ASSERT_GE(f.window.log.size(), 2);
    EXPECT_EQ(f.window.log[0], u"port=1001"_qs);
    EXPECT_EQ(f.window.log[1], Separator);
    if (c.failure.isEmpty()) {
        // Port, separator, raw text and elapsed time.
        ASSERT_EQ(f.window.log.size(), 4);
        EXPECT_TRUE(f.window.log[3].startsWith(u"执行耗时："_qs));
        EXPECT_EQ(f.window.label(FieldLabel::Labelxm), u"张晓明"_qs);
    } else {
        // Compared whole: after the failure line there is no raw text and no elapsed time.
        EXPECT_EQ(f.window.log, (QStringList{u"port=1001"_qs, Separator, c.failure}));
        // A failed read touches nothing else.
        EXPECT_EQ(f.window.calls.size(), 3);
        EXPECT_EQ(f.window.label(FieldLabel::Labelxm), u"旧"_qs);
    }
    // The pause belongs to the Strict variant's answer to 128. Reread takes 128 as a card to go on
    // with, and the other find failures end without waiting.
    const bool pauses = c.variant == BuildVariant::Strict && c.find == 128;
    // An empty list means that no pause was asked for, not even one of zero length.
    EXPECT_EQ(f.clock.pauses, pauses ? std::vector<std::uint32_t>{300} : std::vector<std::uint32_t>{});
}

// The calls made when a read stops at find, at select, or gets as far as the text.
const std::vector<std::string> FindOnly{"find"};
const std::vector<std::string> FindSelect{"find", "select"};
const std::vector<std::string> AllThree{"find", "select", "read"};
constexpr auto Strict = BuildVariant::Strict;
constexpr auto Reread = BuildVariant::Reread;

// Strict goes on from find with 159, and from select and read with 144. Reread also goes on from
// find with 128 and from select with 129, but its last step still needs 144. A good status counts
// at its own step alone: strict_find_144 and strict_read_159 fail although 144 and 159 are good
// elsewhere. At find, 2 gives the timeout line in both variants.
INSTANTIATE_TEST_SUITE_P(
    BothVariants, StatusTable,
    ::testing::Values(StatusCase{"strict_ok", Strict, 159, 144, 144, {}, AllThree},
                      StatusCase{"strict_find_128", Strict, 128, 144, 144, NoCard, FindOnly},
                      StatusCase{"strict_find_2", Strict, 2, 144, 144, Timeout, FindOnly},
                      StatusCase{"strict_find_0", Strict, 0, 144, 144, ReaderFailure, FindOnly},
                      StatusCase{"strict_find_1", Strict, 1, 144, 144, ReaderFailure, FindOnly},
                      StatusCase{"strict_find_144", Strict, 144, 144, 144, ReaderFailure, FindOnly},
                      StatusCase{"strict_find_minus_1", Strict, -1, 144, 144, ReaderFailure, FindOnly},
                      StatusCase{"strict_select_129", Strict, 159, 129, 144, ReadFailure, FindSelect},
                      StatusCase{"strict_select_0", Strict, 159, 0, 144, ReadFailure, FindSelect},
                      StatusCase{"strict_read_0", Strict, 159, 144, 0, ReadFailure, AllThree},
                      StatusCase{"strict_read_159", Strict, 159, 144, 159, ReadFailure, AllThree},
                      StatusCase{"reread_ok", Reread, 159, 144, 144, {}, AllThree},
                      StatusCase{"reread_card_left_on_reader", Reread, 128, 129, 144, {}, AllThree},
                      StatusCase{"reread_find_159_select_129", Reread, 159, 129, 144, {}, AllThree},
                      StatusCase{"reread_find_2", Reread, 2, 144, 144, Timeout, FindOnly},
                      StatusCase{"reread_find_0", Reread, 0, 144, 144, ReaderFailure, FindOnly},
                      StatusCase{"reread_find_129", Reread, 129, 144, 144, ReaderFailure, FindOnly},
                      StatusCase{"reread_select_128", Reread, 128, 128, 144, ReadFailure, FindSelect},
                      StatusCase{"reread_select_0", Reread, 159, 0, 144, ReadFailure, FindSelect},
                      StatusCase{"reread_read_129", Reread, 128, 129, 129, ReadFailure, AllThree},
                      StatusCase{"reread_read_0", Reread, 159, 144, 0, ReadFailure, AllThree}),
    [](const auto &info) { return std::string(info.param.title); });

// Asks readerFailure directly, without a sequence, so steps and statuses can be paired freely.
TEST(ReadSequence, StableCodesForEveryReaderStep)
{
    // The code depends on both columns. Status 2 is a timeout at Find, Select and Fingerprint
    // alike; 128 has a code of its own at Find; the remaining rows get the general code of their
    // step.
    const struct
    {
        ReadStep step;
        std::int32_t status;
        const char *code;
    } cases[] = {
        {ReadStep::Find, 128, "no_card"},
        {ReadStep::Find, 2, "timeout"},
        {ReadStep::Find, -1, "reader_failure"},
        {ReadStep::Select, 0, "select_failed"},
        {ReadStep::Select, 2, "timeout"},
        {ReadStep::Read, 65, "read_failed"},
        {ReadStep::Fingerprint, 65, "fingerprint_failed"},
        {ReadStep::Fingerprint, 2, "timeout"},
        {ReadStep::AppendedAddress, 0, "appended_address_failed"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(readerFailure(c.step, c.status, {}).code, QLatin1String(c.code))
            << stepName(c.step) << " " << c.status;
    }
}

// The optional steps: what fails the read and what only reports an empty card.
TEST(ReadSequence, OptionalStepsFailTheReadButKeepTheLog)
{
    const struct
    {
        const char *name;
        std::int32_t fingerprintStatus;
        std::uint32_t fingerprintLength;
        std::int32_t appendedStatus;
        // Empty when the read is expected to be ok.
        std::optional<ReadStep> failedStep;
        // True for a good status with length 0. The timeout row also has length 0, but there it is
        // a failure, not a card without fingerprints.
        bool noFingerprint;
        // True for status 144, which says the card has no such address and fails nothing; 65 at
        // the same step is a failure.
        bool noAppended;
    } cases[] = {
        {"both read", 144, 4, 159, std::nullopt, false, false},
        {"no fingerprint data, no appended address", 144, 0, 144, std::nullopt, true, true},
        {"fingerprint timeout", 2, 0, 159, ReadStep::Fingerprint, false, false},
        {"fingerprint failed with data", 65, 4, 159, ReadStep::Fingerprint, false, false},
        {"appended address failed", 144, 4, 65, ReadStep::AppendedAddress, false, false},
        {"both failed: the first is the read's", 65, 0, 65, ReadStep::Fingerprint, false, false},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.reader.fingerprintStatus = c.fingerprintStatus;
        // The same four bytes in each row; the length below decides how many of them count.
        f.reader.fingerprint = {1, 2, 3, 4};
        f.reader.fingerprintLength = c.fingerprintLength;
        f.reader.appendedStatus = c.appendedStatus;
        // The options are, in order, photo, fingerprint and appended address.
        const ReadResult result = f.sequence.read(0, {false, true, true});
        // Done even in the failing rows: an optional step that fails is recorded, and the sequence
        // still runs to its end.
        EXPECT_EQ(result.step, ReadStep::Done) << c.name;
        EXPECT_EQ(result.ok(), !c.failedStep) << c.name;
        // Wrapped in an optional so that a missing failure compares equal to nullopt and nothing
        // is dereferenced in the good rows.
        EXPECT_EQ(result.failure ? std::optional(result.failure->step) : std::nullopt, c.failedStep) << c.name;
        EXPECT_EQ(result.noFingerprintData(), c.noFingerprint) << c.name;
        EXPECT_EQ(result.noAppendedAddress(), c.noAppended) << c.name;
        EXPECT_EQ(result.fingerprintStatus, c.fingerprintStatus) << c.name;
        // The window's log is the same whatever the verdict.
        EXPECT_TRUE(f.window.log.last().startsWith(u"执行耗时："_qs)) << c.name;
        // The first line after port, separator and raw text. It gives the length whatever the
        // status: status 65 with 4 bytes still logs 4.
        EXPECT_EQ(f.window.log[3], u"指纹数据长度=%1"_qs.arg(c.fingerprintLength)) << c.name;
    }
}

// A conversion error leaves read() as an exception, so no result is returned and lastRead() is how
// a caller learns where it stopped.
TEST(ReadSequence, AnErrorLeavesTheStepItEndedInTheRecord)
{
    Fixture f;
    // Puts letters where a number is expected. The first argument is a byte offset into the block,
    // the second a length in characters of two bytes each.
    f.reader.text = TextBlockBuilder::sample().field(32, 2, u"A1"_qs).bytes;
    EXPECT_THROW(f.sequence.read(0, {true, true, true}), ConversionError);
    // Stops the test if there is no failure, as the next lines dereference it.
    ASSERT_TRUE(f.sequence.lastRead().failure);
    EXPECT_EQ(f.sequence.lastRead().failure->step, ReadStep::Fields);
    EXPECT_EQ(f.sequence.lastRead().failure->code, u"conversion"_qs);
    EXPECT_FALSE(f.sequence.lastRead().ok());

    // The next read starts a fresh record.
    f.reader.text = TextBlockBuilder::sample().bytes;
    EXPECT_TRUE(f.sequence.read(0, {}).ok());
}

// Index -1 is a choice not made. All options are on to show that none of them gets a step to run:
// the message box is the single thing recorded, without even a port line.
TEST(ReadSequence, NoPortChosenShowsTheBoxAndTouchesNothing)
{
    Fixture f;
    f.sequence.read(-1, {true, true, true});
    EXPECT_EQ(f.window.calls, QStringList{u"info:请选择通讯端口|提示"_qs});
    EXPECT_TRUE(f.reader.calls.empty());
}

// Index 0 stands for port 1001, while 3 and 8 are the port numbers themselves.
TEST(ReadSequence, PortLineAndEveryCallUseThePortNumber)
{
    for (const auto &[index, line, port] :
         {std::tuple{0, u"port=1001"_qs, 1001}, std::tuple{3, u"port=3"_qs, 3}, std::tuple{8, u"port=8"_qs, 8}}) {
        Fixture f;
        f.sequence.read(index, {false, true, true});
        EXPECT_EQ(f.window.log.first(), line);
        // One entry for each of the five reader calls: find, select, read, fingerprint and
        // appended address. A step that used the index instead of the port would show up in the
        // first case, as 0 among the 1001s.
        EXPECT_EQ(f.reader.ports, std::vector<std::int32_t>(5, port));
        EXPECT_EQ(f.reader.calls.back(), "appended");
    }
}

// Compares the whole list of window calls, not just the log, because the order between the kinds
// matters here: raw text before the first label, the photo cleared after the last label, the
// scroll after the elapsed time.
TEST(ReadSequence, OptionsOffGivesFourLinesLabelsInOrderAndClearsThePhoto)
{
    Fixture f;
    f.clock.now = 1000;
    // The elapsed line must give the difference, 250, and not a reading of the clock such as 1250.
    f.clock.step = 250;
    f.sequence.read(0, {});
    // 128 UTF-16 units are the 256 bytes of the text block, logged as they came, before any field
    // is cut out.
    const QString raw = QString::fromUtf16(reinterpret_cast<const char16_t *>(f.reader.text.data()), 128);
    EXPECT_EQ(f.window.calls,
              (QStringList{
                  u"log:port=1001"_qs, u"log:"_qs + Separator, u"log:"_qs + raw, u"label:Labelxm=张晓明"_qs,
                  u"label:Labelsex=男"_qs, u"label:Labelmz=汉"_qs, u"label:Labelyyyy=1949"_qs, u"label:Labelmm=12"_qs,
                  u"label:Labeldd=31"_qs, u"label:Labeladdress=北京市东城区景山前街四号"_qs,
                  u"label:Labelgmsfhm=11010519491231002X"_qs, u"label:Labelqfjg=北京市公安局东城分局"_qs,
                  u"label:Labelyxqx=20150708-长期"_qs, u"clearPhoto"_qs, u"log:执行耗时：250毫秒"_qs, u"scroll"_qs}));
    // With the photo option off the old picture is cleared, but the export step is not run.
    EXPECT_TRUE(f.photos.calls.empty());
}

// The clock is a 32-bit millisecond counter that starts again at 0. Unsigned subtraction still
// gives the right difference as long as less than one full turn has passed.
TEST(ReadSequence, ElapsedTimeSurvivesTheCounterWrapping)
{
    // From 0xFFFFFF00 a step of 0x200 wraps to 0x100, and 0x100 - 0xFFFFFF00 is 0x200 again, which
    // is 512. The second start, 0x80000000, would be negative in a signed 32-bit type.
    for (const auto &[start, step] :
         {std::pair{0xFFFFFF00u, 0x200u}, std::pair{0x80000000u, 512u}, std::pair{0xFFFFFFFFu, 512u}}) {
        Fixture f;
        f.clock.now = start;
        f.clock.step = step;
        f.sequence.read(0, {});
        EXPECT_EQ(f.window.log.last(), u"执行耗时：512毫秒"_qs) << start;
    }
}

// A reader whose calls, and a photo step that, take known time on the clock.
class TimedSteps : public ReaderLibrary, public PhotoExporter
{
public:
    // Keeps references, so the reader and the clock must outlive this object.
    TimedSteps(FakeReader &reader, ManualClock &clock)
        : m_reader(reader)
        , m_clock(clock)
    {}

    std::int32_t startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override
    {
        // Each step adds its own power of ten, from 1 for find to 100000 for the photo. The digits
        // of the total then tell which steps were timed, and a step run twice shows as a 2.
        m_clock.now += 1;
        return m_reader.startFindIDCard(port, response, flag);
    }
    std::int32_t selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override
    {
        m_clock.now += 10;
        return m_reader.selectIDCard(port, response, flag);
    }
    std::int32_t readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                             std::uint32_t *photoLength, std::int32_t flag) override
    {
        m_clock.now += 100;
        return m_reader.readBaseMsg(port, text, textLength, photo, photoLength, flag);
    }
    std::int32_t readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                               std::uint32_t *photoLength, unsigned char *fingerprint, std::uint32_t *fingerprintLength,
                               std::int32_t flag) override
    {
        m_clock.now += 1000;
        return m_reader.readBaseFPMsg(port, text, textLength, photo, photoLength, fingerprint, fingerprintLength, flag);
    }
    std::int32_t readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                               std::int32_t flag) override
    {
        m_clock.now += 10000;
        return m_reader.readNewAppMsg(port, address, addressLength, flag);
    }
    // Ignores the picture and writes nothing; time passing is all that counts here.
    PhotoResult exportPhoto(std::span<const unsigned char>, const QString &, const QString &) override
    {
        m_clock.now += 100000;
        return {};
    }

private:
    FakeReader &m_reader;
    ManualClock &m_clock;
};

TEST(ReadSequence, ElapsedTimeCoversEveryReaderCallAndThePhotoStep)
{
    // With no options 1 + 10 + 100 = 111. The appended address alone adds 10000. With everything
    // on, both reading calls are counted, 100 for the plain one and 1000 for the one with the
    // fingerprint.
    const struct
    {
        ReadOptions options;
        QString line;
    } cases[] = {
        {{}, u"执行耗时：111毫秒"_qs},
        {{true, true, true}, u"执行耗时：111111毫秒"_qs},
        {{false, false, true}, u"执行耗时：10111毫秒"_qs},
    };
    for (const auto &c : cases) {
        FakeReader reader;
        reader.text = TextBlockBuilder::sample().bytes;
        RecordingWindow window;
        ManualClock clock;
        // A start other than 0 tells a difference from a clock reading: the first row would
        // otherwise log 118 instead of 111.
        clock.now = 7;
        TimedSteps steps(reader, clock);
        // The same object serves as the reader and as the photo exporter, so both advance one
        // clock.
        ReadSequence sequence(BuildVariant::Strict, steps, window, clock, steps);
        sequence.read(0, c.options);
        EXPECT_EQ(window.log.last(), c.line);
    }
}

// The pause goes through the clock object, which moves its time forward instead of sleeping, so
// the test takes no real time.
TEST(ReadSequence, StrictNoCardPausesThreeHundredMilliseconds)
{
    Fixture f;
    f.reader.findStatus = 128;
    f.sequence.read(0, {});
    EXPECT_EQ(f.clock.now, 300u);
}

// Labels are set one by one as the fields are converted, so those before the bad field keep their
// new text. The last window call therefore shows where the conversion stopped.
TEST(ReadSequence, ConversionErrorStopsAtItsLabel)
{
    const struct
    {
        const char *title;
        TextBlockBuilder block;
        // The label set just before the field that fails.
        FieldLabel lastSet;
    } cases[] = {
        {"nation", TextBlockBuilder::sample().nation(u"9 "_qs), FieldLabel::Labelsex},
        {"all_spaces", TextBlockBuilder(), FieldLabel::Labelsex},
        {"month", TextBlockBuilder::sample().birth(u"1980"_qs), FieldLabel::Labelyyyy},
        {"day", TextBlockBuilder::sample().birth(u"19805"_qs), FieldLabel::Labelmm},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.reader.text = c.block.bytes;
        // All options on, to show that nothing after the labels is reached.
        EXPECT_THROW(f.sequence.read(0, {true, true, true}), ConversionError) << c.title;
        const QString last = f.window.calls.last();
        // The equals sign ends the label's name, so a longer name with the same beginning does not
        // match.
        EXPECT_TRUE(last.startsWith(u"label:"_qs + QString::fromLatin1(fieldLabelName(c.lastSet)) + u'='))
            << c.title << ": " << last.toStdString();
        // Port, separator and raw text; an exception leaves no elapsed line.
        EXPECT_EQ(f.window.log.size(), 3) << c.title;
        EXPECT_EQ(f.reader.calls.size(), 3u) << c.title;
        EXPECT_TRUE(f.photos.calls.empty()) << c.title;
    }
}

// Text ends at the first NUL, as a C string does, and what follows it inside the field is dropped.
TEST(ReadSequence, NulCutsTheRawLineTheLabelsAndThePhotoNames)
{
    Fixture f;
    f.reader.text = TextBlockBuilder::sample()
                        .name(u"张"_qs + QChar(0) + u"三"_qs)
                        .id(u"110105"_qs + QChar(0) + u"19491231002X"_qs)
                        .bytes;
    f.sequence.read(0, {true, false, false});
    // The name stands first in the block, so its NUL cuts the raw line of the whole card down to
    // one character.
    EXPECT_EQ(f.window.log[2], u"张"_qs);
    EXPECT_EQ(f.window.label(FieldLabel::Labelxm), u"张"_qs);
    EXPECT_EQ(f.window.label(FieldLabel::Labelgmsfhm), u"110105"_qs);
    ASSERT_EQ(f.photos.calls.size(), 1u);
    EXPECT_EQ(f.photos.calls[0].idNumber, u"110105"_qs);
    EXPECT_EQ(f.photos.calls[0].name, u"张"_qs);
}

TEST(ReadSequence, PhotoStepGetsTheBlockAndTheNewLabels)
{
    Fixture f;
    f.reader.photo = {1, 2, 3, 4, 5};
    // Fewer than the five bytes held: the reported length decides what is handed on, here 1, 2, 3.
    f.reader.photoLength = 3;
    f.window.photo = u"old.bmp"_qs;
    f.sequence.read(0, {true, false, false});
    ASSERT_EQ(f.photos.calls.size(), 1u);
    EXPECT_EQ(f.photos.calls[0].photo, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(f.photos.calls[0].idNumber, u"11010519491231002X"_qs);
    EXPECT_EQ(f.photos.calls[0].name, u"张晓明"_qs);
    // With the photo option on, the sequence does not clear the picture itself.
    EXPECT_FALSE(f.window.calls.contains(u"clearPhoto"_qs));
}

// A length the reader reports beyond its buffer must not lead to a read past the end. Each one is
// limited to the buffer's size: 256 bytes of text, 1024 of photo, 1024 of fingerprint and 70 of
// address.
TEST(ReadSequence, ReportedLengthsPastTheBuffersAreCut)
{
    Fixture f;
    f.reader.textLength = 0xFFFFFFFF;
    f.reader.photo.assign(1024, 0xAB);
    f.reader.photoLength = 0xFFFFFFFF;
    f.reader.fingerprint.assign(1024, 0x5C);
    f.reader.fingerprintLength = 70000;
    f.reader.appended.assign(70, 0);
    // Sets the low byte of each two-byte character and leaves the high byte 0, which makes 35
    // letters A.
    for (std::size_t i = 0; i < 70; i += 2)
        f.reader.appended[i] = 'A';
    f.reader.appendedLength = 0xFFFFFFFF;
    f.sequence.read(0, {true, true, true});

    EXPECT_EQ(f.window.log[2].size(), 128);
    ASSERT_EQ(f.photos.calls.size(), 1u);
    EXPECT_EQ(f.photos.calls[0].photo.size(), 1024u);
    // The line gives the limited length, not the 70000 reported.
    EXPECT_EQ(f.window.log[3], u"指纹数据长度=1024"_qs);
    EXPECT_EQ(f.window.log[4], u"指纹数据HEX="_qs + u"5C"_qs.repeated(1024));
    EXPECT_EQ(f.window.log[5], u"读取追加地址信息="_qs + QString(35, u'A'));
}

TEST(FingerprintRead, LinesForNothingForTwoBytesAndForAFullBuffer)
{
    const struct
    {
        std::vector<unsigned char> data;
        std::uint32_t length;
        QString lengthLine;
        QString hexStart;
        // Number of hex digits, two for each byte.
        qsizetype hexSize;
    } cases[] = {
        {{}, 0, u"指纹数据长度=0"_qs, u"指纹数据HEX="_qs, 0},
        {{0x0A, 0xFF}, 2, u"指纹数据长度=2"_qs, u"指纹数据HEX=0AFF"_qs, 4},
        {std::vector<unsigned char>(1024, 0x01), 1024, u"指纹数据长度=1024"_qs, u"指纹数据HEX=0101"_qs, 2048},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.reader.fingerprint = c.data;
        f.reader.fingerprintLength = c.length;
        f.reader.fingerprintStatus = 0; // not examined
        f.sequence.read(0, {false, true, false});
        // Port, separator, raw text, length, hex and elapsed time. Both fingerprint lines are
        // there even for no data.
        ASSERT_EQ(f.window.log.size(), 6);
        EXPECT_EQ(f.window.log[3], c.lengthLine);
        EXPECT_TRUE(f.window.log[4].startsWith(c.hexStart));
        // The 8 is the length of the prefix before the digits, so two bytes make 12 characters and
        // a full buffer 2056.
        EXPECT_EQ(f.window.log[4].size(), 8 + c.hexSize);
    }
}

TEST(AppendedAddressRead, LoggedTrimmedOnlyOn159)
{
    // Seven characters and 28 spaces fill the 35 places of the field, which is 70 bytes.
    const QString padded = u"上海市浦东新区"_qs + QString(28, u' ');
    std::vector<unsigned char> bytes(70, 0);
    for (qsizetype i = 0; i < padded.size(); ++i) {
        // Low byte first: U+4E0A is stored as 0A 4E.
        bytes[2 * i] = padded[i].unicode() & 0xFF;
        bytes[2 * i + 1] = padded[i].unicode() >> 8;
    }
    // An empty optional means that no address line may appear, whether the status says there is no
    // address (144) or is something else (0).
    for (const auto &[status, line] :
         {std::pair{159, std::optional(u"读取追加地址信息=上海市浦东新区"_qs)},
          std::pair{144, std::optional<QString>()}, std::pair{0, std::optional<QString>()}}) {
        Fixture f;
        f.reader.appended = bytes;
        f.reader.appendedLength = 35;
        f.reader.appendedStatus = status;
        f.sequence.read(0, {false, false, true});
        if (line) {
            // The address line comes between the raw text and the elapsed time.
            ASSERT_EQ(f.window.log.size(), 5);
            EXPECT_EQ(f.window.log[3], *line);
        } else {
            EXPECT_EQ(f.window.log.size(), 4) << status;
        }
    }
}

TEST(ReadSequence, FingerprintComesBeforeTheAppendedAddress)
{
    Fixture f;
    f.sequence.read(0, {false, true, true});
    EXPECT_EQ(f.reader.calls, (std::vector<std::string>{"find", "select", "read", "fingerprint", "appended"}));
    EXPECT_TRUE(f.window.log[3].startsWith(u"指纹数据长度="_qs));
    EXPECT_TRUE(f.window.log[5].startsWith(u"读取追加地址信息="_qs));
    EXPECT_TRUE(f.window.log[6].startsWith(u"执行耗时："_qs));
}

// A 2017 foreigner's card shows on the resident card's places; the permit and
// the 2023 card, whose layouts are not confirmed, clear every label. Each
// names its type in the log; the resident card adds no line.
TEST(ReadSequence, EveryCardTypeIsShownWithoutAConversionError)
{
    // Starts from an empty block, not the sample, because this layout puts its fields elsewhere.
    // Offsets are in bytes and lengths in characters: 60 characters at 0 fill bytes 0 to 119, and
    // the next field begins at 120.
    TextBlockBuilder foreign;
    foreign.field(0, 60, u"ZHANG, SAN"_qs)
        .field(120, 1, u"1"_qs)
        .field(122, 15, u"USA110079102011"_qs)
        .field(152, 3, u"USA"_qs)
        .field(158, 15, u"张三"_qs)
        .field(188, 8, u"20170101"_qs)
        .field(204, 8, u"20270101"_qs)
        .field(220, 8, u"19800704"_qs)
        .field(236, 2, u"01"_qs)
        .field(240, 4, u"1100"_qs)
        .field(248, 1, u"I"_qs);
    // The permit and the 2023 card start from the resident sample, so their blocks hold text that
    // could be shown. Empty labels below then mean that it was held back.
    TextBlockBuilder permit = TextBlockBuilder::sample();
    permit.id(u"810000198001010014"_qs).field(248, 1, u"J"_qs);
    TextBlockBuilder card2023 = TextBlockBuilder::sample();
    card2023.field(248, 1, u"Y"_qs);
    TextBlockBuilder resident = TextBlockBuilder::sample();
    // The character at byte 248 decides the type: I, J and Y in the cards above, and a space for a
    // resident card.
    resident.field(248, 1, u" "_qs);

    {
        Fixture f;
        f.reader.text = foreign.bytes;
        const ReadResult result = f.sequence.read(0, {true, false, false});
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.cardType, CardType::ForeignPermanent2017);
        EXPECT_TRUE(f.window.log.contains(u"证件类型：外国人永久居留身份证"_qs));
        // The labels take what this card has: the nationality goes where the nation is, the Latin
        // name where the address is. Sex 1 becomes a word and month 07 loses its zero.
        const std::pair<FieldLabel, QString> expected[] = {
            {FieldLabel::Labelxm, u"张三"_qs},
            {FieldLabel::Labelsex, u"男"_qs},
            {FieldLabel::Labelmz, u"USA"_qs},
            {FieldLabel::Labelyyyy, u"1980"_qs},
            {FieldLabel::Labelmm, u"7"_qs},
            {FieldLabel::Labeldd, u"4"_qs},
            {FieldLabel::Labeladdress, u"ZHANG, SAN"_qs},
            {FieldLabel::Labelgmsfhm, u"USA110079102011"_qs},
            {FieldLabel::Labelqfjg, u"1100"_qs},
            {FieldLabel::Labelyxqx, u"20170101-20270101"_qs},
        };
        for (const auto &[label, text] : expected)
            EXPECT_EQ(f.window.label(label), text) << fieldLabelName(label);
        ASSERT_EQ(f.photos.calls.size(), 1U);
        EXPECT_EQ(f.photos.calls[0].idNumber, u"USA110079102011"_qs);
        EXPECT_EQ(f.photos.calls[0].name, u"张三"_qs);
    }
    const struct
    {
        const char *title;
        // Refers to the builders above, which outlive the table.
        const TextBlockBuilder &card;
        CardType type;
        QString line;
    } unconfirmed[] = {
        {"permit", permit, CardType::HongKongMacauTaiwan, u"证件类型：港澳台居民居住证"_qs},
        {"2023 card", card2023, CardType::ForeignPermanent2023, u"证件类型：外国人永久居留身份证（2023年版）"_qs},
    };
    for (const auto &c : unconfirmed) {
        Fixture f;
        // An old name, so that an empty label afterwards proves it was cleared.
        f.window.setFieldLabel(FieldLabel::Labelxm, u"旧"_qs);
        f.reader.text = c.card.bytes;
        const ReadResult result = f.sequence.read(0, {true, false, false});
        EXPECT_TRUE(result.ok()) << c.title;
        EXPECT_EQ(result.cardType, c.type) << c.title;
        ASSERT_GE(f.window.log.size(), 4) << c.title;
        EXPECT_FALSE(f.window.log[2].isEmpty()) << c.title; // the raw text
        EXPECT_EQ(f.window.log[3], c.line) << c.title;
        for (const FieldLabel label : AllFieldLabels)
            EXPECT_EQ(f.window.label(label), QString()) << c.title << fieldLabelName(label);
        ASSERT_EQ(f.photos.calls.size(), 1U) << c.title;
        // The labels are empty for these cards, so the number for the photo has to come from the
        // text block.
        EXPECT_EQ(f.photos.calls[0].idNumber, TextBlock(c.card.array()).idNumber()) << c.title;
    }
    Fixture f;
    f.reader.text = resident.bytes;
    EXPECT_EQ(f.sequence.read(0, {}).cardType, CardType::Resident);
    // Port, separator, raw text and elapsed time: no line for the card type.
    EXPECT_EQ(f.window.log.size(), 4);
    EXPECT_EQ(f.window.label(FieldLabel::Labelxm), u"张晓明"_qs);
}

} // namespace
