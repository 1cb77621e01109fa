// SPDX-License-Identifier: MIT
// tessvik-service: reads cards for web pages on this computer, through the
// same core and libraries as the window and the command line.

#include "ConsentWindow.h"
#include "DisplayCheck.h"
#include "Origins.h"
#include "ReadingService.h"
#include "ServiceOptions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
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

// How long each display named (X, Wayland) may take to answer: the service
// listens soon after, whatever they do.
constexpr auto DisplayTimeLimit = std::chrono::milliseconds(750);

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Qt sees none of the command line: its -display and -platform would
    // name a display the check below never saw.
    int qtArgc = 1;
    // The consent window is shown only on a display whose server runs as
    // this account and answers in time; else no widget is made.
    DisplayChoice display;
    if (!arguments.contains(QStringLiteral("--no-consent")))
        display = chooseDisplays(displayNamesOfEnvironment(), ::getuid(), DisplayTimeLimit);
    std::unique_ptr<QCoreApplication> application;
    if (!display.platforms.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", display.platforms);
        // wayland-client would take an inherited connection before the
        // WAYLAND_DISPLAY that was checked.
        qunsetenv("WAYLAND_SOCKET");
        auto *gui = new QApplication(qtArgc, argv);
        gui->setQuitOnLastWindowClosed(false);
        application.reset(gui);
        // The server Qt reached may not be the one checked (another took the
        // X socket in between), or none (Qt fell back to offscreen).
        if (const QString refusal = connectedDisplayRefusal(qgetenv("DISPLAY"), ::getuid()); !refusal.isEmpty()) {
            display.platforms.clear();
            display.refusals << refusal;
            application.reset();
        }
    }
    if (!application)
        application = std::make_unique<QCoreApplication>(qtArgc, argv);
    const bool withWindow = !display.platforms.isEmpty();
    QCoreApplication::setApplicationName(QStringLiteral("tessvik-service"));
    QCoreApplication::setOrganizationName(QStringLiteral("tessvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVIK_VERSION));
    const ParsedServiceCommandLine parsed = parseServiceCommandLine(arguments);
    if (!parsed.output.isEmpty()) {
        print(stdout, parsed.output);
        return 0;
    }
    if (!parsed.options) {
        print(stderr, QStringLiteral("tessvik-service: %1\nTry 'tessvik-service --help'.\n").arg(parsed.error));
        return 2;
    }
    if (!display.refusals.isEmpty())
        print(stderr, QStringLiteral("tessvik-service: %1; origins not on the list are refused\n")
                          .arg(display.refusals.join(QStringLiteral("; "))));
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
