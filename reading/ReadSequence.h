// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "ReadOptions.h"
#include "ReadResult.h"
#include "TextBlock.h"

#include <array>

namespace tessvik {

class Clock;
class PhotoExporter;
class ReaderLibrary;
class WindowOperations;

inline constexpr std::uint32_t PhotoCapacity = 1024;

// What the read button does: find, select and read the card, log each
// outcome, set the field labels and run the chosen options. Holds no state
// between reads but the record of the last one. A conversion error or a photo
// error propagates out of read(), with the record saying which step it ended.
class ReadSequence
{
public:
    ReadSequence(BuildVariant variant, ReaderLibrary &reader, WindowOperations &window, Clock &clock,
                 PhotoExporter &photoExporter);

    // What the read did; also in lastRead() when read() throws.
    const ReadResult &read(int portIndex, ReadOptions options);
    const ReadResult &lastRead() const { return m_result; }

private:
    void readSteps(int portIndex, ReadOptions options);
    // The number and name the holder's photo files are named after.
    struct Holder
    {
        QString number;
        QString name;
    };
    Holder showFields(CardType type, const std::array<unsigned char, TextBlockBytes> &bytes);
    bool findAndSelect(std::int32_t port);
    bool readerStepFailed(ReadStep step, std::int32_t port, std::int32_t status, const QString &message);

    BuildVariant m_variant;
    ReaderLibrary &m_reader;
    WindowOperations &m_window;
    Clock &m_clock;
    PhotoExporter &m_photoExporter;
    ReadResult m_result;
};

} // namespace tessvik
