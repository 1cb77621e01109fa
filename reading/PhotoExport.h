// SPDX-License-Identifier: MIT
#pragma once

#include "PhotoExporter.h"

namespace tessvik {

class PhotoDecoder;
class WindowOperations;

// Writes the photo block to "picture.wlt" in the photo folder, has the
// decoder turn it into "Picture.bmp", moves that onto the holder's bitmap
// (replacing an earlier one: the photo shown is the one just read), shows it,
// and saves a JPEG copy beside it. The files are for the user alone. Throws
// PhotoError (or the window's CommandError) when the holder's bitmap cannot be
// made, shown or converted.
class PhotoExport final : public PhotoExporter
{
public:
    // folder ends with a separator; it is created for the user alone when
    // a photo is first exported.
    PhotoExport(QString folder, PhotoDecoder &decoder, WindowOperations &window);

    PhotoResult exportPhoto(std::span<const unsigned char> photo, const QString &idNumber,
                            const QString &name) override;

private:
    QString m_directory;
    PhotoDecoder &m_decoder;
    WindowOperations &m_window;
};

} // namespace tessvik
