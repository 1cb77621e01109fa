// SPDX-License-Identifier: MIT
#include "ReadRecorder.h"

#include "CommandError.h"
#include "PortMapping.h"

#include <chrono>
#include <exception>

namespace tessvik::report {

// Runs one read through the sequence against a timed reader and a recording window, then hands
// what they recorded to makeReport. Members are initialised in the order the class declares them,
// so the reader, window, clock and export must stay declared before the sequence that is given
// them.
ReadRecorder::ReadRecorder(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder,
                           const QString &photoDirectory)
    : m_photoDirectory(photoDirectory)
    , m_timed(reader)
    , m_export(photoDirectory, decoder, m_window)
    , m_sequence(variant, m_timed, m_window, m_clock, m_export)
{}

ReadReport ReadRecorder::read(int portIndex, ReadOptions options)
{
    m_timed.startRead();
    m_window.startRead();
    m_error.reset();
    // The system clock dates the read; the steady clock measures it, so a clock change during the
    // read cannot distort the duration.
    const auto time = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    try {
        m_sequence.read(portIndex, options);
    } catch (const CommandError &e) {
        m_error = e.message();
    } catch (const std::exception &e) {
        m_error = QString::fromLocal8Bit(e.what());
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return makeReport(portNumber(portIndex), m_sequence.lastRead(), m_timed, m_window, m_error, m_photoDirectory,
                      options, ms, time);
}

} // namespace tessvik::report
