#include "Application.h"
#include "BuildVariant.h"
#include "Clock.h"
#include "PhotoExport.h"
#include "PhotoFolder.h"
#include "StartOptions.h"
#include "Unit1.h"
#include "VendorLibraries.h"

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVIK_VERSION));
    if (const auto exitStatus = tessvik::answerStartOptions(argc, argv))
        return *exitStatus;

    tessvik::TApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(TESSVIK_DESKTOP_ID));
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::SteadyClock clock;
    TForm1 Form1(tessvik::thisBuild(), reader, decoder, clock, tessvik::photoFolder());
    Form1.show();
    return application.exec();
}
