// SPDX-License-Identifier: MIT
#include "Application.h"
#include "BuildVariant.h"
#include "Clock.h"
#include "PhotoExport.h"
#include "PhotoFolder.h"
#include "StartOptions.h"
#include "Unit1.h"
#include "VendorLibraries.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

// The handler that was in place before onStartMessage; main fills it in, and messages that are not
// fatal are passed on to it.
QtMessageHandler qtHandler = nullptr;
QByteArray programName = "tessvik";

// Qt ends a program it cannot give a window system with a core dump; say
// what is missing and end like any program that cannot do its work.
void onStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        qtHandler(type, context, message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "%s: cannot open a window: %s\n", programName.constData(), qPrintable(message.trimmed()));
    // qgetenv gives an empty array for an unset variable and for one set to nothing, so both count
    // as no display. With DISPLAY=:0 only the line above is printed.
    if (display.isEmpty() && wayland.isEmpty())
        std::fprintf(stderr, "No display: DISPLAY and WAYLAND_DISPLAY are not set. Start it from a desktop session "
                             "(tessvik-cli reads without a window).\n");
    std::fflush(stderr);
    // Returning would let Qt abort. _Exit runs no destructors or atexit handlers and may leave
    // stdio unflushed, hence the fflush.
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVIK_VERSION));
    // Runs before the application exists, so an answered option needs no display; a status of 0
    // also ends the program here.
    if (const auto exitStatus = tessvik::answerStartOptions(argc, argv))
        return *exitStatus;

    if (argc > 0)
        programName = QFile::encodeName(QFileInfo(QFile::decodeName(argv[0])).fileName());
    qtHandler = qInstallMessageHandler(onStartMessage);
    tessvik::TApplication application(argc, argv);
    // Only the constructor above runs under onStartMessage; later fatal messages get Qt's usual
    // treatment.
    qInstallMessageHandler(qtHandler);
    QGuiApplication::setDesktopFileName(QStringLiteral(TESSVIK_DESKTOP_ID));
    // Declared before Form1, which holds references to reader and decoder, so they are destroyed
    // after it.
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::SteadyClock clock;
    const tessvik::VendorReaderManagement management;
    TForm1 Form1(tessvik::thisBuild(), reader, decoder, clock, tessvik::photoFolder());
    Form1.setReaderManagement(management);
    Form1.show();
    return application.exec();
}
