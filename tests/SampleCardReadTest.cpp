// SPDX-License-Identifier: MIT
// The read sequence against the simulated reader library and the sample card.

#include "ReadSequence.h"
#include "VendorLibraries.h"
#include "support/FakeReader.h"
#include "support/RecordingPhotoExporter.h"
#include "support/RecordingWindow.h"
#include "support/TempCardFile.h"

#include <gtest/gtest.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

// Builds the raw text line both reads are compared with: fixed-width fields of 15, 1, 2, 8, 35,
// 18, 15, 8, 8 and 18 units, 128 in total.
QString sampleRawLine()
{
    // leftJustified does not cut by default, so a text longer than its width would shift every
    // field after it.
    auto pad = [](const QString &text, qsizetype units) { return text.leftJustified(units, u' '); };
    return pad(u"张晓明"_qs, 15) + u"1"_qs + u"01"_qs + u"19491231"_qs
           + pad(u"北京市东城区景山前街四号故宫博物院西三所甲十二号"_qs, 35) + u"11010519491231002X"_qs
           + pad(u"北京市公安局东城分局"_qs, 15) + u"20150708"_qs + pad(u"长期"_qs, 8) + QString(18, u' ');
}

class SampleCardRead : public ::testing::TestWithParam<BuildVariant>
{};

TEST_P(SampleCardRead, FullReadThenASecondReadOfTheSamePlacedCard)
{
    TempCardFile card;
    card.write(card.sampleCard());
    VendorReaderLibrary reader;
    RecordingWindow window;
    ManualClock clock;
    clock.now = 5000;
    // One step is the whole duration expected in the log, 37 ms, so the result does not depend on
    // the machine's speed.
    clock.step = 37;
    RecordingPhotoExporter photos;
    ReadSequence sequence(GetParam(), reader, window, clock, photos);

    sequence.read(0, {true, true, true});

    // Asserted, not just expected, because the checks below index the log up to 6.
    ASSERT_EQ(window.log.size(), 7) << window.log.join(u'\n').toStdString();
    EXPECT_EQ(window.log[0], u"port=1001"_qs);
    EXPECT_EQ(window.log[1], QString(29, u'='));
    EXPECT_EQ(window.log[2], sampleRawLine());
    EXPECT_EQ(window.log[3], u"指纹数据长度=512"_qs);
    EXPECT_TRUE(window.log[4].startsWith(u"指纹数据HEX=43011F06"_qs));
    // The prefix has 8 characters, and 512 bytes at two hex digits each give 1024.
    EXPECT_EQ(window.log[4].size(), 8 + 1024);
    EXPECT_EQ(window.log[5], u"读取追加地址信息=北京市朝阳区建国路八十八号院三号楼"_qs);
    EXPECT_EQ(window.log[6], u"执行耗时：37毫秒"_qs);
    EXPECT_EQ(window.calls.last(), u"scroll"_qs);

    // The labels show decoded values where the raw line has codes: 1 becomes 男, 01 becomes 汉,
    // 19491231 is split over three labels, and the padded validity dates are trimmed and joined
    // with a hyphen.
    const std::pair<FieldLabel, QString> expected[] = {
        {FieldLabel::Labelxm, u"张晓明"_qs},
        {FieldLabel::Labelsex, u"男"_qs},
        {FieldLabel::Labelmz, u"汉"_qs},
        {FieldLabel::Labelyyyy, u"1949"_qs},
        {FieldLabel::Labelmm, u"12"_qs},
        {FieldLabel::Labeldd, u"31"_qs},
        {FieldLabel::Labeladdress, u"北京市东城区景山前街四号故宫博物院西三所甲十二号"_qs},
        {FieldLabel::Labelgmsfhm, u"11010519491231002X"_qs},
        {FieldLabel::Labelqfjg, u"北京市公安局东城分局"_qs},
        {FieldLabel::Labelyxqx, u"20150708-长期"_qs},
    };
    for (const auto &[label, text] : expected)
        EXPECT_EQ(window.label(label), text) << fieldLabelName(label);

    // The exporter must receive the photo block byte for byte as it lies in the card's folder.
    QFile block(card.dir() + u"/sample.wlt"_qs);
    ASSERT_TRUE(block.open(QIODevice::ReadOnly));
    const QByteArray photo = block.readAll();
    ASSERT_EQ(photos.calls.size(), 1u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(photos.calls[0].photo.data()),
                         static_cast<qsizetype>(photos.calls[0].photo.size())),
              photo);

    // The card is still on the reader.
    window.log.clear();
    sequence.read(0, {false, false, false});
    if (GetParam() == BuildVariant::Strict) {
        // Strict stops when finding the card fails, with no duration line. The inner parentheses
        // keep the macro from splitting the list at its commas.
        EXPECT_EQ(window.log, (QStringList{u"port=1001"_qs, QString(29, u'='), u"找卡失败！"_qs}));
    } else {
        // With all three options off, the fingerprint and appended address lines are gone: 7 lines
        // become 4.
        ASSERT_EQ(window.log.size(), 4);
        EXPECT_EQ(window.log[2], sampleRawLine());
        EXPECT_TRUE(window.log[3].startsWith(u"执行耗时："_qs));
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, SampleCardRead, ::testing::Values(BuildVariant::Strict, BuildVariant::Reread),
                         [](const auto &info) {
                             return std::string(info.param == BuildVariant::Strict ? "strict" : "reread");
                         });

} // namespace
