// SPDX-License-Identifier: MIT
#include "BitmapFile.h"

#include <QFile>

#include <limits>

namespace tessvik {
namespace {

// Turns the bytes of a bitmap file into top-down RGB rows. decodeBitmap first checks the headers,
// then the bit-field masks, the palette and the extent of the pixel data, each against the file
// size, and returns nothing at the first mismatch. Only then does it allocate the picture and copy
// pixels, so the loop needs no bounds checks on the file itself. loadBitmap only reads the file
// and hands its bytes on.
constexpr std::uint32_t Uncompressed = 0;
constexpr std::uint32_t BitFields = 3;
constexpr std::size_t FileHeaderBytes = 14;
constexpr std::size_t MinInfoBytes = 40;
constexpr std::int64_t MaxPixels = std::int64_t{64} * 1024 * 1024;

// Little-endian read without a bounds check: the caller must know that at + 3 lies inside the
// file. The first size check in decodeBitmap, 54 bytes, covers the fixed header fields.
std::uint32_t u32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16
           | std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t u16(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The shift and width of a bit-field mask, to scale its value to 8 bits.
struct Channel
{
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t mask)
    {
        // An empty mask has no set bit, so the shift loop below would never end. The channel keeps
        // zero bits and value() gives 0.
        if (mask == 0)
            return;
        // Counts the zeros below the mask, then the run of ones: 0x0000FF00 gives shift 8 and bits
        // 8. Ones above a gap are not counted.
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++bits;
        }
    }
    std::uint8_t value(std::uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        // The one is 64 bits wide because a full mask has 32 bits, and shifting a 32-bit one that
        // far is undefined.
        const std::uint32_t v = (pixel >> shift) & ((std::uint64_t{1} << bits) - 1);
        // Wide channels drop their low bits, narrow ones are stretched so that the largest value
        // reaches 255: with 5 bits, 31 becomes 255 and 16 becomes 131.
        return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1u << bits) - 1));
    }
};

} // namespace

std::optional<RgbImage> decodeBitmap(const std::vector<std::uint8_t> &file)
{
    if (file.size() < FileHeaderBytes + MinInfoBytes || file[0] != 'B' || file[1] != 'M')
        return std::nullopt;
    const std::uint32_t dataOffset = u32(file, 10);
    const std::uint32_t infoBytes = u32(file, 14);
    // The subtraction cannot wrap, as the file is already known to hold at least 54 bytes.
    if (infoBytes < MinInfoBytes || infoBytes > file.size() - FileHeaderBytes)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(u32(file, 18));
    const auto rawHeight = static_cast<std::int32_t>(u32(file, 22));
    const std::uint16_t planes = u16(file, 26);
    const std::uint16_t depth = u16(file, 28);
    const std::uint32_t compression = u32(file, 30);
    // The smallest 32-bit height is refused because its negation below would overflow.
    if (planes != 1 || width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    const bool topDown = rawHeight < 0;
    const std::int32_t height = topDown ? -rawHeight : rawHeight;
    // Multiplied in 64 bits, since two 32-bit sizes can overflow. 8192 by 8192 is exactly the
    // limit and still passes.
    if (std::int64_t{width} * height > MaxPixels)
        return std::nullopt;
    const bool palette = depth == 1 || depth == 4 || depth == 8;
    if (!palette && depth != 24 && depth != 32)
        return std::nullopt;
    if (compression != Uncompressed && !(compression == BitFields && depth == 32))
        return std::nullopt;

    std::uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    if (compression == BitFields) {
        // In the info header from version 4 on, else just after it.
        const std::size_t at = FileHeaderBytes + (infoBytes >= 52 ? 40 : infoBytes);
        if (at + 12 > file.size())
            return std::nullopt;
        for (int i = 0; i < 3; ++i)
            masks[i] = u32(file, at + 4 * static_cast<std::size_t>(i));
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);

    std::vector<std::uint8_t> colours; // BGRX entries
    if (palette) {
        // A count of zero, or one too large for the depth, means the full palette: 16 entries at 4
        // bits.
        std::uint32_t count = u32(file, 46);
        const std::uint32_t most = 1u << depth;
        if (count == 0 || count > most)
            count = most;
        const std::size_t at = FileHeaderBytes + infoBytes;
        if (at + std::size_t{count} * 4 > file.size())
            return std::nullopt;
        colours.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + std::size_t{count} * 4));
    }

    // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, which take 12 bytes,
    // not 9.
    const std::size_t stride = ((std::size_t(width) * depth + 31) / 32) * 4;
    // Checked before the picture is allocated, so a short file claiming a large size costs no
    // memory. The offset is compared first to keep the subtraction from wrapping.
    if (dataOffset > file.size() || stride * static_cast<std::size_t>(height) > file.size() - dataOffset)
        return std::nullopt;

    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * static_cast<std::size_t>(height) * 3);
    for (std::int32_t y = 0; y < height; ++y) {
        // A bottom-up file stores the last row first: with height 3, output row 0 comes from file
        // row 2.
        const std::size_t fileRow = topDown ? static_cast<std::size_t>(y) : static_cast<std::size_t>(height - 1 - y);
        const std::uint8_t *row = file.data() + dataOffset + fileRow * stride;
        std::uint8_t *out = image.pixels.data() + std::size_t(y) * std::size_t(width) * 3;
        for (std::int32_t x = 0; x < width; ++x, out += 3) {
            if (palette) {
                const std::size_t bit = std::size_t(x) * depth;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8
                // and takes the upper half of byte 1, x = 3 the lower half.
                const std::size_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
                // The palette may be shorter than the depth allows, so a pixel can point past it.
                // With 2 entries, 8 bytes, index 1 passes and index 2 gives up the whole picture.
                if (index * 4 + 3 > colours.size())
                    return std::nullopt;
                out[0] = colours[index * 4 + 2];
                out[1] = colours[index * 4 + 1];
                out[2] = colours[index * 4];
            } else if (depth == 24) {
                const std::uint8_t *p = row + std::size_t(x) * 3;
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            } else {
                const std::uint8_t *p = row + std::size_t(x) * 4;
                // Files without bit fields take this path too, with the default masks, which
                // ignore the fourth byte.
                const std::uint32_t pixel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16
                                            | std::uint32_t{p[3]} << 24;
                out[0] = red.value(pixel);
                out[1] = green.value(pixel);
                out[2] = blue.value(pixel);
            }
        }
    }
    return image;
}

std::optional<RgbImage> loadBitmap(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A failed or empty read gives too few bytes and is refused by the first size check.
    return decodeBitmap(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace tessvik
