// SPDX-License-Identifier: MIT
// Arbitrary bytes from a reader: the scanner and the answer checks must stay
// within their buffers and never take a block past its capacity.

#include "Frame.h"

#include <cstdint>
#include <cstdlib>

using namespace tessvik::serial;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the chunk size, as bytes come off a line in pieces.
    const std::size_t chunk = (data[0] % 64) + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    FrameScanner scanner;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        scanner.feed(stream.subspan(at, std::min(chunk, stream.size() - at)));
        while (auto event = scanner.next()) {
            if (event->kind != ScanEvent::Kind::Frame)
                continue;
            const auto answer = answerFromBody(event->body);
            if (!answer)
                continue;
            for (const Command command : {Command::FindCard, Command::SelectCard, Command::ReadBase,
                                          Command::ReadBaseFingerprint, Command::ReadAppendedAddress}) {
                if (classify(command, *answer) != Fit::Ours || answer->sw3 != Sw3::Done)
                    continue;
                if (command == Command::ReadBase || command == Command::ReadBaseFingerprint) {
                    const auto blocks = splitBlocks(*answer, command == Command::ReadBaseFingerprint);
                    if (!blocks || blocks->text.size() > TextCapacity || blocks->photo.size() > PhotoCapacity
                        || blocks->fingerprint.size() > FingerprintCapacity)
                        std::abort();
                }
            }
        }
        (void)scanner.missing();
    }
    return 0;
}
