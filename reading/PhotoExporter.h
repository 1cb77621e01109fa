// SPDX-License-Identifier: MIT
#pragma once

#include "ReadResult.h"

#include <QString>

#include <span>

namespace tessvik {

// The photo step of a read: gets the photo block (its reported length already
// cut to the buffer) and the ID number and name exactly as the labels show them.
// A step that fails without an error to report (the decoder refused the
// block, a file could not be written) says so in its result; one that must
// end the read throws CommandError.
class PhotoExporter
{
public:
    virtual ~PhotoExporter() = default;

    virtual PhotoResult exportPhoto(std::span<const unsigned char> photo, const QString &idNumber,
                                    const QString &name) = 0;
};

} // namespace tessvik
