// SPDX-License-Identifier: MIT
#include "ConsoleWindow.h"

#include "BitmapFile.h"
#include "CommandError.h"

namespace tessvik::report {

// Collects what a read shows as plain data that can be fetched afterwards: startRead empties all
// of it and so belongs before each read, and the calls made during the read then fill the log,
// labels, photo and card type.
void ConsoleWindow::startRead()
{
    m_log.clear();
    m_labels.clear();
    m_photo.clear();
    m_photoImage.reset();
    m_information.clear();
    m_cardType.reset();
    m_photoChanged = false;
}

void ConsoleWindow::showInformation(const QString &text, const QString &)
{
    m_information = text;
}

void ConsoleWindow::appendLogLine(const QString &text)
{
    m_log << text;
}

void ConsoleWindow::setFieldLabel(FieldLabel label, const QString &text)
{
    m_labels[label] = text;
}

void ConsoleWindow::showPhoto(const QString &path)
{
    const bool bitmap = path.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive);
    std::optional<RgbImage> image = bitmap ? loadBitmap(path) : std::nullopt;
    if (!image)
        throw CommandError(QStringLiteral("无法加载图片“%1”").arg(path));
    // Reached once the file has loaded, so a failed load leaves the earlier photo and
    // m_photoChanged as they were.
    m_photo = path;
    m_photoImage = std::move(image);
    m_photoChanged = true;
}

void ConsoleWindow::clearPhoto()
{
    m_photo.clear();
    m_photoImage.reset();
    m_photoChanged = true;
}

} // namespace tessvik::report
