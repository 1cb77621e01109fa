// SPDX-License-Identifier: MIT
#pragma once

#include "BitmapFile.h"

#include <QString>

namespace tessvik {

// Writes the picture as a baseline JPEG in 24-bit colour at this quality,
// every other setting libjpeg's default. Returns an error text, empty on
// success.
QString writeJpeg(const QString &path, const RgbImage &image, int quality);

} // namespace tessvik
