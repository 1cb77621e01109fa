// SPDX-License-Identifier: MIT
#include "RunRecord.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvik::report {
namespace {

// Writes a run's record to a new file that only its user can read, and copies it out afterwards.
// open prepares the folder and creates the file, write appends one line at a time, and copyTo
// reads the file back by its path. The first failed write is remembered in m_error; from then on
// write and copyTo refuse until open starts a new record. open and copyTo return an empty text on
// success, else the reason.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString fileStamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // Hyphens stand in for the colons of the time, as this becomes part of a file name.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
    return QString::fromLatin1(text);
}

} // namespace

QString recordOptionsText(ReadOptions options)
{
    QStringList parts;
    if (options.photo)
        parts << QStringLiteral("photo");
    if (options.fingerprint)
        parts << QStringLiteral("fingerprint");
    if (options.appendedAddress)
        parts << QStringLiteral("appended_address");
    return parts.join(u',');
}

RunRecord::~RunRecord()
{
    close();
}

void RunRecord::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless; the destructor calls it again.
    m_fd = -1;
}

QString RunRecord::open(const QString &folder, std::chrono::system_clock::time_point start)
{
    close();
    m_path.clear();
    m_error.clear();
    const QByteArray folderName = QFile::encodeName(folder);
    if (::mkdir(folderName.constData(), 0700) != 0) {
        if (errno != EEXIST)
            return QStringLiteral("无法建立文件夹“%1”：%2").arg(folder, systemError(errno));
        // A folder there already is for the user alone: made so when it is theirs.
        struct stat status = {};
        // lstat does not follow a symbolic link, so a link in the folder's place is refused as not
        // being a folder.
        if (::lstat(folderName.constData(), &status) != 0)
            return QStringLiteral("无法使用文件夹“%1”：%2").arg(folder, systemError(errno));
        if (!S_ISDIR(status.st_mode))
            return QStringLiteral("无法使用“%1”：它不是文件夹").arg(folder);
        if (status.st_uid != ::geteuid())
            return QStringLiteral("无法使用文件夹“%1”：它属于另一个用户，记录里的身份信息只能写在只有您能读的文件夹里")
                .arg(folder);
        if ((status.st_mode & 077) != 0 && ::chmod(folderName.constData(), 0700) != 0)
            return QStringLiteral("无法使文件夹“%1”只有您能读：%2").arg(folder, systemError(errno));
    }
    const QString stem = folder + u'/' + fileStamp(start);
    // Two runs started in the same second get the same stem, so the second becomes "-2", up to
    // "-99". O_EXCL makes the creation itself the test, and an existing record is not overwritten.
    for (int n = 1; n < 100; ++n) {
        const QString path = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".jsonl");
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_path = path;
            return {};
        }
        if (errno != EEXIST)
            return QStringLiteral("无法建立“%1”：%2").arg(path, systemError(errno));
    }
    return QStringLiteral("无法建立“%1”：%2").arg(stem + QStringLiteral(".jsonl"), systemError(EEXIST));
}

bool RunRecord::write(const QByteArray &line)
{
    if (m_fd < 0 || !m_error.isEmpty())
        return false;
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    // A write may take only part of the bytes or be interrupted by a signal, so it goes on from
    // done until the newline is out too.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it.
            m_error = systemError(n < 0 ? errno : EIO);
            return false;
        }
        done += n;
    }
    return true;
}

QString RunRecord::copyTo(const QString &path) const
{
    if (!m_error.isEmpty())
        return QStringLiteral("读卡记录未能全部保存：%1").arg(m_error);
    QFile record(m_path);
    if (m_path.isEmpty() || !record.open(QIODevice::ReadOnly))
        return QStringLiteral("读卡记录无法读取：%1").arg(record.errorString());
    // The target is replaced only at commit; an earlier return leaves whatever was there before.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Identity data: for the user alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    while (!record.atEnd()) {
        const QByteArray chunk = record.read(65536);
        // An empty chunk alone is not a failure; the device's error state decides.
        if (chunk.isEmpty() && record.error() != QFileDevice::NoError)
            return QStringLiteral("读卡记录无法读取：%1").arg(record.errorString());
        if (file.write(chunk) != chunk.size())
            return file.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace tessvik::report
