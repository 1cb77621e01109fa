// SPDX-License-Identifier: MIT
#include "TextBlock.h"

#include "CardText.h"
#include "IntegerConversion.h"
#include "NationTable.h"

namespace tessvik {
namespace {

// Splits a fixed-layout block of UTF-16LE text into a card's display fields. The table below gives
// each field's byte offset and length; field() decodes one entry, and the accessors trim,
// translate or convert the result. The birth parts are cut from one eight-character date by
// position. Nothing is cached, so each call decodes again from the stored bytes.
struct Field
{
    std::size_t offset;
    std::size_t bytes;
};

// The fields lie back to back: each offset is the previous offset plus its length, as 30 + 2 = 32
// for the nation. The last ends at byte 220 of 256.
constexpr Field NameField{0, 30};
constexpr Field SexField{30, 2};
constexpr Field NationField{32, 4};
constexpr Field BirthField{36, 16};
constexpr Field AddressField{52, 70};
constexpr Field IdField{122, 36};
constexpr Field AuthorityField{158, 30};
constexpr Field ValidFromField{188, 16};
constexpr Field ValidToField{204, 16};

// Going through an integer drops leading zeros, so "05" is shown as "5".
QString convertedPiece(const QString &piece)
{
    return QString::number(convertToInteger(piece));
}

} // namespace

QString TextBlock::field(std::size_t offset, std::size_t bytes) const
{
    // The whole field lies inside the block, so a zeroed copy is not needed.
    return decodeUtf16Le(m_bytes.data() + offset, m_bytes.size() - offset, bytes / 2);
}

QString TextBlock::name() const
{
    return trimmed(field(NameField.offset, NameField.bytes));
}

QString TextBlock::sex() const
{
    // Only the exact text "1" gives 男; other content, an empty field included, gives 女.
    return field(SexField.offset, SexField.bytes) == u"1" ? QStringLiteral("男") : QStringLiteral("女");
}

QString TextBlock::nation() const
{
    const int code = convertToInteger(field(NationField.offset, NationField.bytes));
    return trimmed(nationName(code));
}

QString TextBlock::birthDate() const
{
    return trimmed(field(BirthField.offset, BirthField.bytes));
}

QString TextBlock::birthYear() const
{
    // For "19900105" the year is "1990", the month "1" and the day "5".
    return copyByPositions(birthDate(), 1, 4);
}

QString TextBlock::birthMonth() const
{
    return convertedPiece(copyByPositions(birthDate(), 5, 2));
}

QString TextBlock::birthDay() const
{
    return convertedPiece(copyByPositions(birthDate(), 7, 2));
}

QString TextBlock::address() const
{
    return trimmed(field(AddressField.offset, AddressField.bytes));
}

QString TextBlock::idNumber() const
{
    return trimmed(field(IdField.offset, IdField.bytes));
}

QString TextBlock::authority() const
{
    return trimmed(field(AuthorityField.offset, AuthorityField.bytes));
}

QString TextBlock::validity() const
{
    return trimmed(field(ValidFromField.offset, ValidFromField.bytes)) + u'-'
           + trimmed(field(ValidToField.offset, ValidToField.bytes));
}

CardFields TextBlock::fields() const
{
    // The order must match the members of CardFields. A ConversionError from one field leaves the
    // caller with none of them.
    return {name(),     sex(),     nation(),   birthYear(), birthMonth(),
            birthDay(), address(), idNumber(), authority(), validity()};
}

QString copyByPositions(const QString &text, int start, int count)
{
    QString piece;
    const int first = start;
    const int last = start + count - 1;
    int position = 1;
    for (const QChar c : text) {
        const int width = c.unicode() < 0x80 ? 1 : 2;
        const int end = position + width - 1;
        if (position > last)
            break;
        // A character overlapping the range only partly is replaced: in "A中B", start 2 and count 1
        // cover half of 中, which takes positions 2 and 3, so the result is one U+FFFD.
        if (end >= first)
            piece += (position >= first && end <= last) ? c : QChar(QChar::ReplacementCharacter);
        position += width;
    }
    return piece;
}

} // namespace tessvik
