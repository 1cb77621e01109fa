// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

namespace tessvik {

// The reader library as the read sequence sees it; the vendor adapter calls
// the C library, tests put a fake in its place.
class ReaderLibrary
{
public:
    virtual ~ReaderLibrary() = default;

    virtual std::int32_t startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) = 0;
    virtual std::int32_t selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) = 0;
    virtual std::int32_t readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength,
                                     unsigned char *photo, std::uint32_t *photoLength, std::int32_t flag) = 0;
    virtual std::int32_t readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength,
                                       unsigned char *photo, std::uint32_t *photoLength, unsigned char *fingerprint,
                                       std::uint32_t *fingerprintLength, std::int32_t flag) = 0;
    virtual std::int32_t readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                                       std::int32_t flag) = 0;

    // The library's own words for why the last call on port failed; empty
    // when it gives none (a vendor's library) or the call did not fail.
    virtual QString failureReason(std::int32_t port)
    {
        static_cast<void>(port);
        return {};
    }
};

// The reader's own management calls, outside the vendor interface: our
// reader libraries have them, a vendor's does not.
class ReaderManagement
{
public:
    virtual ~ReaderManagement() = default;

    virtual bool available() const = 0;
    // 144 and the 16 bytes of the reader's answer to 12 FF, or a status.
    virtual std::int32_t readerInfo(std::int32_t port, unsigned char *info) const = 0;
    // The reader's status (11 FF): 144 when it is ready.
    virtual std::int32_t readerStatus(std::int32_t port) const = 0;
    // Resets the reader's module (10 FF): 144 when it did.
    virtual std::int32_t resetReader(std::int32_t port) const = 0;
};

// The photo decoder: turns the photo block file at path into "Picture.bmp"
// beside it; 1 means success.
class PhotoDecoder
{
public:
    virtual ~PhotoDecoder() = default;

    virtual std::int32_t getBmp(const char *path, std::int32_t mode) = 0;
};

} // namespace tessvik
