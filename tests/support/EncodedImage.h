// SPDX-License-Identifier: MIT
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace tessvik::testing {

// A plain image of one colour, encoded in the given format ("BMP", "JPEG").
inline QByteArray encodedImage(QSize size, Qt::GlobalColor colour, const char *format)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

} // namespace tessvik::testing
