// SPDX-License-Identifier: MIT
#pragma once

#include "ReaderLibrary.h"

#include <dlfcn.h>

namespace tessvik::testing {

// A reader library loaded from a path on its own (RTLD_LOCAL), beside the
// one the test program is linked with: compares two libraries in one run.
class LoadedReaderLibrary final : public ReaderLibrary
{
public:
    // RTLD_NOW makes an unresolved function fail the load here instead of at a later call. A
    // failed load does not throw; callers ask loaded().
    explicit LoadedReaderLibrary(const char *path)
        : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        // The lookups must not run with a null handle: on Linux that is RTLD_DEFAULT, which would
        // search the program's own libraries and could find the functions of the linked reader
        // library.
        if (!m_handle)
            return;
        // dlsym gives an untyped address, so nothing checks that the alias matches the library's
        // real signature. A missing name leaves the pointer null.
        m_find = reinterpret_cast<Find>(::dlsym(m_handle, "SDT_StartFindIDCard"));
        m_select = reinterpret_cast<Find>(::dlsym(m_handle, "SDT_SelectIDCard"));
        m_base = reinterpret_cast<Base>(::dlsym(m_handle, "SDT_ReadBaseMsg"));
        m_fingerprint = reinterpret_cast<Fingerprint>(::dlsym(m_handle, "SDT_ReadBaseFPMsg"));
        m_appended = reinterpret_cast<Appended>(::dlsym(m_handle, "SDT_ReadNewAppMsg"));
    }
    // Unloading can leave the function pointers dangling, so no call may still be running in the
    // library.
    ~LoadedReaderLibrary() override
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    // The object owns one reference to the library; a copy would release it a second time.
    LoadedReaderLibrary(const LoadedReaderLibrary &) = delete;
    LoadedReaderLibrary &operator=(const LoadedReaderLibrary &) = delete;

    // Must be true before any read call, since those use their pointers unchecked. A single
    // missing function makes it false, even if the other four were found.
    bool loaded() const { return m_find && m_select && m_base && m_fingerprint && m_appended; }

    std::int32_t startFindIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override
    {
        return m_find(port, response, flag);
    }
    std::int32_t selectIDCard(std::int32_t port, unsigned char *response, std::int32_t flag) override
    {
        return m_select(port, response, flag);
    }
    std::int32_t readBaseMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                             std::uint32_t *photoLength, std::int32_t flag) override
    {
        // The library writes straight into the caller's buffers, and its status comes back
        // unchanged.
        return m_base(port, text, textLength, photo, photoLength, flag);
    }
    std::int32_t readBaseFPMsg(std::int32_t port, unsigned char *text, std::uint32_t *textLength, unsigned char *photo,
                               std::uint32_t *photoLength, unsigned char *fingerprint, std::uint32_t *fingerprintLength,
                               std::int32_t flag) override
    {
        return m_fingerprint(port, text, textLength, photo, photoLength, fingerprint, fingerprintLength, flag);
    }
    std::int32_t readNewAppMsg(std::int32_t port, unsigned char *address, std::uint32_t *addressLength,
                               std::int32_t flag) override
    {
        return m_appended(port, address, addressLength, flag);
    }

private:
    using Find = int (*)(int, unsigned char *, int);
    using Base = int (*)(int, unsigned char *, unsigned int *, unsigned char *, unsigned int *, int);
    using Fingerprint = int (*)(int, unsigned char *, unsigned int *, unsigned char *, unsigned int *, unsigned char *,
                                unsigned int *, int);
    using Appended = int (*)(int, unsigned char *, unsigned int *, int);

    void *m_handle;
    // These start null before the constructor's body runs, so an early return there leaves
    // loaded() false.
    Find m_find = nullptr;
    Find m_select = nullptr;
    Base m_base = nullptr;
    Fingerprint m_fingerprint = nullptr;
    Appended m_appended = nullptr;
};

} // namespace tessvik::testing
