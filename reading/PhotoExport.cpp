#include "PhotoExport.h"

#include "BitmapFile.h"
#include "CommandError.h"
#include "HolderFileName.h"
#include "JpegFile.h"
#include "PhotoFolder.h"
#include "ReaderLibrary.h"
#include "WindowOperations.h"

#include <QFile>
#include <QtDebug>

#include <utility>

namespace tessvik {
namespace {

constexpr int JpegQuality = 90;
constexpr std::int32_t DecodeToBitmap = 2;
constexpr std::int32_t DecoderSuccess = 1;

// Whether the whole block is in the file.
bool writeBlock(const QString &path, std::span<const unsigned char> photo)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    const auto size = static_cast<qint64>(photo.size());
    return file.write(reinterpret_cast<const char *>(photo.data()), size) == size && file.flush();
}

void saveJpegCopy(const QString &bitmapPath, const QString &jpegPath)
{
    // Always 24-bit colour, also for a grey or palette bitmap.
    const auto bitmap = loadBitmap(bitmapPath);
    if (!bitmap)
        throw CommandError(QStringLiteral("位图“%1”无效").arg(bitmapPath));
    const QString error = writeJpeg(jpegPath, *bitmap, JpegQuality);
    if (!error.isEmpty())
        throw CommandError(QStringLiteral("无法创建文件“%1”：%2").arg(jpegPath, error));
}

} // namespace

PhotoExport::PhotoExport(QString folder, PhotoDecoder &decoder, WindowOperations &window)
    : m_directory(std::move(folder))
    , m_decoder(decoder)
    , m_window(window)
{}

void PhotoExport::exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name)
{
    // The decoder is handed the very file written here, whatever the letter
    // case rules of the file system.
    const QString blockPath = m_directory + QStringLiteral("picture.wlt");
    if (!makePrivateFolder(m_directory)) {
        qWarning("Cannot create the photo folder %s", qPrintable(m_directory));
        m_window.clearPhoto();
        return;
    }
    // A block that could not be written, or one the decoder refuses, leaves
    // no photo: an earlier holder's would stand beside this card's texts.
    if (!writeBlock(blockPath, photo)
        || m_decoder.getBmp(QFile::encodeName(blockPath).constData(), DecodeToBitmap) != DecoderSuccess) {
        m_window.clearPhoto();
        return;
    }

    const QString holder = m_directory + holderFileName(idNumber, name);
    const QString bitmapPath = holder + QStringLiteral(".bmp");
    // Does not replace: a holder's bitmap, once there, stays.
    QFile::rename(m_directory + QStringLiteral("Picture.bmp"), bitmapPath);
    m_window.showPhoto(bitmapPath);
    saveJpegCopy(bitmapPath, holder + QStringLiteral(".jpg"));
}

} // namespace tessvik
