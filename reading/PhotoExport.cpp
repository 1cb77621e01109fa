// SPDX-License-Identifier: MIT
#include "PhotoExport.h"

#include "BitmapFile.h"
#include "CommandError.h"
#include "HolderFileName.h"
#include "JpegFile.h"
#include "PhotoFolder.h"
#include "ReaderLibrary.h"
#include "WindowOperations.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>
#include <utility>

namespace tessvik {
namespace {

constexpr int JpegQuality = 90;
constexpr std::int32_t DecodeToBitmap = 2;
constexpr std::int32_t DecoderSuccess = 1;
constexpr QFile::Permissions UserOnly = QFile::ReadOwner | QFile::WriteOwner;

// The photo step's stable failure codes: no usable bitmap, a file not written.
const QString DecodeFailed = QStringLiteral("photo_decode");
const QString WriteFailed = QStringLiteral("photo_write");

StepFailure photoFailure(const QString &code, QString message, QString detail)
{
    return {ReadStep::Photo, std::nullopt, code, std::move(message), std::move(detail)};
}

// The whole block in the file, or the reason it is not.
QString writeBlock(const QString &path, std::span<const unsigned char> photo)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate, UserOnly))
        return file.errorString();
    // An older file keeps its mode through open().
    file.setPermissions(UserOnly);
    const auto size = static_cast<qint64>(photo.size());
    if (file.write(reinterpret_cast<const char *>(photo.data()), size) != size || !file.flush())
        return file.errorString();
    return {};
}

void saveJpegCopy(const QString &bitmapPath, const QString &jpegPath)
{
    // Always 24-bit colour, also for a grey or palette bitmap.
    const auto bitmap = loadBitmap(bitmapPath);
    if (!bitmap)
        throw PhotoError(DecodeFailed, QStringLiteral("位图“%1”无效").arg(bitmapPath));
    const QString error = writeJpeg(jpegPath, *bitmap, JpegQuality);
    if (!error.isEmpty())
        throw PhotoError(WriteFailed, QStringLiteral("无法创建文件“%1”：%2").arg(jpegPath, error));
}

} // namespace

PhotoExport::PhotoExport(QString folder, PhotoDecoder &decoder, WindowOperations &window)
    : m_directory(std::move(folder))
    , m_decoder(decoder)
    , m_window(window)
{}

PhotoResult PhotoExport::exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name)
{
    PhotoResult result;
    // The decoder is handed the very file written here, whatever the letter
    // case rules of the file system.
    const QString blockPath = m_directory + QStringLiteral("picture.wlt");
    // A block that could not be written, or one the decoder refuses, leaves
    // no photo: an earlier holder's would stand beside this card's texts.
    if (!makePrivateFolder(m_directory)) {
        m_window.clearPhoto();
        result.failure = photoFailure(WriteFailed, QStringLiteral("无法创建文件夹“%1”").arg(m_directory),
                                      QStringLiteral("cannot create the photo folder %1").arg(m_directory));
        return result;
    }
    if (const QString error = writeBlock(blockPath, photo); !error.isEmpty()) {
        m_window.clearPhoto();
        result.failure = photoFailure(WriteFailed, QStringLiteral("无法创建文件“%1”：%2").arg(blockPath, error),
                                      QStringLiteral("cannot write %1: %2").arg(blockPath, error));
        return result;
    }
    result.decoderStatus = m_decoder.getBmp(QFile::encodeName(blockPath).constData(), DecodeToBitmap);
    if (*result.decoderStatus != DecoderSuccess) {
        m_window.clearPhoto();
        result.failure = photoFailure(DecodeFailed, QStringLiteral("照片解码失败"),
                                      QStringLiteral("the photo decoder answered %1 for %2 bytes of photo")
                                          .arg(*result.decoderStatus)
                                          .arg(photo.size()));
        return result;
    }

    const QString holder = m_directory + holderFileName(idNumber, name);
    const QString bitmapPath = holder + QStringLiteral(".bmp");
    const QString decoded = m_directory + QStringLiteral("Picture.bmp");
    // Replaces the holder's bitmap: a renewed card's photo is not masked by
    // the old one.
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(decoded).constData(), QFile::encodeName(bitmapPath).constData(), error);
    if (error) {
        m_window.clearPhoto();
        const bool decoderLeftNothing = !QFileInfo::exists(decoded);
        const QString reason = QString::fromLocal8Bit(error.message());
        throw PhotoError(decoderLeftNothing ? DecodeFailed : WriteFailed,
                         decoderLeftNothing
                             ? QStringLiteral("照片解码器没有生成文件“%1”").arg(decoded)
                             : QStringLiteral("无法将“%1”改名为“%2”：%3").arg(decoded, bitmapPath, reason));
    }
    QFile::setPermissions(bitmapPath, UserOnly);
    try {
        m_window.showPhoto(bitmapPath);
    } catch (const CommandError &) {
        m_window.clearPhoto();
        throw;
    }
    saveJpegCopy(bitmapPath, holder + QStringLiteral(".jpg"));
    return result;
}

} // namespace tessvik
