#include "Application.h"
#include "BuildVariant.h"
#include "Clock.h"
#include "PhotoExport.h"
#include "Unit1.h"
#include "VendorLibraries.h"

int main(int argc, char **argv)
{
    tessvik::TApplication application(argc, argv);
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::SteadyClock clock;
    TForm1 Form1(tessvik::thisBuild(), reader, decoder, clock, tessvik::programDirectory());
    Form1.show();
    return application.exec();
}
