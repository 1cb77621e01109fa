// SPDX-License-Identifier: MIT
// Arbitrary bytes as a holder's bitmap: the reader must refuse or decode
// them within its buffers.

#include "BitmapFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto image = tessvik::decodeBitmap(std::vector<std::uint8_t>(data, data + size));
    if (image && image->pixels.size() != std::size_t(image->width) * std::size_t(image->height) * 3)
        std::abort();
    return 0;
}
