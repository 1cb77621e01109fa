// SPDX-License-Identifier: MIT
#include "Origins.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvik::service {
namespace {

constexpr QFile::Permissions UserOnly = QFile::ReadOwner | QFile::WriteOwner;

bool isHostName(QStringView host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QStringView label : host.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
                return false;
        }
    }
    return true;
}

QString grantsText(Grants grants)
{
    return grants.names().join(u',');
}

} // namespace

QStringList Grants::names() const
{
    QStringList names{QStringLiteral("text")};
    if (photo)
        names << QStringLiteral("photo");
    if (fingerprint)
        names << QStringLiteral("fingerprint");
    return names;
}

QString originError(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(u"://");
    const QString scheme = text.left(schemeEnd);
    if (schemeEnd < 0 || (scheme != u"http" && scheme != u"https"))
        return QStringLiteral("'%1' is not an origin: it starts with http:// or https://").arg(text);
    QString rest = text.mid(schemeEnd + 3);
    if (rest.contains(u'/'))
        return QStringLiteral("'%1' is not an origin: no path and no trailing slash").arg(text);
    QString port;
    QString host = rest;
    const qsizetype bracket = rest.lastIndexOf(u']');
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon > bracket) {
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    if (!port.isNull()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number <= 0 || number > 65535 || QString::number(number) != port)
            return QStringLiteral("'%1' is not an origin: its port is not a number from 1 to 65535").arg(text);
        if ((scheme == u"http" && number == 80) || (scheme == u"https" && number == 443))
            return QStringLiteral("'%1' is not an origin as browsers write it: leave out the default port %2")
                .arg(text, port);
    }
    bool hostOk = false;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        const QHostAddress address(host.mid(1, host.size() - 2));
        hostOk = address.protocol() == QAbstractSocket::IPv6Protocol && u'[' + address.toString() + u']' == host;
    } else {
        hostOk = isHostName(host);
    }
    if (!hostOk)
        return QStringLiteral("'%1' is not an origin as browsers write it: the host is a lower-case name or address")
            .arg(text);
    return {};
}

std::optional<OriginGrant> parseOriginGrant(const QString &text, QString *error)
{
    const qsizetype equals = text.indexOf(u'=');
    OriginGrant result;
    result.origin = (equals < 0 ? text : text.left(equals)).trimmed();
    if (const QString reason = originError(result.origin); !reason.isEmpty()) {
        *error = reason;
        return std::nullopt;
    }
    if (equals >= 0) {
        for (const QString &name : text.mid(equals + 1).split(u',')) {
            const QString grant = name.trimmed();
            if (grant == u"photo") {
                result.grants.photo = true;
            } else if (grant == u"fingerprint") {
                result.grants.fingerprint = true;
            } else if (grant != u"text") {
                *error = QStringLiteral("'%1' is not a grant: text, photo or fingerprint").arg(grant);
                return std::nullopt;
            }
        }
    }
    return result;
}

std::optional<Grants> AllowList::grantsFor(const QString &origin) const
{
    const auto found = m_origins.find(origin);
    if (found == m_origins.end())
        return std::nullopt;
    return found->second;
}

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/tessvik/service.ini");
}

AllowList loadSettings(const QString &path, QStringList *errors)
{
    AllowList list;
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0)
        return list;
    if (S_ISLNK(status.st_mode)) {
        *errors << QStringLiteral("%1 is not used: it is a link; make it a file of its own (chmod 600)").arg(path);
        return list;
    }
    // Whoever may write the folder may put another file in the file's place.
    struct stat folder = {};
    const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(folderName.constData(), &folder) != 0 || folder.st_uid != ::geteuid() || (folder.st_mode & S_IWOTH)) {
        *errors << QStringLiteral("%1 is not used: its folder must be this user's and not writable by all "
                                  "(chmod 700 %2)")
                       .arg(path, QString::fromLocal8Bit(folderName));
        return list;
    }
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        *errors << QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return list;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        *errors << QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return list;
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & (S_IWGRP | S_IWOTH))
        || status.st_uid != ::geteuid()) {
        *errors << QStringLiteral("%1 is not used: it must be a file of this user that others cannot write "
                                  "(chmod 600 it)")
                       .arg(path);
        return list;
    }
    if ((status.st_mode & 0077) != 0)
        ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    // Far more than any list needs: a larger file is not the user's list.
    constexpr qint64 MaxBytes = qint64{256} * 1024;
    if (status.st_size > MaxBytes) {
        *errors << QStringLiteral("%1 is not used: it is larger than %2 KiB").arg(path).arg(MaxBytes / 1024);
        return list;
    }
    bool inOrigins = false;
    int lineNumber = 0;
    const QByteArray text = file.read(MaxBytes + 1);
    if (text.size() > MaxBytes) {
        *errors << QStringLiteral("%1 is not used: it is larger than %2 KiB").arg(path).arg(MaxBytes / 1024);
        return list;
    }
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &raw : lines) {
        ++lineNumber;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            inOrigins = line == u"[origins]";
            continue;
        }
        if (!inOrigins)
            continue;
        QString error;
        if (const auto grant = parseOriginGrant(line, &error))
            list.allow(grant->origin, grant->grants);
        else
            *errors << QStringLiteral("%1 line %2: %3").arg(path).arg(lineNumber).arg(error);
    }
    return list;
}

QString saveOrigin(const QString &path, const QString &origin, Grants grants)
{
    QStringList errors;
    AllowList list = loadSettings(path, &errors);
    struct stat status = {};
    if (!errors.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0)
        return errors.join(u'\n');
    list.allow(origin, grants);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create %1").arg(folder);
    QFile::setPermissions(folder, UserOnly | QFile::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    file.setPermissions(UserOnly);
    QByteArray text = "# The web pages that may read cards through tessvik-service, and what they may\n"
                      "# receive besides the card's text: ORIGIN = text,photo,fingerprint\n[origins]\n";
    for (const auto &[name, granted] : list.origins())
        text += name.toUtf8() + " = " + grantsText(granted).toUtf8() + '\n';
    file.write(text);
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace tessvik::service
