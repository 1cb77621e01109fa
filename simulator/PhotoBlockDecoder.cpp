// SPDX-License-Identifier: MIT
// The stand-in photo decoder: a photo block is a baseline JPEG stream of a
// 102 x 126 picture; GetBmp writes it as "Picture.bmp", 24-bit, beside the
// block file (see README.md beside this file).

#include "../reading/WltRS.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Turns a small JPEG block file into a bitmap file. GetBmp reads the whole block into memory,
// decodeJpeg unpacks it into RGB rows, and bitmapFile lays those out as a BMP, which is written
// under a temporary name and then renamed. Each stage runs only if the one before succeeded, and a
// failure comes back as one of the codes below. The pixel buffer has a fixed size, so decodeJpeg
// must refuse other picture dimensions before it writes a row.
constexpr int Success = 1;
constexpr int CannotRead = 0;
constexpr int Malformed = -1;
constexpr int CannotWrite = -2;
constexpr int UnknownMode = -3;

constexpr int PhotoWidth = 102;
constexpr int PhotoHeight = 126;
constexpr std::size_t MaxBlockBytes = 1024;

// base must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast that
// to the whole struct.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

// libjpeg's default handler ends the process, and the library does not expect this call to return,
// so it jumps back to the setjmp in decodeJpeg.
void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    // A warning (level -1) means corrupt or truncated data: the block is refused.
    if (level < 0)
        reinterpret_cast<ErrorManager *>(info->err)->warned = true;
}

// Decodes into RGB rows top-down; false for anything but a clean 102 x 126 picture.
// Kept free of objects with destructors because of longjmp.
bool decodeJpeg(const unsigned char *data, std::size_t size, unsigned char *rgb)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.warned = false;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != PhotoWidth
        || info.image_height != PhotoHeight || info.progressive_mode) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The rows below lie 102 * 3 = 306 bytes apart, which holds only for three components.
    if (info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgb + static_cast<std::size_t>(info.output_scanline) * PhotoWidth * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // A warning does not stop the decoding, so damaged data can get this far with every row
    // filled; only the flag tells.
    return !errors.warned;
}

void putLe(std::vector<unsigned char> &out, std::size_t at, unsigned value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

std::vector<unsigned char> bitmapFile(const std::vector<unsigned char> &rgb)
{
    // BMP rows are padded to a multiple of four bytes: 306 becomes 308, so the image takes 308 *
    // 126 = 38808 bytes and the file 38862. The padding stays zero.
    const unsigned stride = (PhotoWidth * 3 + 3) & ~3u;
    const unsigned imageBytes = stride * PhotoHeight;
    std::vector<unsigned char> out(54 + imageBytes, 0);
    out[0] = 'B';
    out[1] = 'M';
    putLe(out, 2, static_cast<unsigned>(out.size()), 4);
    putLe(out, 10, 54, 4);
    putLe(out, 14, 40, 4);
    putLe(out, 18, PhotoWidth, 4);
    putLe(out, 22, PhotoHeight, 4);
    putLe(out, 26, 1, 2);
    putLe(out, 28, 24, 2);
    putLe(out, 34, imageBytes, 4);
    putLe(out, 38, 3780, 4); // 96 dpi
    putLe(out, 42, 3780, 4);
    for (int y = 0; y < PhotoHeight; ++y) {
        // A positive height in the header means the bottom row comes first, so y = 0 copies
        // picture row 125. Pixels turn from RGB to BGR on the way.
        const unsigned char *src = rgb.data() + static_cast<std::size_t>(PhotoHeight - 1 - y) * PhotoWidth * 3;
        unsigned char *dst = out.data() + 54 + static_cast<std::size_t>(y) * stride;
        for (std::size_t x = 0; x < PhotoWidth; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return out;
}

} // namespace

extern "C" TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL GetBmp(const char *path, int mode)
{
    if (mode != 2)
        return UnknownMode;
    if (!path)
        return CannotRead;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return CannotRead;
    std::vector<unsigned char> block;
    char chunk[256];
    // The last, short read fails but still leaves bytes in gcount, hence the second test. A block
    // of 1024 bytes passes; one byte more is refused.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        block.insert(block.end(), chunk, chunk + in.gcount());
        if (block.size() > MaxBlockBytes)
            return Malformed;
    }
    if (block.empty())
        return Malformed;

    std::vector<unsigned char> rgb(static_cast<std::size_t>(PhotoWidth) * PhotoHeight * 3);
    if (!decodeJpeg(block.data(), block.size(), rgb.data()))
        return Malformed;

    const std::string file(path);
    const auto slash = file.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const std::string target = dir + "Picture.bmp";
    const std::string partial = dir + ".Picture.bmp.part";
    const std::vector<unsigned char> bmp = bitmapFile(rgb);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out.write(reinterpret_cast<const char *>(bmp.data()), static_cast<std::streamsize>(bmp.size())))
            return std::remove(partial.c_str()), CannotWrite;
    }
    // The rename stays within one directory and replaces an older Picture.bmp in one step, so a
    // half-written picture never stands under that name.
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        return CannotWrite;
    }
    return Success;
}
