// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <array>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tessvik::testing {

// What libjpeg, independently of the program's encoder, reads from a JPEG
// file's header, and the markers found by walking the file.
struct JpegHeader
{
    // Set once libjpeg has accepted the header. While false, the sizes and tables are zero, but
    // the marker flags may be set, as they are found first.
    bool valid = false;
    bool baselineMarker = false;    // an SOF0 frame
    bool progressiveMarker = false; // an SOF2 frame
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    // A table the file does not define stays all zeros.
    std::array<std::array<unsigned, 64>, 2> quant{};
};

inline JpegHeader readJpegHeader(const QByteArray &file)
{
    JpegHeader header;
    // The bound keeps file[i + 1] inside the data, so an empty or one-byte file skips the loop.
    for (qsizetype i = 0; i + 1 < file.size(); ++i) {
        if (static_cast<unsigned char>(file[i]) != 0xFF)
            continue;
        const auto marker = static_cast<unsigned char>(file[i + 1]);
        header.baselineMarker |= marker == 0xC0;
        header.progressiveMarker |= marker == 0xC2;
        if (marker == 0xDA)
            break; // scan data follows
    }

    struct Errors
    {
        // Must stay the first member: error_exit gets a pointer to base and casts it back to
        // Errors to reach jump.
        jpeg_error_mgr base;
        std::jmp_buf jump;
    } errors;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors.base);
    // libjpeg's own error_exit ends the process, and a replacement must not return to its caller,
    // hence the jump.
    errors.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors *>(c->err)->jump, 1); };
    // Set before the first libjpeg call that can fail, so an error in any of them lands here and
    // the header is returned with valid still false.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return header;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    header.valid = true;
    header.width = static_cast<int>(info.image_width);
    header.height = static_cast<int>(info.image_height);
    header.components = info.num_components;
    header.precision = info.data_precision;
    for (int t = 0; t < 2; ++t)
        if (info.quant_tbl_ptrs[t])
            for (int k = 0; k < 64; ++k)
                header.quant[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
                    info.quant_tbl_ptrs[t]->quantval[k];
    jpeg_destroy_decompress(&info);
    return header;
}

// The luminance and chrominance tables libjpeg builds for a quality.
inline std::array<std::array<unsigned, 64>, 2> quantTablesForQuality(int quality)
{
    jpeg_compress_struct info;
    // The standard handler is kept here, so a libjpeg error would end the test program.
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // The colour space and component count must be set before jpeg_set_defaults, which chooses its
    // settings from them.
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    // TRUE holds the entries to the baseline limit of 255, which matters at low qualities. No
    // destination is needed, as nothing is compressed.
    jpeg_set_quality(&info, quality, TRUE);
    std::array<std::array<unsigned, 64>, 2> tables{};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 64; ++k)
            tables[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] = info.quant_tbl_ptrs[t]->quantval[k];
    jpeg_destroy_compress(&info);
    return tables;
}

} // namespace tessvik::testing
