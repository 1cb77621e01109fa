// SPDX-License-Identifier: MIT
#include "WindowOperations.h"

namespace tessvik {

// Gives each field label a fixed name spelled like its enumerator; the strings are literals, so
// callers must not free them.
const char *fieldLabelName(FieldLabel label)
{
    switch (label) {
    case FieldLabel::Labelxm: return "Labelxm";
    case FieldLabel::Labelsex: return "Labelsex";
    case FieldLabel::Labelmz: return "Labelmz";
    case FieldLabel::Labelyyyy: return "Labelyyyy";
    case FieldLabel::Labelmm: return "Labelmm";
    case FieldLabel::Labeldd: return "Labeldd";
    case FieldLabel::Labeladdress: return "Labeladdress";
    case FieldLabel::Labelgmsfhm: return "Labelgmsfhm";
    case FieldLabel::Labelqfjg: return "Labelqfjg";
    case FieldLabel::Labelyxqx: return "Labelyxqx";
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // about a new label left out above.
    return "";
}

} // namespace tessvik
