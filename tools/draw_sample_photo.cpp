// SPDX-License-Identifier: MIT
// Draws the fictional holder's portrait of the sample card and encodes it as a
// photo block: a baseline JPEG of 102 x 126 pixels in at most 1024 bytes.
//
//   draw_sample_photo OUTPUT.wlt [PREVIEW.png]

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

// Paints a portrait from simple shapes, back to front, so that each later shape covers the edges
// of those below. main then compresses that one image in memory at falling quality until the
// result fits the size limit, and only then writes the file. The encoder takes rows of three-byte
// RGB, which is why the image is made as RGB888.
QImage portrait()
{
    QImage image(102, 126, QImage::Format_RGB888);
    image.fill(QColor(236, 240, 244));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Shoulders and jacket.
    QPainterPath jacket;
    jacket.moveTo(4, 126);
    jacket.cubicTo(8, 100, 24, 92, 51, 90);
    jacket.cubicTo(78, 92, 94, 100, 98, 126);
    jacket.closeSubpath();
    p.setBrush(QColor(44, 58, 86));
    p.drawPath(jacket);
    // Shirt collar.
    QPainterPath collar;
    collar.moveTo(40, 91);
    collar.lineTo(51, 112);
    collar.lineTo(62, 91);
    collar.closeSubpath();
    p.setBrush(QColor(245, 245, 245));
    p.drawPath(collar);
    // Neck and head.
    p.setBrush(QColor(226, 188, 160));
    p.drawRect(QRectF(43, 72, 16, 22));
    p.drawEllipse(QRectF(31, 24, 40, 54));
    // Ears.
    p.drawEllipse(QRectF(27, 46, 8, 13));
    p.drawEllipse(QRectF(67, 46, 8, 13));
    // Hair.
    QPainterPath hair;
    hair.moveTo(30, 50);
    hair.cubicTo(26, 18, 76, 14, 72, 50);
    hair.cubicTo(68, 36, 40, 32, 30, 50);
    p.setBrush(QColor(34, 30, 28));
    p.drawPath(hair);
    // Eyes, brows, mouth.
    p.setBrush(QColor(40, 36, 34));
    p.drawEllipse(QRectF(40, 50, 5, 3.5));
    p.drawEllipse(QRectF(57, 50, 5, 3.5));
    p.setPen(QPen(QColor(70, 52, 44), 1.6));
    p.drawLine(QPointF(38, 46), QPointF(46, 45));
    p.drawLine(QPointF(56, 45), QPointF(64, 46));
    p.setPen(QPen(QColor(168, 98, 90), 1.6));
    // Angles are in sixteenths of a degree. The arc runs from 200 degrees through 270, the bottom,
    // to 340, which draws a smile.
    p.drawArc(QRectF(44, 61, 14, 6), 200 * 16, 140 * 16);
    return image;
}

std::vector<unsigned char> encode(const QImage &image, int quality)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself. Destroying the
    // compressor does not release it, hence the free after the copy.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width());
    info.image_height = static_cast<JDIMENSION>(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    // Leaving out the JFIF marker saves 18 bytes, and the optimised Huffman tables above save
    // more, which leaves more of the limit for the picture.
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are fetched one by one because QImage pads them to 4 bytes: 102 pixels take 306
        // bytes but lie 308 apart.
        JSAMPROW row = const_cast<uchar *>(image.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw_sample_photo OUTPUT.wlt [PREVIEW.png]\n");
        return 2;
    }
    const QImage image = portrait();
    // Going down from 75 in steps of 5 makes the first fit the best quality tried. A block of
    // exactly 1024 bytes is accepted.
    for (int quality = 75; quality >= 5; quality -= 5) {
        const std::vector<unsigned char> block = encode(image, quality);
        if (block.size() > 1024)
            continue;
        FILE *out = std::fopen(argv[1], "wb");
        // fclose is checked too, since buffered data may fail to reach the disk only then.
        if (!out || std::fwrite(block.data(), 1, block.size(), out) != block.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        // The preview is the drawing before compression, so it shows no JPEG losses.
        if (argc > 2)
            image.save(QString::fromLocal8Bit(argv[2]));
        std::printf("%s: %zu bytes at quality %d\n", argv[1], block.size(), quality);
        return 0;
    }
    std::fprintf(stderr, "the portrait does not fit in 1024 bytes\n");
    return 1;
}
