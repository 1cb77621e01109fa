// SPDX-License-Identifier: MIT
#pragma once

#include "Origins.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessvik::service {

// The port the service listens on unless --port says otherwise.
inline constexpr quint16 DefaultPort = 24010;

struct ServiceOptions
{
    quint16 port = DefaultPort;
    bool strict = false; // one read per placement, as the strict build reads
    bool consent = true; // ask the user about other origins when there is a display
    AllowList allowList; // from --allow-origin
};

struct ParsedServiceCommandLine
{
    std::optional<ServiceOptions> options;
    QString error;  // a usage error, for standard error
    QString output; // --help or --version text, for standard output
};

ParsedServiceCommandLine parseServiceCommandLine(const QStringList &arguments);

} // namespace tessvik::service
