// SPDX-License-Identifier: MIT
// tessvik-service: reads cards for web pages on this computer, through the
// same core and libraries as the window and the command line.

#include "ConsentWindow.h"
#include "Origins.h"
#include "ReadingService.h"
#include "ServiceOptions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace tessvik;
using namespace tessvik::service;

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Lets Qt fall back to a screen of its own when the display does not answer;
// whether it may (a platform the user chose is kept as it is).
bool addOffscreenFallback()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        platforms += "wayland;";
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms += "xcb;";
    qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
    return true;
}

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    // The consent window needs a display; without one, no widget is made.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool withWindow = hasDisplay() && !arguments.contains(QStringLiteral("--no-consent"));
    std::unique_ptr<QCoreApplication> application;
    if (withWindow) {
        // A display that is named but does not answer would end the program
        // in QApplication: Qt falls back to no screen, and no one is asked.
        const bool fallback = addOffscreenFallback();
        auto *gui = new QApplication(argc, argv);
        gui->setQuitOnLastWindowClosed(false);
        application.reset(gui);
        if (fallback && QGuiApplication::platformName() == u"offscreen") {
            print(stderr, QStringLiteral("tessvik-service: no display answers; origins not on the list are refused\n"));
            withWindow = false;
        }
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("tessvik-service"));
    QCoreApplication::setOrganizationName(QStringLiteral("tessvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVIK_VERSION));
    const ParsedServiceCommandLine parsed = parseServiceCommandLine(QCoreApplication::arguments());
    if (!parsed.output.isEmpty()) {
        print(stdout, parsed.output);
        return 0;
    }
    if (!parsed.options) {
        print(stderr, QStringLiteral("tessvik-service: %1\nTry 'tessvik-service --help'.\n").arg(parsed.error));
        return 2;
    }
    const ServiceOptions &options = *parsed.options;

    ServiceSettings settings;
    settings.port = options.port;
    settings.variant = options.strict ? BuildVariant::Strict : BuildVariant::Reread;
    settings.settingsFile = settingsPath();
    QStringList errors;
    settings.allowList = loadSettings(settings.settingsFile, &errors);
    for (const QString &error : errors)
        print(stderr, QStringLiteral("tessvik-service: %1\n").arg(error));
    // The command line's grants win over the file's for the same origin.
    for (const auto &[origin, grants] : options.allowList.origins())
        settings.allowList.allow(origin, grants);
    if (withWindow && options.consent)
        settings.consent = windowConsent();

    ReadingService service(settings);
    if (const QString error = service.listen(); !error.isEmpty()) {
        print(stderr, QStringLiteral("tessvik-service: %1\n").arg(error));
        return 1;
    }
    print(stderr, QStringLiteral("tessvik-service: listening on 127.0.0.1:%1 and [::1]:%1; %2 origin(s) allowed%3\n")
                      .arg(service.port())
                      .arg(settings.allowList.origins().size())
                      .arg(settings.consent ? QStringLiteral(", others asked in a window")
                                            : QStringLiteral(", others refused")));

    // SIGTERM (systemd) and Ctrl-C end the service after the read under way.
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, application.get());
        QObject::connect(notifier, &QSocketNotifier::activated, application.get(), [] { QCoreApplication::quit(); });
    }
    return QCoreApplication::exec();
}
