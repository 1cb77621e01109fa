#pragma once

#include "PhotoExporter.h"

namespace tessvik {

class PhotoDecoder;
class WindowOperations;

// Writes the photo block to "picture.wlt" in the photo folder, has the
// decoder turn it into "Picture.bmp", moves that to the holder's bitmap
// (never replacing one), shows it, and saves a JPEG copy beside it. Throws
// CommandError when the holder's bitmap cannot be shown or converted.
class PhotoExport final : public PhotoExporter
{
public:
    // folder ends with a separator; it is created for the user alone when
    // a photo is first exported.
    PhotoExport(QString folder, PhotoDecoder &decoder, WindowOperations &window);

    void exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name) override;

private:
    QString m_directory;
    PhotoDecoder &m_decoder;
    WindowOperations &m_window;
};

} // namespace tessvik
