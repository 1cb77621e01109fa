// SPDX-License-Identifier: MIT
// Any text: the conversion returns or raises ConversionError, and agrees with
// the standard library on plain decimal numbers.

#include "CommandError.h"
#include "IntegerConversion.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QString text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += QChar(static_cast<char16_t>(data[i] | data[i + 1] << 8));

    std::optional<std::int32_t> value;
    try {
        value = tessvik::convertToInteger(text);
    } catch (const tessvik::ConversionError &) {
    }

    // Plain ASCII decimal, optional minus: the standard library is the reference.
    const std::string ascii = text.toStdString();
    const std::size_t digits = !ascii.empty() && ascii[0] == '-' ? 1 : 0;
    const bool plain = text.size() == static_cast<qsizetype>(ascii.size()) && ascii.size() > digits
                       && ascii.find_first_not_of("0123456789", digits) == std::string::npos;
    if (plain) {
        std::int32_t expected = 0;
        const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), expected);
        const bool ok = error == std::errc() && end == ascii.data() + ascii.size();
        if (ok != value.has_value() || (ok && *value != expected))
            std::abort();
    }
    return 0;
}
