// SPDX-License-Identifier: MIT
#include "PhotoFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tessvik {

// Chooses the folder for the photo files and creates it. A copy counts as installed when the
// library folder, found by a relative path fixed at build time, exists beside its program folder.
bool isInstalledCopy(const QString &programFolder)
{
    return QFileInfo(QDir(programFolder).filePath(QStringLiteral(TESSVIK_BIN_TO_LIBDIR))).isDir();
}

QString photoFolder(const QString &programFolder, const QString &userDataFolder)
{
    if (isInstalledCopy(programFolder) || !QFileInfo(programFolder).isWritable())
        return userDataFolder;
    return programFolder;
}

QString photoFolder()
{
    return photoFolder(QCoreApplication::applicationDirPath() + u'/',
                       QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/');
}

bool makePrivateFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    // The trailing separator must go: with it, path() would name the folder itself, and mkpath()
    // would create it with default permissions.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(absolute).path();
    if (!QDir().mkpath(parent))
        return false;
    // Created with its mode: no moment in which others may open it.
    QDir().mkdir(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Judged by the outcome, so a folder that another process made in the meantime also counts.
    return QFileInfo(absolute).isDir();
}

} // namespace tessvik
