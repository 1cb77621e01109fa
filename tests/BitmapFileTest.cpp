// SPDX-License-Identifier: MIT
// The holder's bitmap as the JPEG copy reads it, checked against Qt's reader.

#include "BitmapFile.h"

#include <QBuffer>
#include <QImage>

#include <cstring>

#include <gtest/gtest.h>

using namespace tessvik;

namespace {

// Checks decodeBitmap against Qt's own BMP reader and checks what it refuses. A small colour
// pattern is converted to a Qt pixel format and saved as BMP in memory, and those bytes go both to
// decodeBitmap and to QImage::fromData, whose RGB888 result is compared row by row. The refusal
// test uses the same two helpers to make PNG and JPEG data and a bitmap cut short.
std::vector<std::uint8_t> encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

QImage pattern(QImage::Format format)
{
    // Seven pixels of three bytes make 21 bytes, no multiple of four, so a 24-bit bitmap has to
    // pad each row to 24.
    QImage image(7, 5, QImage::Format_RGB888);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixelColor(x, y, QColor(x * 30, y * 50, (x + y) % 2 ? 255 : 0));
    return image.convertToFormat(format);
}

TEST(BitmapFile, DecodesWhatQtWritesAsItReadsIt)
{
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_ARGB32,
                                        QImage::Format_Indexed8, QImage::Format_Mono, QImage::Format_Grayscale8}) {
        const std::vector<std::uint8_t> file = encoded(pattern(format), "BMP");
        const auto image = decodeBitmap(file);
        ASSERT_TRUE(image) << "format " << format;
        const QImage expected =
            QImage::fromData(file.data(), static_cast<int>(file.size()), "BMP").convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(image->width, expected.width());
        ASSERT_EQ(image->height, expected.height());
        for (int y = 0; y < image->height; ++y) {
            // The decoder's rows lie packed, row 2 at 2 * 7 * 3 = 42, while Qt pads its scan
            // lines, hence one compare for each row.
            const auto *row = image->pixels.data() + static_cast<std::size_t>(y * image->width * 3);
            EXPECT_EQ(0, std::memcmp(row, expected.constScanLine(y), static_cast<std::size_t>(image->width) * 3))
                << "format " << format << " row " << y;
        }
    }
}

TEST(BitmapFile, RefusesWhatIsNoBitmap)
{
    std::vector<std::uint8_t> cut = encoded(pattern(QImage::Format_RGB888), "BMP");
    cut.resize(cut.size() - 10);
    const std::vector<std::uint8_t> cases[] = {
        {},
        encoded(pattern(QImage::Format_RGB888), "PNG"),
        encoded(pattern(QImage::Format_RGB888), "JPEG"),
        cut,
        {'B', 'M', 0, 0},
    };
    for (const auto &file : cases)
        EXPECT_FALSE(decodeBitmap(file)) << file.size() << " bytes";
}

} // namespace
