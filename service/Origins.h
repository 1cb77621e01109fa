// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tessvik::service {

// What an origin may receive besides the card's text.
struct Grants
{
    bool photo = false;
    bool fingerprint = false;

    // "text", then "photo" and "fingerprint" when granted.
    QStringList names() const;
    bool operator==(const Grants &) const = default;
};

// An origin exactly as browsers write it in an Origin field: "http" or
// "https", a lower-case host (a name, an IPv4 address or a bracketed IPv6
// address), a port only when it is not the scheme's default, no path and no
// trailing slash. The reason when text is not one.
QString originError(const QString &text);

// "ORIGIN" or "ORIGIN=text,photo,fingerprint" (text is always granted and
// may be left out).
struct OriginGrant
{
    QString origin;
    Grants grants;
};
std::optional<OriginGrant> parseOriginGrant(const QString &text, QString *error);

// The origins a page may come from, each with its grants.
class AllowList
{
public:
    void allow(const QString &origin, Grants grants) { m_origins[origin] = grants; }
    std::optional<Grants> grantsFor(const QString &origin) const;
    const std::map<QString, Grants> &origins() const { return m_origins; }

private:
    std::map<QString, Grants> m_origins;
};

// The user's settings file: "$XDG_CONFIG_HOME/tessvik/service.ini".
QString settingsPath();

// The [origins] of the settings file, one "ORIGIN = text,photo" a line. A
// file that the group or others may write, or one in a folder they may
// write, is not trusted; the reason goes to errors, as does every line that
// is not an origin with grants (the rest still counts).
AllowList loadSettings(const QString &path, QStringList *errors);

// Adds or replaces one origin in the settings file, written for the user
// alone (the file 0600, its folder 0700); every other line is kept as it
// is, and those that are not an origin with grants are named in unread.
// The reason when it cannot: nothing is written into a file or folder
// loadSettings would not trust.
QString saveOrigin(const QString &path, const QString &origin, Grants grants, QStringList *unread = nullptr);

} // namespace tessvik::service
