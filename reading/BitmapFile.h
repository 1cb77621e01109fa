// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessvik {

// A picture as 8-bit RGB rows, top row first.
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 3
};

// Reads a Windows bitmap file: 1, 4, 8, 24 or 32 bits per pixel, without
// compression (32-bit also with bit fields), bottom-up or top-down. Nothing
// when the file is missing, not a bitmap, or cut short.
std::optional<RgbImage> loadBitmap(const QString &path);
std::optional<RgbImage> decodeBitmap(const std::vector<std::uint8_t> &file);

} // namespace tessvik
