// SPDX-License-Identifier: MIT
// Any photo block: GetBmp answers 1 with a 102 x 126 bitmap, or another status
// with no bitmap, and never crashes.

#include "WltRS.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// The folder is made on the first call and reused for the whole process; the trailing slash lets
// callers append a file name directly.
std::string workFolder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz-getbmp-XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        return std::string(name) + "/";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string block = workFolder() + "picture.wlt";
    const std::string bitmap = workFolder() + "Picture.bmp";
    FILE *file = std::fopen(block.c_str(), "wb");
    if (!file)
        std::abort();
    // Empty input still leaves an empty block file for GetBmp to open.
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    const int status = GetBmp(block.c_str(), 2);
    FILE *out = std::fopen(bitmap.c_str(), "rb");
    if ((status == 1) != (out != nullptr))
        std::abort();
    if (out) {
        std::fseek(out, 0, SEEK_END);
        // A row of 102 pixels takes 306 bytes, padded to 308; 126 rows plus 54 header bytes make
        // 38862.
        if (std::ftell(out) != 54 + 308 * 126)
            std::abort();
        std::fclose(out);
        // A bitmap left behind would make the next refused block look as if it had produced one.
        std::remove(bitmap.c_str());
    }
    return 0;
}
