// SPDX-License-Identifier: MIT
#include "JpegFile.h"

#include <QFile>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessvik {
namespace {

// Compresses an RGB picture into a file through libjpeg, whose errors come back by a jump instead
// of a return. onError() stores the message in this struct and jumps to the setjmp in writeJpeg(),
// which frees the compressor, closes the file and returns the text. The base member must stay
// first, because onError() casts the library's pointer to it back to the whole struct.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    (*info->err->format_message)(info, errors->message);
    // libjpeg requires that error_exit does not return to it.
    std::longjmp(errors->jump, 1);
}

// Opens the file for writing, created or replaced, readable by the user alone
// from its first moment.
std::FILE *openPrivate(const QString &path)
{
#ifdef _WIN32
    return std::fopen(QFile::encodeName(path).constData(), "wb");
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The mode given to open() counts only for a new file; an existing one would keep its wider
    // permissions.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "wb");
    // fdopen() takes over the descriptor only when it succeeds.
    if (!file)
        ::close(fd);
    return file;
#endif
}

} // namespace

QString writeJpeg(const QString &path, const RgbImage &image, int quality)
{
    std::FILE *out = openPrivate(path);
    if (!out)
        return QString::fromLocal8Bit(std::strerror(errno));
    // Zeroed, so that destroying it is harmless even if creating it fails.
    jpeg_compress_struct info{};
    ErrorManager errors{};
    // The error manager must be in place before jpeg_create_compress(), which can already report
    // an error.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    // Nothing below with a destructor lives across the jump.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(out);
        return QString::fromLocal8Bit(errors.message);
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Rows lie one after another with no padding: at width 100, row 2 starts at byte 600.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    // jpeg_write_scanlines() itself advances next_scanline.
    while (info.next_scanline < info.image_height) {
        auto *row = const_cast<JSAMPLE *>(image.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffered data may reach the disk only now, so a full disk can show up here first.
    if (std::fclose(out) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

} // namespace tessvik
