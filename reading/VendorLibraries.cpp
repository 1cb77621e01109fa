// SPDX-License-Identifier: MIT
#include "VendorLibraries.h"

#include "ReaderExtensions.h"
#include "WltRS.h"
#include "sdtapi.h"

#include <array>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Forwards card reads and photo decoding directly to linked C functions, and finds the reader
// library's optional extras by name at run time. Those extras are looked up through
// readerLibraryFunction, and each pointer is tested before use, so a library without them gives an
// empty reason, false or -1. The failure reason and the management calls keep their pointers,
// while the trace and simulation calls look theirs up each time. The size check here lets the
// fixed-width integers and pointers of the adapters match the C declarations.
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

void *readerLibraryFunction(const char *name)
{
#ifdef _WIN32
    // GetModuleHandleA finds a module already loaded and adds no reference, so there is nothing to
    // release.
    HMODULE library = GetModuleHandleA("sdtapi.dll");
    return library ? reinterpret_cast<void *>(GetProcAddress(library, name)) : nullptr;
#else
    // The library that answers the vendor calls, whichever was loaded (a
    // preloaded one comes first), and only that one.
    void *find = dlsym(RTLD_DEFAULT, "SDT_StartFindIDCard");
    Dl_info info{};
    if (!find || dladdr(find, &info) == 0 || !info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD yields a handle only if this file is already loaded; it never brings in a second
    // copy.
    void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    void *function = dlsym(library, name);
    // This gives back only the reference dlopen added. The library stays loaded through the
    // program's own link, so the function pointer remains usable.
    dlclose(library);
    Dl_info owner{};
    // dlsym on a handle also searches that library's dependencies. Comparing load addresses
    // rejects a function of the same name that came from one of them.
    if (!function || dladdr(function, &owner) == 0 || owner.dli_fbase != info.dli_fbase)
        return nullptr;
    return function;
#endif
}

QString VendorReaderLibrary::failureReason(std::int32_t port)
{
    using Reason = int(TESSVIK_VENDOR_CALL *)(int, char *, unsigned int);
    // Looked up once, on the first call, and kept for all instances; a null result is kept too.
    static const auto reason = reinterpret_cast<Reason>(readerLibraryFunction("tessvik_failure_reason"));
    if (!reason)
        return {};
    std::array<char, 1024> text{};
    const int length = reason(port, text.data(), static_cast<unsigned int>(text.size()));
    if (length <= 0)
        return {};
    // Ends the text even if the library filled all 1024 bytes, because fromUtf8 reads up to the
    // first NUL. The returned length only tells whether there is a reason.
    text.back() = '\0';
    return QString::fromUtf8(text.data());
}

bool setReaderLibraryTrace(const char *destination)
{
    using SetTrace = void(TESSVIK_VENDOR_CALL *)(const char *);
    const auto setTrace = reinterpret_cast<SetTrace>(readerLibraryFunction("tessvik_set_trace"));
    if (!setTrace)
        return false;
    setTrace(destination);
    return true;
}

QString readerLibraryFile()
{
#ifdef _WIN32
    // On Windows the file is not looked up, so callers must accept an empty name.
    return {};
#else
    Dl_info info{};
    void *find = dlsym(RTLD_DEFAULT, "SDT_StartFindIDCard");
    if (!find || dladdr(find, &info) == 0 || !info.dli_fname)
        return {};
    // dladdr gives the path as bytes in the system's encoding, not necessarily UTF-8.
    return QString::fromLocal8Bit(info.dli_fname);
#endif
}

bool readerLibraryIsSimulated()
{
    using Simulated = int(TESSVIK_VENDOR_CALL *)();
    const auto simulated = reinterpret_cast<Simulated>(readerLibraryFunction("tessvik_simulated_reader"));
    // A library without this function counts as not simulated.
    return simulated && simulated() != 0;
}

// The three lookups happen once, here, so the reader library must already be loaded when the
// object is made. Each may fail by itself; available() needs all three.
VendorReaderManagement::VendorReaderManagement()
    : m_info(reinterpret_cast<Info>(readerLibraryFunction("tessvik_reader_info")))
    , m_status(reinterpret_cast<PortCall>(readerLibraryFunction("tessvik_reader_status")))
    , m_reset(reinterpret_cast<PortCall>(readerLibraryFunction("tessvik_reset_reader")))
{}

std::int32_t VendorReaderManagement::readerInfo(std::int32_t port, unsigned char *info) const
{
    // -1 stands for a call the library does not have, here and in the two methods below.
    return m_info ? m_info(port, info) : -1;
}

std::int32_t VendorReaderManagement::readerStatus(std::int32_t port) const
{
    return m_status ? m_status(port) : -1;
}

std::int32_t VendorReaderManagement::resetReader(std::int32_t port) const
{
    return m_reset ? m_reset(port) : -1;
}

std::int32_t VendorPhotoDecoder::getBmp(const char *path, std::int32_t mode)
{
    return GetBmp(path, mode);
}

} // namespace tessvik
