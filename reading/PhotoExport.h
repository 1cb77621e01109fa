#pragma once

#include "PhotoExporter.h"

namespace tessvik {

class PhotoDecoder;
class WindowOperations;

// Writes the photo block to "picture.wlt" in the program directory, has the
// decoder turn it into "Picture.bmp", moves that to the holder's bitmap
// (never replacing one), shows it, and saves a JPEG copy beside it. Throws
// CommandError when the holder's bitmap cannot be shown or converted.
class PhotoExport final : public PhotoExporter
{
public:
    // programDirectory ends with a separator.
    PhotoExport(QString programDirectory, PhotoDecoder &decoder, WindowOperations &window);

    void exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name) override;

private:
    QString m_directory;
    PhotoDecoder &m_decoder;
    WindowOperations &m_window;
};

// The folder of the running executable, with a trailing separator.
QString programDirectory();

} // namespace tessvik
