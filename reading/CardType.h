// SPDX-License-Identifier: MIT
#pragma once

#include "TextBlock.h"

#include <QString>

#include <array>
#include <optional>

namespace tessvik {

// The kinds of card a reader returns a 256-byte text block for.
enum class CardType {
    Resident,             // the resident identity card
    ForeignPermanent2017, // foreigner's permanent residence card, 2017
    HongKongMacauTaiwan,  // residence permit of Hong Kong, Macau and Taiwan residents
    ForeignPermanent2023, // foreigner's permanent residence card, 2023
};

// "resident", "foreign_permanent_2017", "hk_macau_taiwan_permit", "foreign_permanent_2023".
const char *cardTypeName(CardType type);

// The card's own name: "居民身份证", "外国人永久居留身份证", ...
QString cardTypeTitle(CardType type);

// Which card the block is, from its type character at offset 248: a space for
// the resident card, "I" for the 2017 foreigner's card, "J" for the residence
// permit, "Y" for the 2023 foreigner's card. Any other character: an
// 18-character number in the ID number field beginning 81, 82 or 83 is a
// residence permit, one beginning 9 a 2023 foreigner's card, any other a
// resident card.
CardType cardType(const std::array<unsigned char, TextBlockBytes> &block);

// The number in the ID number field (offset 122, 18 characters), trimmed;
// where every card type keeps its main number.
QString cardNumberField(const std::array<unsigned char, TextBlockBytes> &block);

// The fields of the 2017 foreigner's card, trimmed.
struct ForeignPermanentFields
{
    QString englishName;
    QString sex;
    QString cardNumber;
    QString nationality;
    QString chineseName;
    QString issueDate;
    QString expiryDate;
    QString birthDate;
    QString cardVersion;
    QString authorityCode;
    QString type;
};
ForeignPermanentFields foreignPermanent2017(const std::array<unsigned char, TextBlockBytes> &block);

// Whether an 18-character number's last character is its ISO 7064 MOD 11-2
// check character; nothing when the number is not 17 digits and a check
// character.
std::optional<bool> idCheckCharacterRight(const QString &number);

} // namespace tessvik
