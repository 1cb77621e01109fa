// SPDX-License-Identifier: MIT
#include "ServiceOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace tessvik::service {

// Turns the argument list into one of three results: options to run with, a text to print, or a
// usage error. Each check returns as soon as it settles the result, and the options are set only
// at the very end, so a caller can take their absence as "do not start". Help and version come
// before the checks of values, so --help beside a bad port still prints the help.
ParsedServiceCommandLine parseServiceCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads identity cards for web pages on this computer, over WebSocket on 127.0.0.1 and "
                       "[::1]. A page's origin must be allowed (--allow-origin, the settings file "
                       "$XDG_CONFIG_HOME/tessvik/service.ini, or the "
                       "user's answer in a window)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on port N (default %1; 0 picks a free one).").arg(DefaultPort),
                                  QStringLiteral("N"), QString::number(DefaultPort));
    const QCommandLineOption allow(
        QStringLiteral("allow-origin"),
        QStringLiteral("Allow pages from ORIGIN (as https://app.example:8443), with the card's text and the "
                       "grants after '=' (photo, fingerprint: ORIGIN=text,photo). Repeatable."),
        QStringLiteral("ORIGIN"));
    const QCommandLineOption strict(QStringLiteral("strict"),
                                    QStringLiteral("Read a card once per placement, as the strict build does: a "
                                                   "card left on the reader is not read again, for any page, "
                                                   "until it is laid down again."));
    // What the service does by default now; kept for the command lines of
    // units and scripts written before.
    QCommandLineOption reread(QStringLiteral("reread"));
    reread.setFlags(QCommandLineOption::HiddenFromHelp);
    // main() looks for the literal --no-consent in the raw arguments before this parser runs, to
    // decide whether to look for a display; a new name here needs the same change there.
    const QCommandLineOption noConsent(QStringLiteral("no-consent"),
                                       QStringLiteral("Refuse origins not on the list without asking."));
    parser.addOptions({help, version, port, allow, strict, reread, noConsent});

    ParsedServiceCommandLine parsed;
    // parse() takes the first argument for the program's name, so the list must begin with it.
    // Unlike process(), it returns on an error, which leaves printing and the exit code to the
    // caller.
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(help)) {
        parsed.output = parser.helpText();
        return parsed;
    }
    if (parser.isSet(version)) {
        // The version comes from the application, so it must be set before this call, as main()
        // does.
        parsed.output = QStringLiteral("tessvik-service %1\n").arg(QCoreApplication::applicationVersion());
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return parsed;
    }
    ServiceOptions options;
    bool ok = false;
    // Read wider than a port, so that 70000 is refused here; cast straight to quint16 it would
    // become 4464.
    const uint number = parser.value(port).toUInt(&ok);
    if (!ok || number > 65535) {
        parsed.error = QStringLiteral("--port takes a number from 0 to 65535, not '%1'").arg(parser.value(port));
        return parsed;
    }
    options.port = static_cast<quint16>(number);
    // One bad origin fails the whole command line, so the service does not start with part of the
    // list.
    for (const QString &value : parser.values(allow)) {
        QString error;
        const auto grant = parseOriginGrant(value, &error);
        if (!grant) {
            parsed.error = QStringLiteral("--allow-origin: %1").arg(error);
            return parsed;
        }
        options.allowList.allow(grant->origin, grant->grants);
    }
    // --reread alone changes nothing, as strict stays false without --strict.
    if (parser.isSet(strict) && parser.isSet(reread)) {
        parsed.error = QStringLiteral("--strict and --reread ask for opposite things: give one");
        return parsed;
    }
    options.strict = parser.isSet(strict);
    options.consent = !parser.isSet(noConsent);
    parsed.options = options;
    return parsed;
}

} // namespace tessvik::service
