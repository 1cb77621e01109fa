// The simulated reader: the reader library's C interface answered from a
// card file (see README.md beside this file).

#include "ReaderState.h"

#include "../reading/sdtapi.h"

namespace tessvik::simulator {
namespace {

ReaderState &reader()
{
    static ReaderState instance(true);
    return instance;
}

} // namespace
} // namespace tessvik::simulator

using namespace tessvik::simulator;

extern "C" {

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int)
{
    return reader().find(defaultCardFilePath(), port, response);
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_SelectIDCard(int port, unsigned char *response, int)
{
    return reader().select(port, response);
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLength,
                                                              unsigned char *photo, unsigned int *photoLength, int)
{
    return reader().readBase(port, text, textLength, photo, photoLength);
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadBaseFPMsg(int port, unsigned char *text, unsigned int *textLength,
                                                                unsigned char *photo, unsigned int *photoLength,
                                                                unsigned char *fingerprint,
                                                                unsigned int *fingerprintLength, int)
{
    return reader().readFingerprint(port, text, textLength, photo, photoLength, fingerprint, fingerprintLength);
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_ReadNewAppMsg(int port, unsigned char *address,
                                                                unsigned int *addressLength, int)
{
    return reader().readAppended(port, address, addressLength);
}

} // extern "C"
