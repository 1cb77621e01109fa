// SPDX-License-Identifier: MIT
#include "TextBlock.h"
#include "CardText.h"
#include "CardType.h"
#include "CommandError.h"
#include "HexText.h"
#include "IntegerConversion.h"
#include "NationTable.h"
#include "PortMapping.h"
#include "support/FakeReader.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tessvik;
using tessvik::testing::TextBlockBuilder;

namespace {

// One character long rather than empty: the string holds U+0000 itself, so a case can put a NUL at
// a chosen place in its text.
QString nul()
{
    return QString(QChar(0));
}

struct ConversionCase
{
    // Also the test's name, through the lambda at the end of the instantiation, so it must be
    // unique in the list and hold letters, digits and underscores alone.
    const char *title;
    QString text;
    std::optional<std::int32_t> value; // nothing: conversion error
};

class IntegerConversionTest : public ::testing::TestWithParam<ConversionCase>
{};

TEST_P(IntegerConversionTest, ConvertsOrRaises)
{
    const ConversionCase &c = GetParam();
    if (c.value) {
        EXPECT_EQ(convertToInteger(c.text), *c.value);
    } else {
        EXPECT_THROW(convertToInteger(c.text), ConversionError);
    }
}

// A prefix of $, x, X or 0x selects hexadecimal, so x1A is 1 * 16 + 10 = 26. Hex fills 32 bits and
// is then read as signed: $FFFFFFFF gives -1, while $100000000 needs a 33rd bit and raises.
// Decimal text must fit the signed range, a sign cannot precede a hex prefix, and digits outside
// ASCII raise. Leading spaces are skipped but a trailing one raises. A NUL ends the text, so 5,
// NUL, 9 is 5, while a NUL in front leaves nothing to convert.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerConversionTest,
    ::testing::Values(
        ConversionCase{"two_digits", u"05"_qs, 5}, ConversionCase{"leading_spaces", u"  42"_qs, 42},
        ConversionCase{"plus", u"+7"_qs, 7}, ConversionCase{"minus", u"-12"_qs, -12},
        ConversionCase{"dollar_hex", u"$1f"_qs, 31}, ConversionCase{"x_hex", u"x1A"_qs, 26},
        ConversionCase{"upper_x_hex", u"XfF"_qs, 255}, ConversionCase{"zero_x_hex", u"0x10"_qs, 16},
        ConversionCase{"hex_32_bits_wrap", u"$FFFFFFFF"_qs, -1},
        ConversionCase{"nul_ends", u"5"_qs + nul() + u"9"_qs, 5}, ConversionCase{"max", u"2147483647"_qs, 2147483647},
        ConversionCase{"min", u"-2147483648"_qs, INT32_MIN}, ConversionCase{"leading_zeros", u"0000000012"_qs, 12},
        ConversionCase{"empty", QString(), std::nullopt}, ConversionCase{"spaces_only", u"  "_qs, std::nullopt},
        ConversionCase{"trailing_space", u"9 "_qs, std::nullopt},
        ConversionCase{"nul_first", nul() + u"5"_qs, std::nullopt}, ConversionCase{"lone_sign", u"-"_qs, std::nullopt},
        ConversionCase{"lone_prefix", u"$"_qs, std::nullopt}, ConversionCase{"lone_0x", u"0x"_qs, std::nullopt},
        ConversionCase{"sign_then_hex", u"-$1"_qs, std::nullopt}, ConversionCase{"letter", u"1a"_qs, std::nullopt},
        ConversionCase{"chinese", u"五"_qs, std::nullopt}, ConversionCase{"full_width_digit", u"５"_qs, std::nullopt},
        ConversionCase{"overflow", u"2147483648"_qs, std::nullopt},
        ConversionCase{"negative_overflow", u"-2147483649"_qs, std::nullopt},
        ConversionCase{"hex_overflow", u"$100000000"_qs, std::nullopt},
        ConversionCase{"long_digits", u"99999999999999999999999"_qs, std::nullopt}),
    [](const auto &info) { return std::string(info.param.title); });

