// SPDX-License-Identifier: MIT
#pragma once

#include "CardType.h"

#include <QString>

namespace tessvik {

// The field labels of the card faces, in the order a read sets them.
enum class FieldLabel {
    Labelxm,
    Labelsex,
    Labelmz,
    Labelyyyy,
    Labelmm,
    Labeldd,
    Labeladdress,
    Labelgmsfhm,
    Labelqfjg,
    Labelyxqx,
};

inline constexpr FieldLabel AllFieldLabels[] = {
    FieldLabel::Labelxm,   FieldLabel::Labelsex,  FieldLabel::Labelmz,      FieldLabel::Labelyyyy,
    FieldLabel::Labelmm,   FieldLabel::Labeldd,   FieldLabel::Labeladdress, FieldLabel::Labelgmsfhm,
    FieldLabel::Labelqfjg, FieldLabel::Labelyxqx,
};

// The label's widget name.
const char *fieldLabelName(FieldLabel label);

// What a read may do to the window. Texts are cut at their first NUL by the
// caller (see upToNul).
class WindowOperations
{
public:
    virtual ~WindowOperations() = default;

    // Modal box with an information icon and one OK button.
    virtual void showInformation(const QString &text, const QString &caption) = 0;
    virtual void appendLogLine(const QString &text) = 0;
    virtual void setFieldLabel(FieldLabel label, const QString &text) = 0;
    // Loads the file (kind by extension) into the photo; throws CommandError
    // when it cannot be loaded.
    virtual void showPhoto(const QString &path) = 0;
    virtual void clearPhoto() = 0;
    virtual void scrollLogToEnd() = 0;
    // Names the kind of card just read where the window shows it; a resident
    // card shows no name.
    virtual void showCardType(CardType type) { static_cast<void>(type); }
};

} // namespace tessvik
