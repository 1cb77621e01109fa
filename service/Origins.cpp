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
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvik::service {
namespace {

// Keeps a user's list of web origins and what each may receive in a text file, and refuses that
// file when its owner or permissions let others change it. Loading and saving share two steps:
// readSettings checks the file and returns its bytes, then settingsLines parses them line by line.
// loadSettings folds the parsed lines into an AllowList; saveOrigin uses them to find the place to
// edit and swaps the new text in as a whole. Nothing is cached between calls, so each one works
// from the file as it is then.
constexpr QFile::Permissions UserOnly = QFile::ReadOwner | QFile::WriteOwner;

bool isHostName(QStringView host)
{
    // 253 and 63 are the DNS limits for a name and a label. IPv4 addresses pass as labels of
    // digits; "example.com." fails, because its last label is empty.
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

// Whoever may write the settings file's folder may put another file in the
// file's place, or take it away; the reason when it is so.
QString folderError(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat status = {};
    if (::stat(folder.constData(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("its folder must be this user's and not writable by the group or others "
                              "(chmod 700 %1)")
            .arg(QString::fromLocal8Bit(folder));
    return {};
}

// The settings file's bytes, once it is known to be the user's own; the
// reason when it cannot be used. No file is no error.
struct SettingsText
{
    bool exists = false;
    QByteArray text;
    QString error;
};

SettingsText readSettings(const QString &path)
{
    SettingsText result;
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0)
        return result;
    result.exists = true;
    if (S_ISLNK(status.st_mode)) {
        result.error = QStringLiteral("%1 is not used: it is a link; make it a file of its own (chmod 600)").arg(path);
        return result;
    }
    if (const QString error = folderError(path); !error.isEmpty()) {
        result.error = QStringLiteral("%1 is not used: %2").arg(path, error);
        return result;
    }
    // O_NOFOLLOW refuses a link put there since the lstat, and O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the S_ISREG check then turns away.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    // Asked of the open descriptor, not the path, so the file checked is the file read, even if
    // the name is given to another one meanwhile.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & (S_IWGRP | S_IWOTH))
        || status.st_uid != ::geteuid()) {
        result.error = QStringLiteral("%1 is not used: it must be a file of this user that others cannot write "
                                      "(chmod 600 it)")
                           .arg(path);
        return result;
    }
    // Others' write bits were refused above, so this is about reading: 0644 is accepted and
    // narrowed to 0600. A failed fchmod does not stop the load.
    if ((status.st_mode & 0077) != 0)
        ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    // Far more than any list needs: a larger file is not the user's list.
    constexpr qint64 MaxBytes = qint64{256} * 1024;
    // One byte more than the limit is asked for, so a file that grew after fstat is noticed;
    // exactly 262144 bytes still pass.
    result.text = status.st_size > MaxBytes ? QByteArray() : file.read(MaxBytes + 1);
    if (status.st_size > MaxBytes || result.text.size() > MaxBytes)
        result.error = QStringLiteral("%1 is not used: it is larger than %2 KiB").arg(path).arg(MaxBytes / 1024);
    return result;
}

// A line of the settings file as it was read: a section's header, an origin
// with its grants, or the reason an [origins] line is neither.
struct SettingsLine
{
    int number = 0;
    QString header;
    std::optional<OriginGrant> grant;
    QString error;
};

// One entry per line of text, the part after its last newline included.
QList<SettingsLine> settingsLines(const QByteArray &text)
{
    QList<SettingsLine> lines;
    bool inOrigins = false;
    for (const QByteArray &raw : text.split('\n')) {
        // Added before any continue, so blank and comment lines get an entry too and entry i stays
        // line i + 1. saveOrigin indexes its own lines by this.
        SettingsLine &line = lines.emplace_back();
        line.number = static_cast<int>(lines.size());
        const QString trimmed = QString::fromUtf8(raw).trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u';'))
            continue;
        if (trimmed.startsWith(u'[')) {
            line.header = trimmed;
            inOrigins = trimmed == u"[origins]";
            continue;
        }
        if (inOrigins)
            line.grant = parseOriginGrant(trimmed, &line.error);
    }
    return lines;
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
    // Colons inside brackets belong to the address. In "[::1]:8080" the bracket is at 4 and the
    // colon at 5, so the port is "8080"; in "[::1]" the last colon is at 2, so there is none.
    const qsizetype bracket = rest.lastIndexOf(u']');
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon > bracket) {
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    // isNull rather than isEmpty: "localhost:" gives an empty port that is not null, and is
    // refused below instead of passing as having no port.
    if (!port.isNull()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        // Writing the number back catches other spellings: "08080" reads as 8080, which no longer
        // equals the text.
        if (!ok || number <= 0 || number > 65535 || QString::number(number) != port)
            return QStringLiteral("'%1' is not an origin: its port is not a number from 1 to 65535").arg(text);
        if ((scheme == u"http" && number == 80) || (scheme == u"https" && number == 443))
            return QStringLiteral("'%1' is not an origin as browsers write it: leave out the default port %2")
                .arg(text, port);
    }
    bool hostOk = false;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        const QHostAddress address(host.mid(1, host.size() - 2));
        // The address must already be in the form QHostAddress prints: "[0:0:0:0:0:0:0:1]" comes
        // back as "::1" and is refused.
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
        // An unknown name refuses the whole line, as does an empty one: "ORIGIN =" is an error,
        // while "ORIGIN" alone grants text.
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
    // The lookup is exact. No value means the origin is not listed, which differs from a Grants
    // with both flags false: that one may have the text.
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
    const SettingsText file = readSettings(path);
    if (!file.error.isEmpty()) {
        *errors << file.error;
        return list;
    }
    for (const SettingsLine &line : settingsLines(file.text)) {
        // A repeated origin takes the grants of its last line, since allow overwrites; saveOrigin
        // keeps to the same rule.
        if (line.grant)
            list.allow(line.grant->origin, line.grant->grants);
        else if (!line.error.isEmpty())
            *errors << QStringLiteral("%1 line %2: %3").arg(path).arg(line.number).arg(line.error);
    }
    return list;
}

QString saveOrigin(const QString &path, const QString &origin, Grants grants, QStringList *unread)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    // Made for the user alone, whatever the umask.
    if (!QDir().mkpath(QFileInfo(folder).absolutePath())
        || (::mkdir(folderName.constData(), S_IRWXU) != 0 && errno != EEXIST))
        return QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (const QString error = folderError(path); !error.isEmpty())
        return QStringLiteral("%1 is not written: %2").arg(path, error);
    ::chmod(folderName.constData(), S_IRWXU);
    // Read afresh so edits made since the last load survive, and a file that loading would refuse
    // is left alone rather than replaced.
    const SettingsText file = readSettings(path);
    if (!file.error.isEmpty())
        return file.error;

    // The file is edited, not written anew: comments, other sections and
    // lines that are not an origin with grants stay as they are.
    QByteArray text = file.exists
                          ? file.text
                          : QByteArrayLiteral("# The web pages that may read cards through tessvik-service, and "
                                              "what they may\n# receive besides the card's text: ORIGIN = "
                                              "text,photo,fingerprint\n");
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    // Text that ends with a newline leaves an empty last part to drop: "a\nb\n" becomes "a" and
    // "b". parsed keeps that extra entry, but the indexes agree.
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    const QByteArray entry = origin.toUtf8() + " = " + grantsText(grants).toUtf8();
    std::optional<qsizetype> replaced;
    const QList<SettingsLine> parsed = settingsLines(text);
    for (const SettingsLine &line : parsed) {
        if (!line.error.isEmpty() && unread)
            *unread << QStringLiteral("%1 line %2 is kept as it is: %3").arg(path).arg(line.number).arg(line.error);
    }
    // The origin's last line is the one that counts: it takes the answer, earlier ones go.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!parsed[i].grant || parsed[i].grant->origin != origin)
            continue;
        if (replaced)
            lines.removeAt(i);
        else
            lines[i] = entry;
        replaced = i;
    }
    if (!replaced) {
        // After the first [origins] section's last line, or in a section of its own.
        std::optional<qsizetype> endOfOrigins;
        // Nothing was removed on this path, so the indexes of parsed and lines still match.
        for (qsizetype i = 0; i < lines.size() && !endOfOrigins; ++i) {
            if (parsed[i].header != u"[origins]")
                continue;
            // Blank lines before the next header stay behind the new entry: with "[origins]" at 0,
            // an origin at 1, a blank at 2 and "[other]" at 3, the entry goes in at 2.
            qsizetype last = i;
            for (qsizetype j = i + 1; j < lines.size() && parsed[j].header.isEmpty(); ++j) {
                if (!lines[j].trimmed().isEmpty())
                    last = j;
            }
            endOfOrigins = last + 1;
        }
        if (endOfOrigins)
            lines.insert(*endOfOrigins, entry);
        else
            lines << QByteArrayLiteral("[origins]") << entry;
    }

    // QSaveFile writes a temporary file and renames it over path in commit, so a failure leaves
    // the old settings whole. commit also fails when an earlier write did, so such an error is
    // reported there.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    out.setPermissions(UserOnly);
    out.write(lines.join('\n') + '\n');
    if (!out.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    return {};
}

} // namespace tessvik::service
