// SPDX-License-Identifier: MIT
#pragma once

#include "ReaderLibrary.h"
#include "sdtapi.h"

namespace tessvik {

// Adapters onto the two vendor libraries linked at load time.
class VendorReaderLibrary final : public ReaderLibrary
{
public:
    std::int32_t startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override;
    std::int32_t selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override;
    std::int32_t readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                             std::uint32_t *photoLength, std::int32_t flag) override;
    std::int32_t readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                               std::uint32_t *photoLength, unsigned char *fingerprint, std::uint32_t *fingerprintLength,
                               std::int32_t flag) override;
    std::int32_t readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                               std::int32_t flag) override;
    // From tessvik_failure_reason when the loaded reader library has it.
    QString failureReason(std::int32_t port) override;
};

// A function of the loaded reader library by name, or null: looked up in the
// very library that provides the vendor interface.
void *readerLibraryFunction(const char *name);

// Switches the loaded reader library's trace (tessvik_set_trace, see
// ReaderExtensions.h) to a file, "-" for standard error, or off (empty):
// false when the library has no trace.
bool setReaderLibraryTrace(const char *destination);

// The file of the loaded reader library, when the system says it.
QString readerLibraryFile();

// Whether the loaded reader library says it simulates a reader
// (tessvik_simulated_reader, see ReaderExtensions.h).
bool readerLibraryIsSimulated();

// The management calls of the loaded reader library, when it has them (see
// ReaderExtensions.h).
class VendorReaderManagement final : public ReaderManagement
{
public:
    VendorReaderManagement();

    bool available() const override { return m_info && m_status && m_reset; }
    std::int32_t readerInfo(std::int32_t port, unsigned char *info) const override;
    std::int32_t readerStatus(std::int32_t port) const override;
    std::int32_t resetReader(std::int32_t port) const override;

private:
    using Info = int(TESSVIK_VENDOR_CALL *)(int, unsigned char *);
    using PortCall = int(TESSVIK_VENDOR_CALL *)(int);
    Info m_info = nullptr;
    PortCall m_status = nullptr;
    PortCall m_reset = nullptr;
};

class VendorPhotoDecoder final : public PhotoDecoder
{
public:
    std::int32_t getBmp(const char *path, std::int32_t mode) override;
};

} // namespace tessvik