TEST(IntegerConversion, MessageQuotesTheText)
{
    try {
        convertToInteger(u"9 "_qs);
        // Reached when nothing was thrown; without it the test would pass with no check made.
        FAIL() << "no error";
    } catch (const ConversionError &e) {
        // The trailing space stays visible inside the quotes. The message has no closing 。 of its
        // own; the error report expected in WindowTest.cpp ends with one.
        EXPECT_EQ(e.message(), u"“9 ”不是有效的整数值"_qs);
    }
}

// NUL is trimmed like the other control characters, but just from the ends: the space inside "a b"
// and the NUL between a and b both survive.
TEST(CardText, TrimRemovesControlsAndSpacesAtBothEndsOnly)
{
    EXPECT_EQ(trimmed(u" \t\r\n"_qs + nul() + u"a b"_qs + nul() + u"  "_qs), u"a b"_qs);
    EXPECT_EQ(trimmed(u"    "_qs), QString());
    EXPECT_EQ(trimmed(u"a"_qs + nul() + u"b"_qs), u"a"_qs + nul() + u"b"_qs);
}

TEST(CardText, DecodeNeverReadsPastTheBytesGiven)
{
    // Five bytes make two whole little-endian UTF-16 units and one odd byte. The odd 'C' is
    // dropped even when 1000 characters are asked for, and a smaller limit cuts earlier: 1 gives
    // "A", 0 gives an empty string.
    const unsigned char bytes[] = {'A', 0, 'B', 0, 'C'};
    EXPECT_EQ(decodeUtf16Le(bytes, sizeof bytes, 1000), u"AB"_qs);
    EXPECT_EQ(decodeUtf16Le(bytes, sizeof bytes, 1), u"A"_qs);
    EXPECT_EQ(decodeUtf16Le(bytes, sizeof bytes, 0), QString());
}

// Each byte gives two digits, so 0x0A keeps its leading zero and the text is twice as long as the
// byte count passed in.
TEST(HexText, UpperCaseHighHalfFirst)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x9c};
    EXPECT_EQ(hexText(bytes, 2), u"0AFF"_qs);
    EXPECT_EQ(hexText(bytes, 4), u"0AFF009C"_qs);
    EXPECT_EQ(hexText(bytes, 0), QString());
}

TEST(NationTable, KnownCodesAndTheRest)
{
    EXPECT_EQ(nationName(1), u"汉"_qs);
    EXPECT_EQ(nationName(29), u"柯尔克孜"_qs);
    EXPECT_EQ(nationName(43), u"乌孜别克"_qs);
    EXPECT_EQ(nationName(56), u"基诺"_qs);
    // A number without an entry yields an empty name, not an exception. The values 0 and 57 sit
    // just outside the two ends of the table.
    for (int code : {0, -1, 57, 100, INT32_MIN})
        EXPECT_EQ(nationName(code), QString()) << code;
}

TEST(PortMapping, UsbIs1001AndComPortsTheirNumber)
{
    // Nine entries are USB and COM1 to COM8. The argument of portNumber is the position in that
    // list: position 0 maps to 1001, the positions after it to themselves.
    EXPECT_EQ(portNames().size(), 9);
    EXPECT_EQ(portNumber(0), 1001);
    EXPECT_EQ(portNumber(3), 3);
    EXPECT_EQ(portNumber(8), 8);
}

// The birth month and day come back without leading zeros when they have any, which this date does
// not show; BirthDatePieces covers that.
TEST(TextBlock, SampleFields)
{
    const CardFields f = TextBlock(TextBlockBuilder::sample().array()).fields();
    EXPECT_EQ(f.name, u"张晓明"_qs);
    EXPECT_EQ(f.sex, u"男"_qs);
    EXPECT_EQ(f.nation, u"汉"_qs);
    EXPECT_EQ(f.birthYear, u"1949"_qs);
    EXPECT_EQ(f.birthMonth, u"12"_qs);
    EXPECT_EQ(f.birthDay, u"31"_qs);
    EXPECT_EQ(f.address, u"北京市东城区景山前街四号"_qs);
    EXPECT_EQ(f.idNumber, u"11010519491231002X"_qs);
    EXPECT_EQ(f.authority, u"北京市公安局东城分局"_qs);
    EXPECT_EQ(f.validity, u"20150708-长期"_qs);
}

