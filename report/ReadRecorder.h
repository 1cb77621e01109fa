// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "Clock.h"
#include "ConsoleWindow.h"
#include "PhotoExport.h"
#include "ReadReport.h"
#include "ReadSequence.h"
#include "TimedReader.h"

namespace tessvik::report {

// Reads through the core with every reader call and window operation
// recorded, and makes the read's report. Used from one thread at a time.
class ReadRecorder
{
public:
    ReadRecorder(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder, const QString &photoDirectory);

    // One read; an error that ends it is in the report, never thrown.
    ReadReport read(int portIndex, ReadOptions options);
    // What the last read did to the window.
    const ConsoleWindow &window() const { return m_window; }
    // The text of the error that ended the last read, if one did.
    const std::optional<QString> &error() const { return m_error; }

private:
    QString m_photoDirectory;
    TimedReader m_timed;
    ConsoleWindow m_window;
    SteadyClock m_clock;
    PhotoExport m_export;
    ReadSequence m_sequence;
    std::optional<QString> m_error;
};

} // namespace tessvik::report
