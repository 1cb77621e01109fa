// The simulated reader: the reader library's C interface answered from a
// card file (see README.md beside this file).

#include "ReaderState.h"

#include "../reading/sdtapi.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tessvik::simulator {
namespace {

ReaderState &reader()
{
    static ReaderState instance(true);
    return instance;
}

std::string cardFilePath()
{
    if (const char *path = std::getenv("SDTAPI_CARD"))
        return path;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "card.ini";
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return dir + "card.ini";
}

} // namespace
} // namespace tessvik::simulator

using namespace tessvik::simulator;

extern "C" {

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int)
{
    return reader().find(cardFilePath(), port, response);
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
