#pragma once

#include "PhotoExporter.h"

#include <QString>

#include <vector>

namespace tessvik::testing {

class RecordingPhotoExporter : public PhotoExporter
{
public:
    struct Call
    {
        std::vector<unsigned char> photo;
        QString idNumber;
        QString name;
    };

    void exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name) override
    {
        calls.push_back({{photo.begin(), photo.end()}, idNumber, name});
    }

    std::vector<Call> calls;
};

} // namespace tessvik::testing
