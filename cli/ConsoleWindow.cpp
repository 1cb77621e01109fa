/*
 * Holds in memory what a read reports (log lines, field labels, the photo's path and an
 * information text), with startRead emptying all four so that nothing of the previous card is left
 * when the next read fills them.
 */
#include "ConsoleWindow.h"

#include "BitmapFile.h"
#include "CommandError.h"

namespace tessvik::cli {

void ConsoleWindow::startRead()
{
    m_log.clear();
    m_labels.clear();
    m_photo.clear();
    m_information.clear();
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
    if (!bitmap || !loadBitmap(path))
        throw CommandError(QStringLiteral("无法加载图片“%1”").arg(path));
    // Reached only after the bitmap has loaded; when showPhoto throws, m_photo keeps its earlier
    // value.
    m_photo = path;
}

void ConsoleWindow::clearPhoto()
{
    m_photo.clear();
}

} // namespace tessvik::cli
