// SPDX-License-Identifier: MIT
// The simulated reader: the reader library's C interface answered from a
// card file (see README.md beside this file).

#include "ReaderState.h"

#include "../reading/FailureReasonCopy.h"
#include "../reading/ReaderExtensions.h"
#include "../reading/sdtapi.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tessvik::simulator {
namespace {

bool fileExists(const std::string &path)
{
    std::error_code error;
    // The error_code overload reports a file system error as false instead of throwing, so an
    // unreadable path counts as absent.
    return std::filesystem::exists(path, error);
}

// The installed sample card, found from this library's own folder.
std::string installedSampleCard()
{
#ifdef TESSVIK_INSTALLED_SAMPLE_CARD
    Dl_info info{};
    // The address of a function in this library makes dladdr name the library's own file rather
    // than the host program's.
    if (dladdr(reinterpret_cast<void *>(&installedSampleCard), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string library = info.dli_fname;
    // "/opt/lib/x.so" becomes "/opt/lib/" plus the configured name. Without a slash, npos + 1
    // wraps to 0 and the prefix is empty.
    return library.substr(0, library.find_last_of('/') + 1) + TESSVIK_INSTALLED_SAMPLE_CARD;
#else
    return {};
#endif
}

// SDTAPI_CARD, else card.ini beside the program; an installed simulator with
// neither answers from the sample card installed with it.
std::string cardFilePath()
{
    std::string path = defaultCardFilePath();
    // A set SDTAPI_CARD wins even when its file is missing, so that a removed card shows as an
    // empty reader and not as the sample card.
    if (std::getenv("SDTAPI_CARD") != nullptr || fileExists(path))
        return path;
    // The location is worked out once, but whether the files exist is checked at every call. A
    // card file that appears later therefore replaces the sample, and its different path makes it
    // a new placement.
    static const std::string sample = installedSampleCard();
    return !sample.empty() && fileExists(sample) ? sample : path;
}

ReaderState &reader()
{
    // One instance behind all the exported calls, built on first use, so the placement a find
    // loads is the one later selects and reads answer from. The argument turns the card's
    // latencies on.
    static ReaderState instance(true);
    return instance;
}

} // namespace
} // namespace tessvik::simulator

using namespace tessvik::simulator;

extern "C" {

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int)
{
    // The path is worked out anew at each find; select and the reads take none and use the card
    // already loaded.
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

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_failure_reason(int port, char *text, unsigned int capacity)
{
    try {
        const std::string reason = reader().failureReason(port);
        // The reason is a copy made under the reader's lock, so another thread's call cannot
        // change it while it is being copied out.
        return tessvik::copyFailureReason(reason, text, capacity);
    } catch (...) {
        return 0;
    }
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reader_info(int port, unsigned char *info)
{
    try {
        return reader().readerInfo(cardFilePath(), port, info);
    } catch (...) {
        // An exception must not cross the C interface; the caller gets 1, the same status as for a
        // broken card file.
        return 1;
    }
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reader_status(int port)
{
    try {
        return reader().readerStatus(cardFilePath(), port);
    } catch (...) {
        return 1;
    }
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_reset_reader(int port)
{
    try {
        // Reads the card file again before resetting, so a card changed since the last find is the
        // one made ready to be found.
        return reader().resetReader(cardFilePath(), port);
    } catch (...) {
        return 1;
    }
}

TESSVIK_VENDOR_EXPORT int TESSVIK_VENDOR_CALL tessvik_simulated_reader(void)
{
    return 1;
}

} // extern "C"
