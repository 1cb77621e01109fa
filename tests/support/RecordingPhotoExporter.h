// SPDX-License-Identifier: MIT
#pragma once

#include "PhotoExporter.h"

#include <QString>

#include <vector>

namespace tessvik::testing {

// Keeps the arguments of each export in order and answers with the result set beforehand.
class RecordingPhotoExporter : public PhotoExporter
{
public:
    struct Call
    {
        std::vector<unsigned char> photo;
        QString idNumber;
        QString name;
    };

    PhotoResult exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name) override
    {
        // The span only borrows the caller's bytes, so they are copied to outlive the call.
        calls.push_back({{photo.begin(), photo.end()}, idNumber, name});
        return result;
    }

    PhotoResult result; // what every export answers

    std::vector<Call> calls;
};

} // namespace tessvik::testing
