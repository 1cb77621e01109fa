// SPDX-License-Identifier: MIT
#include "IntegerConversion.h"

#include "CardText.h"
#include "CommandError.h"

#include <QString>

namespace tessvik {
namespace {

// Parses in one pass: spaces, then a prefix or a sign, then digits up to a NUL or the end. The
// prefix sets the base and the sign sets the limit the digits are held to. Every refusal ends
// here, with the text quoted up to its first NUL.
[[noreturn]] void fail(QStringView text)
{
    throw ConversionError(QStringLiteral("“%1”不是有效的整数值").arg(upToNul(text.toString())));
}

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::int32_t convertToInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Reading past the end gives NUL, so the prefix tests need no length checks.
    auto at = [&](qsizetype k) -> char16_t { return k < n ? text[k].unicode() : u'\0'; };

    while (at(i) == u' ' && i < n)
        ++i;

    bool hex = false;
    bool negative = false;
    if (at(i) == u'$' || at(i) == u'x' || at(i) == u'X') {
        hex = true;
        // A prefix and a sign exclude each other: in "-$10" the "$" is met as a digit and refused.
        ++i;
    } else if (at(i) == u'0' && at(i + 1) == u'x') {
        hex = true;
        i += 2;
    } else if (at(i) == u'+' || at(i) == u'-') {
        negative = at(i) == u'-';
        ++i;
    }

    // The negative range reaches one further, so -2147483648 is accepted and 2147483648 is not.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    int digits = 0;
    for (; i < n && at(i) != u'\0'; ++i) {
        const int d = hex ? hexDigit(at(i)) : (at(i) >= u'0' && at(i) <= u'9' ? at(i) - u'0' : -1);
        if (d < 0)
            fail(text);
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
        // Tested after each digit, so value is at most 32 bits wide before the next multiplication
        // and cannot overflow 64.
        if (value > limit)
            fail(text);
        ++digits;
    }
    if (digits == 0)
        fail(text);

    if (hex)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // Negated in 64 bits, since 2147483648 has no positive 32-bit form.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
}

} // namespace tessvik
