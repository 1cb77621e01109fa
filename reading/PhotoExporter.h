#pragma once

#include <QString>

#include <span>

namespace tessvik {

// The photo step of a read: gets the photo block (its reported length already
// cut to the buffer) and the ID number and name exactly as the labels show them.
class PhotoExporter
{
public:
    virtual ~PhotoExporter() = default;

    virtual void exportPhoto(std::span<const unsigned char> photo, const QString &idNumber, const QString &name) = 0;
};

} // namespace tessvik
