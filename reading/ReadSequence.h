#pragma once

#include "BuildVariant.h"
#include "ReadOptions.h"

namespace tessvik {

class Clock;
class PhotoExporter;
class ReaderLibrary;
class WindowOperations;

inline constexpr std::uint32_t PhotoCapacity = 1024;

// What the read button does: find, select and read the card, log each
// outcome, set the field labels and run the chosen options. Holds no state
// between reads. A conversion error or a photo error propagates out of read().
class ReadSequence
{
public:
    ReadSequence(BuildVariant variant, ReaderLibrary &reader, WindowOperations &window, Clock &clock,
                 PhotoExporter &photoExporter);

    void read(int portIndex, ReadOptions options);

private:
    bool findAndSelect(std::int32_t port);

    BuildVariant m_variant;
    ReaderLibrary &m_reader;
    WindowOperations &m_window;
    Clock &m_clock;
    PhotoExporter &m_photoExporter;
};

} // namespace tessvik
