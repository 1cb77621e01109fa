// SPDX-License-Identifier: MIT
#include "CardType.h"

#include "CardText.h"

namespace tessvik {
namespace {

// Reads the text block of a card as UTF-16 text at fixed byte offsets and works out which card it
// came from. The helper here cuts a field at its first NUL and trims it, and the number and the
// 2017 card's fields both go through it. cardType() looks at the type character first and falls
// back on the number, so it gives an answer for every block. The check character test stands apart
// and takes any text.
QString field(const std::array<unsigned char, TextBlockBytes> &block, std::size_t offset, std::size_t bytes)
{
    return trimmed(upToNul(decodeUtf16Le(block.data() + offset, bytes, bytes / 2)));
}

constexpr std::size_t IdNumberOffset = 122;
constexpr std::size_t IdNumberBytes = 36;
constexpr std::size_t ForeignTypeOffset = 248;

} // namespace

const char *cardTypeName(CardType type)
{
    switch (type) {
    case CardType::Resident: return "resident";
    case CardType::ForeignPermanent2017: return "foreign_permanent_2017";
    case CardType::HongKongMacauTaiwan: return "hk_macau_taiwan_permit";
    case CardType::ForeignPermanent2023: return "foreign_permanent_2023";
    }
    return "resident";
}

QString cardTypeTitle(CardType type)
{
    switch (type) {
    case CardType::Resident: return QStringLiteral("居民身份证");
    case CardType::ForeignPermanent2017: return QStringLiteral("外国人永久居留身份证");
    case CardType::HongKongMacauTaiwan: return QStringLiteral("港澳台居民居住证");
    case CardType::ForeignPermanent2023: return QStringLiteral("外国人永久居留身份证（2023年版）");
    }
    return {};
}

QString cardNumberField(const std::array<unsigned char, TextBlockBytes> &block)
{
    return field(block, IdNumberOffset, IdNumberBytes);
}

CardType cardType(const std::array<unsigned char, TextBlockBytes> &block)
{
    // The type is a two-byte unit, low byte first. Without the test of the high byte, U+4E49 would
    // pass for "I" (0x49).
    if (block[ForeignTypeOffset + 1] == 0) {
        switch (block[ForeignTypeOffset]) {
        case ' ': return CardType::Resident;
        case 'I': return CardType::ForeignPermanent2017;
        case 'J': return CardType::HongKongMacauTaiwan;
        case 'Y': return CardType::ForeignPermanent2023;
        default: break;
        }
    }
    const QString number = cardNumberField(block);
    // Trimming may have shortened the number, and a shorter one says nothing about the card,
    // whatever it begins with.
    if (number.size() == 18) {
        if (number.startsWith(u"81") || number.startsWith(u"82") || number.startsWith(u"83"))
            return CardType::HongKongMacauTaiwan;
        if (number.startsWith(u'9'))
            return CardType::ForeignPermanent2023;
    }
    return CardType::Resident;
}

ForeignPermanentFields foreignPermanent2017(const std::array<unsigned char, TextBlockBytes> &block)
{
    ForeignPermanentFields f;
    f.englishName = field(block, 0, 120);
    f.sex = field(block, 120, 2);
    // This card's number has 15 characters, not 18: reading 36 bytes here would take in the
    // nationality, which starts at 122 + 30 = 152.
    f.cardNumber = field(block, 122, 30);
    f.nationality = field(block, 152, 6);
    f.chineseName = field(block, 158, 30);
    f.issueDate = field(block, 188, 16);
    f.expiryDate = field(block, 204, 16);
    f.birthDate = field(block, 220, 16);
    f.cardVersion = field(block, 236, 4);
    f.authorityCode = field(block, 240, 8);
    f.type = field(block, 248, 2);
    return f;
}

std::optional<bool> idCheckCharacterRight(const QString &number)
{
    static constexpr int Weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char Check[] = "10X98765432";
    if (number.size() != 18)
        return std::nullopt;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const char16_t c = number[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // The weights are 2^(17 - i) mod 11, so the first is 2^17 mod 11 = 7.
        sum += (c - u'0') * Weights[i];
    }
    // A lower-case "x" counts as "X".
    const char16_t last = number[17].toUpper().unicode();
    if ((last < u'0' || last > u'9') && last != u'X')
        return std::nullopt;
    // The remainder picks the expected character: "1" and sixteen zeros sum to 7, and Check[7] is
    // "5".
    return last == static_cast<char16_t>(Check[sum % 11]);
}

} // namespace tessvik