TEST(TextBlock, SexIsMaleOnlyForExactlyOne)
{
    // A blank or NUL code also counts as 女: sex() has no error result, unlike nation(), which
    // raises on text that is not a number.
    for (const QString &code : {u"2"_qs, u"0"_qs, u"9"_qs, u" "_qs, nul()}) {
        TextBlockBuilder b;
        b.sex(code);
        EXPECT_EQ(TextBlock(b.array()).sex(), u"女"_qs);
    }
    TextBlockBuilder b;
    b.sex(u"1"_qs);
    EXPECT_EQ(TextBlock(b.array()).sex(), u"男"_qs);
}

TEST(TextBlock, NationCodes)
{
    const struct
    {
        QString code;
        // Three outcomes are told apart: a name, an empty string for a number that has no nation
        // (57, 00, -1), and nothing for text that convertToInteger refuses. The NUL after the 5
        // ends the number, so that code is 5, but the space after the 9 raises.
        std::optional<QString> name;
    } cases[] = {
        {u"01"_qs, u"汉"_qs},     {u"56"_qs, u"基诺"_qs},          {u"57"_qs, QString()},
        {u"00"_qs, QString()},    {u"-1"_qs, QString()},           {u"5"_qs + nul(), u"维吾尔"_qs},
        {u"9 "_qs, std::nullopt}, {nul() + u"5"_qs, std::nullopt}, {u"  "_qs, std::nullopt},
    };
    for (const auto &c : cases) {
        TextBlockBuilder b;
        b.nation(c.code);
        if (c.name)
            EXPECT_EQ(TextBlock(b.array()).nation(), *c.name) << c.code.toStdString();
        else
            EXPECT_THROW(TextBlock(b.array()).nation(), ConversionError) << c.code.toStdString();
    }
}

// The year is copied as text, so 0000 keeps its zeros. Month and day go through an integer, which
// turns 05 into 5 and raises on an empty piece. No calendar check is made: 20001399 gives month 13
// and day 99.
TEST(TextBlock, BirthDatePieces)
{
    const struct
    {
        QString birth;
        QString year;
        // Nothing here, as for the day, means that the getter must throw; the other getters on the
        // same block still have to answer.
        std::optional<QString> month;
        std::optional<QString> day;
    } cases[] = {
        {u"19800509"_qs, u"1980"_qs, u"5"_qs, u"9"_qs},
        {u"00000000"_qs, u"0000"_qs, u"0"_qs, u"0"_qs},
        {u"20001399"_qs, u"2000"_qs, u"13"_qs, u"99"_qs},
        {u"1980051"_qs, u"1980"_qs, u"5"_qs, u"1"_qs},    // seven digits: one-digit day
        {u"19805"_qs, u"1980"_qs, u"5"_qs, std::nullopt}, // five digits: no day
        {u"1980"_qs, u"1980"_qs, std::nullopt, std::nullopt},
        {u"  198005"_qs, u"1980"_qs, u"5"_qs, std::nullopt}, // trimmed first
        {u"1980年5"_qs, u"1980"_qs, std::nullopt, u"5"_qs},  // 年 takes two positions
    };
    for (const auto &c : cases) {
        TextBlockBuilder b;
        b.birth(c.birth);
        const TextBlock block(b.array());
        EXPECT_EQ(block.birthYear(), c.year) << c.birth.toStdString();
        if (c.month)
            EXPECT_EQ(block.birthMonth(), *c.month) << c.birth.toStdString();
        else
            EXPECT_THROW(block.birthMonth(), ConversionError) << c.birth.toStdString();
        if (c.day)
            EXPECT_EQ(block.birthDay(), *c.day) << c.birth.toStdString();
        else
            EXPECT_THROW(block.birthDay(), ConversionError) << c.birth.toStdString();
    }
}

// Positions start at 1 and 中 fills two of them: a is 1, b is 2, 中 is 3 and 4, c is 5. Starting at
// 4 cuts 中 in half, so its second half becomes the replacement character, followed by c. A start
// beyond the end gives an empty string.
TEST(TextBlock, CopyCountsChinesePositionsTwice)
{
    EXPECT_EQ(copyByPositions(u"ab中cd"_qs, 3, 2), u"中"_qs);
    EXPECT_EQ(copyByPositions(u"ab中cd"_qs, 4, 2), QString(QChar(QChar::ReplacementCharacter)) + u"c"_qs);
    EXPECT_EQ(copyByPositions(u"abc"_qs, 5, 2), QString());
}

