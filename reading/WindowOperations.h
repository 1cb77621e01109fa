#pragma once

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
};

} // namespace tessvik
