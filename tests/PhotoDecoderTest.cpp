// SPDX-License-Identifier: MIT
// The stand-in photo decoder through its C interface.

#include "WltRS.h"
#include "support/EncodedImage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The path is fixed when the test is built, so the working directory does not matter. ASSERT
// cannot be used in a function that returns a value: on failure the result is an empty block.
QByteArray sampleBlock()
{
    QFile file(QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/sample.wlt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

int decode(const QTemporaryDir &dir, const QByteArray &block, int mode = 2)
{
    QFile file(dir.filePath(QStringLiteral("picture.wlt")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(block);
    // Closing flushes the buffered bytes. The decoder opens the file by its path and could
    // otherwise find it short or empty.
    file.close();
    return GetBmp(QFile::encodeName(file.fileName()).constData(), mode);
}

TEST(PhotoDecoder, SampleBlockGivesA24BitBitmapOfTheCardPhotoSize)
{
    const QByteArray block = sampleBlock();
    ASSERT_GT(block.size(), 0);
    ASSERT_LE(block.size(), 1024);
    QTemporaryDir dir;
    ASSERT_EQ(decode(dir, block), 1);

    QFile bmp(dir.filePath(QStringLiteral("Picture.bmp")));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray bytes = bmp.readAll();
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), "BM");
    // The casts keep bytes above 127 from turning negative where char is signed. The low byte
    // comes first: 66 00 in hexadecimal gives 0x66, which is 102.
    const auto u16 = [&](int at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    };
    const auto u32 = [&](int at) { return static_cast<unsigned>(u16(at)) | static_cast<unsigned>(u16(at + 2)) << 16; };
    // Offsets of the standard BMP header: width at 18, height at 22, bits per pixel at 28, size of
    // the whole file at 2. A row takes 102 * 3 = 306 bytes, padded to 308 because rows end on a
    // multiple of four.
    EXPECT_EQ(u32(18), 102u);
    EXPECT_EQ(u32(22), 126u);
    EXPECT_EQ(u16(28), 24);
    EXPECT_EQ(u32(2), static_cast<unsigned>(bytes.size()));

    const QImage image(bmp.fileName());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(102, 126));
    // The background of the portrait is light and neutral.
    const QColor corner = image.pixelColor(2, 2);
    EXPECT_GT(corner.lightness(), 200);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "only the block and the bitmap";
}

TEST(PhotoDecoder, BadBlocksFailAndWriteNothing)
{
    const QByteArray sample = sampleBlock();
    QByteArray random(600, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(42);
    for (auto &b : random)
        b = static_cast<char>(generator.bounded(256));
    QByteArray corrupt = sample;
    // Only the 40 bytes from 300 to 339 change, leaving the start of the block intact. The sample
    // must be longer than that. Writing detaches the copy, so the sample itself stays whole for
    // the other cases.
    for (qsizetype i = 300; i < 340; ++i)
        corrupt[i] = static_cast<char>(0xFF);
    // A well-formed image, but 40 by 40 instead of 102 by 126: being readable is not enough.
    const QByteArray wrongSizeJpeg = tessvik::testing::encodedImage({40, 40}, Qt::gray, "JPEG");

    const struct
    {
        const char *title;
        QByteArray block;
    } cases[] = {
        {"empty", QByteArray()},
        {"truncated", sample.left(sample.size() / 2)},
        {"header_only", sample.left(20)},
        {"random", random},
        {"corrupt_scan", corrupt},
        {"wrong_size", wrongSizeJpeg},
        {"too_long", sample + QByteArray(1024, '\0')},
    };
    for (const auto &c : cases) {
        // A new folder for each case, so that no file left by one can affect the next.
        QTemporaryDir dir;
        EXPECT_NE(decode(dir, c.block), 1) << c.title;
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Picture.bmp")))) << c.title;
        // Hidden files count too, so a leftover temporary file would be noticed. The one file
        // allowed is the block that decode() wrote.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.title;
    }
}

TEST(PhotoDecoder, MissingFileOtherModeAndNullPathFail)
{
    QTemporaryDir dir;
    EXPECT_NE(GetBmp(QFile::encodeName(dir.filePath(QStringLiteral("none.wlt"))).constData(), 2), 1);
    EXPECT_NE(GetBmp(nullptr, 2), 1);
    // The block is a good one, so the mode alone must cause the failure.
    EXPECT_NE(decode(dir, sampleBlock(), 1), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Picture.bmp"))));
}

} // namespace
