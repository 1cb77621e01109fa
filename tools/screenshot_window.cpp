// Renders the main window after a read of the sample card with all options
// on, off screen, to a PNG:
//
//   QT_QPA_PLATFORM=offscreen screenshot_window CARD.ini OUTPUT.png [reread]
//
// The photo files go to a temporary folder.

#include "Application.h"
#include "Clock.h"
#include "Unit1.h"
#include "VendorLibraries.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: screenshot_window CARD.ini OUTPUT.png [reread]\n");
        return 2;
    }
    ::setenv("SDTAPI_CARD", argv[1], 1);
    tessvik::TApplication application(argc, argv);
    tessvik::TApplication::setErrorReport(
        [](const QString &, const QString &text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });
    const bool reread = argc > 3 && qstrcmp(argv[3], "reread") == 0;
    QTemporaryDir programDirectory;
    tessvik::VendorReaderLibrary reader;
    tessvik::VendorPhotoDecoder decoder;
    tessvik::SteadyClock clock;
    TForm1 form(reread ? tessvik::BuildVariant::Reread : tessvik::BuildVariant::Strict, reader, decoder, clock,
                programDirectory.path() + u'/');
    form.show();
    QCoreApplication::processEvents();
    for (QCheckBox *option : {form.chk_photo, form.chk_finger, form.chk_address})
        option->setChecked(true);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCoreApplication::processEvents();
    if (!form.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
