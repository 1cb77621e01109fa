// SPDX-License-Identifier: MIT
// The window built without its card-face resources.

#include "Clock.h"
#include "Unit1.h"
#include "support/FakeReader.h"
#include "support/ReportedErrors.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

// Opens the form with a decoder that writes no picture and answers 0, a scripted reader and a new,
// empty temporary folder, then expects one reported error and a visible form with both picture
// labels empty.
class NoDecoder : public PhotoDecoder
{
public:
    std::int32_t getBmp(const char *, std::int32_t) override { return 0; }
};

TEST(WindowWithoutFaces, MissingFaceIsReportedAndTheWindowOpens)
{
    FakeReader reader;
    NoDecoder decoder;
    ManualClock clock;
    QTemporaryDir directory;
    TForm1 form(BuildVariant::Strict, reader, decoder, clock, directory.path() + u'/');
    form.show();
    QCoreApplication::processEvents();

    // Fatal on a mismatch, because the checks below read element 0, which an empty list does not
    // have.
    ASSERT_EQ(reportedErrors().size(), 1u);
    EXPECT_TRUE(reportedErrors()[0].second.contains(u"BKF"_qs)) << reportedErrors()[0].second.toStdString();
    EXPECT_TRUE(reportedErrors()[0].second.endsWith(u'。'));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.ImageF->pixmap().isNull());
    EXPECT_TRUE(form.ImageB->pixmap().isNull());
}

} // namespace