TEST(TextBlock, NamePaddingIsTrimmedWhetherSpacesOrNul)
{
    TextBlockBuilder spaces;
    spaces.name(u"李四"_qs);
    EXPECT_EQ(TextBlock(spaces.array()).name(), u"李四"_qs);
    TextBlockBuilder nuls;
    // Two characters and 13 NULs make 15, so the name ends in NULs where the builder above leaves
    // spaces.
    nuls.name(u"李四"_qs + QString(13, QChar(0)));
    EXPECT_EQ(TextBlock(nuls.array()).name(), u"李四"_qs);
}

TEST(TextBlock, ValidityJoinsTrimmedStartAndEnd)
{
    TextBlockBuilder b;
    b.validFrom(u"20200101"_qs).validTo(u"20400101"_qs);
    const QString validity = TextBlock(b.array()).validity();
    EXPECT_EQ(validity, u"20200101-20400101"_qs);
    // Eight digits, the hyphen and eight digits: 8 + 1 + 8 = 17, with no padding left between or
    // after them.
    EXPECT_EQ(validity.size(), 17);
}

// Name and sex accept a blank block, so the nation is the first of these three getters to raise:
// two spaces hold no digits to convert.
TEST(TextBlock, AllSpacesFailsAtTheNation)
{
    const TextBlock block(TextBlockBuilder().array());
    EXPECT_EQ(block.name(), QString());
    EXPECT_EQ(block.sex(), u"女"_qs);
    EXPECT_THROW(block.nation(), ConversionError);
}

// A type character decides before the number is looked at: with a space the 81 number is a
// resident card, with a NUL the same number is a permit. The number rules need all 18 characters,
// so the 17-character 81 number stays resident.
TEST(CardType, TypeCharacterFirstThenTheNumberRules)
{
    const struct
    {
        const char *title;
        QString typeCharacter; // empty: none written (a NUL)
        QString number;
        CardType type;
    } cases[] = {
        {"space is resident", u" "_qs, u"810000198001010014"_qs, CardType::Resident},
        {"I is the 2017 foreigner's card", u"I"_qs, u"USA110079102011"_qs, CardType::ForeignPermanent2017},
        {"J is the permit", u"J"_qs, u"110105194912310021"_qs, CardType::HongKongMacauTaiwan},
        {"Y is the 2023 foreigner's card", u"Y"_qs, u"110105194912310021"_qs, CardType::ForeignPermanent2023},
        {"lower-case letters are no type", u"j"_qs, u"110105194912310021"_qs, CardType::Resident},
        {"no type: 81 is a permit", {}, u"810000198001010014"_qs, CardType::HongKongMacauTaiwan},
        {"no type: 82 is a permit", {}, u"820000198001010014"_qs, CardType::HongKongMacauTaiwan},
        {"no type: 83 is a permit", {}, u"830000198001010014"_qs, CardType::HongKongMacauTaiwan},
        {"no type: 9 is the 2023 card", {}, u"931156199001010022"_qs, CardType::ForeignPermanent2023},
        {"no type: 17 characters stay resident", {}, u"81000019800101001"_qs, CardType::Resident},
        {"no type: other numbers are resident", {}, u"110105194912310021"_qs, CardType::Resident},
        {"a wide character is no type", u"Ｉ"_qs, u"110105194912310021"_qs, CardType::Resident},
        // U+0149: its low byte is the letter I, its high byte is not zero.
        {"a character whose low byte is I is no type", u"\u0149"_qs, u"110105194912310021"_qs, CardType::Resident},
    };
    for (const auto &c : cases) {
        TextBlockBuilder builder;
        builder.id(c.number);
        // Both bytes of the UTF-16 unit at 248 are cleared, since a blank block has a space there
        // and a space already means resident. The type character must be written after this, or it
        // would be wiped.
        builder.bytes[248] = 0;
        builder.bytes[249] = 0;
        if (!c.typeCharacter.isEmpty())
            builder.field(248, 1, c.typeCharacter);
        EXPECT_EQ(cardType(builder.array()), c.type) << c.title;
    }
}

} // namespace
