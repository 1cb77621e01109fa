// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>
#include <cstddef>

namespace tessvik {

inline constexpr std::size_t TextBlockBytes = 256;
inline constexpr std::size_t TextBlockUnits = TextBlockBytes / 2;

// The ten display texts of a card.
struct CardFields
{
    QString name;
    QString sex;
    QString nation;
    QString birthYear;
    QString birthMonth;
    QString birthDay;
    QString address;
    QString idNumber;
    QString authority;
    QString validity;
};

// Decodes the 256-byte identity text block one field at a time. The nation,
// birth month and birth day throw ConversionError when their text does not
// convert to an integer.
class TextBlock
{
public:
    explicit TextBlock(const std::array<unsigned char, TextBlockBytes> &bytes)
        : m_bytes(bytes)
    {}

    QString name() const;
    QString sex() const;
    QString nation() const;
    QString birthYear() const;
    QString birthMonth() const;
    QString birthDay() const;
    QString address() const;
    QString idNumber() const;
    QString authority() const;
    QString validity() const;

    // All ten fields, in label order.
    CardFields fields() const;

private:
    QString field(std::size_t offset, std::size_t bytes) const;
    QString birthDate() const;

    std::array<unsigned char, TextBlockBytes> m_bytes;
};

// Delphi-style Copy counted in code page 936 positions (a non-ASCII character
// takes two): the characters at 1-based positions start .. start+count-1. A
// character cut in half becomes U+FFFD.
QString copyByPositions(const QString &text, int start, int count);

} // namespace tessvik
