#include "VendorLibraries.h"

#include "WltRS.h"
#include "sdtapi.h"

static_assert(sizeof(int) == 4 && sizeof(unsigned int) == 4, "the vendor interface uses 32-bit integers");

namespace tessvik {

std::int32_t VendorReaderLibrary::startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag)
{
    return SDT_StartFindIDCard(port, response, flag);
}

std::int32_t VendorReaderLibrary::selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag)
{
    return SDT_SelectIDCard(port, response, flag);
}

std::int32_t VendorReaderLibrary::readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength,
                                              unsigned char *photo, std::uint32_t *photoLength, std::int32_t flag)
{
    return SDT_ReadBaseMsg(port, text, textLength, photo, photoLength, flag);
}

std::int32_t VendorReaderLibrary::readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength,
                                                unsigned char *photo, std::uint32_t *photoLength,
                                                unsigned char *fingerprint, std::uint32_t *fingerprintLength,
                                                std::int32_t flag)
{
    return SDT_ReadBaseFPMsg(port, text, textLength, photo, photoLength, fingerprint, fingerprintLength, flag);
}

std::int32_t VendorReaderLibrary::readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                                                std::int32_t flag)
{
    return SDT_ReadNewAppMsg(port, address, addressLength, flag);
}

std::int32_t VendorPhotoDecoder::getBmp(const char *path, std::int32_t mode)
{
    return GetBmp(path, mode);
}

} // namespace tessvik
